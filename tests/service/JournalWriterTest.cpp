#include "service/JournalFiles.h"
#include "service/TDeliveryLogReader.h"
#include "service/TJournal.h"
#include "service/TJournalDeliveryStore.h"
#include "service/TJournalStore.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/service/JournalTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A change of its own for every number, so that the file shows which entry is which.
TJournalEntry NumberedEntry(int number, int size = 0) {
    TJournalEntry entry;
    entry.Kind = TJournalKind::ReportsCleared;
    entry.Payload = QByteArray::number(number);
    if (size > 0)
        entry.Payload.append(QByteArray(size, 'x'));
    return entry;
}

struct TStoredEntries {
    TJournalMeta Meta;
    std::vector<qint64> Sequences;
    QList<QByteArray> Payloads;
};

TStoredEntries ReadJournal(const QString& file) {
    TStoredEntries stored;
    TJournalStore store;
    EXPECT_TRUE(store.Open(file, TSqliteDatabase::TAccess::Read))
        << store.ErrorText().toStdString();
    EXPECT_TRUE(store.ReadMeta(stored.Meta));
    EXPECT_TRUE(store.ReadEntries(0, [&](qint64 sequence, const TJournalEntry& entry) {
        stored.Sequences.push_back(sequence);
        stored.Payloads << entry.Payload;
        return true;
    }));
    return stored;
}

}  // namespace

// While the writer is inside a commit (held in the hook, as a slow disk would), appending
// returns at once, a thread waiting for its change keeps waiting, and everything appended
// meanwhile goes to disk in the one next transaction.
TEST(JournalWriter, AppendsDuringACommitWaitForNothingAndGoInTogether) {
    TDataFolder folder;
    TCommitLog commits;
    TJournal journal(folder.Journal());
    journal.SetCommitHook(commits.Hook());
    journal.Start(TJournalBase::EmptyRegister(), QString());
    ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));

    commits.Hold(true);
    const auto first = journal.Append(NumberedEntry(0));
    ASSERT_TRUE(commits.WaitEntered(2));  // the start, then the commit holding `first`
    std::atomic<bool> firstDurable{false};
    std::thread waiter([&] { firstDurable = journal.WaitDurable(first); });
    for (int number = 1; number <= 1000; ++number)
        journal.Append(NumberedEntry(number));
    EXPECT_FALSE(firstDurable.load());  // its commit has not ended
    commits.Hold(false);
    waiter.join();
    EXPECT_TRUE(firstDurable.load());
    EXPECT_TRUE(journal.WaitDurable(journal.LastTicket()));
    EXPECT_EQ(commits.Batches(), (std::vector<int>{1, 1000}));
    EXPECT_EQ(journal.Commits(), 3u);
    // At least a page for each of the three commits went to the write-ahead file.
    EXPECT_GE(journal.WrittenBytes(), 3u * (4096 + 24));
    ASSERT_TRUE(journal.Close(false));

    const TStoredEntries stored = ReadJournal(folder.Journal());
    ASSERT_EQ(stored.Payloads.size(), 1001);
    for (int number = 0; number <= 1000; ++number)
        EXPECT_EQ(stored.Payloads[number], QByteArray::number(number));
    EXPECT_TRUE(std::is_sorted(stored.Sequences.begin(), stored.Sequences.end()));
    EXPECT_FALSE(stored.Meta.Clean);
}

