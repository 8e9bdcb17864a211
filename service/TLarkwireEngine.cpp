#include "service/TLarkwireEngine.h"

#include "core/AtomicFile.h"
#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/ProgramError.h"
#include "core/TDialogs.h"
#include "core/TMainView.h"
#include "intake/TWebService.h"
#include "notify/DeliveryRecord.h"
#include "notify/TDeliveryStore.h"
#include "notify/TNotifyDispatcher.h"
#include "notify/TSilenceWatch.h"
#include "notify/TUpdateCheck.h"
#include "persistence/RegisterLoadSave.h"
#include "persistence/TAutoBackup.h"
#include "persistence/TBackupBeforeReplace.h"
#include "persistence/TFileCommands.h"
#include "service/JournalFiles.h"
#include "service/JournalIntake.h"
#include "service/JournalStart.h"
#include "service/TDispatchCycle.h"
#include "service/TJournal.h"
#include "service/TJournalDeliveryStore.h"
#include "service/TRegisterCommands.h"
#include "service/operator/TOperatorAccess.h"
#include "settings/RecipientListFile.h"
#include "settings/TPasswordProtection.h"
#include "settings/TRecipientList.h"
#include "settings/TSettingsFile.h"

#include <QFile>
#include <QFileInfo>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Whether the web service could listen on `port` now (on every IPv4 address, as it does).
bool PortCanBeOpened(int port, QString* why) {
    if (port < 1 || port > 65535) {
        *why = QStringLiteral("kein gültiger Port");
        return false;
    }
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const int on = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool free =
        ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        ::listen(probe, 1) == 0;
    if (!free)
        *why = QString::fromLocal8Bit(std::strerror(errno));
    ::close(probe);
    return free;
}

}  // namespace

TLarkwireEngine::TLarkwireEngine(TMainView& view, TDialogs& dialogs, QObject* parent)
    : QObject(parent),
      m_view(view),
      m_dialogs(dialogs),
      m_state(std::make_unique<TServerState>(DetermineDataDir(), DetermineProgramDir())),
      m_commands(std::make_unique<TRegisterCommands>(*m_state)),
      m_journal(std::make_unique<TJournal>(JournalFileName(m_state->DataDir))),
      m_startedAt(QDateTime::currentDateTime()) {
    // Emitted on the journal's writer thread, taken up on this one.
    connect(m_journal.get(), &TJournal::Failed, this, [this](const QString& reason) {
        m_state->Log(reason);
        m_view.ShowJournalProblem(reason);
    });
    connect(m_journal.get(), &TJournal::Restored, this, [this] {
        m_state->Log(QStringLiteral("Das Journal wird wieder geschrieben"));
        m_view.ShowJournalProblem(QString());
    });
    m_fileCommands = std::make_unique<TFileCommands>(*m_state, m_dialogs, *m_commands);
    // A failed backup's box must not hold up the tick or pass that asked for the backup.
    m_autoBackup = std::make_unique<TAutoBackup>(*m_state, m_dialogs.Unattended());
    m_backupBeforeReplace =
        std::make_unique<TBackupBeforeReplace>(*m_state, *m_autoBackup, m_dialogs);
    m_fileCommands->BeforeReplace = [this] { return m_backupBeforeReplace->Run(); };
    // A journal begun afresh (the old one lost or set aside) builds on a backup of the
    // register in memory, written at once.
    connect(m_journal.get(), &TJournal::BaseWanted, this, [this] { m_autoBackup->RequestNow(); });
    m_deliveryStore = std::make_unique<TJournalDeliveryStore>(*m_journal);
    m_webService = std::make_unique<TWebService>(*m_state);
    JournalReports(*m_webService, *m_journal);
    // Backups are spaced by what the journal they replace has cost.
    m_autoBackup->SetJournalBytes([this] { return qint64(m_journal->RegisterBytes()); });
    m_simplepushRecipients = std::make_unique<TRecipientList>();
    m_emailRecipients = std::make_unique<TRecipientList>();
    m_webService->SetReportApplier([this](const TReportRequest& request,
                                          const TReportValues& values, const QDateTime& received) {
        ApplyJournalledReport(*m_commands, *m_journal, request, values, received);
        m_silenceWatch->ReportArrived(values.DeviceID);
        emit ReportApplied();
    });
    m_updateCheck = std::make_unique<TUpdateCheck>(*m_state, m_view, m_dialogs);
    m_silenceWatch = std::make_unique<TSilenceWatch>(*m_state, m_view);
    m_operatorAccess = std::make_unique<TOperatorAccess>(*this);

    m_state->MonitorIndex = 0;
    m_state->BackupDue = false;
    m_state->CurrentFile.clear();
    m_state->Changed = false;
    m_state->Ready = false;
}

