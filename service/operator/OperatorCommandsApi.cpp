// The API's changes: report commands, module edits, settings and recipient lists. Every
// change of the register is the window's own command (TRegisterCommands), journalled and
// published as an event; the answer is the state after it.

#include "core/TServerState.h"
#include "notify/TNotifyDispatcher.h"
#include "notify/TSilenceWatch.h"
#include "service/TLarkwireEngine.h"
#include "service/TRegisterCommands.h"
#include "service/operator/OperatorJson.h"
#include "service/operator/TOperatorApi.h"
#include "settings/RecipientListFile.h"
#include "settings/TRecipientList.h"
#include "settings/TSettingsFile.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Used for an identity that cannot be parsed as well as for a report that is gone, so a client
// sees the same 404 for both.
TOperatorAnswer UnknownReport() {
    return ErrorAnswer(404, QStringLiteral("Diese Meldung gibt es nicht (mehr)"));
}

TOperatorAnswer UnknownModule() {
    return ErrorAnswer(404, QStringLiteral("Dieses Modul gibt es nicht (mehr)"));
}

// The body as a JSON object, or a 400 naming what is wrong.
std::optional<QJsonObject> BodyObject(const TOperatorRequest& request, TOperatorAnswer& answer) {
    // Two checks are needed: "[]" is valid JSON and passes the parser, but it is not an object.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.Body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        answer = ErrorAnswer(400, QStringLiteral("Die Anfrage braucht ein JSON-Objekt"));
        return std::nullopt;
    }
    return document.object();
}

// Takes the values of `object` named in `fields`, each checked for its kind; false (with
// `answer` a 400) for an unknown key or a value of the wrong kind.
struct TField {
    // Compared exactly, including upper and lower case.
    const char* Key;
    // Double stands for whole numbers only; TakeFields refuses fractions.
    QJsonValue::Type Type;
    // Runs only after the kind has been checked, so it can convert the value without looking
    // again.
    std::function<void(const QJsonValue&)> Take;
};

// Values are handed over one by one, so fields taken before a refused one have already been
// written. Targets must therefore be working copies that the caller drops on false. Keys missing
// from the object leave their targets alone, which makes partial changes possible. `where` is put
// before the key in messages, as in "General.AutoHide".
bool TakeFields(const QJsonObject& object, const std::vector<TField>& fields,
                TOperatorAnswer& answer, const QString& where = {}) {
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        const auto field = std::find_if(fields.begin(), fields.end(), [&](const TField& f) {
            return entry.key() == QLatin1String(f.Key);
        });
        if (field == fields.end()) {
            answer = ErrorAnswer(
                400, QStringLiteral("Unbekanntes Feld \"%1%2\"").arg(where, entry.key()));
            return false;
        }
        // toInteger returns 0 for a number with a fraction: 2.5 is compared with 0 and refused,
        // while 2.0 gives 2 and passes. A JSON null has a kind of its own and fails the first
        // test.
        const bool wholeNumber = field->Type == QJsonValue::Double;
        if (entry.value().type() != field->Type ||
            (wholeNumber && entry.value().toDouble() != double(entry.value().toInteger()))) {
            answer = ErrorAnswer(
                400,
                QStringLiteral("Das Feld \"%1%2\" hat die falsche Art").arg(where, entry.key()));
            return false;
        }
        field->Take(entry.value());
    }
    return true;
}

// Text, Flag and Number return setters that keep a reference to their target, so the target has to
// outlive the field table built with them.
auto Text(QString& target) {
    return [&target](const QJsonValue& value) { target = value.toString(); };
}
auto Flag(bool& target) {
    return [&target](const QJsonValue& value) { target = value.toBool(); };
}
auto Number(int& target) {
    return [&target](const QJsonValue& value) { target = int(value.toInteger()); };
}

}  // namespace

