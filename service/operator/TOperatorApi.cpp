/*
 * Answers the requests of the operator port: each is matched by path and method, checked against
 * the role of its client and turned into JSON, an error with a German text or the register file.
 * Requests are handled off the GUI thread, so engine state is read in work handed to that thread,
 * and file or database access is kept out of that work. Answers showing modules or reports also
 * wait until the changes they may contain are settled in the journal. Where an answer carries the
 * event position or the instance, a client can tie it to the event stream and notice a restart.
 */
#include "service/operator/TOperatorApi.h"

#include "core/EventLog.h"
#include "core/ProgramVersion.h"
#include "core/TDatenBank.h"
#include "core/TServerState.h"
#include "intake/LocalAddresses.h"
#include "intake/TWebService.h"
#include "notify/TNotifyDispatcher.h"
#include "notify/TSilenceWatch.h"
#include "persistence/RegisterFile.h"
#include "service/TDeliveryLogReader.h"
#include "service/TLarkwireEngine.h"
#include "service/TRegisterCommands.h"
#include "service/operator/HostCheck.h"
#include "service/operator/OperatorJson.h"
#include "service/operator/TOperatorClients.h"
#include "service/operator/TOperatorEvents.h"
#include "settings/TRecipientList.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <queue>
#include <thread>

namespace {

// Used when the client is known but its role is too low. The text names the role it has, so its
// user can see why the request was turned down.
TOperatorAnswer Forbidden(const TOperatorRequest& request) {
    return ErrorAnswer(403, QStringLiteral("Die Rolle \"%1\" dieses Clients erlaubt das nicht")
                                .arg(RoleName(request.Client.Role)));
}

// Compares the roles by their enum values, so a higher role may do what a lower one may. This
// holds only while the values in TOperatorRole rise with the rights; a new role has to be put in
// at the right place.
bool Allows(const TOperatorRequest& request, TOperatorRole needed) {
    return int(request.Client.Role) >= int(needed);
}

// For an address outside the API. An address inside it that nothing matches gets the longer text
// at the end of Handle.
TOperatorAnswer NotFound() {
    return ErrorAnswer(404, QStringLiteral("Unbekannte Adresse"));
}

// A whole number from the query; `fallback` when absent; nullopt when it is no number.
std::optional<int> QueryNumber(const TOperatorRequest& request, const QString& key, int fallback,
                               int least, int most) {
    // Only a missing key gives the fallback. A key with an empty value goes on to the conversion,
    // fails there and is an error.
    if (!request.Query.contains(key))
        return fallback;
    bool ok = false;
    const int value = request.Query.value(key).toInt(&ok);
    // Too small is an error, too large is not. With least 1 and most 100, "0" and "abc" give
    // nullopt, while "500" gives 100. A number too big for an int fails the conversion and gives
    // nullopt as well.
    if (!ok || value < least)
        return std::nullopt;
    return std::min(value, most);
}

// Asks the dispatcher on the engine, so call it inside work on the GUI thread. `position` must be
// a valid index into the module's reports; it is not checked here.
QString ModuleDeliveryText(TLarkwireEngine& engine, const TDeviceData& device, int position) {
    return engine.Dispatcher().DeliveryStateText(device, device.GetData[size_t(position)]);
}

}  // namespace

// The engine, the clients and the events are used by reference and must outlive this object.
// TOperatorAccess takes care of it for the last two by declaring them before the API, since
// members are destroyed in reverse order.
TOperatorApi::TOperatorApi(TLarkwireEngine& engine, TOperatorClients& clients,
                           TOperatorEvents& events, TOnGui onGui, TLog log)
    : m_engine(engine),
      m_clients(clients),
      m_events(events),
      m_onGui(std::move(onGui)),
      m_log(std::move(log)) {}

// Call this before requests are answered: Info and the pairing answer read these values without a
// lock. `remote` decides which hosts Addresses offers.
void TOperatorApi::SetAddress(const QString& fingerprint, int port, bool remote) {
    m_fingerprint = fingerprint;
    m_port = port;
    m_remote = remote;
}