TLarkwireEngine::~TLarkwireEngine() {
    // Its connection threads read the register and call the engine.
    m_operatorAccess->Stop();
    StopWork();
    // The service's threads call into the register: they end before it goes.
    m_webService.reset();
    // Without Shutdown the end counts as unexpected: the next start recovers.
    m_state->Journal = nullptr;
    if (!m_attached)
        m_journal->Close(false);
}

bool TLarkwireEngine::WebServiceActive() const {
    return m_webService->IsActive();
}

QString TLarkwireEngine::WebServiceCaption() const {
    return m_webService->PanelCaption();
}

QString TLarkwireEngine::DeliveryStateText(const TDeviceData& device,
                                           const TGetData& report) const {
    return m_dispatcher->DeliveryStateText(device, report);
}

bool TLarkwireEngine::IsOverdue(const TDeviceData& device) const {
    return m_silenceWatch->IsOverdue(device);
}

std::vector<TDeliveryRecord> TLarkwireEngine::NewestDeliveries(int limit) const {
    if (TDeliveryStore* store = m_dispatcher->DeliveryStore())
        return store->Page(TDeliveryFilter(), limit);
    return {};
}

void TLarkwireEngine::SetAttached(bool attached) {
    m_attached = attached;
    // The event log of the data folder here is not the attached program's.
    if (attached)
        m_state->Settings.LogAktiv = false;
}

void TLarkwireEngine::StopWork() {
    StopDeliveries();
    m_autoBackup->Stop();
}

void TLarkwireEngine::StopDeliveries() {
    m_silenceWatch->Stop();
    m_updateCheck->Stop();
    if (m_cycle)
        m_cycle->Stop();
    if (m_dispatcher)
        m_dispatcher->Stop();
}

void TLarkwireEngine::Start(const TStartOptions& options) {
    StartDispatcher();
    if (options.DispatcherMade)
        options.DispatcherMade();
    ReadSettings();
    if (options.SettingsRead)
        options.SettingsRead();
    // Before the web service: no report comes in before the last run's register is back.
    StartJournal(options.RecoverWithoutQuestion);
    StartSilenceWatch();
    // Runs in the background: the notice comes with the answer.
    if (m_state->Settings.SearchUpdates)
        CheckForUpdate(false);
    if (options.WebService)
        StartWebService();
}

void TLarkwireEngine::Open(const TOpenOptions& options) {
    if (options.CommandLineFile.isEmpty()) {
        OpenLastFile();
    } else if (!LoadCommandLineFile(options.CommandLineFile) && options.NameMissingFile) {
        m_state->CurrentFile = QFileInfo(options.CommandLineFile).absoluteFilePath();
        if (m_state->Journal)
            m_state->Journal->SetCurrentFile(m_state->CurrentFile);
        m_state->Log(QStringLiteral("Registerdatei %1 gibt es noch nicht; sie wird beim "
                                    "Beenden angelegt")
                         .arg(m_state->CurrentFile));
    }
    if (options.LoadRecipientLists)
        options.LoadRecipientLists();
    else
        LoadRecipientLists();
    SetReady();
    // Once the register is loaded.
    if (options.OperatorAccess)
        StartOperatorAccess();
}