// Carries out one action on a report and answers with the report as it is afterwards, or with its
// identity after a deletion. The lookup, the check for an open report, the command and the reading
// of the result all happen within one OnGui call. Its function captures local variables by
// reference, and `answer` is returned right after the call.
TOperatorAnswer TOperatorApi::ReportCommand(const TOperatorRequest& request,
                                            const QString& identity, const QString& action) {
    const TReportRef ref = TReportRef::FromString(identity);
    if (!ref.IsValid())
        return UnknownReport();
    (void)request;
    TOperatorAnswer answer;
    OnGui(
        [&] {
            TRegisterCommands& commands = m_engine.Commands();
            const TGetData* report = commands.FindReport(ref);
            if (!report) {
                answer = UnknownReport();
                return;
            }
            // Checked before any command runs, so a refused hide changes nothing. The 409 tells
            // the client that the report exists but has to be marked done first.
            if (action == QLatin1String("hide") && report->IsAktiv()) {
                answer = ErrorAnswer(409, QStringLiteral("Eine offene Meldung kann nicht "
                                                         "ausgeblendet werden; erst als "
                                                         "erledigt markieren"));
                return;
            }
            // The last branch has no test: an action that is none of done, open, hide or show
            // deletes the report. A new action needs its own branch before that one, and callers
            // may pass only known names.
            TCommandResult result;
            if (action == QLatin1String("done"))
                // As the window's "Status ändern" does it: hidden as well with AutoHide.
                result = commands.MarkDone(ref, m_engine.State().Settings.AutoHide);
            else if (action == QLatin1String("open"))
                result = commands.MarkOpen(ref);
            else if (action == QLatin1String("hide"))
                result = commands.SetHidden(ref, true);
            else if (action == QLatin1String("show"))
                result = commands.SetHidden(ref, false);
            else
                result = commands.DeleteReport(ref);
            if (!result.Succeeded()) {
                answer = ErrorAnswer(404, result.Reason());
                return;
            }
            // This has to come before the lookup below, which would find no report after a
            // deletion and answer 404.
            if (action == QLatin1String("delete")) {
                answer = JsonAnswer(QJsonObject{{QStringLiteral("deleted"), identity}});
                return;
            }
            // Looked up again rather than read through `report`, because the command has run since
            // and the answer has to show what it left behind. The position is -1 when the module
            // or the report is no longer there.
            const TDeviceData* device = m_engine.State().DatenBank.FindBySerial(ref.Module);
            const int position = device ? device->FindReport(ref.Report) : -1;
            if (position < 0) {
                answer = UnknownReport();
                return;
            }
            answer = JsonAnswer(ReportJson(*device, position,
                                           m_engine.Dispatcher().DeliveryStateText(
                                               *device, device->GetData[size_t(position)])));
        },
        answer);
    return answer;
}

// Answers with the same JSON as ReportCommand, so a client can treat a fetched report and a
// changed one alike. It only reads, and goes through DurableRead instead of OnGui.
TOperatorAnswer TOperatorApi::Report(const QString& identity) {
    const TReportRef ref = TReportRef::FromString(identity);
    if (!ref.IsValid())
        return UnknownReport();
    TOperatorAnswer answer;
    DurableRead(
        [&] {
            const TDeviceData* device = m_engine.State().DatenBank.FindBySerial(ref.Module);
            const int position = device ? device->FindReport(ref.Report) : -1;
            if (position < 0) {
                answer = UnknownReport();
                return;
            }
            answer = JsonAnswer(ReportJson(*device, position,
                                           m_engine.Dispatcher().DeliveryStateText(
                                               *device, device->GetData[size_t(position)])));
        },
        answer);
    return answer;
}

