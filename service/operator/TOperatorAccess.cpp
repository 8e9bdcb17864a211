/*
 * Ties the operator port, its API, the phone page, the event streams and the notification links to
 * one engine. The constructor connects the parts, and Start and Stop open and close the port.
 * Requests come in on connection threads and reach the register through the hand-over to the GUI
 * thread, while log lines go there as queued calls. In the other direction Forward takes each
 * published change on the GUI thread and gives the streams a function that makes its JSON later.
 * Starting opens the hand-over before the port, and stopping closes it before the port's threads
 * are joined.
 */
#include "service/operator/TOperatorAccess.h"

#include "core/TServerState.h"
#include "intake/THandOver.h"
#include "notify/TNotifyDispatcher.h"
#include "service/ChangeEvents.h"
#include "service/TJournal.h"
#include "service/TLarkwireEngine.h"
#include "service/TRegisterCommands.h"
#include "service/operator/HostCheck.h"
#include "service/operator/OperatorCertificate.h"
#include "service/operator/OperatorJson.h"
#include "service/operator/OperatorLocalFile.h"
#include "service/operator/OperatorSecrets.h"
#include "service/operator/TAckLinks.h"
#include "service/operator/TOperatorApi.h"
#include "service/operator/TOperatorClients.h"
#include "service/operator/TOperatorEvents.h"
#include "service/operator/TOperatorPort.h"
#include "service/operator/TPhonePage.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QUrl>

#include <thread>

namespace {

// The module an event shows, for the events that show one.
const TModuleState* ModuleOf(const TChangeEvent& event) {
    // The pointer returned points into `event` and is good only as long as the event is.
    if (const auto* report = event.As<TReportEvent>())
        return &report->Module;
    if (const auto* state = event.As<TReportStateEvent>())
        return &state->Module;
    if (const auto* deleted = event.As<TReportDeletedEvent>())
        return &deleted->Module;
    if (const auto* module = event.As<TModuleEvent>())
        return &module->Module;
    return nullptr;
}

}  // namespace

// Connects the parts but opens no port. The instance name is cut from a fresh random token, so it
// differs from one run to the next; the API, the port and the local file all carry the same one.
TOperatorAccess::TOperatorAccess(TLarkwireEngine& engine, QObject* parent)
    : QObject(parent),
      m_engine(engine),
      m_instance(QString::fromLatin1(MakeOperatorToken().left(16))),
      m_clients(std::make_unique<TOperatorClients>(OperatorClientsFile(engine.State().DataDir))),
      m_events(std::make_unique<TOperatorEvents>()),
      m_handOver(std::make_unique<THandOver>()) {
    m_api = std::make_unique<TOperatorApi>(
        engine, *m_clients, *m_events,
        [this](const std::function<void()>& work) {
            // Any outcome but Done counts as work that did not happen, for instance when the
            // hand-over is closed while stopping.
            return m_handOver->Run(work) == THandOver::TOutcome::Done;
        },
        [this](const QString& line) {
            // From a connection thread: the event log is the GUI thread's.
            QMetaObject::invokeMethod(
                this, [this, line] { Log(line); }, Qt::QueuedConnection);
        });
    m_api->SetInstance(m_instance);
    m_port = std::make_unique<TOperatorPort>(*m_clients, *m_events);
    m_port->SetInstance(m_instance);
    m_port->SetLog([this](const QString& line) {
        // With `this` as the context, Qt drops lines still queued when this object is destroyed.
        QMetaObject::invokeMethod(
            this, [this, line] { Log(line); }, Qt::QueuedConnection);
    });
    m_port->SetHandler([this](const TOperatorRequest& request) { return m_api->Handle(request); });
    // Shared, because the functions AckLinkMaker returns hold the links as well and run on
    // delivery threads.
    m_ackLinks = std::make_shared<TAckLinks>(AckLinksFile(engine.State().DataDir));
    // Made after the port, whose failure ban it is given, so that wrong attempts at the page and
    // at the port can count against the same address. The port in turn gets a plain pointer to the
    // page, which stays owned here.
    m_phone = std::make_unique<TPhonePage>(
        engine, *m_clients, m_port->Ban(), m_ackLinks,
        [this](const std::function<void()>& work) {
            return m_handOver->Run(work) == THandOver::TOutcome::Done;
        },
        [this](const QString& line) {
            QMetaObject::invokeMethod(
                this, [this, line] { Log(line); }, Qt::QueuedConnection);
        });
    m_port->SetPhonePage(m_phone.get());
    // A report reaches the viewers once it is on disk: one the journal refuses is shown
    // nowhere, as the module that sent it is answered 503 and sends it again.
    m_events->SetDurability(
        [&journal = engine.Journal()](quint64 ticket, std::chrono::milliseconds wait) {
            using TFate = TOperatorEvents::TFate;
            // Success is asked first, then refusal; what is neither after the wait remains open
            // and can be asked again.
            if (journal.WaitDurableFor(ticket, wait))
                return TFate::Durable;
            if (journal.IsRefused(ticket))
                return TFate::Refused;
            // A failing journal answers at once; it drops the report in a moment.
            std::this_thread::sleep_for(std::min(wait, std::chrono::milliseconds(10)));
            // Asked once more after the pause, as the report may have been committed meanwhile.
            // The pause never exceeds the caller's wait: 10 ms of a wait of 200, but 3 ms of a
            // wait of 3.
            return journal.IsCommitted(ticket) ? TFate::Durable : TFate::Unsettled;
        });
    // Every change reaches the event streams, whoever made it.
    connect(&engine.Commands(), &TRegisterCommands::Published, this, &TOperatorAccess::Forward);
}

