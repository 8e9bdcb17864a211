/*
 * Keeps a local copy of another program's register in step with it and turns the operator's
 * commands into requests to its API. The link delivers snapshots and events as signals: a snapshot
 * replaces the register, an event changes it, and an event that does not fit calls for a new
 * snapshot. Commands run the other way through Send, which leaves the copy alone. Settings have
 * their own path: LoadSettings takes the few the views need, EditSettings fetches, edits and puts
 * back a larger set. The engine and the dialogs are held by reference and must outlive this
 * object.
 */
#include "ui/remote/TAttachedService.h"

#include "core/TDialogs.h"
#include "core/TServerState.h"
#include "core/TSettingsData.h"
#include "service/TLarkwireEngine.h"
#include "service/operator/RemoteRegister.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Builds the body for EditModule. Every field listed goes out, changed or not, so the caller has
// to fill `fields` completely. The keys differ from the member names: EMailAktiv is sent as
// "mail", FixEmailText as "ownMailText".
QJsonObject FieldsJson(const TModuleFields& fields) {
    return QJsonObject{
        {QStringLiteral("id"), fields.DeviceID},
        {QStringLiteral("name"), fields.DeviceName},
        {QStringLiteral("description"), fields.Description},
        {QStringLiteral("location"), fields.Location},
        {QStringLiteral("ip"), fields.DeviceIP},
        {QStringLiteral("ping"), fields.PingDeviceIP},
        {QStringLiteral("mail"), fields.EMailAktiv},
        {QStringLiteral("push"), fields.PushAktiv},
        {QStringLiteral("mailSubject"), fields.EmailBetreff},
        {QStringLiteral("mailText"), fields.EmailText},
        {QStringLiteral("ownMailText"), fields.FixEmailText},
        {QStringLiteral("recipientType"), fields.RecipientType},
        {QStringLiteral("mailRecipients"), QJsonArray::fromStringList(fields.EmailAdress)},
    };
}

}  // namespace

// The link is a child of this object, so Qt deletes it too and the destructor need not. The
// signals are connected here, before Attach opens the link, so that no snapshot or state is
// missed.
TAttachedService::TAttachedService(TLarkwireEngine& engine, TDialogs& dialogs, QObject* parent)
    : QObject(parent), m_engine(engine), m_dialogs(dialogs), m_link(new TServiceLink(this)) {
    connect(m_link, &TServiceLink::SnapshotArrived, this,
            [this](const QByteArray& file, const QByteArray& identities, const QByteArray&) {
                TakeSnapshot(file, identities);
            });
    connect(m_link, &TServiceLink::EventArrived, this,
            [this](const QByteArray& name, const QByteArray& data, const QByteArray&) {
                TakeEvent(name, data);
            });
    // Refused is the one state that opens a box here. Each Connected asks for the settings again,
    // as they may have changed while no events came in. The signal is passed on for every state.
    connect(m_link, &TServiceLink::StateChanged, this,
            [this](TServiceLink::TState state, const QString& text) {
                if (state == TServiceLink::TState::Refused)
                    m_dialogs.ShowBox(TBoxKind::Warning, text);
                if (state == TServiceLink::TState::Connected)
                    LoadSettings();
                emit StateChanged(state, text);
            });
}

TAttachedService::~TAttachedService() {
    // Takes back the pointer Attach gave to the engine's commands; a command issued later would
    // otherwise reach a destroyed object.
    m_engine.Commands().SetRemote(nullptr);
}

void TAttachedService::Attach(const TServiceAccess& access) {
    // The sink is set before the link opens, so commands already have their way to the program
    // when the first snapshot arrives.
    m_engine.Commands().SetRemote(this);
    m_link->Open(access);
}

// "verwalten" includes the rights of "bedienen", hence the second call. Any other role, an empty
// one too, allows neither reports nor modules to be changed.
bool TAttachedService::MayChangeReports() const {
    return m_link->Role() == QLatin1String("bedienen") || MayChangeModules();
}

bool TAttachedService::MayChangeModules() const {
    return m_link->Role() == QLatin1String("verwalten");
}

// The snapshot is read into a fresh content and handed over only when the whole read succeeded, so
// an unreadable one leaves the register shown as it was.
void TAttachedService::TakeSnapshot(const QByteArray& file, const QByteArray& identities) {
    TRegisterContent content;
    QString error;
    if (!ReadRemoteSnapshot(file, identities, content.Devices, &error)) {
        // Loading it again would give the same: said once, in the box of a refused link.
        m_link->Refuse(QStringLiteral("Das Register des Dienstes %1 (Version %2) kann dieses "
                                      "Programm nicht lesen: %3. Bitte beide auf denselben "
                                      "Stand bringen.")
                           .arg(m_link->Access().Address.Text(),
                                m_link->ServiceVersion().isEmpty() ? QStringLiteral("unbekannt")
                                                                   : m_link->ServiceVersion(),
                                error));
        return;
    }
    m_engine.Commands().ReplaceRegister(std::move(content));
}