void TLarkwireEngine::End(const TEndOptions& options) {
    if (m_shutDown)
        return;
    // No report comes in after this; reports still waiting for the GUI thread are refused,
    // so every report answered 200 is in the register now.
    StopWebService();
    if (options.LogEnd)
        m_state->Log(QStringLiteral("Programm beenden"));
    // AfterSend of deliveries still out belongs in the file.
    StopDeliveries();
    if (options.SaveRegister && !m_state->CurrentFile.isEmpty() &&
        (m_state->Changed || !QFileInfo::exists(m_state->CurrentFile)))
        m_fileCommands->SaveFile();
    // The machine may be going down: keep what is not saved. Shutdown writes it, after a
    // backup still being written (both may share a name).
    if (options.BackupUnsaved && m_state->Changed)
        m_state->BackupDue = true;
    Shutdown(options.BeforeRegisterFreed);
}

void TLarkwireEngine::StartDispatcher() {
    m_dispatcher = std::make_unique<TNotifyDispatcher>(*m_state, m_view, m_dialogs);
    m_cycle = std::make_unique<TDispatchCycle>(*m_state, m_view, m_dialogs, *m_dispatcher);
    m_cycle->CreateBackup = [this] { m_autoBackup->Request(); };
    m_cycle->WebServiceActive = [this] { return m_webService->IsActive(); };
    m_dispatcher->Stored = [this](quint64 ticket) { return m_journal->IsCommitted(ticket); };
    m_dispatcher->AfterSent = [this](const TDeviceData& device, int position) {
        m_commands->AfterSend(TRegisterCommands::RefOf(device, position),
                              m_state->Settings.AfterSend);
    };
    m_dispatcher->Recorded = [this](const TPendingDelivery& delivery,
                                    const TDeliveryRecord& record) {
        const TReportRef report = delivery.ReportId != 0
                                      ? TReportRef{delivery.DeviceSerial, delivery.ReportId}
                                      : TReportRef{};
        m_commands->PublishDelivery(report, delivery.DeviceSerial, record);
    };
    m_dispatcher->PushRecipients = [this] {
        std::vector<TPushRecipient> recipients;
        for (const TRecipientData& entry : *m_simplepushRecipients)
            recipients.push_back(
                {entry.RecipientName.Text(), entry.Contact.Text(), entry.RecipientAktiv != 0});
        return recipients;
    };
    m_dispatcher->AckLink = [this](const QString& deviceId, double received) {
        return m_operatorAccess->AckLinkMaker(deviceId, received);
    };
    // Attached, the other program sends the notifications: this one only reads its log.
    if (!m_attached) {
        m_dispatcher->Start();
        m_cycle->Start();
    }
}

void TLarkwireEngine::ReadSettings() {
    if (m_attached)
        return;
    // Writes the start line as soon as the log switch is known.
    ::ReadSettings(*m_state);
    RemoveStaleTemporaries();
    // The register and the queues exist since the state was made; announced only now,
    // once the log switch is known.
    m_state->Log(QStringLiteral("DatenBank wurde erstellt"));
    m_state->Log(QStringLiteral("EmailQueue wurde erstellt"));
    m_state->Log(QStringLiteral("PushQueue wurde erstellt"));
    // The delivery log lives in the journal's file; its kept deliveries are read once the
    // journal of the last run has been looked at.
    if (m_dispatcher)
        m_dispatcher->SetRetryNotifications(m_state->Settings.RetryNotifications);
}