// Works in three steps: copy what the register knows of the report and its module, wrap it with
// the event in `make`, and publish that function under the kind's name. Nothing inside `make` may
// touch the register or the engine, since it runs later and on another thread.
void TOperatorAccess::Forward(const TChangeEvent& event) {
    // What the event needs of the register is taken here, on the GUI thread, and only that;
    // the JSON itself is made by the first stream that sends the event, on its own thread.
    QJsonObject report;
    // Stays invalid for events that are not about a stored report, such as a deletion; these get
    // no "report" from the register.
    TReportRef ref;
    if (const auto* arrived = event.As<TReportEvent>())
        ref = arrived->Report.Ref;
    else if (const auto* changed = event.As<TReportStateEvent>())
        ref = changed->Report.Ref;
    if (ref.IsValid()) {
        const TDeviceData* device = m_engine.State().DatenBank.FindBySerial(ref.Module);
        // The register may no longer have the module or the report. The position is then -1 and
        // the event goes out without the report's details.
        const int position = device ? device->FindReport(ref.Report) : -1;
        if (position >= 0) {
            // A report just stored has no delivery yet: the log is not asked for it.
            const QString delivery = event.Kind() == TChangeKind::Report
                                         ? QString()
                                         : m_engine.Dispatcher().DeliveryStateText(
                                               *device, device->GetData[size_t(position)]);
            report = ReportJson(*device, position, delivery);
        }
    }
    // What the change events leave out of a module: its voltage range and firmware.
    QJsonObject moduleExtra;
    quint64 moduleSerial = 0;
    if (const TModuleState* module = ModuleOf(event)) {
        moduleSerial = module->Serial;
        // A module that has left the register gets no extras; the event's own data on it still
        // goes out.
        if (const TDeviceData* device = m_engine.State().DatenBank.FindBySerial(moduleSerial)) {
            moduleExtra = QJsonObject{{QStringLiteral("firmwareVersion"), device->FirmwareVersion},
                                      {QStringLiteral("vddRangeLow"), device->VDDRangeLow},
                                      {QStringLiteral("vddRangeHigh"), device->VDDRangeHigh},
                                      {QStringLiteral("vddMin"), device->VDDMin},
                                      {QStringLiteral("vddWarn"), device->VDDWarn},
                                      {QStringLiteral("vddMax"), device->VDDMax}};
        }
    }
    // Captures everything by value, because the event and the register entries may have changed or
    // gone by the time a stream calls it.
    auto make = [event, report, moduleExtra] {
        QJsonObject data = QJsonDocument::fromJson(ChangeEventJson(event)).object();
        if (!report.isEmpty())
            data.insert(QStringLiteral("report"), report);
        // The JSON values are copies, so the completed module has to be put back into `data` to
        // take effect. An event without a module object is left as it is.
        if (!moduleExtra.isEmpty() && data.value(QStringLiteral("module")).isObject()) {
            QJsonObject module = data.value(QStringLiteral("module")).toObject();
            for (auto it = moduleExtra.begin(); it != moduleExtra.end(); ++it)
                module.insert(it.key(), it.value());
            data.insert(QStringLiteral("module"), module);
        }
        if (const auto* arrived = event.As<TReportEvent>()) {
            // A module created by this report is sent whole, as the viewers have nothing yet to
            // add the changes to.
            if (!arrived->ModuleCreated) {
                // A report changes only these of its module: the rest is left out, for the
                // stream carries every report to every viewer.
                static const QStringList changed{QStringLiteral("serial"),
                                                 QStringLiteral("position"),
                                                 QStringLiteral("id"),
                                                 QStringLiteral("name"),
                                                 QStringLiteral("ip"),
                                                 QStringLiteral("hsversion"),
                                                 QStringLiteral("vdd"),
                                                 QStringLiteral("wifi"),
                                                 QStringLiteral("hardwareVersion"),
                                                 QStringLiteral("firmwareVersion"),
                                                 QStringLiteral("received"),
                                                 QStringLiteral("reports"),
                                                 QStringLiteral("open"),
                                                 QStringLiteral("vddRangeLow"),
                                                 QStringLiteral("vddRangeHigh"),
                                                 QStringLiteral("vddMin"),
                                                 QStringLiteral("vddWarn"),
                                                 QStringLiteral("vddMax")};
                // Read after the extras were merged in, so the firmware version and the voltage
                // limits pass the filter too. A key the module lacks is left out rather than sent
                // as null.
                const QJsonObject module = data.value(QStringLiteral("module")).toObject();
                QJsonObject reduced;
                for (const QString& key : changed)
                    if (module.contains(key))
                        reduced.insert(key, module.value(key));
                data.insert(QStringLiteral("module"), reduced);
            }
            // The window's notice names the module as it was called before the report.
            data.insert(QStringLiteral("previousName"), arrived->PreviousDeviceName);
            data.insert(QStringLiteral("sentMessage"), arrived->Message);
        }
        return QJsonDocument(data).toJson(QJsonDocument::Compact);
    };
    // Three ways out: a report with a sequence, while there is a journal, goes with its reference
    // so that the streams can hold it until it is durable. Another event whose sequence is above
    // the current one is published as a change, and the rest as notices. With the streams at 41,
    // an event with 42 is a change, while one with 41 or 0 is a notice.
    QByteArray name = ChangeKindName(event.Kind()).toLatin1();
    // A change the journal keeps has a sequence of its own; the others follow the last one.
    if (event.Kind() == TChangeKind::Report && event.Sequence > 0 && ref.IsValid() &&
        m_engine.State().Journal)
        m_events->PublishReport(event.Sequence, std::move(name), std::move(make),
                                {event.Sequence, ref.Module, ref.Report});
    else if (event.Sequence > m_events->Current().Sequence)
        m_events->PublishChange(event.Sequence, std::move(name), std::move(make));
    else
        m_events->PublishNotice(std::move(name), std::move(make));
}

