/*
 * Drives TAutoBackup against real files in a temporary folder. A request takes a snapshot of the
 * register on the calling thread and a worker writes it, while later requests merge into one that
 * waits for the spacing rules to let it go. Outcomes are read from the signals, the log, the
 * dialogs and the bytes on disk. Backup names come from the clock to the second, so tests fix the
 * clock before they work out a name. CreateNow and Stop are the blocking ways to end a run, and
 * both wait for a write in progress.
 */
#include "core/AtomicFile.h"
#include "core/Clock.h"
#include "core/TServerState.h"
#include "persistence/Backup.h"
#include "persistence/BackupSpacing.h"
#include "persistence/BackupThinning.h"
#include "persistence/RegisterFile.h"
#include "persistence/TAutoBackup.h"
#include "tests/fixtures/RunUntil.h"
#include "tests/fixtures/TRecordingJournal.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/persistence/RegisterSamples.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <chrono>
#include <future>
#include <thread>

namespace {

// Records on which thread a warning was shown.
class TThreadRecordingDialogs : public TScriptedDialogs {
public:
    // Stays null until a warning is shown, so a test that compares it with its own thread also
    // fails if no warning came.
    QThread* WarnedOn = nullptr;
    void Warning(const QString& text) override {
        WarnedOn = QThread::currentThread();
        TScriptedDialogs::Warning(text);
    }
};

// The backup is declared after the state and the dialogs it is built on, so it is destroyed before
// them, and the folder outlives all three.
class AutoBackup : public ::testing::Test {
protected:
    void SetUp() override {
        // The data folder is a subfolder of the temporary one and doesn't exist yet.
        ASSERT_TRUE(QDir().mkpath(state.DataDir));
        FillSampleRegister(state.DatenBank, 3);
        // Set to known values so that a test can tell whether a backup wrongly behaves like a
        // save, which would clear the flag or change the current file.
        state.Changed = true;
        state.CurrentFile = dir.filePath(QStringLiteral("current.lkf"));
        // Connected without a context object, so the lambda runs directly where the signal is
        // emitted. That is why the start entry can be read right after Request.
        QObject::connect(&backup, &TAutoBackup::Started, [this](const QString& name) {
            events << QStringLiteral("start ") + name;
        });
        QObject::connect(&backup, &TAutoBackup::Finished, [this](const QString& name, bool ok) {
            events << (ok ? QStringLiteral("written ") : QStringLiteral("failed ")) + name;
        });
    }
    void TearDown() override { TClock::Reset(); }

    // Both have to be false: between two backups nothing is being written although a request may
    // still wait for its delay.
    bool Idle() const { return !backup.Writing() && !backup.Waiting(); }
    QStringList Log() const { return LogMessages(state.LogFile()); }
    // The register file bytes of the register as it is now.
    QByteArray RegisterBytes() {
        const QString path = dir.filePath(QStringLiteral("expected.lkf"));
        // An EXPECT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(WriteRegisterFile(path, state.DatenBank));
        return ReadFileBytes(path);
    }
    // A report as the intake stores it.
    void AddReport(const QString& message) {
        TGetData report;
        report.Message.Assign(message);
        // The count goes up together with the stored report, since both are part of the module and
        // belong to what a backup holds.
        ++state.DatenBank[0].ReceivedCount;
        state.DatenBank[0].InsertReport(report);
    }

