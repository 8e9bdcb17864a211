#include "persistence/TAutoBackup.h"

#include "core/Clock.h"
#include "core/TDialogs.h"
#include "core/TRegisterJournal.h"
#include "core/TServerState.h"
#include "persistence/Backup.h"
#include "persistence/BackupSpacing.h"
#include "persistence/BackupThinning.h"
#include "persistence/RegisterFile.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

struct TAutoBackup::TWrite {
    QString FileName;
    QDateTime Moment;
    bool Thin = false;
    qint64 JournalAtSnapshot = 0;
    // The journal, and the last of its changes the snapshot holds.
    TRegisterJournal* Journal = nullptr;
    TRegisterJournal::TTicket JournalTicket = 0;

    std::mutex Mutex;
    std::condition_variable Ended;
    // Set by the worker under the mutex; read on the GUI thread once Done.
    bool Done = false;
    bool Written = false;
    QString Error;
    TThinningResult Thinned;
};

namespace {

qint64 SteadyMilliseconds() {
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

// Reports stored since the start of the run, as far as the register tells: a module's count
// of received reports only grows while it stays.
qint64 ReceivedReports(const TDatenBank& datenBank) {
    qint64 count = 0;
    for (const auto& device : datenBank)
        count += device->ReceivedCount;
    return count;
}

// For the steady-load benchmark: what the journal had written when each backup took its
// snapshot, next to what it wrote since the previous one, so the backups' bytes can be set
// against the journal's over a run.
void TellJournalBytes(const QString& fileName, qint64 journalTotal, qint64 sincePrevious) {
    if (!qEnvironmentVariableIsSet("LARKWIRE_BACKUP_JOURNAL_BYTES"))
        return;
    std::fprintf(stderr, "BACKUP_JOURNAL_BYTES %lld %lld %s\n",
                 static_cast<long long>(journalTotal), static_cast<long long>(sincePrevious),
                 fileName.toLocal8Bit().constData());
    std::fflush(stderr);
}

void LogThinning(const TServerState& state, const TThinningResult& thinned) {
    for (const QString& failed : thinned.Failed)
        state.Log(QStringLiteral("Backup Datei konnte nicht gelöscht werden: %1").arg(failed));
    if (thinned.Removed > 0)
        state.Log(ThinningLogLine(thinned.Removed));
}

}  // namespace

TAutoBackup::TAutoBackup(TServerState& state, TDialogs& dialogs, QObject* parent)
    : QObject(parent),
      m_state(state),
      m_dialogs(dialogs),
      m_writer([](const QString& fileName, const TDatenBank& snapshot, QString* error) {
          return WriteRegisterFile(fileName, snapshot, error, TFileAccess::OwnerOnly);
      }),
      m_clock(SteadyMilliseconds) {
    m_runStart = m_clock();
    m_journalAtSnapshot = JournalBytesNow();
    m_spacing.setSingleShot(true);
    connect(&m_spacing, &QTimer::timeout, this, [this] {
        if (m_waiting && !m_writing)
            Consider();
    });
}

TAutoBackup::~TAutoBackup() {
    Stop();
}

void TAutoBackup::SetJournalBytes(TJournalBytes journalBytes) {
    m_journalBytes = std::move(journalBytes);
    m_journalAtSnapshot = JournalBytesNow();
}

void TAutoBackup::SetSteadyClock(TSteadyClock clock) {
    m_clock = std::move(clock);
    m_runStart = m_clock();
}

qint64 TAutoBackup::JournalBytesNow() const {
    if (m_journalBytes)
        return m_journalBytes();
    return ReceivedReports(m_state.DatenBank) * TBackupSpacing::kJournalBytesPerReport;
}

void TAutoBackup::Request() {
    if (m_stopped)
        return;
    m_lastRequest = m_clock();
    m_waiting = true;
    if (m_writing)
        return;  // served when the running write ends
    Consider();
}

void TAutoBackup::RequestNow() {
    if (m_stopped)
        return;
    m_urgent = true;
    Request();
}

bool TAutoBackup::Thinning() const {
    return m_thinning && m_state.Settings.ThinBackups;
}

void TAutoBackup::Consider() {
    if (m_urgent) {
        m_spacing.stop();
        StartWrite();
        return;
    }
    const qint64 now = m_clock();
    // Modules that left the register take their count along; start counting afresh.
    const qint64 journal = JournalBytesNow();
    if (journal < m_journalAtSnapshot)
        m_journalAtSnapshot = journal;
    TBackupSpacing spacing;
    spacing.FirstOfRun = m_lastSnapshot < 0;
    spacing.SinceLastMs = now - (spacing.FirstOfRun ? m_runStart : m_lastSnapshot);
    spacing.SinceLastEndMs = now - (m_lastEnd < 0 ? m_runStart : m_lastEnd);
    spacing.SinceRequestMs = now - m_lastRequest;
    spacing.BackupBytes = EstimatedRegisterFileSize(m_state.DatenBank);
    spacing.JournalBytes = journal - m_journalAtSnapshot;
    const qint64 delay = spacing.DelayMs();
    if (delay > 0) {
        m_spacing.start(static_cast<int>(std::min<qint64>(delay, TBackupSpacing::kMaxSpacingMs)));
        return;
    }
    m_spacing.stop();
    StartWrite();
}

void TAutoBackup::StartWrite() {
    m_waiting = false;
    m_urgent = false;
    if (!PrepareBackupFolder(m_state))
        return;  // dropped without a word, as the synchronous backup does
    auto write = std::make_shared<TWrite>();
    write->Moment = TClock::Now();
    write->FileName = BackupFileName(m_state, write->Moment);
    write->Thin = Thinning();
    TakeSnapshot();
    write->JournalAtSnapshot = JournalBytesNow();
    write->Journal = m_state.Journal;
    write->JournalTicket = write->Journal ? write->Journal->LastTicket() : 0;
    m_writing = true;
    m_write = write;
    const QString folder = BackupFolder(m_state);
    m_worker.Run(
        [snapshot = m_snapshot.get(), write, folder, writer = m_writer] {
            TRegisterJournal* journal = write->Journal;
            // A backup of the same second as the one the journal builds on replaces it.
            if (journal && journal->BasePath() == write->FileName)
                journal->PrepareOverwrite(write->FileName, write->JournalTicket);
            QString error;
            const bool written = writer(write->FileName, *snapshot, &error);
            // The journal builds on the new backup before thinning may remove the one it
            // built on so far.
            if (written && journal)
                journal->CheckpointNow(TJournalBase::File(write->FileName), write->JournalTicket);
            TThinningResult thinned;
            if (written && write->Thin)
                thinned = ThinBackupFolder(folder, write->Moment);
            {
                const std::lock_guard<std::mutex> lock(write->Mutex);
                write->Written = written;
                write->Error = error;
                write->Thinned = thinned;
                write->Done = true;
            }
            write->Ended.notify_all();
        },
        this, [this, write] { Finish(write); });
    emit Started(write->FileName);
}

void TAutoBackup::TakeSnapshot() {
    // Fresh modules that share the reports with the register: the register may change and
    // lose modules while the worker writes, the snapshot does not.
    auto snapshot = std::make_unique<TDatenBank>();
    for (const auto& device : m_state.DatenBank) {
        auto copy = std::make_unique<TDeviceData>();
        CopyStoredFields(*device, *copy);
        snapshot->Append(std::move(copy));
    }
    m_snapshot = std::move(snapshot);
    m_lastSnapshot = m_clock();
}

void TAutoBackup::Finish(const std::shared_ptr<TWrite>& write) {
    if (!write || write != m_write)
        return;  // handled already, when the end of the run waited for it
    m_writing = false;
    m_write.reset();
    m_lastEnd = m_clock();
    // The worker is done with it; released here, where the register's blocks are counted.
    m_snapshot.reset();
    // Any request that came meanwhile gets its backup before the outcome is shown, so a box
    // left open does not hold up the next backup.
    if (m_waiting && !m_stopped)
        Request();
    if (write->Written) {
        // What the journal wrote up to the snapshot is in a backup now; a failed write
        // replaces nothing.
        TellJournalBytes(write->FileName, write->JournalAtSnapshot,
                         write->JournalAtSnapshot - m_journalAtSnapshot);
        m_journalAtSnapshot = write->JournalAtSnapshot;
        m_state.Log(QStringLiteral("Programm Backup erstellt: %1").arg(write->FileName));
        LogThinning(m_state, write->Thinned);
    } else {
        m_state.Log(QStringLiteral("Fehler beim Programm Backup %1: %2")
                        .arg(write->FileName, write->Error));
        m_dialogs.Warning(QStringLiteral("Fehler beim speichern der Daten ") + write->Error);
    }
    emit Finished(write->FileName, write->Written);
}

void TAutoBackup::WaitForWrite() {
    const std::shared_ptr<TWrite> write = m_write;
    if (!write)
        return;
    {
        std::unique_lock<std::mutex> lock(write->Mutex);
        write->Ended.wait(lock, [&write] { return write->Done; });
    }
    Finish(write);
}

void TAutoBackup::Thin(const QDateTime& moment) {
    if (Thinning())
        LogThinning(m_state, ThinBackupFolder(BackupFolder(m_state), moment));
}

bool TAutoBackup::CreateNow() {
    // A waiting request is served by this backup, not by another one on the worker.
    m_waiting = false;
    m_urgent = false;
    m_spacing.stop();
    WaitForWrite();
    const QDateTime moment = TClock::Now();
    const bool written = CreateBackup(m_state, m_dialogs);
    if (written) {
        m_lastSnapshot = m_clock();
        m_lastEnd = m_lastSnapshot;
        const qint64 journal = JournalBytesNow();
        TellJournalBytes(BackupFileName(m_state, moment), journal, journal - m_journalAtSnapshot);
        m_journalAtSnapshot = journal;
        Thin(moment);
    }
    return written;
}

void TAutoBackup::Stop() {
    if (m_stopped)
        return;
    m_stopped = true;
    m_spacing.stop();
    m_waiting = false;
    // The last backup of the run gets its log line like every other.
    WaitForWrite();
    m_worker.Stop();
    m_writing = false;
    m_write.reset();
    m_snapshot.reset();
}
