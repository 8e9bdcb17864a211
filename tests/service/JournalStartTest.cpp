#include "core/Clock.h"
#include "service/JournalStart.h"
#include "service/TJournal.h"
#include "service/TRegisterCommands.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/service/JournalTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

namespace {

// A last run on `folder` that ended without order after changes past its base, with
// "/daten/Anlage.lkf" in use. Returns the register it had in memory.
QByteArray LeaveAnUncleanEnd(const TDataFolder& folder) {
    TServerState lastRun(folder.Path(), folder.Path());
    lastRun.Settings.LogAktiv = false;
    TJournal journal(folder.Journal());
    TJournalledRegister changes(lastRun, journal);
    journal.Start(TJournalBase::EmptyRegister(), QStringLiteral("/daten/Anlage.lkf"));
    FillBaseRegister(changes);
    EXPECT_TRUE(journal.WaitDurable(journal.LastTicket()));
    journal.Close(false);
    return RegisterBytes(lastRun.DatenBank);
}

}  // namespace

// After an unclean end the start opens the recovered register at once: it is the register
// in use, attached to the file that was in use and marked changed, and the new run's journal
// builds on it. Nothing is asked here (whether to keep it is asked once reports flow again).
TEST(JournalStart, TheRecoveredRegisterIsOpenedAtOnce) {
    TClock::SetFixed(QDateTime(QDate(2024, 5, 2), QTime(7, 0, 0)));
    TDataFolder folder, crashed;
    folder.State.Settings.LogAktiv = true;
    const QByteArray lastRegister = LeaveAnUncleanEnd(folder);
    const QString recovered = folder.BackupFolder() +
                              QStringLiteral("240502070000_Larkwire_Backup_wiederhergestellt.lkfb");
    TRegisterCommands commands(folder.State);
    TRecordingView view(commands);
    TJournal journal(folder.Journal());

    const TJournalRecovery recovery = StartJournal(folder.State, commands, journal);

    EXPECT_EQ(recovery.Outcome, TJournalRecovery::TOutcome::Recovered);
    EXPECT_TRUE(recovery.Opened);
    EXPECT_EQ(recovery.RecoveredFile, recovered);
    EXPECT_EQ(ReadFileBytes(recovered), lastRegister);
    EXPECT_EQ(folder.State.Journal, &journal);
    QStringList logged = LogMessages(folder.State.LogFile());
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_EQ(logged.takeFirst(),
              QStringLiteral("Wiederhergestellte Daten \"%1\" geöffnet").arg(recovered));
    EXPECT_EQ(logged, QStringList{recovery.LogLine()});
    EXPECT_EQ(RegisterBytes(folder.State.DatenBank), lastRegister);
    EXPECT_EQ(folder.State.CurrentFile, QStringLiteral("/daten/Anlage.lkf"));
    EXPECT_TRUE(folder.State.Changed);
    EXPECT_TRUE(
        view.Calls.contains(QStringLiteral("resync: %1").arg(folder.State.DatenBank.Count())));

    // The next crash of this run loses nothing either.
    TJournalledRegister changes(folder.State, journal);
    changes.Report(ReportParams(QStringLiteral("A1"), QStringLiteral("danach")));
    ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));
    for (const QString& suffix : {QString(), QStringLiteral("-wal")})
        ASSERT_TRUE(QFile::copy(folder.Journal() + suffix, crashed.Journal() + suffix));
    TClock::SetFixed(QDateTime(QDate(2024, 5, 2), QTime(8, 0, 0)));
    const TJournalRecovery next = RecoverJournal(crashed.Path());
    ASSERT_EQ(next.Outcome, TJournalRecovery::TOutcome::Recovered);
    EXPECT_EQ(next.BaseFile, recovered);
    EXPECT_EQ(ReadFileBytes(next.RecoveredFile), RegisterBytes(folder.State.DatenBank));
    journal.Close(true);
    folder.State.Journal = nullptr;
    TClock::Reset();
}

// After an orderly end the start is as always: nothing opened, nothing logged, nothing
// written, an empty register; the journal runs for the new run.
TEST(JournalStart, AfterAnOrderlyEndNothingIsAsked) {
    TDataFolder folder;
    folder.State.Settings.LogAktiv = true;
    {
        TServerState lastRun(folder.Path(), folder.Path());
        lastRun.Settings.LogAktiv = false;
        TJournal journal(folder.Journal());
        TJournalledRegister changes(lastRun, journal);
        journal.Start(TJournalBase::EmptyRegister(), QStringLiteral("/daten/Anlage.lkf"));
        FillBaseRegister(changes);
        ASSERT_TRUE(journal.Close(true));
    }
    TRegisterCommands commands(folder.State);
    TRecordingView view(commands);
    TJournal journal(folder.Journal());
    const TJournalRecovery recovery = StartJournal(folder.State, commands, journal);
    EXPECT_EQ(recovery.Outcome, TJournalRecovery::TOutcome::Nothing);
    EXPECT_EQ(recovery.CurrentFile, QStringLiteral("/daten/Anlage.lkf"));
    EXPECT_FALSE(QFileInfo::exists(folder.State.LogFile()));
    EXPECT_FALSE(QFileInfo::exists(folder.BackupFolder()));
    EXPECT_TRUE(folder.State.DatenBank.IsEmpty());
    EXPECT_EQ(folder.State.Journal, &journal);
    EXPECT_TRUE(journal.WaitDurable(journal.LastTicket()));
    journal.Close(false);
    folder.State.Journal = nullptr;
    // The journal of the new run starts afresh: nothing of the last run is left to recover.
    EXPECT_EQ(RecoverJournal(folder.Path()).Outcome, TJournalRecovery::TOutcome::Nothing);
}