// Connection threads append and wait for their change, as reports arriving together do:
// every change becomes durable, and changes of several threads share transactions.
TEST(JournalWriter, ManyThreadsAppendingAndWaitingShareTransactions) {
    TDataFolder folder;
    TCommitLog commits;
    TJournal journal(folder.Journal());
    journal.SetCommitHook(commits.Hook());
    journal.Start(TJournalBase::EmptyRegister(), QString());
    ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));

    constexpr int kThreads = 8, kEach = 50;
    // A change of the test's own is held in its commit until every thread has its first change
    // queued behind it, so the next commit takes all of those together whatever the
    // scheduling. (Had a thread's change been the held one, others might have joined it.)
    commits.Hold(true);
    const auto first = journal.Append(NumberedEntry(-1));
    ASSERT_TRUE(commits.WaitEntered(2));  // the start, then the commit holding `first` alone
    std::atomic<int> queued{0}, durable{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const auto ticket = journal.Append(NumberedEntry(t * 1000 + i));
                ++queued;
                if (journal.WaitDurable(ticket))
                    ++durable;
            }
        });
    }
    // Each thread waits for its first change, which cannot be durable before the release.
    while (queued.load() < kThreads)
        std::this_thread::yield();
    commits.Hold(false);
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_TRUE(journal.IsCommitted(first));
    EXPECT_EQ(durable.load(), kThreads * kEach);
    const std::vector<int> batches = commits.Batches();
    int total = 0;
    for (int batch : batches)
        total += batch;
    EXPECT_EQ(total, kThreads * kEach + 1);
    EXPECT_LT(batches.size(), size_t(kThreads * kEach));
    ASSERT_GE(batches.size(), 2u);
    EXPECT_EQ(batches[0], 1);
    EXPECT_EQ(batches[1], kThreads);
    ASSERT_TRUE(journal.Close(true));
    const TStoredEntries stored = ReadJournal(folder.Journal());
    EXPECT_EQ(stored.Payloads.size(), kThreads * kEach + 1);
    EXPECT_TRUE(stored.Meta.Clean);
}

// A commit that fails is said at once, with its reason; every wait reports failure until a
// commit succeeds again; what was durable before stays durable; and the changes of the failed
// commits are kept and written, in order, once the journal can be written again.
TEST(JournalWriter, FailingCommitsAreReportedAndNothingIsLost) {
    TDataFolder folder;
    TCommitLog commits;
    TJournal journal(folder.Journal());
    journal.SetCommitHook(commits.Hook());
    journal.SetRetryInterval(10ms);
    TSignalLog failed(&journal, &TJournal::Failed);
    TSignalLog restored(&journal, &TJournal::Restored);
    journal.Start(TJournalBase::EmptyRegister(), QString());

    const auto before = journal.Append(NumberedEntry(1));
    ASSERT_TRUE(journal.WaitDurable(before));
    commits.Fail(true);
    const auto during = journal.Append(NumberedEntry(2));
    EXPECT_FALSE(journal.WaitDurable(during));
    EXPECT_TRUE(journal.Failing());
    ASSERT_TRUE(failed.WaitFor(1));
    const QString reason = failed.Text(0);
    EXPECT_TRUE(reason.contains(QStringLiteral("Testfehler"))) << reason.toStdString();
    EXPECT_TRUE(reason.contains(folder.Journal())) << reason.toStdString();
    EXPECT_EQ(journal.FailureText(), reason);
    // While failing, even a change appended later is reported as not written.
    const auto later = journal.Append(NumberedEntry(3));
    EXPECT_FALSE(journal.WaitDurable(later));
    EXPECT_TRUE(journal.WaitDurable(before));
    EXPECT_EQ(failed.Count(), 1);  // said once, not at every try

    commits.Fail(false);
    ASSERT_TRUE(restored.WaitFor(1));
    EXPECT_FALSE(journal.Failing());
    EXPECT_TRUE(journal.WaitDurable(later));
    ASSERT_TRUE(journal.Close(true));
    const TStoredEntries stored = ReadJournal(folder.Journal());
    EXPECT_EQ(stored.Payloads, (QList<QByteArray>{"1", "2", "3"}));
}

// A file the journal cannot even create is a failure like any other, said with the path.
TEST(JournalWriter, AJournalThatCannotBeCreatedFails) {
    TDataFolder folder;
    WriteFileBytes(folder.Path() + QStringLiteral("kein Ordner"), "eine Datei");
    TJournal journal(folder.Path() + QStringLiteral("kein Ordner/Journal.sqlite"));
    TSignalLog failed(&journal, &TJournal::Failed);
    journal.Start(TJournalBase::EmptyRegister(), QString());
    EXPECT_FALSE(journal.WaitDurable(journal.Append(NumberedEntry(1))));
    ASSERT_TRUE(failed.WaitFor(1));
    EXPECT_TRUE(failed.Text(0).contains(QStringLiteral("kein Ordner")));
    EXPECT_FALSE(journal.Close(true));
}

