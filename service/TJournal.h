#pragma once

#include "core/TBatchWriter.h"
#include "core/TRegisterJournal.h"
#include "service/JournalFiles.h"
#include "service/TSqliteDatabase.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class TJournalStore;

// The write-ahead journal of the register and the one owner of its file, DataDir +
// "Journal.sqlite": every change since the register file it builds on (its base: the newest
// complete automatic backup, the saved or opened register file, or the empty register), and
// the delivery log's writes, which share the file and the writer.
//
// Changes are appended on the thread that makes them (the GUI thread) and never wait for the
// disk there: a writer thread of its own commits whatever has been appended since its last
// commit in one transaction (group commit). Whoever must know that a change is on disk (a
// connection thread before it answers 200) waits for its ticket.
//
// A stored report is never kept waiting through a failure: when its commit fails (disk full,
// read-only folder, damaged file), or it comes while the journal fails, it is refused, never
// written later, and Refused() asks the GUI thread to take it out of the register again
// (TakeRefused). Every other change stays queued and is tried again every RetryInterval and
// whenever there is new work, in order.
//
// Each commit checks that the path still names the file it writes. A journal deleted, cut
// short, replaced or damaged while the program runs is set aside whole and a new one begun at
// once; so is one from which reports had to be taken out again. Such a journal lacks what
// came before, so it takes changes only together with a new base that holds everything the
// register holds: BaseWanted() asks for one (a backup of the register in memory), and until
// it is there the journal fails and reports are refused.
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

    // Any thread. Queues a change and returns its ticket; never waits for the disk. A stored
    // report (ReportStored) is refused instead of kept when its commit fails.
    TTicket Append(TJournalEntry entry) override;
    // Not on the GUI thread while running: waits until the change with this ticket is on
    // disk (true) or the journal fails or refused it (false).
    bool WaitDurable(TTicket ticket);
    // The same, for `limit` at most (any thread).
    bool WaitDurableFor(TTicket ticket, std::chrono::milliseconds limit);
    bool IsCommitted(TTicket ticket) const;
    // The stored report with this ticket was refused (lately: the oldest refusals are
    // forgotten).
    bool IsRefused(TTicket ticket) const;
    // The ticket of the last change appended; a snapshot of the register taken now holds
    // every change up to it.
    TTicket LastTicket() const override;

    // A report: what the GUI thread appends between BeginReport and EndReport (its entry, the
    // delivery kept for it) goes into one transaction, and all of it is refused together.
    void BeginReport();
    void EndReport();
    // Between BeginReport and EndReport: how to take the report with this ticket out of the
    // register again should it be refused. Runs on the GUI thread, from TakeRefused.
    void SetTakeBack(TTicket ticket, std::function<void()> takeBack);
    // GUI thread, after Refused(): the take-backs of the reports refused since the last call,
    // in the order they came; run them newest first, then call TakenBack().
    std::vector<std::function<void()>> TakeRefused();
    void TakenBack();

    // The delivery log's writes: run by the writer inside its transaction, on its
    // connection. False fails the commit.
    using TDeliveryWrite = std::function<bool(TSqliteDatabase& db)>;
    TTicket PostDelivery(TDeliveryWrite write);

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
    // that a crash between the write and its checkpoint still finds what the base holds. A
    // checkpoint of `path` still being read back is waited for first, so that it reads what
    // the earlier save wrote. Waits for the disk; true when noted.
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
    // The journal waits for a new base (see BaseWanted).
    bool NeedsBase() const { return m_needsBase.load(); }

    // Bytes the commits of this run wrote to the disk for the register's changes (their
    // write-ahead frames with headers; the delivery log's share of a commit they had with it
    // left out): what the journal costs, for spacing the backups that replace it.
    quint64 RegisterBytes() const { return m_registerBytes.load(); }
    // Payload bytes appended since the start of the run.
    quint64 AppendedBytes() const { return m_appendedBytes.load(); }
    // Transactions committed since the start of the run.
    quint64 Commits() const { return m_writer.Commits(); }
    // Bytes the commits of this run wrote to the write-ahead file (frames with their headers),
    // the register's and the delivery log's together.
    quint64 WrittenBytes() const { return m_writtenBytes.load(); }

    QString File() const { return m_file; }

    // Runs on the writer thread inside each transaction, before it is committed, with the
    // number of entries in it. A test makes a commit slow by taking its time here, or makes
    // it fail by returning false with a reason. Taken up from the next commit on.
    using TCommitHook = std::function<bool(int entries, QString& error)>;
    void SetCommitHook(TCommitHook hook);
    // Runs before a base file is read back for its digest (a test takes its time there).
    void SetDescribeHook(std::function<void(const QString& path)> hook);
    // How long the writer waits before trying a failed commit again (default 1 s).
    void SetRetryInterval(std::chrono::milliseconds interval);

    // Write-ahead pages after which the writer copies them into the database.
    static constexpr int kWalCopyPages = 1000;
    // Sequence numbers of entries a commit removes at most once a base holds them.
    static constexpr qint64 kPruneStep = 10000;