// The addresses a new client can try, the most useful for another machine first. They go out with
// a pairing code, beside the fingerprint of the certificate.
QStringList TOperatorApi::Addresses() const {
    QStringList addresses;
    const auto add = [&](const QString& host) {
        const QString address = QStringLiteral("https://%1:%2").arg(host).arg(m_port);
        // A host can turn up more than once, as a machine name and again in the fixed entries; the
        // first place it got is kept.
        if (!addresses.contains(address))
            addresses << address;
    };
    // Without remote access only this machine can reach the port, so its names and addresses in
    // the network would lead nowhere.
    if (!m_remote) {
        add(QStringLiteral("localhost"));
        add(QStringLiteral("127.0.0.1"));
        return addresses;
    }
    // localhost is left out here because it is added at the very end; otherwise the duplicate
    // check would fix it at an early place.
    for (const QString& name : MachineNames())
        if (name != QLatin1String("localhost"))
            add(name);
    QStringList ips = GetLocalIPs();
    // Walks the list backwards, so the last address GetLocalIPs returns is offered first. Loopback
    // addresses are dropped, as they mean nothing on another machine.
    for (auto ip = ips.crbegin(); ip != ips.crend(); ++ip)
        if (!ip->startsWith(QLatin1String("127.")))
            add(*ip);
    add(QStringLiteral("localhost"));
    return addresses;
}

// Runs `work` on the GUI thread through the function given to the constructor. The callers' work
// refers to their local variables, so that function must not return before the work is done or
// dropped for good. On false the work has not delivered anything and `answer` holds a 503 the
// caller can return as it is.
bool TOperatorApi::OnGui(const std::function<void()>& work, TOperatorAnswer& answer) {
    if (m_onGui(work))
        return true;
    answer = ErrorAnswer(503, QStringLiteral("Das Programm wird gerade beendet"));
    return false;
}

// Runs `read` on the GUI thread and returns true only once the changes that were unsettled at that
// moment are durable, so no client is shown something a crash could take back. `read` may run
// several times and must build its result anew each time. On false `answer` holds a 503. With five
// attempts of up to 10 seconds of waiting, a call can take about 50 seconds.
bool TOperatorApi::DurableRead(const std::function<void()>& read, TOperatorAnswer& answer) {
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::vector<THeldReport> unsettled;
        // Set anew for each attempt: a refused report found in one round may be gone in the next.
        bool refusedInside = false;
        if (!OnGui(
                [&] {
                    // A refused report the GUI thread has not taken out yet: read after it.
                    for (const THeldReport& refused : m_events.Refused())
                        if (m_engine.Commands().FindReport({refused.Module, refused.Report}))
                            refusedInside = true;
                    // The state still shows a report that is about to disappear, so `read` is not
                    // run at all in this round.
                    if (refusedInside)
                        return;
                    read();
                    // Taken in the same run on the GUI thread as the read. Taken later, the list
                    // could miss nothing less than a change that the data already shows, or name
                    // changes it does not contain.
                    unsettled = m_events.Unsettled();
                },
                answer))
            return false;
        // The wait is on the calling thread, outside the work, so the GUI thread stays free, also
        // to take out a refused report. A wait that fails leads to a new read, not to a second
        // wait on the old data.
        if (!refusedInside && m_events.WaitDurable(unsettled, std::chrono::seconds(10)))
            return true;
        // A short pause gives the GUI thread time to catch up before the state is read again.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Replaces whatever the last `read` put into `answer`: data that did not become durable is not
    // sent.
    answer = ErrorAnswer(503, QStringLiteral("Das Journal kann gerade nicht geschrieben werden; "
                                             "bitte später noch einmal versuchen"));
    return false;
}