// A damaged file where the journal should be is kept as "….unlesbar" and a new one begun.
TEST(JournalWriter, ADamagedFileAtStartIsSetAsideAndANewOneBegun) {
    TDataFolder folder;
    const QByteArray damaged = QByteArray("SQLite format 3") + QByteArray(4000, '\x7f');
    WriteFileBytes(folder.Journal(), damaged);
    TJournal journal(folder.Journal());
    journal.Start(TJournalBase::EmptyRegister(), QStringLiteral("/daten/register.lkf"));
    EXPECT_TRUE(journal.WaitDurable(journal.Append(NumberedEntry(7))));
    ASSERT_TRUE(journal.Close(false));
    EXPECT_EQ(ReadFileBytes(folder.Journal() + QStringLiteral(".unlesbar")), damaged);
    const TStoredEntries stored = ReadJournal(folder.Journal());
    EXPECT_EQ(stored.Payloads, (QList<QByteArray>{"7"}));
    EXPECT_EQ(stored.Meta.CurrentFile, QStringLiteral("/daten/register.lkf"));
}

// A journal found damaged while it runs (here the delivery log's page, which the check at
// opening does not read): the commit that meets the damage sets the file aside whole, a new
// one is begun at once, and it takes changes again as soon as a base comes, instead of
// failing on the same file until a restart.
TEST(JournalWriter, AJournalFoundDamagedWhileRunningIsSetAsideAndBegunAfresh) {
    TDataFolder folder;
    TJournal journal(folder.Journal());
    journal.SetRetryInterval(10ms);
    TJournalDeliveryStore deliveries(journal);
    TSignalLog failed(&journal, &TJournal::Failed);
    TSignalLog restored(&journal, &TJournal::Restored);
    TSignalLog wanted(&journal, &TJournal::BaseWanted);
    journal.Start(TJournalBase::EmptyRegister(), QString());
    TDeliveryRecord record;
    record.Time = QDateTime::currentDateTime();
    record.DeviceID = QStringLiteral("m1");
    record.Recipients = QStringLiteral("wache@larkwire.test");
    deliveries.Record(record);
    ASSERT_TRUE(journal.WaitDurable(journal.Append(NumberedEntry(1))));

    {
        // Copied into the database, the delivery log's page is read from there; overwritten
        // in place (the file and its size stay), and read afresh by the writer once another
        // connection has written.
        TSqliteDatabase other;
        ASSERT_TRUE(other.Open(folder.Journal(), TSqliteDatabase::TAccess::Write));
        ASSERT_TRUE(other.Execute("PRAGMA wal_checkpoint(TRUNCATE)"));
        const qint64 page =
            other.QueryText("SELECT rootpage FROM sqlite_schema WHERE name = 'delivery_log'")
                .toLongLong();
        const qint64 pageSize = other.QueryText("PRAGMA page_size").toLongLong();
        ASSERT_GT(page, 1);
        QFile file(folder.Journal());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek((page - 1) * pageSize));
        ASSERT_EQ(file.write(QByteArray(pageSize, '\x7f')), pageSize);
        file.close();
        ASSERT_TRUE(other.Execute("UPDATE register_meta SET value = value WHERE key = 'format'"));
    }

    deliveries.Record(record);
    EXPECT_FALSE(journal.WaitDurable(journal.Append(NumberedEntry(2))));
    ASSERT_TRUE(wanted.WaitFor(1)) << failed.Text(-1).toStdString();
    EXPECT_TRUE(failed.Text(0).contains(QStringLiteral("beschädigt")))
        << failed.Text(0).toStdString();
    EXPECT_TRUE(QFileInfo::exists(folder.Journal() + QStringLiteral(".unlesbar")));
    journal.Checkpoint(TJournalBase::EmptyRegister(), journal.LastTicket());
    ASSERT_TRUE(restored.WaitFor(1)) << failed.Text(-1).toStdString();
    EXPECT_TRUE(journal.WaitDurable(journal.Append(NumberedEntry(3))));
    ASSERT_TRUE(journal.Close(false));

    const TStoredEntries stored = ReadJournal(folder.Journal());
    EXPECT_EQ(stored.Payloads, (QList<QByteArray>{"3"}));
    // The delivery log goes on in the new file.
    EXPECT_EQ(TDeliveryLogReader(folder.Journal()).Page({}, 0, 10).size(), 1u);
}

