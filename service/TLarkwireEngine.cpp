#include "service/TLarkwireEngine.h"

#include "core/AtomicFile.h"
#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/TDialogs.h"
#include "core/TMainView.h"
#include "intake/ReportIntake.h"
#include "intake/TWebService.h"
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
#include "service/TJournal.h"
#include "service/TJournalDeliveryStore.h"
#include "settings/RecipientListFile.h"
#include "settings/TRecipientList.h"
#include "settings/TSettingsFile.h"

#include <QFileInfo>

TLarkwireEngine::TLarkwireEngine(TMainView& view, TDialogs& dialogs, QObject* parent)
    : QObject(parent),
      m_view(view),
      m_dialogs(dialogs),
      m_state(std::make_unique<TServerState>(DetermineDataDir(), DetermineProgramDir())),
      m_journal(std::make_unique<TJournal>(JournalFileName(m_state->DataDir))) {
    // Emitted on the journal's writer thread, taken up on this one.
    connect(m_journal.get(), &TJournal::Failed, this, [this](const QString& reason) {
        m_state->Log(reason);
        m_view.ShowJournalProblem(reason);
    });
    connect(m_journal.get(), &TJournal::Restored, this, [this] {
        m_state->Log(QStringLiteral("Das Journal wird wieder geschrieben"));
        m_view.ShowJournalProblem(QString());
    });
    m_fileCommands = std::make_unique<TFileCommands>(*m_state, m_dialogs, m_view);
    // A failed backup's box must not hold up the tick or pass that asked for the backup.
    m_autoBackup = std::make_unique<TAutoBackup>(*m_state, m_dialogs.Unattended());
    m_backupBeforeReplace =
        std::make_unique<TBackupBeforeReplace>(*m_state, *m_autoBackup, m_dialogs);
    m_fileCommands->BeforeReplace = [this] { return m_backupBeforeReplace->Run(); };
    // A journal begun afresh (the old one lost or set aside) builds on a backup of the
    // register in memory, written at once.
    connect(m_journal.get(), &TJournal::BaseWanted, this, [this] { m_autoBackup->RequestNow(); });
    m_deliveryStore = std::make_unique<TJournalDeliveryStore>(*m_journal);
    m_webService = std::make_unique<TWebService>(*m_state, m_view);
    JournalReports(*m_webService, *m_journal);
    // Backups are spaced by what the journal they replace has cost.
    m_autoBackup->SetJournalBytes([this] { return qint64(m_journal->RegisterBytes()); });
    m_simplepushRecipients = std::make_unique<TRecipientList>();
    m_emailRecipients = std::make_unique<TRecipientList>();
    m_webService->SetReportApplier([this](const TReportRequest& request,
                                          const TReportValues& values, const QDateTime& received) {
        ApplyJournalledReport(*m_state, m_arrivalView ? *m_arrivalView : m_view, *m_journal,
                              request, values, received);
        m_silenceWatch->ReportArrived(values.DeviceID);
        emit ReportApplied();
    });
    m_updateCheck = std::make_unique<TUpdateCheck>(*m_state, m_view, m_dialogs);
    m_silenceWatch = std::make_unique<TSilenceWatch>(*m_state, m_view);

    m_state->MonitorIndex = 0;
    m_state->BackupDue = false;
    m_state->CurrentFile.clear();
    m_state->Changed = false;
    m_state->Ready = false;
}

TLarkwireEngine::~TLarkwireEngine() {
    StopWork();
    // The service's threads call into the register: they end before it goes.
    m_webService.reset();
    // Without Shutdown the end counts as unexpected: the next start recovers.
    m_state->Journal = nullptr;
    m_journal->Close(false);
}

void TLarkwireEngine::StopWork() {
    StopDeliveries();
    m_autoBackup->Stop();
}

void TLarkwireEngine::StopDeliveries() {
    m_silenceWatch->Stop();
    m_updateCheck->Stop();
    if (m_dispatcher)
        m_dispatcher->Stop();
}

void TLarkwireEngine::StartDispatcher() {
    m_dispatcher = std::make_unique<TNotifyDispatcher>(*m_state, m_view, m_dialogs);
    m_dispatcher->CreateBackup = [this] { m_autoBackup->Request(); };
    m_dispatcher->Stored = [this](quint64 ticket) { return m_journal->IsCommitted(ticket); };
    m_dispatcher->WebServiceActive = [this] { return m_webService->IsActive(); };
    m_dispatcher->PushRecipients = [this] {
        std::vector<TPushRecipient> recipients;
        for (const TRecipientData& entry : *m_simplepushRecipients)
            recipients.push_back(
                {entry.RecipientName.Text(), entry.Contact.Text(), entry.RecipientAktiv != 0});
        return recipients;
    };
    m_dispatcher->Start();
}