void TLarkwireEngine::RemoveStaleTemporaries() {
    // The program's own files in the data folder (the event log with its archives, the
    // register files kept there), the backups, the key file.
    const auto inDataFolder = [](const QString& name) {
        static const QStringList fixed = {
            QStringLiteral("Larkwire.ini"),         QStringLiteral("Larkwire.log"),
            QStringLiteral("MailRecipentList.dat"), QStringLiteral("SimplipushRecipentList.dat"),
            QStringLiteral("SilenceWatch.json"),    QStringLiteral("Update.ini"),
            QStringLiteral("OperatorClients.json"), QStringLiteral("Operator.crt"),
            QStringLiteral("Operator.key"),         QStringLiteral("Operator.local")};
        return fixed.contains(name) ||
               (name.startsWith(QStringLiteral("Larkwire.")) &&
                name.endsWith(QStringLiteral(".log"))) ||
               name.endsWith(QStringLiteral(".lkf")) || name.endsWith(QStringLiteral(".lkfb"));
    };
    const auto backup = [](const QString& name) { return name.endsWith(QStringLiteral(".lkfb")); };
    const QFileInfo keyFile(TPasswordProtection::DefaultKeyFilePath());
    const auto key = [&keyFile](const QString& name) { return name == keyFile.fileName(); };
    // What this run writes meanwhile (the event log's writer is already at work) is newer; a
    // second of leeway for the file system's clock, which may lag behind this one.
    const QDateTime before = m_startedAt.addSecs(-1);
    QStringList removed = ::RemoveStaleTemporaries(m_state->DataDir, inDataFolder, before);
    removed << ::RemoveStaleTemporaries(m_state->DataDir + QStringLiteral("Backup/"), backup,
                                        before)
            << ::RemoveStaleTemporaries(keyFile.absolutePath(), key, before);
    for (const QString& path : removed)
        m_state->Log(
            QStringLiteral("Zwischendatei eines abgebrochenen Schreibvorgangs entfernt: %1")
                .arg(path));
}

void TLarkwireEngine::StartJournal(bool withoutQuestion) {
    if (m_attached)
        return;
    CreateFolderForUser(m_state->DataDir);
    m_lastRun = ::StartJournal(*m_state, *m_commands, *m_journal);
    m_lastRun.Register.reset();
    // The delivery log's kept deliveries are read once the journal of the last run has been
    // looked at (and set aside when it was not usable).
    if (m_dispatcher)
        m_dispatcher->SetDeliveryStore(m_deliveryStore.get());
    if (!m_lastRun.Opened)
        return;
    if (withoutQuestion || m_state->Settings.RecoverWithoutQuestion) {
        // Nobody may be there to answer (an autostart after a power cut): the program is back
        // where it was and says so.
        m_view.ShowNotice(QStringLiteral("Daten wiederhergestellt"),
                          QStringLiteral("Das Programm wurde nicht ordnungsgemäß beendet. Die "
                                         "Daten bis zur letzten angenommenen Änderung sind "
                                         "wieder geöffnet (\"%1\").")
                              .arg(m_lastRun.RecoveredFile),
                          1);
        return;
    }
    m_recoveryQuestionDue = true;
}

void TLarkwireEngine::AskRecoveryQuestion(const TAsk& ask) {
    if (!m_recoveryQuestionDue)
        return;
    m_recoveryQuestionDue = false;
    m_state->Log(QStringLiteral("Rückfrage zu den wiederhergestellten Daten \"%1\"; Meldungen "
                                "werden weiter angenommen")
                     .arg(m_lastRun.RecoveredFile));
    const QString question = RecoveryQuestion(m_lastRun.RecoveredFile);
    const std::optional<bool> keep =
        ask ? ask(question) : std::optional<bool>(m_dialogs.Confirm(question));
    if (!keep || *keep || m_shutDown)
        return;
    // The reports taken while the question was open are only in this register: they go to
    // a backup together with the recovered data before it is emptied.
    if (!m_backupBeforeReplace->Run()) {
        m_state->Log(
            QStringLiteral("Die wiederhergestellten Daten bleiben geöffnet: die "
                           "Sicherung vor dem Leeren konnte nicht geschrieben werden"));
        return;
    }
    m_commands->ReplaceRegister({});
    m_lastRun.Opened = false;
    m_state->Log(
        QStringLiteral("Wiederhergestellte Daten nicht übernommen; das Programm "
                       "beginnt mit leeren Daten"));
}