// A checkpoint names the file that now holds the changes up to its ticket, with its size and
// digest, and removes those changes; a checkpoint of an older snapshot that comes later is
// ignored.
TEST(JournalWriter, ACheckpointRemovesTheChangesItsFileHolds) {
    TDataFolder folder;
    TJournal journal(folder.Journal());
    journal.Start(TJournalBase::EmptyRegister(), QString());
    journal.Append(NumberedEntry(1));
    const auto older = journal.Append(NumberedEntry(2));
    const QString olderFile = folder.WriteBackup(TDatenBank(), QStringLiteral("240501080000"));
    journal.Append(NumberedEntry(3));
    const auto snapshot = journal.LastTicket();
    TJournalledRegister changes(folder.State, [](TJournalEntry) { return 0; });
    FillBaseRegister(changes);
    const QString file = folder.WriteBackup(folder.State.DatenBank, QStringLiteral("240501080001"));
    journal.Append(NumberedEntry(4));
    journal.Checkpoint(TJournalBase::File(file), snapshot);
    journal.Checkpoint(TJournalBase::File(olderFile), older);
    journal.Append(NumberedEntry(5));
    ASSERT_TRUE(journal.Close(false));

    const TStoredEntries stored = ReadJournal(folder.Journal());
    EXPECT_EQ(stored.Payloads, (QList<QByteArray>{"4", "5"}));
    EXPECT_EQ(stored.Meta.Base.Path, file);
    EXPECT_EQ(stored.Meta.Base.Size, QFileInfo(file).size());
    EXPECT_EQ(stored.Meta.Base.Digest, FileDigest(file));
    EXPECT_EQ(stored.Meta.BaseSequence, qint64(snapshot));
}

namespace {

// A small file system of its own for a test: a tmpfs mounted on a folder. Needs the right to
// mount (root, as the tests run); otherwise the test is skipped.
class TSmallDisk {
public:
    explicit TSmallDisk(const QString& folder) : m_folder(QFile::encodeName(folder)) {
        m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, "size=1m") == 0;
        m_error = m_mounted ? 0 : errno;
    }
    ~TSmallDisk() {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    QString Error() const { return QString::fromLocal8Bit(std::strerror(m_error)); }
    bool SetReadOnly(bool readOnly) {
        const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        return ::mount("tmpfs", m_folder.constData(), "tmpfs", flags, "size=1m") == 0;
    }

private:
    QByteArray m_folder;
    bool m_mounted = false;
    int m_error = 0;
};

}  // namespace

// A real full disk and a real read-only folder: the failure is said with its cause, waits
// report it, and once there is room again (or the folder is writable again) every change
// queued meanwhile reaches the file.
TEST(JournalWriter, AFullDiskAndAReadOnlyFolderFailUntilTheyAreWritableAgain) {
    TDataFolder folder;
    const QString disk = folder.Path() + QStringLiteral("disk");
    QDir().mkpath(disk);
    TSmallDisk small(disk);
    if (!small.Mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here: " << small.Error().toStdString();
    const QString filler = disk + QStringLiteral("/filler");
    WriteFileBytes(filler, QByteArray(700 * 1024, 'f'));

    TJournal journal(disk + QStringLiteral("/Journal.sqlite"));
    journal.SetRetryInterval(10ms);
    TSignalLog failed(&journal, &TJournal::Failed);
    TSignalLog restored(&journal, &TJournal::Restored);
    journal.Start(TJournalBase::EmptyRegister(), QString());
    ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));

    int written = 0;
    for (; written < 200; ++written)
        if (!journal.WaitDurable(journal.Append(NumberedEntry(written, 16 * 1024))))
            break;
    ASSERT_LT(written, 200) << "the disk never ran full";
    ASSERT_TRUE(failed.WaitFor(1));
    EXPECT_TRUE(failed.Text(-1).contains(QStringLiteral("Datenträger ist voll")))
        << failed.Text(-1).toStdString();

    ASSERT_TRUE(QFile::remove(filler));
    ASSERT_TRUE(restored.WaitFor(1));
    EXPECT_TRUE(journal.WaitDurable(journal.LastTicket()));

    ASSERT_TRUE(journal.Close(true));
    const TStoredEntries stored = ReadJournal(disk + QStringLiteral("/Journal.sqlite"));
    ASSERT_EQ(stored.Payloads.size(), written + 1);
    for (int number = 0; number <= written; ++number)
        EXPECT_TRUE(stored.Payloads[number].startsWith(QByteArray::number(number) + 'x'));

    // The same folder read-only: the next run cannot write its journal until it is writable.
    ASSERT_TRUE(small.SetReadOnly(true));
    TJournal next(disk + QStringLiteral("/Journal.sqlite"));
    next.SetRetryInterval(10ms);
    TSignalLog nextFailed(&next, &TJournal::Failed);
    TSignalLog nextRestored(&next, &TJournal::Restored);
    next.Start(TJournalBase::EmptyRegister(), QStringLiteral("/daten/Anlage.lkf"));
    const auto readOnly = next.Append(NumberedEntry(-1));
    EXPECT_FALSE(next.WaitDurable(readOnly));
    ASSERT_TRUE(nextFailed.WaitFor(1));
    EXPECT_TRUE(nextFailed.Text(0).contains(QStringLiteral("schreibgeschützt")))
        << nextFailed.Text(0).toStdString();
    ASSERT_TRUE(small.SetReadOnly(false));
    ASSERT_TRUE(nextRestored.WaitFor(1));
    EXPECT_TRUE(next.WaitDurable(readOnly));
    ASSERT_TRUE(next.Close(true));
    const TStoredEntries nextStored = ReadJournal(disk + QStringLiteral("/Journal.sqlite"));
    EXPECT_EQ(nextStored.Payloads, (QList<QByteArray>{"-1"}));
    EXPECT_EQ(nextStored.Meta.CurrentFile, QStringLiteral("/daten/Anlage.lkf"));
}