void TLarkwireEngine::ReadSettings() {
    // Writes the start line as soon as the log switch is known.
    ::ReadSettings(*m_state);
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

void TLarkwireEngine::StartJournal(bool withoutQuestion) {
    CreateFolderForUser(m_state->DataDir);
    m_lastRun = ::StartJournal(*m_state, m_dialogs, m_view, *m_journal,
                               withoutQuestion || m_state->Settings.RecoverWithoutQuestion);
    m_lastRun.Register.reset();
    if (m_dispatcher)
        m_dispatcher->SetDeliveryStore(m_deliveryStore.get());
}

void TLarkwireEngine::StartSilenceWatch() {
    // Once the log switch is known: a damaged watch file is logged while it is read.
    m_silenceWatch->Load();
    m_silenceWatch->Start();
}

void TLarkwireEngine::CheckForUpdate(bool interactive) {
    m_updateCheck->CheckForUpdate(interactive);
}

void TLarkwireEngine::StartWebService() {
    m_webService->Start(m_state->Settings.WebServerPort);
}

bool TLarkwireEngine::LoadCommandLineFile(const QString& path) {
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isFile())
        return false;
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
    m_state->Log(QStringLiteral("Programm wurde direkt über Datei %1 geöffnet").arg(path));
    // The loader empties the list and the register before it reads.
    LoadRegister(*m_state, m_dialogs, m_view, file.absoluteFilePath());
    m_state->Settings.CurrentDir = file.absolutePath();
    return true;
}

bool TLarkwireEngine::OpenLastFile() {
    const QString path = m_lastRun.CurrentFile;
    if (!m_state->Settings.OpenLastFile || !m_lastRun.CleanEnd || path.isEmpty())
        return false;
    const QFileInfo file(path);
    if (!file.isFile())
        return false;
    // As for the command-line file: the reports taken before it go to a backup first.
    if (!m_backupBeforeReplace->Run())
        return true;
    m_state->Log(QStringLiteral("Zuletzt benutzte Registerdatei %1 geöffnet").arg(path));
    LoadRegister(*m_state, m_dialogs, m_view, file.absoluteFilePath());
    m_state->Settings.CurrentDir = file.absolutePath();
    return true;
}

QStringList TLarkwireEngine::LoadRecipientLists() {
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

QStringList TLarkwireEngine::ReloadSettings() {
    const int port = m_state->Settings.WebServerPort;
    QStringList notes;
    const QString currentDir = m_state->Settings.CurrentDir;
    m_state->Settings = TSettingsFile(m_state->DataDir).Read({}, &notes);
    // Where the last register came from is the running program's, not the file's.
    m_state->Settings.CurrentDir = currentDir;
    for (const QString& note : notes)
        m_state->Log(note);
    m_state->Log(QStringLiteral("Einstellungen und Empfängerlisten neu gelesen"));
    if (m_dispatcher)
        m_dispatcher->SetRetryNotifications(m_state->Settings.RetryNotifications);
    if (m_webService->IsActive() && m_state->Settings.WebServerPort != port) {
        m_webService->Stop();
        m_webService->Start(m_state->Settings.WebServerPort);
    }
    return LoadRecipientLists();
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
    StopDeliveries();
    // A backup that is due or waiting for its turn is written now, so the end loses nothing
    // the backup would have held. So is one the journal waits for.
    bool kept = true;
    if (m_state->BackupDue || m_autoBackup->Waiting() || m_journal->NeedsBase()) {
        m_state->BackupDue = false;
        kept = m_autoBackup->CreateNow();
    }
    m_autoBackup->Stop();
    // Only with everything in the register file or a backup on disk is the end orderly;
    // otherwise the journal stays as it is and the next start recovers from it.
    m_state->Journal = nullptr;
    const bool clean = m_journal->Close(kept);
    if (!kept || !clean)
        m_state->Log(QStringLiteral(
            "Beim Beenden konnte nicht alles gesichert werden; der nächste Start stellt die Daten "
            "aus dem Journal wieder her"));
    if (beforeRegisterFreed)
        beforeRegisterFreed();
    m_state->DatenBank.Clear();
    m_state->Log(QStringLiteral("DatenBank wurde freigegeben"));
    m_state->EmailQueue.Clear();
    m_state->Log(QStringLiteral("EmailQueue wurde freigegeben"));
    m_state->PushQueue.Clear();
    m_state->Log(QStringLiteral("PushQueue wurde freigegeben"));
    m_state->Log(QStringLiteral("Programm wurde beendet"));
    FlushLog();
}