// Finds the handler for path and method and checks the role before calling it, so the handlers
// themselves do not look at the role. A new route that changes something needs its own Allows
// check here. The role is checked before the target is looked up, so a client without the right
// gets 403 whether or not the module or report exists.
TOperatorAnswer TOperatorApi::Handle(const TOperatorRequest& request) {
    const QString& path = request.Path;
    const QByteArray& method = request.Method;
    // The patterns are static, so they are compiled once and not for each request. They are
    // anchored at both ends; the module pattern takes digits only, so a serial with other
    // characters matches no route.
    static const QRegularExpression modulePath(QStringLiteral("^/api/v1/modules/([0-9]+)$"));
    static const QRegularExpression clientPath(QStringLiteral("^/api/v1/clients/(.+)$"));
    static const QRegularExpression recipientsPath(
        QStringLiteral("^/api/v1/recipients/(mail|push)$"));
    static const QRegularExpression reportPath(QStringLiteral("^/api/v1/reports/([^/]+)$"));
    static const QRegularExpression reportActionPath(
        QStringLiteral("^/api/v1/reports/([^/]+)/(done|open|hide|show)$"));

    if (!path.startsWith(QLatin1String("/api/v1/")))
        return NotFound();
    // HEAD takes the same way as GET and gets the same status and headers from the handlers.
    const bool read = method == "GET" || method == "HEAD";
    if (path == QLatin1String("/api/v1/info") && read)
        return Info(request);
    if (path == QLatin1String("/api/v1/modules") && read)
        return Modules();
    // A known module path with another method, such as POST, leaves this block without an answer
    // and runs on to the 404 at the end.
    if (const auto match = modulePath.match(path); match.hasMatch()) {
        if (read)
            return Module(match.captured(1));
        if (method == "PATCH" || method == "DELETE") {
            if (!Allows(request, TOperatorRole::Verwalten))
                return Forbidden(request);
            return method == "PATCH" ? EditModule(request, match.captured(1))
                                     : DeleteModule(match.captured(1));
        }
    }
    static const QRegularExpression moduleReportsPath(
        QStringLiteral("^/api/v1/modules/([0-9]+)/reports$"));
    // Deleting the reports of a module needs only the role bedienen, while deleting the module
    // itself needs verwalten.
    if (const auto match = moduleReportsPath.match(path); match.hasMatch() && method == "DELETE")
        return Allows(request, TOperatorRole::Bedienen) ? DeleteModuleReports(match.captured(1))
                                                        : Forbidden(request);
    // The pattern lists the allowed actions, so ReportCommand gets no free text from the address.
    // Deleting is not among them; it comes in by the DELETE method below.
    if (const auto match = reportActionPath.match(path); match.hasMatch() && method == "POST")
        return Allows(request, TOperatorRole::Bedienen)
                   ? ReportCommand(request, match.captured(1), match.captured(2))
                   : Forbidden(request);
    // The identity may not contain a slash, so an address with an action behind it does not match
    // here.
    if (const auto match = reportPath.match(path); match.hasMatch()) {
        if (read)
            return Report(match.captured(1));
        // Shares ReportCommand with the POST actions; the method is translated to the action name
        // "delete".
        if (method == "DELETE")
            return Allows(request, TOperatorRole::Bedienen)
                       ? ReportCommand(request, match.captured(1), QStringLiteral("delete"))
                       : Forbidden(request);
    }
    if (path == QLatin1String("/api/v1/reports") && read)
        return Reports(request);
    // Only the exact value 1 asks for the identities; any other value or none gives the plain
    // file.
    if (path == QLatin1String("/api/v1/register") && read)
        return Register(request.Query.value(QStringLiteral("identities")) == QLatin1String("1"));
    if (path == QLatin1String("/api/v1/log") && read)
        return Log(request);
    if (path == QLatin1String("/api/v1/deliveries") && read)
        return Deliveries(request);
    // Every role reads them (the password is never sent); only verwalten changes them.
    if (path == QLatin1String("/api/v1/settings") && (read || method == "PUT")) {
        if (read)
            return Settings();
        return Allows(request, TOperatorRole::Verwalten) ? ChangeSettings(request)
                                                         : Forbidden(request);
    }
    // The captured word can only be mail or push, which Recipients relies on.
    if (const auto match = recipientsPath.match(path);
        match.hasMatch() && (read || method == "PUT")) {
        if (read)
            return Recipients(match.captured(1));
        return Allows(request, TOperatorRole::Verwalten)
                   ? ChangeRecipients(request, match.captured(1))
                   : Forbidden(request);
    }
    if (path == QLatin1String("/api/v1/clients/pairing") && method == "POST")
        return Allows(request, TOperatorRole::Verwalten) ? CreatePairingCode(request)
                                                         : Forbidden(request);
    if (path == QLatin1String("/api/v1/clients") && read)
        return Allows(request, TOperatorRole::Verwalten) ? Clients() : Forbidden(request);
    // The name is whatever follows the last fixed part of the path, slashes included, because
    // client names are free text. The pairing address above fits this pattern too, but differs by
    // its method.
    if (const auto match = clientPath.match(path); match.hasMatch() && method == "DELETE")
        return Allows(request, TOperatorRole::Verwalten) ? RevokeClient(request, match.captured(1))
                                                         : Forbidden(request);
    // Reached by unknown addresses and by known ones with a method they do not take; both get a
    // 404 that names the two.
    return ErrorAnswer(404, QStringLiteral("Unbekannte Adresse oder Methode: %1 %2")
                                .arg(QString::fromLatin1(method), path));
}