// 200,000 reports with a backup every 20,000 (as backups come under load) and the delivery
// log written beside them, read now and then by the delivery log's window: the write-ahead
// file is copied into the database as it goes and stays small, and the entries a backup
// holds go, so that the database reuses their room instead of growing.
TEST(JournalWriter, TheWriteAheadFileStaysSmallAndTheRoomOfCheckpointedEntriesIsReused) {
    TDataFolder folder;
    TJournal journal(folder.Journal());
    TJournalDeliveryStore deliveries(journal);
    TDeliveryLogReader window(folder.Journal());
    journal.Start(TJournalBase::EmptyRegister(), QString());
    const QString base = folder.WriteBackup(TDatenBank(), QStringLiteral("240501080000"));
    constexpr int kReports = 200000, kBatch = 100, kBackupEvery = 20000;
    constexpr qint64 kLimit = 64 << 20;
    qint64 largestWal = 0, databaseAfterFirstBackup = 0;
    TDeliveryRecord record;
    record.Time = QDateTime::currentDateTime();
    record.DeviceID = QStringLiteral("m1");
    record.Recipients = QStringLiteral("wache@larkwire.test");
    for (int number = 0; number < kReports; number += kBatch) {
        for (int i = 0; i < kBatch; ++i)
            journal.Append(NumberedEntry(number + i, 240));
        deliveries.Record(record);
        ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()))
            << journal.FailureText().toStdString();
        largestWal = std::max(largestWal, QFileInfo(folder.Journal() + "-wal").size());
        if ((number + kBatch) % 1000 == 0) {
            ASSERT_FALSE(window.Page({}, 0, 10).empty());
        }
        if ((number + kBatch) % kBackupEvery == 0) {
            ASSERT_TRUE(journal.CheckpointNow(TJournalBase::File(base), journal.LastTicket()));
            if (databaseAfterFirstBackup == 0)
                databaseAfterFirstBackup = QFileInfo(folder.Journal()).size();
        }
    }
    EXPECT_LT(largestWal, kLimit);
    // The pages of the entries that went are taken again: the file holds what comes between
    // two backups, not all of it.
    const qint64 database = QFileInfo(folder.Journal()).size();
    EXPECT_LT(database, 3 * std::max<qint64>(databaseAfterFirstBackup, 4 << 20))
        << database << " after " << databaseAfterFirstBackup;
    EXPECT_GT(journal.RegisterBytes(), 0u);
    EXPECT_LT(journal.RegisterBytes(), journal.WrittenBytes());
    ASSERT_TRUE(journal.Close(true));
    TJournalStore store;
    TJournalMeta meta;
    ASSERT_TRUE(store.Open(folder.Journal(), TSqliteDatabase::TAccess::Read));
    ASSERT_TRUE(store.ReadMeta(meta));
    EXPECT_EQ(store.CountEntries(meta.BaseSequence), 0);
    std::printf("Journal.sqlite %lld bytes, largest -wal %lld bytes after %d reports\n",
                static_cast<long long>(database), static_cast<long long>(largestWal), kReports);
}
