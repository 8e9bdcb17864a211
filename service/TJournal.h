#pragma once

#include "core/TRegisterJournal.h"
#include "service/JournalFiles.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TJournalStore;

// The write-ahead journal of the register: every change since the register file it builds
// on (its base: the newest complete automatic backup, the saved or opened register file, or
// the empty register), kept in DataDir + "Journal.sqlite".
//
// Changes are appended on the thread that makes them (the GUI thread) and never wait for
// the disk there: a writer thread of its own commits whatever has been appended since its
// last commit in one transaction (group commit). Whoever must know that a change is on disk
// (a connection thread before it answers 200) waits for its ticket.
//
// A commit that fails (disk full, read-only folder, damaged file) leaves the changes queued:
// the writer tries again every RetryInterval and whenever there is new work, in order, so
// nothing is ever left out of the journal while the program runs. From the failure until a
// commit succeeds again, every wait reports failure at once; Failed and Restored tell the
// window. A file found damaged while running is set aside as "….unlesbar" and a new one is
// begun, which knows no base until the next checkpoint: until then the journal counts as
// failing.
class TJournal : public QObject, public TRegisterJournal {
    Q_OBJECT
public:
    // `file` is the journal's file (JournalFileName(DataDir)).
    explicit TJournal(QString file, QObject* parent = nullptr);
    // Close(false) when Close() was not called: the end counts as unclean.
    ~TJournal() override;

    // Begins a run on `base` with `currentFile` as the register file in use: every earlier
    // entry goes, and the end counts as unclean until Close(true). Call it first, once.
    void Start(const TJournalBase& base, const QString& currentFile);

    // Any thread. Queues a change and returns its ticket; never waits for the disk.
    TTicket Append(TJournalEntry entry) override;
    // Not on the GUI thread while running: waits until the change with this ticket is on
    // disk (true) or the journal fails (false, also at once while it is failing).
    bool WaitDurable(TTicket ticket);
    // The ticket of the last change appended; a snapshot of the register taken now holds
    // every change up to it.
    TTicket LastTicket() const override;

    // A complete register file `base` now holds every change up to `upTo` (the LastTicket()
    // taken with its snapshot): those entries go. The file is read back for its digest on a
    // thread of its own, so that neither the caller nor the writer waits for that; a
    // checkpoint older than the one already made is ignored.
    void Checkpoint(const TJournalBase& base, TTicket upTo) override;
    bool CheckpointNow(const TJournalBase& base, TTicket upTo) override;
    // The register was replaced by `base` (New, Open, the command-line file, a recovered
    // backup opened): every change so far goes, the changes after this build on `base`.
    // Taken in order with the changes; the writer reads the file back for its digest.
    void ReplaceRegister(const TJournalBase& base) override;
    // Before a register file is written over the journal's base file itself (saving the
    // file in use): notes durably that `path` may soon hold every change up to `upTo`, so
    // that a crash between the write and its checkpoint still finds what the base holds.
    // Waits for the disk; true when noted.
    bool PrepareOverwrite(const QString& path, TTicket upTo) override;
    // The register file in use changed (open, save as, new file).
    void SetCurrentFile(const QString& path) override;
    // The base named by the last checkpoint or replacement asked for (not necessarily on
    // disk yet).
    QString BasePath() const override;

    // Commits what is queued, marks the end clean when `clean` is set and ends the writer.
    // True when everything appended is on disk (and the clean end noted).
    bool Close(bool clean);

    bool Failing() const;
    // German reason of the current failure, for the status bar, the event log and the tray.
    QString FailureText() const;

    // Payload bytes appended since the start of the run: the journal's share in the cost of
    // the changes since a snapshot.
    quint64 AppendedBytes() const { return m_appendedBytes.load(); }
    // Transactions committed since the start of the run.
    quint64 Commits() const { return m_commits.load(); }
    // Bytes the commits of this run wrote to the disk (write-ahead frames with their
    // headers): what the journal costs, for spacing the backups that replace it.
    quint64 WrittenBytes() const { return m_writtenBytes.load(); }

    QString File() const { return m_file; }

    // Runs on the writer thread inside each transaction, before it is committed, with the
    // number of entries in it. A test makes a commit slow by taking its time here, or makes
    // it fail by returning false with a reason. Taken up from the next commit on.
    using TCommitHook = std::function<bool(int entries, QString& error)>;
    void SetCommitHook(TCommitHook hook);
    // How long the writer waits before trying a failed commit again (default 1 s).
    void SetRetryInterval(std::chrono::milliseconds interval);

signals:
    // The journal cannot be written; `reason` is the German text to show. Emitted from the
    // writer thread when the journal begins to fail.
    void Failed(const QString& reason);
    // The journal can be written again.
    void Restored();

private:
    // One piece of work for the writer, in the order of its ticket.
    struct TItem {
        enum class TType { Start, Entry, Checkpoint, Pending, CurrentFile, Clean };
        TType Type = TType::Entry;
        TTicket Ticket = 0;
        TJournalEntry Entry;
        qint64 TimeMs = 0;
        TJournalBase Base;  // Start, Checkpoint
        TTicket UpTo = 0;   // Start, Checkpoint, Pending
        QString Path;       // Pending, CurrentFile, Start (the file in use)
    };

    TTicket Queue(TItem item);
    void Loop();
    void MaintenanceLoop();
    bool CommitBatch(std::deque<TItem>& batch, const TCommitHook& hook, QString& reason);
    bool OpenStore(QString& reason);
    QString Reason(const QString& action) const;

    const QString m_file;
    std::unique_ptr<TJournalStore> m_store;  // the writer thread's
    // Writer thread: a file found damaged was set aside; the new one takes entries only
    // together with a base that holds everything the old one held (up to m_lostUpTo).
    bool m_needsBase = false;
    TTicket m_lostUpTo = 0;
    qint64 m_baseSequence = -1;  // writer thread: the sequence of the last base committed

    mutable std::mutex m_mutex;
    std::condition_variable m_wakeWriter;
    std::condition_variable m_durableChanged;
    std::deque<TItem> m_pending;  // appended, not yet committed; in ticket order
    TTicket m_nextTicket = 1;
    TTicket m_durable = 0;  // every ticket up to this one is committed
    bool m_failing = false;
    QString m_failureText;
    bool m_stopping = false;
    bool m_closed = false;
    bool m_started = false;
    bool m_newWork = false;  // appended since the writer last looked

    std::atomic<quint64> m_appendedBytes{0};
    std::atomic<quint64> m_commits{0};
    std::atomic<quint64> m_writtenBytes{0};
    int m_walPagesBefore = 0;  // writer thread
    TCommitHook m_commitHook;
    std::chrono::milliseconds m_retryInterval{1000};
    // Write-ahead pages after which the maintenance thread copies them into the database.
    static constexpr int kWalCopyPages = 1000;
    std::thread m_writer;
    // The maintenance thread: reads back the files of checkpoints for their digests, and
    // copies the write-ahead file into the database while the writer goes on committing.
    std::deque<TItem> m_toDescribe;
    bool m_walCopyDue = false;
    std::condition_variable m_wakeMaintenance;
    bool m_maintenanceStopping = false;
    QString m_basePath;
    std::thread m_maintenance;
};