    QTemporaryDir dir;
    TServerState state{dir.path() + QStringLiteral("/data/"), dir.path() + QStringLiteral("/")};
    TThreadRecordingDialogs dialogs;
    TAutoBackup backup{state, dialogs};
    QStringList events;
};

TEST_F(AutoBackup, HoldsTheRegisterAsItWasAtTheRequestWhateverChangesWhileItIsWritten) {
    TClock::SetFixed(QDateTime(QDate(2024, 3, 15), QTime(14, 25, 30)));
    const QString name = BackupFileName(state, TClock::Now());
    // Taken before the request; the changes made below must not show up in the backup.
    const QByteArray atRequest = RegisterBytes();
    backup.Request();
    EXPECT_TRUE(backup.Writing());
    // The window goes on changing the register while the worker writes.
    AddReport(QStringLiteral("danach"));
    // A renamed module, an added one and a removed one: a worker reading the live register instead
    // of a snapshot would write different bytes or touch a module that is gone.
    state.DatenBank[1].DeviceName = QStringLiteral("umbenannt");
    state.DatenBank.Append(SampleDevice(9, 2));
    state.DatenBank.Remove(2);

    ASSERT_TRUE(RunUntil([&] { return Idle(); }));
    EXPECT_EQ(events, (QStringList{"start " + name, "written " + name}));
    EXPECT_EQ(ReadFileBytes(name), atRequest);
    EXPECT_EQ(Log(), QStringList{QStringLiteral("Programm Backup erstellt: ") + name});
    // A backup is no save: the register still counts as changed and the user's file stays the
    // current one.
    EXPECT_TRUE(state.Changed);
    EXPECT_EQ(state.CurrentFile, dir.filePath(QStringLiteral("current.lkf")));
    EXPECT_TRUE(dialogs.Asked.isEmpty());
}

// The clock is not fixed here, because the two backups need different seconds to get different
// names.
TEST_F(AutoBackup, ABurstOfRequestsGivesOneLaterBackupHoldingEveryReport) {
    backup.Request();
    // The first backup of a small register starts at once, so its entry is already there. mid(6)
    // cuts off "start ", which has six characters.
    const QString first = events.value(0).mid(6);
    // A burst of reports, each asking for a backup, while the first is being written.
    for (int i = 0; i < 50; ++i) {
        AddReport(QStringLiteral("Meldung %1").arg(i));
        backup.Request();
    }
    // All 50 requests have merged into one that waits; there is no queue of them.
    EXPECT_TRUE(backup.Waiting());
    // The waiting request takes its snapshot when it starts and not when it was made, so it must
    // hold the register as it is after the last report.
    const QByteArray afterBurst = RegisterBytes();

    ASSERT_TRUE(RunUntil([&] { return Idle(); }));
    ASSERT_EQ(events.size(), 4) << events.join(u'|').toStdString();
    // Event 2 is the second start, and its prefix has the same six characters.
    const QString second = events[2].mid(6);
    // One at a time, the second once the reports stopped, under a name of its own.
    EXPECT_EQ(events, (QStringList{"start " + first, "written " + first, "start " + second,
                                   "written " + second}));
    EXPECT_NE(first, second);
    EXPECT_EQ(ReadFileBytes(second), afterBurst);
    // The first backup was asked for before the burst, so it has none of the 50 reports.
    EXPECT_EQ(ReadRegisterFile(first).Devices[0]->GetDataCount(),
              state.DatenBank[0].GetDataCount() - 50);
    EXPECT_EQ(QDir(BackupFolder(state)).entryList(QDir::Files).size(), 2);
}

TEST_F(AutoBackup, AFailedWriteWarnsOnTheGuiThreadAndTheNextRequestIsServed) {
    TClock::SetFixed(QDateTime(QDate(2024, 3, 15), QTime(14, 25, 30)));
    const QString name = BackupFileName(state, TClock::Now());
    // Makes the write fail without a test hook: a file cannot take the place of a folder.
    ASSERT_TRUE(QDir().mkpath(name));  // a folder where the file belongs
    backup.Request();
    ASSERT_TRUE(RunUntil([&] { return Idle(); }));
    EXPECT_EQ(events, (QStringList{"start " + name, "failed " + name}));
    ASSERT_EQ(dialogs.Asked.size(), 1);
    EXPECT_TRUE(
        dialogs.Asked[0].startsWith(QStringLiteral("Warning: Fehler beim speichern der Daten ")));
    // The write fails on the worker, but dialogs belong to the GUI thread, so the warning has to
    // be carried over to it.
    EXPECT_EQ(dialogs.WarnedOn, QThread::currentThread());
    ASSERT_EQ(Log().size(), 1);
    EXPECT_TRUE(Log()[0].startsWith(QStringLiteral("Fehler beim Programm Backup %1: ").arg(name)));

    // The next second's backup is written.
    QDir(name).removeRecursively();
    // One second on gives a name of its own, clear of the failed one.
    TClock::SetFixed(QDateTime(QDate(2024, 3, 15), QTime(14, 25, 31)));
    const QString next = BackupFileName(state, TClock::Now());
    backup.Request();
    ASSERT_TRUE(RunUntil([&] { return Idle(); }));
    EXPECT_EQ(events.last(), "written " + next);
    EXPECT_TRUE(ReadRegisterFile(next).IsComplete());

    // A plain file where the backup folder belongs: dropped without a word.
    QDir(BackupFolder(state)).removeRecursively();
    // The folder path ends in a slash, which is chopped so that a plain file can take the folder's
    // name.
    WriteFileBytes(BackupFolder(state).chopped(1), "kein Ordner");
    const qsizetype eventsBefore = events.size();
    AddReport(QStringLiteral("noch eine"));
    backup.Request();
    ASSERT_TRUE(RunUntil([&] { return Idle(); }));
    // With no folder to write to, the request ends without a signal and without a second warning,
    // and leaves nothing waiting.
    EXPECT_EQ(events.size(), eventsBefore);
    EXPECT_EQ(dialogs.Asked.size(), 1);
}

namespace {

// Refuses the data of backups only; the event log is written as always.
int RefuseDataSync(int fd, bool folder) {
    // readlink doesn't terminate its result. The zeroed buffer and the one byte held back keep the
    // text terminated even if it fills the space.
    char link[4096] = {};
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    // A descriptor has no name of its own, so its path is looked up through the link under /proc.
    // The dot after "lkfb" matches the temporary file, whose name goes on after the extension.
    // Folders and other files get the real sync call.
    if (folder || ::readlink(self.constData(), link, sizeof link - 1) <= 0 ||
        !QByteArray(link).contains(".lkfb."))
        return folder ? ::fsync(fd) : ::fdatasync(fd);
    // Set as a failing system call would do it, so that the caller can report a reason.
    errno = EIO;
    return -1;
}

}  // namespace

// A backup whose data the disk refused to sync is no backup: it fails, leaves no file (and
// no temporary), and the journal does not let go of the changes it would have held.
TEST_F(AutoBackup, ABackupTheDiskRefusedIsNoBackup) {
    TClock::SetFixed(QDateTime(QDate(2024, 3, 15), QTime(14, 25, 30)));
    const QString name = BackupFileName(state, TClock::Now());
    TRecordingJournal journal;
    state.Journal = &journal;
    // The hook is global to the process. It is put in place just before the request and taken out
    // when the write is over, so it cannot reach other tests.
    SetDiskSyncForTests(&RefuseDataSync);
    backup.Request();
    ASSERT_TRUE(RunUntil([&] { return Idle(); }));
    SetDiskSyncForTests(nullptr);
    // The journal is a local object while the state belongs to the fixture and outlives it, so the
    // pointer is cleared first.
    state.Journal = nullptr;
    EXPECT_EQ(events, (QStringList{"start " + name, "failed " + name}));
    // Hidden files are listed too, so a temporary file with a leading dot would not go unnoticed.
    EXPECT_TRUE(QDir(BackupFolder(state)).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // A checkpoint would tell the journal that the backup holds its changes. After a failed backup
    // the journal is still the one place that has them.
    EXPECT_TRUE(journal.Calls.filter(QStringLiteral("Checkpoint")).isEmpty())
        << journal.Calls.join(u'|').toStdString();
    ASSERT_EQ(Log().size(), 1);
    EXPECT_TRUE(Log()[0].startsWith(
        QStringLiteral("Fehler beim Programm Backup %1: Die Daten wurden nicht auf die Platte "
                       "geschrieben: ")
            .arg(name)))
        << Log()[0].toStdString();
}

TEST_F(AutoBackup, ABackupWrittenAtTheEndIsNotReplacedByAnOlderOneStillBeingWritten) {
    // The worker's write is held up until a helper lets it go; the end's backup must wait
    // for it, however long that takes.
    std::promise<void> release;
    // Shared because the writer is a copyable callable and keeps the future by value; a plain
    // future can only be moved.
    std::shared_future<void> released = release.get_future().share();
    backup.SetWriter(
        [released](const QString& fileName, const TDatenBank& snapshot, QString* error) {
            released.wait();
            return WriteRegisterFile(fileName, snapshot, error);
        });
    // Both fall into the same second and so share a name.
    TClock::SetFixed(QDateTime(QDate(2024, 3, 15), QTime(14, 25, 30)));
    // The name both backups share. An older write that finished late would replace the newer file
    // under it.
    const QString name = BackupFileName(state, TClock::Now());
    backup.Request();
    AddReport(QStringLiteral("zuletzt"));
    // The worker is held, so this request can only wait; CreateNow has to take it over.
    backup.Request();
    const QByteArray atEnd = RegisterBytes();
    // CreateNow blocks this thread, so something else has to release the worker. The delay gives
    // CreateNow time to start waiting first.
    std::thread helper([&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release.set_value();
    });
    const bool written = backup.CreateNow();
    // Joined before anything is asserted: leaving the test with a running thread object would end
    // the whole process.
    helper.join();
    ASSERT_TRUE(written);
    EXPECT_FALSE(backup.Waiting()) << "the waiting request is served by it";
    EXPECT_EQ(ReadFileBytes(name), atEnd);
    // Gives a late result of the worker the chance to arrive, after which the file is compared
    // once more.
    ASSERT_TRUE(RunUntil([&] { return Idle(); }));
    EXPECT_EQ(ReadFileBytes(name), atEnd);
    // One pair of signals for two backups: the one made by CreateNow reports through its return
    // value.
    EXPECT_EQ(events, (QStringList{"start " + name, "written " + name}));
}

TEST_F(AutoBackup, StopWaitsForTheRunningWriteLogsItsOutcomeAndIgnoresLaterRequests) {
    struct Case {
        const char* name;
        bool fails;
    };
    for (const Case c : {Case{"written", false}, Case{"failed", true}}) {
        // A stopped backup never serves a request again, so each round needs its own object and
        // leaves the fixture's one alone.
        TAutoBackup last(state, dialogs);
        QStringList outcomes;
        QObject::connect(&last, &TAutoBackup::Finished, [&outcomes](const QString& name, bool ok) {
            outcomes << (ok ? QStringLiteral("written ") : QStringLiteral("failed ")) + name;
        });
        // Held up until Stop has begun to wait, so that the outcome can only come through it.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        last.SetWriter([released, fails = c.fails](const QString& fileName,
                                                   const TDatenBank& snapshot, QString* error) {
            released.wait();
            if (fails) {
                *error = QStringLiteral("Kein Platz auf dem Gerät");
                return false;
            }
            return WriteRegisterFile(fileName, snapshot, error);
        });
        // The failing round is one second later, so it doesn't share the name of the file that the
        // first round wrote.
        TClock::SetFixed(QDateTime(QDate(2024, 3, 15), QTime(14, 25, c.fails ? 31 : 30)));
        const QString name = BackupFileName(state, TClock::Now());
        AddReport(QStringLiteral("zuletzt"));
        last.Request();
        ASSERT_TRUE(last.Writing()) << c.name;
        std::thread helper([&release] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            release.set_value();
        });
        last.Stop();
        helper.join();
        // Checked before any event is processed here, so the Finished signal must have come from
        // within Stop.
        EXPECT_EQ(outcomes, QStringList{QString::fromLatin1(c.name) + u' ' + name}) << c.name;
        if (c.fails) {
            EXPECT_EQ(Log().first(),
                      QStringLiteral("Fehler beim Programm Backup %1: Kein Platz auf dem Gerät")
                          .arg(name));
        } else {
            EXPECT_EQ(Log().first(), QStringLiteral("Programm Backup erstellt: ") + name);
            EXPECT_TRUE(ReadRegisterFile(name).IsComplete());
        }
        last.Request();
        EXPECT_FALSE(last.Writing());
        EXPECT_FALSE(last.Waiting());
        // A result the worker had queued for this thread would be delivered now. The count below
        // shows that Stop has already accounted for it.
        QCoreApplication::processEvents();
        EXPECT_EQ(outcomes.size(), 1) << "one outcome, never a second after the end";
    }
}

}  // namespace