// Tells a client what it is talking to and as whom. Plain OnGui is enough, since it returns
// settings and no reports that would have to be durable first.
TOperatorAnswer TOperatorApi::Info(const TOperatorRequest& request) {
    // What a viewer needs of the settings to show the register as the program does.
    int powerSupplyView = 0;
    bool autoHide = false;
    int webServerPort = 0;  // where the modules report, for a window's first-start hint
    bool webServiceActive = false;
    TOperatorAnswer answer;
    if (!OnGui(
            [&] {
                powerSupplyView = m_engine.State().Settings.PowerSupplyView;
                autoHide = m_engine.State().Settings.AutoHide;
                webServiceActive = m_engine.WebService().IsActive();
                // The port in use while the service runs, which can differ from the setting; the
                // setting stands in when the service is not active.
                webServerPort = webServiceActive ? m_engine.WebService().Port()
                                                 : m_engine.State().Settings.WebServerPort;
            },
            answer))
        return answer;
    // JSON numbers are doubles here, exact for whole numbers up to 2^53; the same position also
    // goes out as text.
    const TEventPosition position = m_events.Current();
    return JsonAnswer(QJsonObject{
        {QStringLiteral("powerSupplyView"), powerSupplyView},
        {QStringLiteral("autoHide"), autoHide},
        {QStringLiteral("webServerPort"), webServerPort},
        {QStringLiteral("webServiceActive"), webServiceActive},
        {QStringLiteral("api"), 1},
        {QStringLiteral("version"), GetFileVersion()},
        {QStringLiteral("instance"), m_instance},
        {QStringLiteral("sequence"), double(position.Sequence)},
        {QStringLiteral("position"), QString::fromLatin1(position.Text())},
        {QStringLiteral("role"), RoleName(request.Client.Role)},
        {QStringLiteral("client"), request.Client.Name},
        {QStringLiteral("fingerprint"), m_fingerprint},
    });
}

// The result of DurableRead is not looked at: `answer` holds either the list or the 503.
TOperatorAnswer TOperatorApi::Modules() {
    TOperatorAnswer answer;
    DurableRead(
        [&] {
            QJsonArray modules;
            // Counts along with the loop, so each module carries its index in the register,
            // starting at 0.
            int position = 0;
            for (const auto& device : m_engine.State().DatenBank)
                modules.append(
                    ModuleJson(*device, position++, m_engine.SilenceWatch().IsOverdue(*device)));
            answer = JsonAnswer(modules);
        },
        answer);
    return answer;
}

TOperatorAnswer TOperatorApi::Module(const QString& serialText) {
    TOperatorAnswer answer;
    // The route lets only digits through, so the conversion can fail only on a number beyond 64
    // bits, which becomes 0.
    const quint64 serial = serialText.toULongLong();
    DurableRead(
        [&] {
            const TDeviceData* device = m_engine.State().DatenBank.FindBySerial(serial);
            if (!device) {
                answer = ErrorAnswer(404, QStringLiteral("Dieses Modul gibt es nicht (mehr)"));
                return;
            }
            answer =
                JsonAnswer(ModuleDetailJson(*device, m_engine.State().DatenBank.IndexOf(device),
                                            m_engine.SilenceWatch().IsOverdue(*device)));
            // Built in the same run as the JSON, so the version belongs to exactly the state that
            // is sent.
            answer.Headers.emplace_back("ETag", ModuleVersion(*device));
        },
        answer);
    return answer;
}

