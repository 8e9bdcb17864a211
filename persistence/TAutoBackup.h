#pragma once

#include "core/TDatenBank.h"
#include "core/TWorker.h"

#include <QElapsedTimer>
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
// that moment, so a large register does not hold up the window while it goes to disk.
// Backups are written at most once per kMinSpacingMs and one at a time: a request that
// comes sooner waits, and every request that waits is served by one backup taken when its
// turn comes, which then holds everything up to that moment. (Two backups within one second
// would share a name and the second would replace the first anyway.)
//
// The outcome is handled on the GUI thread, as the synchronous CreateBackup does: the log
// line, and the save warning through the dialogs when the file could not be written; a
// backup folder that cannot be created drops the backup without a word. Neither Changed nor
// CurrentFile change. Lives on the GUI thread.
class TAutoBackup : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinSpacingMs = 1000;

    TAutoBackup(TServerState& state, TDialogs& dialogs, QObject* parent = nullptr);
    ~TAutoBackup() override;  // Stop()

    // The dispatch cycle's backup step: a backup of the register as it is now is due.
    void Request();
    // Writes a backup of the register as it is now on this thread (at the end of the run),
    // after a backup being written has reached the disk, so that it cannot be replaced by
    // that older one. A waiting request is served by it. True when it was written.
    bool CreateNow();
    // Waits for a backup being written (also one whose write has not begun yet) and ends the
    // worker; its outcome is not handled any more, and requests are ignored afterwards.
    void Stop();

    bool Writing() const { return m_writing; }
    bool Waiting() const { return m_waiting; }

    // What writes a snapshot on the worker; WriteRegisterFile unless a test holds it up.
    using TWriter =
        std::function<bool(const QString& fileName, const TDatenBank& snapshot, QString* error)>;
    void SetWriter(TWriter writer) { m_writer = std::move(writer); }

signals:
    // A snapshot was taken and is being written to `fileName`.
    void Started(const QString& fileName);
    // A backup was written (`written`) or failed; emitted after the log line and the warning.
    void Finished(const QString& fileName, bool written);

private:
    struct TWrite;  // the state a running write shares with the waiting GUI thread
    void StartWrite();
    void TakeSnapshot();
    void WriteDone(const QString& fileName, bool written, const QString& error);
    void WaitForWrite();

    TServerState& m_state;
    TDialogs& m_dialogs;
    TWriter m_writer;
    TWorker m_worker;
    std::shared_ptr<TDatenBank> m_snapshot = std::make_shared<TDatenBank>();
    std::shared_ptr<TWrite> m_write;  // the running write, if any
    QElapsedTimer m_sinceSnapshot;
    QTimer m_spacing;
    bool m_writing = false;
    bool m_waiting = false;
    bool m_stopped = false;
};