// Changes only the fields named in the body. They are laid over a copy of the module's current
// values, checked, and then handed to the register as one command. Refusals on the way return
// before that command, so the module keeps its old fields. The answer carries the edited module
// and its new ETag.
TOperatorAnswer TOperatorApi::EditModule(const TOperatorRequest& request,
                                         const QString& serialText) {
    TOperatorAnswer answer;
    const std::optional<QJsonObject> body = BodyObject(request, answer);
    if (!body)
        return answer;
    // Text that is not a number becomes 0 and is then looked up like any other serial.
    const quint64 serial = serialText.toULongLong();
    // The header is optional: without it, or with "*", the edit goes ahead whatever the module's
    // version.
    const QByteArray ifMatch = request.Header("if-match").trimmed();
    OnGui(
        [&] {
            TDeviceData* device = m_engine.State().DatenBank.FindBySerial(serial);
            if (!device) {
                answer = UnknownModule();
                return;
            }
            // Keeps one client from overwriting another's edit unseen. If two clients loaded
            // version A and the module is at B after the first edit, the second still sends A and
            // gets 412, with B in the ETag header. The test runs in the same OnGui call as the
            // edit.
            if (!ifMatch.isEmpty() && ifMatch != "*" && ifMatch != ModuleVersion(*device)) {
                answer = ErrorAnswer(412, QStringLiteral("Das Modul wurde inzwischen geändert; "
                                                         "bitte neu laden und noch einmal "
                                                         "ändern"));
                answer.Headers.emplace_back("ETag", ModuleVersion(*device));
                return;
            }
            // A copy with the present values, so fields the body leaves out are written back
            // unchanged. The setters below write here and not to the module.
            TModuleFields fields = device->Fields();
            QJsonArray recipients;
            // Tells an empty list, which removes all recipients, from a missing one, which keeps
            // them.
            bool recipientsGiven = false;
            // -1 marks a value as not given. A negative number in the body has the same effect and
            // leaves the present setting as it is.
            int silenceHours = -1;
            int reminderMinutes = -1;
            const std::vector<TField> known{
                {"id", QJsonValue::String, Text(fields.DeviceID)},
                {"name", QJsonValue::String, Text(fields.DeviceName)},
                {"description", QJsonValue::String, Text(fields.Description)},
                {"location", QJsonValue::String, Text(fields.Location)},
                {"ip", QJsonValue::String, Text(fields.DeviceIP)},
                {"ping", QJsonValue::Bool, Flag(fields.PingDeviceIP)},
                {"mail", QJsonValue::Bool, Flag(fields.EMailAktiv)},
                {"push", QJsonValue::Bool, Flag(fields.PushAktiv)},
                {"mailSubject", QJsonValue::String, Text(fields.EmailBetreff)},
                {"mailText", QJsonValue::String, Text(fields.EmailText)},
                {"ownMailText", QJsonValue::Bool, Flag(fields.FixEmailText)},
                {"recipientType", QJsonValue::Double,
                 [&](const QJsonValue& v) { fields.RecipientType = qint32(v.toInteger()); }},
                {"mailRecipients", QJsonValue::Array,
                 [&](const QJsonValue& v) {
                     // Only stored here; the entries are checked after TakeFields, where a wrong
                     // one can still stop the edit.
                     recipients = v.toArray();
                     recipientsGiven = true;
                 }},
                {"silenceHours", QJsonValue::Double, Number(silenceHours)},
                {"reminderMinutes", QJsonValue::Double, Number(reminderMinutes)},
            };
            if (!TakeFields(*body, known, answer))
                return;
            if (fields.RecipientType < 0 || fields.RecipientType > 2) {
                answer = ErrorAnswer(400, QStringLiteral("recipientType muss 0 (An), 1 (CC) "
                                                         "oder 2 (BCC) sein"));
                return;
            }
            // Also applies when the body has no "id", since the field then holds the module's
            // present ID. An ID of blanks alone counts as empty.
            if (fields.DeviceID.trimmed().isEmpty()) {
                answer = ErrorAnswer(400, QStringLiteral("Ein Modul braucht eine Geräte-ID"));
                return;
            }
            // The given list replaces the old one as a whole. Entries are trimmed and blank ones
            // dropped, so [" x ", ""] leaves just "x"; an entry that is not a string refuses the
            // request.
            if (recipientsGiven) {
                fields.EmailAdress.clear();
                for (const QJsonValue& address : recipients) {
                    if (!address.isString()) {
                        answer = ErrorAnswer(400, QStringLiteral("mailRecipients ist eine Liste "
                                                                 "von Adressen"));
                        return;
                    }
                    if (!address.toString().trimmed().isEmpty())
                        fields.EmailAdress << address.toString().trimmed();
                }
            }
            TSilenceWatch& watch = m_engine.SilenceWatch();
            // The two values are set together, so the one not given is filled in from the present
            // setting: silenceHours 12 alone sends 12 and the current reminder minutes. The
            // present values are read under the ID the module still has and stored under the one
            // in `fields`. When neither is given, the watch is not touched.
            if (silenceHours >= 0 || reminderMinutes >= 0) {
                const int hours = silenceHours >= 0 ? silenceHours : watch.Hours(device->DeviceID);
                const int minutes = reminderMinutes >= 0 ? reminderMinutes
                                                         : watch.ReminderMinutes(device->DeviceID);
                QString error;
                // Comes before the module edit, so values the watch refuses end the request with
                // 400 while the module's fields are still unchanged.
                if (!watch.SetWatch(fields.DeviceID, hours, minutes, &error)) {
                    answer = ErrorAnswer(400, error);
                    return;
                }
            }
            const TCommandResult result = m_engine.Commands().EditModule(serial, fields);
            if (!result.Succeeded()) {
                answer = ErrorAnswer(404, result.Reason());
                return;
            }
            // Read back from the register, so the answer and its ETag describe the stored module
            // and not the request. With the new ETag the client can edit again without loading
            // first.
            const TDeviceData* edited = m_engine.State().DatenBank.FindBySerial(serial);
            answer = JsonAnswer(ModuleDetailJson(
                *edited, m_engine.State().DatenBank.IndexOf(edited), watch.IsOverdue(*edited)));
            answer.Headers.emplace_back("ETag", ModuleVersion(*edited));
        },
        answer);
    return answer;
}