// Lists reports across the register or of one module, newest first and up to the limit. The
// parameters are checked before the GUI thread is asked, so a bad request costs it nothing.
TOperatorAnswer TOperatorApi::Reports(const TOperatorRequest& request) {
    const QString state = request.Query.value(QStringLiteral("state"), QStringLiteral("all"));
    if (state != QLatin1String("open") && state != QLatin1String("done") &&
        state != QLatin1String("all"))
        return ErrorAnswer(400, QStringLiteral("state muss open, done oder all sein"));
    // A limit above kMostReports is cut to it without an error, so a client can get fewer reports
    // than it asked for.
    const std::optional<int> limit =
        QueryNumber(request, QStringLiteral("limit"), kDefaultReports, 1, kMostReports);
    if (!limit)
        return ErrorAnswer(400, QStringLiteral("limit muss eine Zahl ab 1 sein"));
    std::optional<quint64> moduleSerial;
    if (request.Query.contains(QStringLiteral("module"))) {
        bool ok = false;
        moduleSerial = request.Query.value(QStringLiteral("module")).toULongLong(&ok);
        if (!ok)
            return ErrorAnswer(400, QStringLiteral("module muss die Seriennummer eines Moduls "
                                                   "sein"));
    }
    const bool wantOpen = state == QLatin1String("open");
    const bool wantDone = state == QLatin1String("done");
    // With state "all" both flags are false and each report passes; with "open" or "done" one half
    // of the condition does the filtering.
    const auto matches = [&](const TGetData& report) {
        return (!wantOpen || report.IsAktiv()) && (!wantDone || !report.IsAktiv());
    };

    TOperatorAnswer answer;
    DurableRead(
        [&] {
            const TDatenBank& datenBank = m_engine.State().DatenBank;
            QJsonArray reports;
            // Every module's reports are newest first: the newest of all come from merging
            // the fronts.
            struct TFront {
                double Received;
                const TDeviceData* Device;
                size_t Position;
                bool operator<(const TFront& other) const { return Received < other.Received; }
            };
            // Holds at most one entry per module, its newest matching report not yet taken, with
            // the latest time on top. With A at 50 and 30 and B at 40, it takes A's 50, puts in
            // A's 30, then takes B's 40 and last the 30. A limit of 2 ends after 40, without
            // sorting the whole history.
            std::priority_queue<TFront> fronts;
            // Puts in the first report of a module from `from` on that matches, or nothing when
            // there is none left; the module then drops out of the merge.
            const auto push = [&](const TDeviceData* device, size_t from) {
                // Saves walking through a long history of done reports when the module has no open
                // one.
                if (wantOpen && device->GetData.OpenCount() == 0)
                    return;
                for (size_t p = from; p < device->GetData.size(); ++p)
                    if (matches(device->GetData[p])) {
                        fronts.push({device->GetData[p].Received, device, p});
                        return;
                    }
            };
            if (moduleSerial) {
                const TDeviceData* device = datenBank.FindBySerial(*moduleSerial);
                if (!device) {
                    answer = ErrorAnswer(404, QStringLiteral("Dieses Modul gibt es nicht (mehr)"));
                    return;
                }
                push(device, 0);
            } else {
                for (const auto& device : datenBank)
                    push(device.get(), 0);
            }
            while (!fronts.empty() && reports.size() < *limit) {
                const TFront front = fronts.top();
                fronts.pop();
                const int position = int(front.Position);
                reports.append(ReportJson(*front.Device, position,
                                          ModuleDeliveryText(m_engine, *front.Device, position)));
                // Continues behind the report just taken. The device pointers stay valid because
                // the whole merge runs in one piece of work on the GUI thread.
                push(front.Device, front.Position + 1);
            }
            answer = JsonAnswer(reports);
        },
        answer);
    return answer;
}

namespace {

// The identities of a module's reports from its oldest on, as runs [first, count] of
// consecutive numbers: a whole history without deletions is one run.
QJsonArray IdentityRuns(const TDeviceData& device) {
    // Position 0 is the newest report, so the loop goes from the last position down. Identities 4,
    // 5, 6, 9 from the oldest on give [4, 3] and [9, 1]. A module without reports gives an empty
    // list.
    QJsonArray runs;
    double first = 0;
    double count = 0;
    for (int position = device.GetDataCount() - 1; position >= 0; --position) {
        const double id = double(device.ReportId(position));
        // A run continues only with the number right behind it: after 4 and 5, first is 4 and
        // count is 2, so 6 fits and 9 does not. The test of count keeps the very first report from
        // being taken as a continuation.
        if (count > 0 && id == first + count) {
            ++count;
            continue;
        }
        if (count > 0)
            runs.append(QJsonArray{first, count});
        first = id;
        count = 1;
    }
    // The last run is still open when the loop ends and has to be added here.
    if (count > 0)
        runs.append(QJsonArray{first, count});
    return runs;
}

}  // namespace