// The address in front of every notification link, without a slash at its end. It reads settings
// and the port, so it is called on the GUI thread and its result is handed on as a copy.
QString TOperatorAccess::LinkBase() const {
    const TSettingsData& settings = m_engine.State().Settings;
    QString base = settings.PublicAddress.trimmed();
    // An address given with a scheme keeps it; one without gets https.
    if (!base.isEmpty() && !base.contains(QLatin1String("://")))
        base.prepend(QStringLiteral("https://"));
    if (base.isEmpty()) {
        // The second machine name is preferred, and the first is taken when there is no second.
        const QStringList names = MachineNames();
        // The port really in use counts while the access runs; before that the configured one has
        // to do.
        const int port = m_port->IsActive() ? m_port->Port() : settings.OperatorPort;
        base = QStringLiteral("https://%1:%2").arg(names.value(1, names.value(0))).arg(port);
    }
    // AckLinkMaker appends "/q/", which would otherwise follow a second slash.
    while (base.endsWith(u'/'))
        base.chop(1);
    return base;
}

// Returns an empty function when the links are switched off, so the caller must test it before
// calling. Otherwise everything taken from the settings is fixed here, and the token is made only
// when the delivery thread calls the function. Each call makes a new link, so two calls give two
// tokens for the same report.
std::function<QString()> TOperatorAccess::AckLinkMaker(const QString& deviceId, double received) {
    if (!m_engine.State().Settings.AckLinks)
        return {};
    const QString base = LinkBase();
    std::shared_ptr<TAckLinks> links = m_ackLinks;
    TOperatorAccess* self = this;
    return [links, base, deviceId, received, self] {
        QString error;
        const QByteArray token = links->Create(deviceId, received, &error);
        // A link that could not be stored must not hold up the alarm: the empty string stands for
        // no link, and the reason goes to the event log.
        if (token.isEmpty()) {
            // From the delivery thread: the event log is the GUI thread's.
            QMetaObject::invokeMethod(
                self,
                [self, error] {
                    self->Log(error + QStringLiteral("; die Benachrichtigung geht ohne Link "
                                                     "hinaus"));
                },
                Qt::QueuedConnection);
            return QString();
        }
        return base + QStringLiteral("/q/") + QString::fromLatin1(token);
    };
}

