#pragma once

#include "core/TDatenBank.h"
#include "core/TWorker.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class TDialogs;
class TServerState;

// The automatic backup, written off the GUI thread. A request takes a snapshot of the
// register at once, on the GUI thread, and a worker writes it to the backup named after
// that moment, so a large register does not hold up the window while it goes to disk. The
// snapshot shares the reports with the register (TReportLog), so taking it costs a pointer
// per block of reports, not a copy of them.
//
// When a backup is written follows TBackupSpacing: while requests keep coming no sooner than a
// minute after the previous one ended (at once when they stop, but never twice within a
// second), only once the journal has written two thirds of what the backup costs, at least
// once an hour while requests come. Backups are written one at a time: a request that comes sooner
// waits, and every request that waits is served by one backup taken when its turn comes, which then
// holds everything up to that moment. After each backup the worker thins the program's own
// backups (BackupThinning.h) unless thinning is off.
//
// Backups are readable by the user only, in a backup folder that is too. The outcome is
// handled on the GUI thread, as the synchronous CreateBackup does: the log line, and the save
// warning through the dialogs when the file could not be written; a backup folder that cannot
// be created drops the backup without a word. Neither Changed nor CurrentFile change. Lives on
// the GUI thread.
class TAutoBackup : public QObject {
    Q_OBJECT
public:
    TAutoBackup(TServerState& state, TDialogs& dialogs, QObject* parent = nullptr);
    ~TAutoBackup() override;  // Stop()

    // The dispatch cycle's backup step: a backup of the register as it is now is due.
    void Request();
    // A backup of the register as it is now, as soon as a backup being written is through,
    // whatever the spacing says (the journal wants a new base).
    void RequestNow();
    // Writes a backup of the register as it is now on this thread (at the end of the run),
    // after a backup being written has reached the disk, so that it cannot be replaced by
    // that older one. A waiting request is served by it. True when it was written.
    bool CreateNow();
    // Waits for a backup being written (also one whose write has not begun yet), handles its
    // outcome and ends the worker; requests are ignored afterwards.
    void Stop();

    bool Writing() const { return m_writing; }
    bool Waiting() const { return m_waiting; }

    // Thinning of the automatic backups after each backup: while the setting ThinBackups is
    // on, unless switched off here.
    void SetThinning(bool on) { m_thinning = on; }
    bool Thinning() const;

    // Bytes the journal has written in this run, a count that only grows; the spacing uses
    // what it wrote since the last backup's snapshot. Without it the reports stored are
    // counted at TBackupSpacing::kJournalBytesPerReport each.
    using TJournalBytes = std::function<qint64()>;
    void SetJournalBytes(TJournalBytes journalBytes);

    // What writes a snapshot on the worker; WriteRegisterFile unless a test holds it up.
    using TWriter =
        std::function<bool(const QString& fileName, const TDatenBank& snapshot, QString* error)>;
    void SetWriter(TWriter writer) { m_writer = std::move(writer); }
    // Milliseconds of a steady clock; tests move it on by hand.
    using TSteadyClock = std::function<qint64()>;
    void SetSteadyClock(TSteadyClock clock);

signals:
    // A snapshot was taken and is being written to `fileName`.
    void Started(const QString& fileName);
    // A backup was written (`written`) or failed; emitted after the log line and the warning.
    void Finished(const QString& fileName, bool written);

private:
    struct TWrite;  // a write's outcome, shared with the worker that makes it
    void Consider();
    void StartWrite();
    void TakeSnapshot();
    void Finish(const std::shared_ptr<TWrite>& write);
    void WaitForWrite();
    void Thin(const QDateTime& moment);
    qint64 JournalBytesNow() const;

    TServerState& m_state;
    TDialogs& m_dialogs;
    TWriter m_writer;
    TJournalBytes m_journalBytes;
    TSteadyClock m_clock;
    TWorker m_worker;
    // The snapshot being written. It is made and released on this thread only; the worker
    // just reads it, between Started and the outcome.
    std::unique_ptr<TDatenBank> m_snapshot;
    std::shared_ptr<TWrite> m_write;  // the running write, if any
    qint64 m_runStart = 0;
    qint64 m_lastSnapshot = -1;  // steady clock of the last snapshot; -1: none yet
    qint64 m_lastEnd = -1;       // steady clock when the last backup ended; -1: none yet
    qint64 m_lastRequest = 0;
    qint64 m_journalAtSnapshot = 0;
    QTimer m_spacing;
    bool m_writing = false;
    bool m_waiting = false;
    bool m_urgent = false;  // the waiting request does not wait for the spacing
    bool m_stopped = false;
    bool m_thinning = true;
};