// Sends the whole register as a file. The GUI thread only copies the module fields; the slow
// writing happens on this thread from the snapshot, so the program stays responsive.
TOperatorAnswer TOperatorApi::Register(bool identities) {
    TOperatorAnswer answer;
    QJsonArray identityList;
    // Fresh modules that share the reports with the register; written here, off the GUI
    // thread, and given back to it to be freed, where the shared blocks are counted.
    auto snapshot = std::make_shared<TDatenBank>();
    TEventPosition position;
    if (!DurableRead(
            [&] {
                // DurableRead may run this more than once. Without a fresh start, a second attempt
                // would add each module and its identities again.
                snapshot = std::make_shared<TDatenBank>();
                identityList = QJsonArray();
                for (const auto& device : m_engine.State().DatenBank) {
                    auto copy = std::make_unique<TDeviceData>();
                    CopyStoredFields(*device, *copy);
                    snapshot->Append(std::move(copy));
                    if (identities)
                        identityList.append(QJsonObject{
                            {QStringLiteral("serial"), double(device->Serial())},
                            {QStringLiteral("runs"), IdentityRuns(*device)},
                        });
                }
                // Read together with the copy, so the position fits the content of the file. Read
                // afterwards, it could already include changes the file lacks, and a client
                // following the events from there would miss them.
                position = m_events.Current();
            },
            answer))
        return answer;
    auto bytes = std::make_shared<QByteArray>();
    // Room for the estimated size up front, so a large register does not make the buffer grow and
    // copy itself again and again.
    bytes->reserve(qsizetype(EstimatedRegisterFileSize(*snapshot)));
    QBuffer buffer(bytes.get());
    buffer.open(QIODevice::WriteOnly);
    QString error;
    const bool written = WriteRegister(buffer, *snapshot, &error);
    buffer.close();
    TOperatorAnswer ignored;
    // Whether the hand-over worked is not looked at: the bytes are already written and the answer
    // no longer needs the snapshot.
    OnGui([&snapshot] { snapshot.reset(); }, ignored);
    if (!written)
        return ErrorAnswer(
            500, QStringLiteral("Das Register konnte nicht geschrieben werden: %1").arg(error));
    answer.Status = 200;
    answer.ContentType = "application/octet-stream";
    // The length must be noted before the JSON is appended, as it marks where the file ends. With
    // a file of 1000 bytes and 60 bytes of JSON the header says 1000 and the body has 1060.
    if (identities) {
        // Behind the file: which module and report identities its content has in this run.
        answer.Headers.emplace_back("Larkwire-Register-Length", QByteArray::number(bytes->size()));
        bytes->append(QJsonDocument(QJsonObject{{QStringLiteral("modules"), identityList}})
                          .toJson(QJsonDocument::Compact));
    }
    answer.LargeBody = std::move(bytes);
    answer.Headers.emplace_back("Larkwire-Sequence", position.Text());
    answer.Headers.emplace_back("Larkwire-Instance", m_instance.toLatin1());
    answer.Headers.emplace_back("Content-Disposition", "attachment; filename=\"Larkwire.lkf\"");
    return answer;
}

// Returns lines from the start of the log file, up to the number asked for. Only the path comes
// from the GUI thread; the file is read on this one.
TOperatorAnswer TOperatorApi::Log(const TOperatorRequest& request) {
    const std::optional<int> lines =
        QueryNumber(request, QStringLiteral("lines"), kDefaultLogLines, 1, kMostLogLines);
    if (!lines)
        return ErrorAnswer(400, QStringLiteral("lines muss eine Zahl ab 1 sein"));
    QString path;
    TOperatorAnswer answer;
    if (!OnGui([&] { path = m_engine.State().LogFile(); }, answer))
        return answer;
    // Lines still on their way to the file are written first.
    FlushLog();
    QJsonArray list;
    QFile file(path);
    // A log file that cannot be opened, for instance because none exists yet, gives an empty list
    // and no error.
    if (file.open(QIODevice::ReadOnly)) {
        while (list.size() < *lines && !file.atEnd()) {
            QByteArray line = file.readLine();
            // Removes both kinds of line ends, so "abc\r\n" and "abc\n" both become "abc". An
            // empty line stays in the list as an empty text.
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            list.append(QString::fromUtf8(line));
        }
    }
    return JsonAnswer(QJsonObject{{QStringLiteral("lines"), list}});
}

