#include "core/Clock.h"
#include "persistence/RegisterLoadSave.h"
#include "persistence/TAutoBackup.h"
#include "persistence/TFileCommands.h"
#include "service/JournalRecovery.h"
#include "service/TJournal.h"
#include "service/TJournalStore.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/RunUntil.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/service/JournalTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>

#include <condition_variable>
#include <mutex>

namespace {

struct TSeen {
    TJournalMeta Meta;
    qint64 Entries = -1;  // past the base
};

// The journal file as another reader sees it while the program runs.
TSeen Look(const QString& file) {
    TSeen seen;
    TJournalStore store;
    if (store.Open(file, TSqliteDatabase::TAccess::Read) && store.ReadMeta(seen.Meta))
        seen.Entries = store.CountEntries(seen.Meta.BaseSequence);
    return seen;
}

// Waits until the journal on disk builds on `path` holding every change up to `upTo`.
bool WaitForBase(TJournal& journal, const QString& path, TJournal::TTicket upTo) {
    return RunUntil([&] {
        const TSeen seen = Look(journal.File());
        return seen.Meta.Base.Path == path && seen.Meta.BaseSequence == qint64(upTo);
    });
}

}  // namespace

// The journal follows every way the program writes or replaces the whole register: a
// complete automatic backup and, without automatic backups, a save become its base; a save
// while backups run does not, unless it writes over the base itself; a new file and an
// opened file replace the base at once. Whatever happened, the register after a crash is the
// one in memory.
TEST(JournalHooks, BackupsSavesNewAndOpenMoveTheBaseAndNothingIsLost) {
    TClock::SetFixed(QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0)));
    TDataFolder folder, crashed;
    TScriptedDialogs dialogs;
    TJournal journal(folder.Journal());
    TJournalledRegister changes(folder.State, journal);
    TFileCommands commands(folder.State, dialogs, changes.Commands());
    folder.State.Settings.AutoBackup = true;
    journal.Start(TJournalBase::EmptyRegister(), QString());
    // Spaced by what the journal writes, as the program has it.
    auto backup = std::make_unique<TAutoBackup>(folder.State, dialogs);
    backup->SetJournalBytes([&journal] { return qint64(journal.WrittenBytes()); });
    changes.Report(ReportParams(QStringLiteral("A1"), QStringLiteral("eins")));
    changes.Report(ReportParams(QStringLiteral("B2"), QStringLiteral("zwei")));
    ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));

    // A complete automatic backup: the journal builds on it with what its snapshot held.
    {
        QSignalSpy finished(backup.get(), &TAutoBackup::Finished);
        const auto snapshot = journal.LastTicket();
        backup->Request();
        changes.Report(ReportParams(QStringLiteral("A1"), QStringLiteral("während")));
        ASSERT_TRUE(finished.wait(10000));
        const QString file = finished.first().first().toString();
        ASSERT_TRUE(finished.first().at(1).toBool());
        ASSERT_TRUE(WaitForBase(journal, file, snapshot));
        const TSeen seen = Look(journal.File());
        EXPECT_EQ(seen.Meta.Base.Digest, FileDigest(file));
        EXPECT_EQ(seen.Entries, 1);  // the report that came after the snapshot
        backup.reset();
    }
    const QString backupBase = Look(journal.File()).Meta.Base.Path;

    // Saved under a name while automatic backups run: the backup stays the base.
    const QString anlage = folder.Path() + QStringLiteral("Anlage.lkf");
    dialogs.SaveAnswers = {anlage};
    ASSERT_TRUE(commands.SaveFileAs());
    ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));
    EXPECT_EQ(Look(journal.File()).Meta.Base.Path, backupBase);
    EXPECT_EQ(Look(journal.File()).Meta.CurrentFile, anlage);

    // Without automatic backups the saved file is the base.
    folder.State.Settings.AutoBackup = false;
    changes.Report(ReportParams(QStringLiteral("C3"), QStringLiteral("drei")));
    const auto beforeFirstSave = journal.LastTicket();
    ASSERT_TRUE(commands.SaveFile());
    ASSERT_TRUE(WaitForBase(journal, anlage, beforeFirstSave));
    EXPECT_EQ(Look(journal.File()).Entries, 0);

    // Saved again over the base itself: announced first, then the base again.
    changes.ToggleDone(0, 0, true);
    const auto beforeSave = journal.LastTicket();
    ASSERT_TRUE(commands.SaveFile());
    ASSERT_TRUE(WaitForBase(journal, anlage, beforeSave));
    EXPECT_EQ(Look(journal.File()).Meta.Base.Digest, FileDigest(anlage));

    // A new file: the empty register is the base.
    ASSERT_TRUE(commands.NewFile());
    ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));
    EXPECT_TRUE(Look(journal.File()).Meta.Base.Path.isEmpty());
    EXPECT_TRUE(Look(journal.File()).Meta.CurrentFile.isEmpty());
    changes.Report(ReportParams(QStringLiteral("N1"), QStringLiteral("neu")));

    // Opened, changes given up: the opened file is the base.
    dialogs.ConfirmAnswers = {false};
    dialogs.OpenAnswers = {anlage};
    ASSERT_TRUE(commands.OpenFile());
    ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));
    EXPECT_EQ(Look(journal.File()).Meta.Base.Path, anlage);
    EXPECT_EQ(Look(journal.File()).Meta.CurrentFile, anlage);
    EXPECT_EQ(Look(journal.File()).Entries, 0);
    changes.Report(ReportParams(QStringLiteral("A1"), QStringLiteral("nach dem Öffnen")));
    changes.DeleteReport(0, 1);

    ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));
    for (const QString& suffix : {QString(), QStringLiteral("-wal")})
        ASSERT_TRUE(QFile::copy(folder.Journal() + suffix, crashed.Journal() + suffix));
    const TJournalRecovery recovery = RecoverJournal(crashed.Path());
    ASSERT_EQ(recovery.Outcome, TJournalRecovery::TOutcome::Recovered)
        << recovery.LogLine().toStdString();
    EXPECT_EQ(recovery.BaseFile, anlage);
    EXPECT_EQ(recovery.CurrentFile, anlage);
    EXPECT_EQ(recovery.Counts.Entries, 2);
    EXPECT_EQ(ReadFileBytes(recovery.RecoveredFile), RegisterBytes(folder.State.DatenBank));
    journal.Close(false);
    TClock::Reset();
}