// The register command does the lookup itself, so there is no check beforehand. Its failure is
// answered as an unknown module, and text that is not a number is tried as serial 0.
TOperatorAnswer TOperatorApi::DeleteModule(const QString& serialText) {
    const quint64 serial = serialText.toULongLong();
    TOperatorAnswer answer;
    OnGui(
        [&] {
            const TCommandResult result = m_engine.Commands().DeleteModule(serial);
            answer = result.Succeeded()
                         ? JsonAnswer(QJsonObject{{QStringLiteral("deleted"), double(serial)}})
                         : UnknownModule();
        },
        answer);
    return answer;
}

// Works like DeleteModule but on the module's reports. The answer names the module and says "all";
// it gives no count.
TOperatorAnswer TOperatorApi::DeleteModuleReports(const QString& serialText) {
    const quint64 serial = serialText.toULongLong();
    TOperatorAnswer answer;
    OnGui(
        [&] {
            const TCommandResult result = m_engine.Commands().DeleteAllReports(serial);
            answer =
                result.Succeeded()
                    ? JsonAnswer(QJsonObject{{QStringLiteral("module"), double(serial)},
                                             {QStringLiteral("deleted"), QStringLiteral("all")}})
                    : UnknownModule();
        },
        answer);
    return answer;
}

// Lays the given sections over a copy of the current settings, checks the result and only then
// puts it into force. Sections and fields that are not named keep their values. A single unknown
// key or wrong kind refuses the whole request, so no part of it is applied.
TOperatorAnswer TOperatorApi::ChangeSettings(const TOperatorRequest& request) {
    TOperatorAnswer answer;
    const std::optional<QJsonObject> body = BodyObject(request, answer);
    if (!body)
        return answer;
    OnGui(
        [&] {
            // The setters in the tables below refer to fields of this copy. It has to be declared
            // before them, and dropping it is all a refusal needs.
            TSettingsData settings = m_engine.State().Settings;
            bool refused = false;  // a field of a section was refused; `answer` says which
            const std::vector<TField> general{
                {"PowerSupplyView", QJsonValue::Double, Number(settings.PowerSupplyView)},
                {"AutoBackup", QJsonValue::Bool, Flag(settings.AutoBackup)},
                {"AutoHide", QJsonValue::Bool, Flag(settings.AutoHide)},
                {"AfterSend", QJsonValue::Double, Number(settings.AfterSend)},
                {"LogAktiv", QJsonValue::Bool, Flag(settings.LogAktiv)},
                {"SearchUpdates", QJsonValue::Bool, Flag(settings.SearchUpdates)},
                {"RecoverWithoutQuestion", QJsonValue::Bool, Flag(settings.RecoverWithoutQuestion)},
                {"OpenLastFile", QJsonValue::Bool, Flag(settings.OpenLastFile)},
                {"RetryNotifications", QJsonValue::Bool, Flag(settings.RetryNotifications)},
                {"ThinBackups", QJsonValue::Bool, Flag(settings.ThinBackups)},
            };
            const std::vector<TField> webServer{
                {"WebServerPort", QJsonValue::Double, Number(settings.WebServerPort)}};
            const std::vector<TField> mail{
                {"UserName", QJsonValue::String, Text(settings.UserName)},
                {"Password", QJsonValue::String, Text(settings.Password)},
                {"Host", QJsonValue::String, Text(settings.Host)},
                {"Port", QJsonValue::Double, Number(settings.Port)},
                {"DeliverName", QJsonValue::String, Text(settings.DeliverName)},
                {"DeliverAdress", QJsonValue::String, Text(settings.DeliverAdress)},
                {"CAFile", QJsonValue::String, Text(settings.CAFile)},
            };
            // The outer table maps each section to its own field table. A setter returns nothing,
            // so it cannot stop the outer loop; `refused` carries the result out. The loop goes on
            // to the next section, so with two faulty sections the later refusal is the one
            // answered.
            const std::vector<TField> sections{
                {"General", QJsonValue::Object,
                 [&](const QJsonValue& v) {
                     if (!TakeFields(v.toObject(), general, answer, QStringLiteral("General.")))
                         refused = true;
                 }},
                {"WebServer", QJsonValue::Object,
                 [&](const QJsonValue& v) {
                     if (!TakeFields(v.toObject(), webServer, answer, QStringLiteral("WebServer.")))
                         refused = true;
                 }},
                {"EMail", QJsonValue::Object,
                 [&](const QJsonValue& v) {
                     if (!TakeFields(v.toObject(), mail, answer, QStringLiteral("EMail.")))
                         refused = true;
                 }},
            };
            // Both tests are needed: the first catches unknown sections and values that are not
            // objects, the second a refused field inside a section.
            if (!TakeFields(*body, sections, answer) || refused)
                return;
            const auto port = [](int value) { return value >= 1 && value <= 65535; };
            // Checks the combined settings and not just the fields sent, so the values kept from
            // before have to be in range as well. Port 0 is refused, 65535 is accepted.
            if (settings.PowerSupplyView < 0 || settings.PowerSupplyView > 1 ||
                settings.AfterSend < 0 || settings.AfterSend > 2 || !port(settings.WebServerPort) ||
                !port(settings.Port)) {
                answer = ErrorAnswer(400, QStringLiteral("Ein Wert liegt außerhalb seines "
                                                         "Bereichs (PowerSupplyView 0–1, "
                                                         "AfterSend 0–2, Ports 1–65535)"));
                return;
            }
            // As the settings window's OK: taken over, logged and written at once.
            TServerState& state = m_engine.State();
            // In force from here on, before anything is written. If writing fails they stay in
            // force, and the 500 below says exactly that.
            state.Settings = settings;
            // The dispatcher is told separately; assigning the settings alone does not pass the
            // switch on to it.
            m_engine.Dispatcher().SetRetryNotifications(settings.RetryNotifications);
            state.Log(QStringLiteral("Programm Einstellungen geändert"));
            QString error;
            // The result is kept and not acted on yet, because the new settings are published
            // whether or not they could be saved.
            const bool written = WriteSettings(state, &error);
            m_engine.Commands().PublishSettings();
            if (!written) {
                answer = ErrorAnswer(500, QStringLiteral("Die Einstellungen gelten, konnten "
                                                         "aber nicht gespeichert werden: %1")
                                              .arg(error));
                return;
            }
            answer = Settings();
        },
        answer);
    return answer;
}