void TLarkwireEngine::StartSilenceWatch() {
    if (m_attached)
        return;
    // Once the log switch is known: a damaged watch file is logged while it is read.
    m_silenceWatch->Load();
    m_silenceWatch->Start();
}

void TLarkwireEngine::CheckForUpdate(bool interactive) {
    if (m_attached)
        return;
    m_updateCheck->CheckForUpdate(interactive);
}

void TLarkwireEngine::StartWebService() {
    if (m_attached)
        return;
    m_webService->Start(m_state->Settings.WebServerPort);
}

QString TLarkwireEngine::UnsavedRegisterFile(const QString& dataDir) {
    return dataDir + QStringLiteral("Ungespeicherte Daten.lkf");
}

bool TLarkwireEngine::OpenUnsavedRegister() {
    const QString unsaved = UnsavedRegisterFile(m_state->DataDir);
    if (!m_lastRun.CleanEnd || !QFileInfo(unsaved).isFile())
        return false;
    // The register as the last run left it, under the name of the file it belonged to, and
    // marked changed: saving puts it into that file, and the save question asks again.
    m_state->Log(
        QStringLiteral("Nicht gespeicherte Daten vom letzten Beenden geöffnet: %1").arg(unsaved));
    const TRegisterReadStatus status = LoadRegister(*m_state, m_dialogs, *m_commands, unsaved);
    if (status != TRegisterReadStatus::Complete)
        return true;
    m_state->CurrentFile = m_lastRun.CurrentFile;
    m_state->Changed = true;
    if (m_state->Journal)
        m_state->Journal->SetCurrentFile(m_state->CurrentFile);
    if (!m_state->CurrentFile.isEmpty())
        m_state->Settings.CurrentDir = QFileInfo(m_state->CurrentFile).absolutePath();
    m_view.UpdateStatusBar();
    return true;
}

bool TLarkwireEngine::RegisterNotInItsFile() const {
    return m_state->Changed || (m_state->CurrentFile.isEmpty() && m_state->DatenBank.Count() > 0);
}

bool TLarkwireEngine::KeepUnsavedRegister() {
    const QString unsaved = UnsavedRegisterFile(m_state->DataDir);
    QString error;
    // Kept like a backup: readable by the user only, Changed and CurrentFile untouched, the
    // journal building on it.
    if (!SaveRegister(*m_state, m_dialogs.Unattended(), unsaved, true, &error)) {
        m_state->Log(QStringLiteral("Nicht gespeicherte Daten konnten nicht als %1 aufbewahrt "
                                    "werden: %2")
                         .arg(unsaved, error));
        return false;
    }
    m_state->Log(QStringLiteral("Nicht gespeicherte Daten für den nächsten Start als %1 "
                                "aufbewahrt")
                     .arg(unsaved));
    return true;
}