// The stored settings, grouped by section. The ports here are the configured ones; Info reports
// the one the web service really uses.
TOperatorAnswer TOperatorApi::Settings() {
    TOperatorAnswer answer;
    OnGui(
        [&] {
            const TSettingsData& s = m_engine.State().Settings;
            answer = JsonAnswer(QJsonObject{
                {QStringLiteral("General"),
                 QJsonObject{
                     {QStringLiteral("PowerSupplyView"), s.PowerSupplyView},
                     {QStringLiteral("AutoBackup"), s.AutoBackup},
                     {QStringLiteral("AutoHide"), s.AutoHide},
                     {QStringLiteral("AfterSend"), s.AfterSend},
                     {QStringLiteral("LogAktiv"), s.LogAktiv},
                     {QStringLiteral("SearchUpdates"), s.SearchUpdates},
                     {QStringLiteral("RecoverWithoutQuestion"), s.RecoverWithoutQuestion},
                     {QStringLiteral("OpenLastFile"), s.OpenLastFile},
                     {QStringLiteral("RetryNotifications"), s.RetryNotifications},
                     {QStringLiteral("ThinBackups"), s.ThinBackups},
                 }},
                {QStringLiteral("WebServer"),
                 QJsonObject{{QStringLiteral("WebServerPort"), s.WebServerPort}}},
                {QStringLiteral("EMail"),
                 QJsonObject{
                     {QStringLiteral("UserName"), s.UserName},
                     // The password never leaves the program: only whether one is set.
                     {QStringLiteral("PasswordSet"), !s.Password.isEmpty()},
                     {QStringLiteral("Host"), s.Host},
                     {QStringLiteral("Port"), s.Port},
                     {QStringLiteral("DeliverName"), s.DeliverName},
                     {QStringLiteral("DeliverAdress"), s.DeliverAdress},
                     {QStringLiteral("CAFile"), s.CAFile},
                 }},
                {QStringLiteral("Operator"),
                 QJsonObject{
                     {QStringLiteral("Port"), s.OperatorPort},
                     {QStringLiteral("Remote"), s.OperatorRemote},
                     {QStringLiteral("CertFile"), s.OperatorCertFile},
                     {QStringLiteral("KeyFile"), s.OperatorKeyFile},
                     {QStringLiteral("Hosts"), s.OperatorHosts},
                 }},
            });
        },
        answer);
    return answer;
}

TOperatorAnswer TOperatorApi::Recipients(const QString& which) {
    TOperatorAnswer answer;
    OnGui(
        [&] {
            // Anything but mail means push; the route allows no third word.
            const TRecipientList& list = which == QLatin1String("mail")
                                             ? m_engine.EMailRecipients()
                                             : m_engine.SimplepushRecipients();
            QJsonArray entries;
            for (const TRecipientData& entry : list)
                entries.append(QJsonObject{
                    {QStringLiteral("name"), entry.Name()},
                    {QStringLiteral("contact"), entry.ContactText()},
                    {QStringLiteral("active"), entry.IsAktiv()},
                });
            answer = JsonAnswer(entries);
        },
        answer);
    return answer;
}

// Reads the delivery log, for one report, one module or everything. When both parameters are
// given, the report decides and the module is ignored.
TOperatorAnswer TOperatorApi::Deliveries(const TOperatorRequest& request) {
    const std::optional<int> limit =
        QueryNumber(request, QStringLiteral("limit"), kDefaultReports, 1, kMostReports);
    if (!limit)
        return ErrorAnswer(400, QStringLiteral("limit muss eine Zahl ab 1 sein"));
    const QString reportText = request.Query.value(QStringLiteral("report"));
    const QString moduleText = request.Query.value(QStringLiteral("module"));
    quint64 serial = 0;
    quint64 reportId = 0;
    // Fills in both numbers: the serial of the module and the identity of the report within it.
    // For a module alone reportId stays 0, which below means that no single report is wanted.
    if (!reportText.isEmpty() && !ParseReportIdentity(reportText, serial, reportId))
        return ErrorAnswer(400, QStringLiteral("report muss die Kennung einer Meldung sein"));
    if (reportText.isEmpty() && !moduleText.isEmpty()) {
        bool ok = false;
        serial = moduleText.toULongLong(&ok);
        if (!ok)
            return ErrorAnswer(400, QStringLiteral("module muss die Seriennummer eines Moduls "
                                                   "sein"));
    }
    TDeliveryFilter filter;
    QString databasePath;
    TOperatorAnswer answer;
    bool known = true;
    if (!OnGui(
            [&] {
                databasePath = m_engine.Dispatcher().DeliveryStorePath();
                // No module was named, so the filter stays empty and the page covers all
                // deliveries.
                if (serial == 0)
                    return;
                const TDeviceData* device = m_engine.State().DatenBank.FindBySerial(serial);
                // -1 stands for no report found and also for none asked for; the next condition
                // tells the two apart by reportId.
                const int position = device && reportId ? device->FindReport(reportId) : -1;
                if (!device || (reportId && position < 0)) {
                    known = false;
                    return;
                }
                // The delivery records know a module by its DeviceID and a report by its time of
                // arrival, so serial and identity are translated here, while the register can be
                // read.
                filter.DeviceID = device->DeviceID;
                if (reportId)
                    filter.ReportReceived = device->GetData[size_t(position)].Received;
            },
            answer))
        return answer;
    if (!known)
        return ErrorAnswer(404, QStringLiteral("Diese Meldung oder dieses Modul gibt es nicht "
                                               "(mehr)"));
    QJsonArray records;
    // Without a path there is no delivery log to read, and the answer is an empty list. The
    // database is read on this thread and does not hold up the GUI.
    if (!databasePath.isEmpty()) {
        TDeliveryLogReader reader(databasePath);
        for (const TDeliveryRecord& record : reader.Page(filter, 0, *limit))
            records.append(QJsonObject{
                {QStringLiteral("time"), record.Time.toString(Qt::ISODate)},
                {QStringLiteral("moduleId"), record.DeviceID},
                {QStringLiteral("moduleName"), record.DeviceName},
                {QStringLiteral("reportReceived"),
                 record.ReportReceived ? QJsonValue(IsoTime(record.ReportReceived)) : QJsonValue()},
                {QStringLiteral("channel"), DeliveryChannelText(record.Channel)},
                {QStringLiteral("recipients"), record.Recipients},
                {QStringLiteral("attempt"), record.Attempt},
                {QStringLiteral("result"), DeliveryResultText(record.Result)},
                {QStringLiteral("answer"), record.Answer},
            });
    }
    return JsonAnswer(records);
}