signals:
    // The journal cannot be written; `reason` is the German text to show. Emitted from the
    // writer thread when the journal begins to fail, or fails for another reason.
    void Failed(const QString& reason);
    // The journal can be written again.
    void Restored();
    // Reports were refused: TakeRefused() has them (writer thread).
    void Refused();
    // A backup of the register in memory is wanted as the new base (writer thread); asked
    // again every few seconds while none came.
    void BaseWanted();
    // The file was begun afresh: what the delivery log keeps must be kept again.
    void Renewed();

private:
    // One piece of work for the writer, in the order of its ticket.
    struct TItem {
        enum class TType { Start, Entry, Checkpoint, Pending, CurrentFile, Clean, Delivery, Mark };
        TType Type = TType::Entry;
        TJournalEntry Entry;
        qint64 TimeMs = 0;
        TJournalBase Base;               // Start, Checkpoint
        TTicket UpTo = 0;                // Checkpoint, Pending
        bool InPlace = false;            // Checkpoint: holds everything before its own ticket
        QString Path;                    // Pending, CurrentFile, Start (the file in use)
        TDeliveryWrite Write;            // Delivery
        std::function<void()> TakeBack;  // Entry of a stored report
    };
    using TWriter = TBatchWriter<TItem>;
    static constexpr TTicket kNoBaseYet = std::numeric_limits<TTicket>::max();

    TTicket Post(TItem item, bool perishable = false);
    void MaintenanceLoop();
    TWriter::TResult Commit(std::vector<TWriter::TEntry>& batch);
    void AfterCommit();
    void TakeDropped(std::vector<TWriter::TEntry>& dropped);
    bool EnsureStore(QString& reason);
    // The file is lost to the journal (`why`): sets aside what is left of it, and the next
    // commit begins a new one, waiting for a base that holds everything up to now.
    void LoseFile(const QString& why);
    void AskForBase();
    QString Reason(const QString& action) const;
    // The file's sequence number of a ticket (or of a base's ticket).
    qint64 SequenceOf(TTicket ticket) const;
    qint64 SequenceOf(qint64 ticket) const;

    const QString m_file;
    std::unique_ptr<TJournalStore> m_store;  // the writer thread's
    // Writer thread: the file this run writes, to tell when the path names another one.
    std::optional<TFileIdentity> m_expected;
    qint64 m_baseSequence = -1;    // writer thread: the sequence of the last base committed
    QString m_currentFile;         // writer thread: the register file in use, as last noted
    qint64 m_sequenceOffset = -1;  // writer thread: what an earlier run numbered up to
    qint64 m_prunedUpTo = 0;       // writer thread: entries up to here are gone from the file
    int m_walPagesBefore = 0;      // writer thread
    std::chrono::steady_clock::time_point m_baseAskedAt;  // writer thread
    bool m_baseAsked = false;                             // writer thread
    bool m_renewDue = false;                              // writer thread
    QString m_lostNote;  // writer thread: what became of a file lost, not said yet
    std::atomic<bool> m_needsBase{false};
    std::atomic<bool> m_askNow{false};  // the refused reports are out: ask for a base at once

    mutable std::mutex m_mutex;
    // The new base must hold every change up to this ticket (kNoBaseYet: refused reports are
    // still being taken out of the register).
    TTicket m_baseFrom = 0;
    std::vector<std::function<void()>> m_refused;
    bool m_closed = false;
    bool m_started = false;
    QString m_basePath;
    TCommitHook m_commitHook;
    std::function<void(const QString&)> m_describeHook;

    std::atomic<quint64> m_appendedBytes{0};
    std::atomic<quint64> m_registerBytes{0};
    std::atomic<quint64> m_writtenBytes{0};

    TWriter m_writer;
    // The maintenance thread reads back the files of checkpoints for their digests.
    std::deque<TItem> m_toDescribe;
    std::map<QString, int> m_describing;  // files with a checkpoint being read back
    std::condition_variable m_wakeMaintenance;
    std::condition_variable m_described;
    bool m_maintenanceStopping = false;
    std::thread m_maintenance;
};