bool TLarkwireEngine::LoadCommandLineFile(const QString& path) {
    if (m_attached)
        return false;
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isFile())
        return false;
    // The last run ended with changes to this very file that were not saved: those come back,
    // once the reports taken before are in a backup.
    if (m_state->Settings.OpenLastFile && m_lastRun.CleanEnd &&
        QFileInfo(m_lastRun.CurrentFile).absoluteFilePath() == file.absoluteFilePath() &&
        QFileInfo(UnsavedRegisterFile(m_state->DataDir)).isFile()) {
        if (!m_backupBeforeReplace->Run() || OpenUnsavedRegister())
            return true;
    }
    if (m_lastRun.Opened && m_state->CurrentFile == file.absoluteFilePath()) {
        m_state->Log(QStringLiteral("Datei %1 wird nicht neu geladen: ihre wiederhergestellten "
                                    "Daten sind geöffnet")
                         .arg(path));
        m_state->Settings.CurrentDir = file.absolutePath();
        return true;
    }
    // The reports taken before it go to a backup first; without that backup the register
    // stays as it is.
    if (!m_backupBeforeReplace->Run())
        return true;
    // The recovered register is replaced: there is nothing left to ask about.
    m_recoveryQuestionDue = false;
    m_state->Log(QStringLiteral("Programm wurde direkt über Datei %1 geöffnet").arg(path));
    // The loader empties the list and the register before it reads.
    LoadRegister(*m_state, m_dialogs, *m_commands, file.absoluteFilePath());
    m_state->Settings.CurrentDir = file.absolutePath();
    return true;
}

bool TLarkwireEngine::OpenLastFile() {
    if (m_attached)
        return false;
    const QString path = m_lastRun.CurrentFile;
    if (!m_state->Settings.OpenLastFile || !m_lastRun.CleanEnd)
        return false;
    const bool unsaved = QFileInfo(UnsavedRegisterFile(m_state->DataDir)).isFile();
    if (!unsaved && (path.isEmpty() || !QFileInfo(path).isFile()))
        return false;
    // As for the command-line file: the reports taken before it go to a backup first; without
    // that backup the register stays.
    if (!m_backupBeforeReplace->Run())
        return true;
    if (OpenUnsavedRegister())
        return true;
    if (path.isEmpty())
        return false;
    const QFileInfo file(path);
    if (!file.isFile())
        return false;
    m_state->Log(QStringLiteral("Zuletzt benutzte Registerdatei %1 geöffnet").arg(path));
    LoadRegister(*m_state, m_dialogs, *m_commands, file.absoluteFilePath());
    m_state->Settings.CurrentDir = file.absolutePath();
    return true;
}

QStringList TLarkwireEngine::LoadRecipientLists() {
    if (m_attached)
        return {};
    QStringList failures;
    // The push list first, then the mail templates; indexed by TRecipientKind.
    const QString push = LoadRecipientListAndReport(*m_simplepushRecipients,
                                                    TRecipientKind::SimplepushRecipients, *m_state);
    const QString mail =
        LoadRecipientListAndReport(*m_emailRecipients, TRecipientKind::EMailRecipients, *m_state);
    failures << push << mail;
    return failures;
}

void TLarkwireEngine::SetReady() {
    m_state->Ready = true;
    m_silenceWatch->Check();
}

bool TLarkwireEngine::StartOperatorAccess() {
    if (m_attached)
        return false;
    return m_operatorAccess->Start();
}

void TLarkwireEngine::SettingsChanged() {
    if (m_dispatcher)
        m_dispatcher->SetRetryNotifications(m_state->Settings.RetryNotifications);
    m_commands->PublishSettings();
}

QStringList TLarkwireEngine::ReloadSettings() {
    QStringList notes;
    QString whyNot;
    const TSettingsFile file(m_state->DataDir);
    std::optional<TSettingsData> read = file.ReadComplete(&notes, &whyNot);
    for (const QString& note : notes)
        m_state->Log(note);
    if (!read) {
        // Half a file (an editor still writing it) would move the service to the default
        // port and switch off what the missing lines switched on.
        m_state->Log(QStringLiteral("Die Einstellungsdatei %1 wurde nicht übernommen, %2; die "
                                    "Einstellungen bleiben, wie sie waren")
                         .arg(file.Path(), whyNot));
    } else {
        const int port = m_state->Settings.WebServerPort;
        // Where the last register came from is the running program's, not the file's.
        read->CurrentDir = m_state->Settings.CurrentDir;
        m_state->Settings = *read;
        SetLogMaxSize(qint64(m_state->Settings.LogMaxSize) * 1024 * 1024);
        if (m_webService->IsActive() && m_state->Settings.WebServerPort != port)
            MoveWebService(port, m_state->Settings.WebServerPort);
        SettingsChanged();
    }
    m_state->Log(read ? QStringLiteral("Einstellungen und Empfängerlisten neu gelesen")
                      : QStringLiteral("Empfängerlisten neu gelesen"));
    return LoadRecipientLists();
}