// Replaces a whole recipient list with the one in the body; there is no way to change a single
// entry here. All entries are checked before the list is touched, so one bad entry leaves the old
// list complete. An empty JSON list is valid and clears it.
TOperatorAnswer TOperatorApi::ChangeRecipients(const TOperatorRequest& request,
                                               const QString& which) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.Body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        return ErrorAnswer(400, QStringLiteral("Die Anfrage braucht eine JSON-Liste der "
                                               "Empfänger"));
    std::vector<TRecipientData> entries;
    for (const QJsonValue& value : document.array()) {
        // A value that is not an object turns into an empty one, so reading from it is harmless
        // and the test below refuses it. "active" must be a real true or false; it has no default.
        const QJsonObject entry = value.toObject();
        const QString name = entry.value(QStringLiteral("name")).toString();
        const QString contact = entry.value(QStringLiteral("contact")).toString();
        if (!value.isObject() || name.isEmpty() || contact.isEmpty() ||
            !entry.value(QStringLiteral("active")).isBool())
            return ErrorAnswer(400, QStringLiteral("Jeder Empfänger braucht \"name\", "
                                                   "\"contact\" und \"active\""));
        // The limits count UTF-8 bytes, not characters: 15 times "ü" is 30 bytes and just fits as
        // a name, 16 times is 32 and is refused.
        if (name.toUtf8().size() > 30 || contact.toUtf8().size() > 50)
            return ErrorAnswer(400, QStringLiteral("Ein Name hat höchstens 30, eine Adresse "
                                                   "oder ein Schlüssel höchstens 50 Byte: \"%1\"")
                                        .arg(name));
        entries.emplace_back(name, contact, entry.value(QStringLiteral("active")).toBool());
    }
    // Every value other than "mail" selects the Simplepush list, so callers have to rule out
    // unknown names first.
    const bool mail = which == QLatin1String("mail");
    TOperatorAnswer answer;
    OnGui(
        [&] {
            TRecipientList& list =
                mail ? m_engine.EMailRecipients() : m_engine.SimplepushRecipients();
            // The list in memory changes before it is saved. When saving fails the new list stays
            // in use, and the client gets a 500 with the reason.
            list.Assign(entries);
            const QString failure = SaveRecipientListAndReport(
                list, mail ? TRecipientKind::EMailRecipients : TRecipientKind::SimplepushRecipients,
                m_engine.State());
            // Published before the failure is looked at, since the list in memory has changed in
            // either case.
            m_engine.Commands().PublishSettings();
            if (!failure.isEmpty()) {
                answer = ErrorAnswer(500, failure);
                return;
            }
        },
        answer);
    // The function above leaves `answer` untouched when all went well. Status 200 with an empty
    // body therefore means success, and anything else is an error to pass on.
    if (answer.Status != 200 || !answer.Body.isEmpty())
        return answer;
    // Reads the list again after the change, so the client gets the same form as from a plain
    // request for it.
    return Recipients(which);
}