// The register file in use is the journal's base (no automatic backups) and is saved twice
// in quick succession, the second time while the first save's checkpoint is still reading
// the file back. A crash before the second checkpoint lands then recovers everything up to
// the crash: the first checkpoint reads what the first save wrote, and the note that the
// base is being written over again stays.
TEST(JournalHooks, TwoQuickSavesOfTheBaseThenACrashRecoverWhatCameAfterTheSecond) {
    TDataFolder folder, crashed;
    TScriptedDialogs dialogs;
    TJournal journal(folder.Journal());
    TJournalledRegister changes(folder.State, journal);
    folder.State.Settings.AutoBackup = false;
    const QString anlage = folder.Path() + QStringLiteral("Anlage.lkf");
    folder.State.CurrentFile = anlage;
    std::mutex mutex;
    std::condition_variable released;
    int described = 0;
    bool holdSecond = true;
    journal.SetDescribeHook([&](const QString&) {
        std::unique_lock lock(mutex);
        ++described;
        if (described == 2)  // the first of the two saves: reading back takes its time
            released.wait_for(lock, std::chrono::milliseconds(300));
        if (described == 3)  // the second: the crash comes before it lands
            released.wait(lock, [&] { return !holdSecond; });
    });
    journal.Start(TJournalBase::EmptyRegister(), anlage);
    FillBaseRegister(changes);
    const auto filled = journal.LastTicket();
    ASSERT_TRUE(SaveRegister(folder.State, dialogs, anlage, false));
    ASSERT_TRUE(WaitForBase(journal, anlage, filled));

    changes.Report(ReportParams(QStringLiteral("A1"), QStringLiteral("vor dem ersten")));
    ASSERT_TRUE(SaveRegister(folder.State, dialogs, anlage, false));
    changes.Report(ReportParams(QStringLiteral("A1"), QStringLiteral("vor dem zweiten")));
    ASSERT_TRUE(SaveRegister(folder.State, dialogs, anlage, false));
    changes.Report(ReportParams(QStringLiteral("B2"), QStringLiteral("nach dem zweiten")));
    changes.ToggleDone(0, 0, false);
    // The first save's checkpoint has landed, the second's not.
    ASSERT_TRUE(RunUntil([&] {
        const std::lock_guard lock(mutex);
        return described == 3;
    }));
    ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));

    for (const QString& suffix : {QString(), QStringLiteral("-wal")})
        ASSERT_TRUE(QFile::copy(folder.Journal() + suffix, crashed.Journal() + suffix));
    const TJournalRecovery recovery = RecoverJournal(crashed.Path());
    ASSERT_EQ(recovery.Outcome, TJournalRecovery::TOutcome::Recovered)
        << recovery.LogLine().toStdString();
    EXPECT_EQ(recovery.Counts.Entries, 2);
    EXPECT_EQ(ReadFileBytes(recovery.RecoveredFile), RegisterBytes(folder.State.DatenBank));
    {
        const std::lock_guard lock(mutex);
        holdSecond = false;
    }
    released.notify_all();
    journal.Close(false);
}