TOperatorAnswer TOperatorApi::CreatePairingCode(const TOperatorRequest& request) {
    // A missing or unreadable body counts as an empty object, so the request then gives a code for
    // the role bedienen without a name. A role that is given but unknown is an error.
    const QJsonObject body = QJsonDocument::fromJson(request.Body).object();
    const QString roleName =
        body.value(QStringLiteral("role")).toString(QStringLiteral("bedienen"));
    const std::optional<TOperatorRole> role = RoleFromName(roleName);
    if (!role)
        return ErrorAnswer(400, QStringLiteral("Unbekannte Rolle \"%1\": ansehen, bedienen oder "
                                               "verwalten")
                                    .arg(roleName));
    const QString name = body.value(QStringLiteral("name")).toString();
    const TOperatorClients::TCode code = m_clients.CreatePairingCode(name, *role);
    // The code itself is a secret until it is used: it goes to the asker only.
    m_log(QStringLiteral("Kopplungscode für einen Client mit der Rolle \"%1\" erzeugt%2")
              .arg(RoleName(*role),
                   name.isEmpty() ? QString() : QStringLiteral(" (\"%1\")").arg(code.Name)));
    // Name and role are taken from the code that was created, not from the request. Fingerprint
    // and addresses go along so that a new client can find the port and recognise its certificate.
    // The status is 201 because something was created.
    return JsonAnswer(
        QJsonObject{
            {QStringLiteral("code"), code.Code},
            {QStringLiteral("role"), RoleName(code.Role)},
            {QStringLiteral("name"), code.Name},
            {QStringLiteral("expires"), code.Expires.toString(Qt::ISODate)},
            {QStringLiteral("fingerprint"), m_fingerprint},
            {QStringLiteral("addresses"), QJsonArray::fromStringList(Addresses())},
        },
        201);
}

TOperatorAnswer TOperatorApi::Clients() {
    QJsonArray list;
    // lastUsed is null for a client that has not been used yet, so a reader must expect both a
    // text and null.
    for (const TOperatorClients::TClient& client : m_clients.List())
        list.append(QJsonObject{
            {QStringLiteral("name"), client.Name},
            {QStringLiteral("role"), RoleName(client.Role)},
            {QStringLiteral("created"), client.Created.toString(Qt::ISODate)},
            {QStringLiteral("lastUsed"), client.LastUsed.isValid()
                                             ? QJsonValue(client.LastUsed.toString(Qt::ISODate))
                                             : QJsonValue()},
        });
    return JsonAnswer(list);
}

TOperatorAnswer TOperatorApi::RevokeClient(const TOperatorRequest&, const QString& name) {
    QString error;
    const std::vector<TOperatorClients::TClient> clients = m_clients.List();
    // Looked up first so that an unknown name gives a 404 and only a failed revocation a 500.
    // Upper and lower case and spaces around the name do not matter: " phone " finds "Phone".
    const bool known = std::any_of(clients.begin(), clients.end(), [&name](const auto& client) {
        return client.Name.compare(name.trimmed(), Qt::CaseInsensitive) == 0;
    });
    if (!known)
        return ErrorAnswer(404, QStringLiteral("Es gibt keinen Client \"%1\"").arg(name));
    const bool revoked = m_clients.Revoke(name, &error);
    m_log(QStringLiteral("Client \"%1\" gesperrt").arg(name));
    if (!revoked)
        return ErrorAnswer(500, error);
    return JsonAnswer(QJsonObject{{QStringLiteral("revoked"), name}});
}