void TLarkwireEngine::MoveWebService(int from, int to) {
    const auto stay = [this, from, to](const QString& why) {
        m_state->Settings.WebServerPort = from;
        m_state->Log(QStringLiteral("Der Webserverdienst bleibt auf Port %1: Port %2 kann nicht "
                                    "geöffnet werden (%3)")
                         .arg(from)
                         .arg(to)
                         .arg(why));
    };
    // Tried first on a socket of its own, so that a port that is taken never costs the
    // service the port it has.
    QString why;
    if (!PortCanBeOpened(to, &why)) {
        stay(why);
        return;
    }
    m_webService->Stop();
    try {
        m_webService->Start(to);
        return;
    } catch (const ELarkwireError& error) {
        if (m_webService->IsActive()) {  // it listens, with a warning
            m_state->Log(error.Message());
            return;
        }
        stay(error.Message());
    }
    try {
        m_webService->Start(from);
    } catch (const ELarkwireError& error) {
        m_state->Log(error.Message());
    }
}

bool TLarkwireEngine::StopWebService() {
    if (m_webService->IsActive())
        m_webService->Stop();
    return !m_webService->IsActive();
}

void TLarkwireEngine::Shutdown(const std::function<void()>& beforeRegisterFreed) {
    if (m_shutDown)
        return;
    m_shutDown = true;
    if (m_attached) {
        // Nothing here is the window's own: the copy of the other program's register goes.
        StopDeliveries();
        if (beforeRegisterFreed)
            beforeRegisterFreed();
        m_commands->ReleaseRegister();
        return;
    }
    // No operator changes the register from here on.
    m_operatorAccess->Stop();
    StopDeliveries();
    // A backup that is due or waiting for its turn is written now, so the end loses nothing
    // the backup would have held. So is one the journal waits for.
    bool kept = true;
    if (m_state->BackupDue || m_autoBackup->Waiting() || m_journal->NeedsBase()) {
        m_state->BackupDue = false;
        kept = m_autoBackup->CreateNow();
    }
    m_autoBackup->Stop();
    // Whatever the operator answered to saving, the next start shows the register as it is
    // now.
    const bool unsaved = RegisterNotInItsFile();
    const bool unsavedKept = !unsaved || KeepUnsavedRegister();
    // Only with everything in the register file or a backup on disk is the end orderly;
    // otherwise the journal stays as it is and the next start recovers from it.
    m_state->Journal = nullptr;
    const bool clean = m_journal->Close(kept && unsavedKept);
    if (!kept || !unsavedKept || !clean)
        m_state->Log(QStringLiteral(
            "Beim Beenden konnte nicht alles gesichert werden; der nächste Start stellt die Daten "
            "aus dem Journal wieder her"));
    // In its file, or empty without one: the next start opens that file or starts empty.
    if (!unsaved)
        QFile::remove(UnsavedRegisterFile(m_state->DataDir));
    if (beforeRegisterFreed)
        beforeRegisterFreed();
    m_commands->ReleaseRegister();
    m_state->Log(QStringLiteral("DatenBank wurde freigegeben"));
    m_state->EmailQueue.Clear();
    m_state->Log(QStringLiteral("EmailQueue wurde freigegeben"));
    m_state->PushQueue.Clear();
    m_state->Log(QStringLiteral("PushQueue wurde freigegeben"));
    m_state->Log(QStringLiteral("Programm wurde beendet"));
    FlushLog();
}