TOperatorAccess::~TOperatorAccess() {
    // The connection threads use the API and the phone page, so they must have ended before the
    // members are destroyed.
    Stop();
}

void TOperatorAccess::Log(const QString& line) {
    m_engine.State().Log(line);
}

// Begins by stopping, so calling it again applies changed settings. A certificate or port that
// fails ends the start with false, while trouble with the client list or the local file is logged
// and the access runs on.
bool TOperatorAccess::Start(QString* error) {
    Stop();
    TServerState& state = m_engine.State();
    const TSettingsData& settings = state.Settings;
    // The reason goes to the event log as well as to the caller, who may have passed no `error`.
    const auto fail = [this, error](const QString& reason) {
        Log(reason);
        if (error)
            *error = reason;
        return false;
    };
    QString reason;
    if (!m_clients->Load(&reason))
        Log(reason);
    TOperatorPort::TConfig config;
    config.Port = settings.OperatorPort;
    config.Remote = settings.OperatorRemote;
    config.Hosts = SplitHostNames(settings.OperatorHosts);
    // The name the links of the notifications point at is let in as well.
    const QString publicHost =
        QUrl(LinkBase(), QUrl::TolerantMode).host(QUrl::FullyDecoded).toLower();
    // Only a public address from the settings adds a host. Without one LinkBase falls back to a
    // machine name, which the certificate below covers anyway. The host was lowered to small
    // letters and stripped of its port, and is added only if the list lacks it.
    if (!settings.PublicAddress.trimmed().isEmpty() && !publicHost.isEmpty() &&
        !config.Hosts.contains(publicHost))
        config.Hosts << publicHost;
    // Needs the complete host list, since the names are passed on for the certificate.
    if (!LoadOperatorCertificate(state.DataDir, settings.OperatorCertFile, settings.OperatorKeyFile,
                                 MachineNames() + config.Hosts, config.Certificate, &reason))
        return fail(reason);
    // Open before the port accepts anyone, so that the first request already finds a way to the
    // GUI thread; closed again when the port does not start.
    m_handOver->Open();
    if (!m_port->Start(config, &reason)) {
        m_handOver->Close();
        return fail(reason);
    }
    // Known only now: the port is asked for its number instead of trusting the setting.
    m_api->SetAddress(config.Certificate.Fingerprint, m_port->Port(), config.Remote);
    TLocalOperator local;
    local.Port = m_port->Port();
    // A new owner token is made at every start and written to the local file with the port and
    // fingerprint, so commands on this machine must read that file again after a restart.
    local.Token = m_clients->MakeOwnerToken();
    local.Fingerprint = config.Certificate.Fingerprint;
    local.Pid = QCoreApplication::applicationPid();
    local.Instance = m_instance;
    // The flag tells Stop whether there is a file of this run to remove.
    if (WriteLocalOperator(state.DataDir, local, &reason))
        m_localFileWritten = true;
    else
        Log(QStringLiteral("Die Datei für die Befehle auf diesem Rechner konnte nicht "
                           "geschrieben werden: %1")
                .arg(reason));
    Log(QStringLiteral("Bedienzugang aktiv auf Port %1 (%2), Zertifikat %3")
            .arg(m_port->Port())
            .arg(config.Remote ? QStringLiteral("alle Adressen")
                               : QStringLiteral("nur dieser Rechner"),
                 config.Certificate.Fingerprint));
    return true;
}

void TOperatorAccess::Stop() {
    // Makes a second call do nothing, which Start and the destructor rely on, and keeps the
    // closing line out of the log when nothing was running.
    if (!m_port || !m_port->IsActive())
        return;
    // Connection threads waiting for the GUI thread are released first, or joining them
    // below would wait for this very thread.
    m_handOver->Close();
    m_port->Stop();
    // Removed once the port is down, as its port number and token lead nowhere from then on.
    if (m_localFileWritten) {
        RemoveLocalOperator(m_engine.State().DataDir);
        m_localFileWritten = false;
    }
    Log(QStringLiteral("Bedienzugang beendet"));
}

bool TOperatorAccess::IsActive() const {
    return m_port->IsActive();
}

int TOperatorAccess::Port() const {
    return m_port->Port();
}

QString TOperatorAccess::Fingerprint() const {
    return m_port->Fingerprint();
}