// An event that cannot be parsed is dropped without a reload. One that parses either triggers a
// fetch of the settings or is applied to the register.
void TAttachedService::TakeEvent(const QByteArray& name, const QByteArray& data) {
    const std::optional<TChangeEvent> event = ParseChangeEvent(name, data);
    if (!event)
        return;
    // This event serves only as a cue to fetch the settings. It has to be sorted out before
    // ApplyRemote, where a false result would reload the whole register.
    if (event->Kind() == TChangeKind::Settings) {
        LoadSettings();
        return;
    }
    // A change that does not fit the copy here: the copy is reloaded whole.
    if (!m_engine.Commands().ApplyRemote(*event))
        m_link->Reload();
}

void TAttachedService::LoadSettings() {
    // What the views show depends on a few settings of the program (volts or percent).
    m_link->Send(
        "GET", QStringLiteral("/api/v1/info"), {}, [this](int status, const QByteArray& body) {
            // On failure the previous values stay, no message appears and SettingsLoaded is not
            // emitted.
            if (status != 200)
                return;
            const QJsonObject info = QJsonDocument::fromJson(body).object();
            TSettingsData& settings = m_engine.State().Settings;
            // Missing keys are treated differently: the view falls back to 0 and AutoHide to
            // false, while the port keeps its current value and the web service counts as active.
            // An answer of {} with port 8080 set thus gives 0, false, 8080 and true; a body that
            // is not JSON gives the same.
            settings.PowerSupplyView = info.value(QStringLiteral("powerSupplyView")).toInt();
            settings.AutoHide = info.value(QStringLiteral("autoHide")).toBool();
            settings.WebServerPort =
                info.value(QStringLiteral("webServerPort")).toInt(settings.WebServerPort);
            m_webServiceActive = info.value(QStringLiteral("webServiceActive")).toBool(true);
            // Emitted after the last assignment, so a view that reads the settings now finds all
            // of them updated.
            emit SettingsLoaded();
        });
}

namespace {

// Overlays `s` with what the JSON holds. Numbers and switches that are missing or of the wrong
// type keep the value `s` came with, so the caller must pass filled settings. The password is not
// read.
void ReadSettingsJson(const QJsonObject& json, TSettingsData& s) {
    const QJsonObject general = json.value(QStringLiteral("General")).toObject();
    s.PowerSupplyView = general.value(QStringLiteral("PowerSupplyView")).toInt(s.PowerSupplyView);
    s.AutoBackup = general.value(QStringLiteral("AutoBackup")).toBool(s.AutoBackup);
    s.AutoHide = general.value(QStringLiteral("AutoHide")).toBool(s.AutoHide);
    s.AfterSend = general.value(QStringLiteral("AfterSend")).toInt(s.AfterSend);
    s.SearchUpdates = general.value(QStringLiteral("SearchUpdates")).toBool(s.SearchUpdates);
    s.RecoverWithoutQuestion =
        general.value(QStringLiteral("RecoverWithoutQuestion")).toBool(s.RecoverWithoutQuestion);
    s.OpenLastFile = general.value(QStringLiteral("OpenLastFile")).toBool(s.OpenLastFile);
    s.RetryNotifications =
        general.value(QStringLiteral("RetryNotifications")).toBool(s.RetryNotifications);
    s.ThinBackups = general.value(QStringLiteral("ThinBackups")).toBool(s.ThinBackups);
    s.WebServerPort = json.value(QStringLiteral("WebServer"))
                          .toObject()
                          .value(QStringLiteral("WebServerPort"))
                          .toInt(s.WebServerPort);
    const QJsonObject mail = json.value(QStringLiteral("EMail")).toObject();
    // Unlike the port, the mail texts have no fallback: a missing one becomes empty, so a local
    // text is not shown as the program's. With only {"General":{"AutoHide":true}}, AutoHide turns
    // true, Port stays and Host is emptied.
    s.UserName = mail.value(QStringLiteral("UserName")).toString();
    s.Host = mail.value(QStringLiteral("Host")).toString();
    s.Port = mail.value(QStringLiteral("Port")).toInt(s.Port);
    s.DeliverName = mail.value(QStringLiteral("DeliverName")).toString();
    s.DeliverAdress = mail.value(QStringLiteral("DeliverAdress")).toString();
    s.CAFile = mail.value(QStringLiteral("CAFile")).toString();
}

// Writes the same sections and keys that ReadSettingsJson reads; a new setting has to be added to
// both. Without `withPassword` the key is absent, not present with an empty text.
QJsonObject SettingsJson(const TSettingsData& s, bool withPassword) {
    QJsonObject mail{
        {QStringLiteral("UserName"), s.UserName},
        {QStringLiteral("Host"), s.Host},
        {QStringLiteral("Port"), s.Port},
        {QStringLiteral("DeliverName"), s.DeliverName},
        {QStringLiteral("DeliverAdress"), s.DeliverAdress},
        {QStringLiteral("CAFile"), s.CAFile},
    };
    if (withPassword)
        mail.insert(QStringLiteral("Password"), s.Password);
    return QJsonObject{
        {QStringLiteral("General"),
         QJsonObject{
             {QStringLiteral("PowerSupplyView"), s.PowerSupplyView},
             {QStringLiteral("AutoBackup"), s.AutoBackup},
             {QStringLiteral("AutoHide"), s.AutoHide},
             {QStringLiteral("AfterSend"), s.AfterSend},
             {QStringLiteral("SearchUpdates"), s.SearchUpdates},
             {QStringLiteral("RecoverWithoutQuestion"), s.RecoverWithoutQuestion},
             {QStringLiteral("OpenLastFile"), s.OpenLastFile},
             {QStringLiteral("RetryNotifications"), s.RetryNotifications},
             {QStringLiteral("ThinBackups"), s.ThinBackups},
         }},
        {QStringLiteral("WebServer"),
         QJsonObject{{QStringLiteral("WebServerPort"), s.WebServerPort}}},
        {QStringLiteral("EMail"), mail},
    };
}

}  // namespace