namespace {

// Each row is plain arithmetic on the ages and sizes put in, so no register, file or running clock
// is needed.
TEST(BackupSpacing, AMinuteApartUnderLoadAndForALargeRegisterOnlyWhenTheJournalHasPaidForIt) {
    constexpr qint64 Hour = TBackupSpacing::kMaxSpacingMs;
    constexpr qint64 Minute = TBackupSpacing::kBusySpacingMs;
    constexpr qint64 Quiet = TBackupSpacing::kQuietMs;
    struct Case {
        const char* name;
        qint64 sinceLast;     // the last snapshot
        qint64 sinceEnd;      // the end of the last backup
        qint64 sinceRequest;  // the last report
        bool first;
        qint64 backupBytes;
        qint64 journalBytes;
        qint64 delay;
    };
    // When the journal has paid, quiet reports leave a second between snapshots: 300 ms gone, 700
    // to wait. While reports keep coming, the wait is the shorter of the rest of the quiet time
    // and the rest of the minute since the last end, so 100 with Minute - 100 gone. Two thirds of
    // 3,000,000 is 2,000,000; one byte less and the wait runs to the full hour after the last
    // snapshot, which is Hour - (Minute + 1).
    const Case cases[] = {
        {"the first of the run, cheap", 0, 0, 0, true, 1000, 1000, 0},
        {"reports stopped, a second after the last", 1000, 900, Quiet, false, 1000, 1000, 0},
        {"reports stopped, too soon after the last", 300, 200, Quiet, false, 1000, 1000, 700},
        {"reports still coming, a second after the last", 1000, 900, 0, false, 1000, 1000, Quiet},
        {"reports still coming, the minute nearly up", Minute, Minute - 100, 0, false, 1000, 1000,
         100},
        {"reports still coming, a minute after the last ended", Minute + 5000, Minute, 0, false,
         1000, 1000, 0},
        {"reports coming, the last one a while ago", 5000, 4000, Quiet - 500, false, 1000, 1000,
         500},
        {"two thirds of its bytes in the journal", Minute + 1, Minute, 0, false, 3'000'000,
         2'000'000, 0},
        {"not quite two thirds", Minute + 1, Minute, 0, false, 3'000'000, 1'999'999,
         Hour - Minute - 1},
        {"dear as the first of the run", 0, 0, 0, true, 10'000'000, 0, Hour},
        {"dear, but an hour has passed", Hour, Hour, 0, false, 10'000'000, 1, 0},
        {"dear, a second short of the hour", Hour - 1000, Hour - 1000, 0, false, 10'000'000, 1,
         1000},
        {"a register of 300 reports, after one report", 1000, 900, Quiet, false, 300 * 272 + 6,
         TBackupSpacing::kJournalBytesPerReport * 10, 0},
    };
    for (const Case& c : cases) {
        TBackupSpacing spacing;
        spacing.SinceLastMs = c.sinceLast;
        spacing.SinceLastEndMs = c.sinceEnd;
        spacing.SinceRequestMs = c.sinceRequest;
        spacing.FirstOfRun = c.first;
        spacing.BackupBytes = c.backupBytes;
        spacing.JournalBytes = c.journalBytes;
        // Compared with EXPECT, so one wrong row does not hide the others.
        EXPECT_EQ(spacing.DelayMs(), c.delay) << c.name;
    }
}

TEST_F(AutoBackup, ALargeRegisterWaitsForItsJournalBytesOrTheHour) {
    // A module with a long history makes the register large.
    auto history = std::make_unique<TDeviceData>();
    // The reports are empty, their number alone makes the file large; the check below makes sure
    // that it exceeds a million bytes.
    history->DeviceID = QStringLiteral("history");
    for (int n = 0; n < 4000; ++n)
        history->InsertReport(TGetData());
    state.DatenBank.Append(std::move(history));
    const qint64 cost = EstimatedRegisterFileSize(state.DatenBank);
    ASSERT_GT(cost, 1'000'000);

    qint64 clock = 0;
    qint64 journal = 0;
    // Thinning would delete some of the backups made within the same hour, and the file count at
    // the end would no longer equal the number written.
    backup.SetThinning(false);
    // Time and journal size come from two local variables, so each step sets exactly what the
    // spacing sees and no real hour has to pass.
    backup.SetSteadyClock([&clock] { return clock; });
    backup.SetJournalBytes([&journal] { return journal; });
    struct Step {
        const char* name;
        qint64 advanceMs;
        qint64 journalBytes;  // written since the step before
        bool writes;
    };
    // The integer division rounds down, and the extra byte brings the sum up to at least two
    // thirds.
    const qint64 paid = cost * 2 / 3 + 1;
    // Traced with the clock: at 10 s the journal is 100 bytes short, at 11 s it has paid and the
    // first backup is written. At 41 s it has paid again, but the minute since 11 s is not over;
    // at 71 s it is. The next 10 bytes pay for nothing, so the third backup comes a full hour
    // after the second. Bytes of a step that does not write carry over to the next.
    const Step steps[] = {
        {"nothing journalled yet", 0, 0, false},
        {"not yet two thirds", 10'000, paid - 100, false},
        {"two thirds", 1000, 100, true},
        {"paid again, but reports keep coming within the minute", 30'000, cost, false},
        {"paid again, the minute is up", 30'000, 0, true},
        {"little journalled, within the hour", TBackupSpacing::kMaxSpacingMs - 1000, 10, false},
        {"little journalled, an hour later", 1000, 0, true},
    };
    int written = 0;
    for (const Step& step : steps) {
        clock += step.advanceMs;
        journal += step.journalBytes;
        // The wall clock follows the simulated one, so each backup that is written gets a file
        // name of its own.
        TClock::SetFixed(QDateTime(QDate(2024, 3, 15), QTime(14, 0)).addSecs(clock / 1000));
        backup.Request();
        // Request decides before it returns whether to write or to wait, so both flags can be read
        // straight away.
        EXPECT_EQ(backup.Writing(), step.writes) << step.name;
        EXPECT_EQ(backup.Waiting(), !step.writes) << step.name;
        if (backup.Writing()) {
            ++written;
            ASSERT_TRUE(RunUntil([&] { return !backup.Writing(); })) << step.name;
        }
    }
    EXPECT_EQ(QDir(BackupFolder(state)).entryList(QDir::Files).size(), written);
    // The end of the run writes what waits, whatever it costs.
    journal += 1;
    backup.Request();
    ASSERT_TRUE(backup.Waiting());
    ASSERT_TRUE(backup.CreateNow());
    EXPECT_FALSE(backup.Waiting());
}

// Asked for by the steady-load benchmark: each backup names on standard error the journal's
// bytes it counted, the run's total at its snapshot and the part since the previous backup.
TEST_F(AutoBackup, EachBackupTellsTheJournalBytesItCountedWhenAsked) {
    const qint64 cost = EstimatedRegisterFileSize(state.DatenBank);
    qint64 clock = 0;
    qint64 journal = 0;
    backup.SetThinning(false);
    backup.SetSteadyClock([&clock] { return clock; });
    backup.SetJournalBytes([&journal] { return journal; });

    const QString captured = dir.filePath(QStringLiteral("stderr"));
    // Text already buffered has to leave for the real standard error before the descriptor is
    // pointed at the file.
    std::fflush(stderr);
    // Redirected at descriptor level, so output is caught however it is written; this copy is what
    // brings the original back.
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(captured.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    QStringList names;
    // Moves both clocks to the same second and returns the name a backup made then will have.
    const auto at = [&](int second) {
        clock = second * 1000LL;
        TClock::SetFixed(QDateTime(QDate(2024, 3, 15), QTime(14, 0)).addSecs(second));
        return BackupFileName(state, TClock::Now());
    };
    // Not asked: nothing is told.
    journal = cost;
    names << at(1);
    backup.Request();
    // Kept in a variable and asserted after standard error is restored, as a failure reported now
    // would end up in the captured file.
    const bool firstWrites = backup.Writing() && RunUntil([&] { return !backup.Writing(); });
    // Set between two backups of the same object, so the variable has to be looked at for each
    // backup and not once at the start.
    qputenv("LARKWIRE_BACKUP_JOURNAL_BYTES", "1");
    journal += 2 * cost;
    // More than a minute after the first backup, and with twice the cost journalled, so the
    // spacing lets it start at once.
    names << at(70);
    backup.Request();
    const bool secondWrites = backup.Writing() && RunUntil([&] { return !backup.Writing(); });
    // The end of the run's backup, written on this thread, tells as well.
    journal += 5;
    names << at(75);
    AddReport(QStringLiteral("neu"));
    // Only 5 seconds and 5 bytes after the last backup, which the spacing would hold back; the end
    // of the run doesn't ask it.
    const bool endWritten = backup.CreateNow();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    qunsetenv("LARKWIRE_BACKUP_JOURNAL_BYTES");

    ASSERT_TRUE(firstWrites);
    ASSERT_TRUE(secondWrites);
    ASSERT_TRUE(endWritten);
    const QStringList told = QString::fromLocal8Bit(ReadFileBytes(captured))
                                 .split(u'\n', Qt::SkipEmptyParts)
                                 .filter(QStringLiteral("BACKUP_JOURNAL_BYTES"));
    // The first backup told nothing, yet its bytes were counted: the second names a total of 3 ×
    // cost but a share of 2 × cost. The last adds the 5 bytes to the total and has them as its
    // share. The first name must not appear at all.
    const QStringList expected = {
        QStringLiteral("BACKUP_JOURNAL_BYTES %1 %2 %3").arg(3 * cost).arg(2 * cost).arg(names[1]),
        QStringLiteral("BACKUP_JOURNAL_BYTES %1 5 %2").arg(3 * cost + 5).arg(names[2]),
    };
    EXPECT_EQ(told, expected);
}

TEST_F(AutoBackup, BackupsAreTheUsersOnlyWhicheverThreadWritesThem) {
    // With this mask new folders would get 0755 and files 0644. A stricter mask in the caller's
    // environment would let the test pass without the code doing anything.
    const mode_t oldMask = ::umask(022);
    // A folder left open by an earlier version is closed as well.
    for (const bool folderExisted : {false, true}) {
        QDir(BackupFolder(state)).removeRecursively();
        if (folderExisted) {
            ASSERT_TRUE(QDir().mkpath(BackupFolder(state)));
            // Makes sure the folder really starts out open, or the second round would prove
            // nothing.
            ASSERT_EQ(FileMode(BackupFolder(state)), 0755);
        }
        // A new object has no earlier backup behind it, so its request starts at once in both
        // rounds.
        TAutoBackup writer(state, dialogs);
        TClock::SetFixed(QDateTime(QDate(2024, 3, 15), QTime(14, 25, 30)));
        const QString onWorker = BackupFileName(state, TClock::Now());
        AddReport(QStringLiteral("neu"));
        writer.Request();
        ASSERT_TRUE(writer.Writing());
        ASSERT_TRUE(RunUntil([&] { return !writer.Writing(); }));
        // Ten seconds later, so the file from the worker is not replaced and both can be examined.
        TClock::SetFixed(QDateTime(QDate(2024, 3, 15), QTime(14, 25, 40)));
        const QString atTheEnd = BackupFileName(state, TClock::Now());
        ASSERT_TRUE(writer.CreateNow());

        EXPECT_EQ(FileMode(BackupFolder(state)), 0700) << folderExisted;
        EXPECT_EQ(FileMode(onWorker), 0600) << folderExisted;
        EXPECT_EQ(FileMode(atTheEnd), 0600) << folderExisted;
    }
    ::umask(oldMask);
}

// With the setting ThinBackups off, every backup stays.
TEST_F(AutoBackup, EachBackupThinsTheProgramsOwnBackupsAndLeavesEveryOtherFileAlone) {
    const QDateTime now(QDate(2024, 3, 15), QTime(14, 25, 30));
    // Near misses of the program's own name pattern: text added before or after, an impossible
    // date, other letter case, another extension. Thinning must match the whole name and a real
    // date, or it would delete files the user made.
    const QStringList untouchable = {
        QStringLiteral("Register.lkfb"),
        QStringLiteral("230101120000_Larkwire_Backup_wiederhergestellt.lkfb"),
        QStringLiteral("Kopie von 230101120000_Larkwire_Backup.lkfb"),
        QStringLiteral("231301120000_Larkwire_Backup.lkfb"),  // no thirteenth month
        QStringLiteral("230101120000_larkwire_backup.lkfb"),
        QStringLiteral("230101120000_Larkwire_Backup.lkf"),
    };
    // Made in the program's own name, all older than a year or losing to a newer one.
    const QStringList thinned = {
        QStringLiteral("230101120000_Larkwire_Backup.lkfb"),
        QStringLiteral("240315120000_Larkwire_Backup.lkfb"),  // 12:00 loses to 12:30
    };
    // Of the two backups between 12:00 and 13:00 the newer stays. The one from 14:00 is 25 minutes
    // old and not yet thinned.
    const QStringList kept = {
        QStringLiteral("240315123000_Larkwire_Backup.lkfb"),
        QStringLiteral("240315140000_Larkwire_Backup.lkfb"),  // within the hour
    };
    for (const bool thinning : {true, false}) {
        QDir(BackupFolder(state)).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(BackupFolder(state)));
        // Each file holds its own name as content, so a later look can tell that it was not
        // rewritten. None is a valid register, which shows that thinning goes by names alone.
        for (const QStringList* names : {&untouchable, &thinned, &kept})
            for (const QString& name : *names)
                WriteFileBytes(BackupFolder(state) + name, name.toUtf8());
        TClock::SetFixed(now);
        TAutoBackup thinner(state, dialogs);
        // Changed after the object was made, so the setting must be read when a backup is done and
        // not at construction.
        state.Settings.ThinBackups = thinning;
        AddReport(QStringLiteral("neu"));
        thinner.Request();
        ASSERT_TRUE(thinner.Writing());
        ASSERT_TRUE(RunUntil([&] { return !thinner.Writing(); }));

        QStringList expected = untouchable + kept;
        if (!thinning)
            expected += thinned;
        // The new backup itself belongs to what is left; it must not be thinned by its own run.
        expected << QFileInfo(BackupFileName(state, now)).fileName();
        expected.sort();
        EXPECT_EQ(QDir(BackupFolder(state)).entryList(QDir::Files, QDir::Name).join(u'|'),
                  expected.join(u'|'))
            << thinning;
        for (const QString& name : untouchable)
            EXPECT_EQ(ReadFileBytes(BackupFolder(state) + name), name.toUtf8());
        const QStringList log = Log();
        if (thinning) {
            // The thinning line is the newest, so it is written after the one about the backup.
            // The 2 is the number of files in the thinned list.
            EXPECT_EQ(log.first(), ThinningLogLine(2));
        }
        EXPECT_EQ(log.filter(QStringLiteral("ausgedünnt")).size(), thinning ? 1 : 0);
        // Without this the line from the first round would still be there and spoil the count of 0
        // expected with thinning off.
        QFile::remove(state.LogFile());
    }
}

}  // namespace