// `edit` is captured by value because it is called from the answer, when the caller's object may
// be gone. It is not called at all if the fetch fails.
void TAttachedService::EditSettings(std::function<bool(TSettingsData& settings)> edit) {
    m_link->Send("GET", QStringLiteral("/api/v1/settings"), {},
                 [this, edit](int status, const QByteArray& body) {
                     if (status != 200) {
                         m_dialogs.Warning(TServiceLink::ErrorText(status, body));
                         return;
                     }
                     // Starting from the engine's settings gives fields the answer does not carry
                     // a sensible value.
                     TSettingsData settings = m_engine.State().Settings;
                     ReadSettingsJson(QJsonDocument::fromJson(body).object(), settings);
                     // The password never comes: an empty field keeps the program's.
                     settings.Password.clear();
                     // The fetched state is stored before `edit` runs, so it stays even when the
                     // operator cancels. Changes made by `edit` go into the local copy and the
                     // request, not into the engine here.
                     m_engine.State().Settings = settings;
                     // Switched off in the engine's state only; the copy given to `edit` keeps its
                     // value, and SettingsJson does not send this field.
                     m_engine.State().Settings.LogAktiv = false;
                     if (!edit(settings))
                         return;
                     // The password was cleared above, so a non-empty one here can only have been
                     // set by `edit`.
                     const QByteArray request =
                         QJsonDocument(SettingsJson(settings, !settings.Password.isEmpty()))
                             .toJson(QJsonDocument::Compact);
                     m_link->Send("PUT", QStringLiteral("/api/v1/settings"), request,
                                  [this](int answer, const QByteArray& text) {
                                      if (answer != 200)
                                          m_dialogs.ShowBox(TBoxKind::Warning,
                                                            TServiceLink::ErrorText(answer, text));
                                  });
                 });
}

// Which arguments count depends on the action: `report` for the first five cases, `module` for the
// last three, `fields` for EditModule alone. Cases that do not set a method are sent as POST, and
// all but EditModule have an empty body.
void TAttachedService::Send(TAction action, TReportRef report, quint64 module,
                            const TModuleFields& fields) {
    QByteArray method = "POST";
    QString path;
    QByteArray body;
    switch (action) {
        case TAction::Done:
            path = QStringLiteral("/api/v1/reports/%1/done").arg(report.ToString());
            break;
        case TAction::Open:
            path = QStringLiteral("/api/v1/reports/%1/open").arg(report.ToString());
            break;
        case TAction::Hide:
            path = QStringLiteral("/api/v1/reports/%1/hide").arg(report.ToString());
            break;
        case TAction::Show:
            path = QStringLiteral("/api/v1/reports/%1/show").arg(report.ToString());
            break;
        case TAction::DeleteReport:
            method = "DELETE";
            path = QStringLiteral("/api/v1/reports/%1").arg(report.ToString());
            break;
        // Only the ending separates this from DeleteModule: for module 7, DELETE on
        // /api/v1/modules/7/reports removes its reports, while /api/v1/modules/7 removes the
        // module itself.
        case TAction::DeleteAllReports:
            method = "DELETE";
            path = QStringLiteral("/api/v1/modules/%1/reports").arg(module);
            break;
        case TAction::DeleteModule:
            method = "DELETE";
            path = QStringLiteral("/api/v1/modules/%1").arg(module);
            break;
        case TAction::EditModule:
            method = "PATCH";
            path = QStringLiteral("/api/v1/modules/%1").arg(module);
            body = QJsonDocument(FieldsJson(fields)).toJson(QJsonDocument::Compact);
            break;
    }
    m_link->Send(method, path, body, [this](int status, const QByteArray& answer) {
        // Exactly 200 counts as success; even a 204 would bring up the box. Nothing has to be
        // undone on failure, as the local copy was not changed.
        if (status == 200)
            return;  // the event shows it
        m_dialogs.ShowBox(TBoxKind::Warning,
                          QStringLiteral("Der Dienst hat den Befehl nicht ausgeführt: %1")
                              .arg(TServiceLink::ErrorText(status, answer)));
    });
}
