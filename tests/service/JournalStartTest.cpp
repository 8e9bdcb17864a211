#include "core/Clock.h"
#include "service/JournalStart.h"
#include "service/TJournal.h"
#include "service/TRegisterCommands.h"
#include "tests/fixtures/TScriptedDialogs.h"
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

// After an unclean end the start asks whether to open the recovered register (or opens it
// without asking when told so). Opened, it is the register in use, attached to the file that
// was in use and marked changed; not opened, the start is empty and the recovered backup stays.
// Either way the new run's journal builds on what is in memory now.
TEST(JournalStart, TheRecoveredRegisterIsOfferedAndOpenedOrLeft) {
    const struct {
        const char* name;
        bool withoutQuestion;
        std::deque<bool> answers;
        bool opened;
    } cases[] = {
        {"asked, Ja", false, {true}, true},
        {"asked, Nein", false, {false}, false},
        {"without a question", true, {}, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        TClock::SetFixed(QDateTime(QDate(2024, 5, 2), QTime(7, 0, 0)));
        TDataFolder folder, crashed;
        folder.State.Settings.LogAktiv = true;
        const QByteArray lastRegister = LeaveAnUncleanEnd(folder);
        const QString recovered =
            folder.BackupFolder() +
            QStringLiteral("240502070000_Larkwire_Backup_wiederhergestellt.lkfb");
        TScriptedDialogs dialogs;
        dialogs.ConfirmAnswers = test.answers;
        TRegisterCommands commands(folder.State);
        TRecordingView view(commands);
        TJournal journal(folder.Journal());

        const TJournalRecovery recovery =
            StartJournal(folder.State, dialogs, commands, journal, test.withoutQuestion);

        EXPECT_EQ(recovery.Outcome, TJournalRecovery::TOutcome::Recovered);
        EXPECT_EQ(recovery.Opened, test.opened);
        EXPECT_EQ(recovery.RecoveredFile, recovered);
        EXPECT_EQ(ReadFileBytes(recovered), lastRegister);
        const QString question = QStringLiteral(
                                     "Das Programm wurde nicht ordnungsgemäß beendet. Die Daten "
                                     "bis zur letzten angenommenen Änderung wurden als \"%1\" "
                                     "wiederhergestellt. Sollen die wiederhergestellten Daten "
                                     "jetzt geöffnet werden?")
                                     .arg(recovered);
        EXPECT_EQ(dialogs.Asked,
                  test.withoutQuestion ? QStringList() : QStringList{"Confirm: " + question});
        EXPECT_EQ(folder.State.Journal, &journal);
        QStringList logged = LogMessages(folder.State.LogFile());
        ASSERT_FALSE(logged.isEmpty());
        if (test.opened) {
            EXPECT_EQ(logged.takeFirst(),
                      QStringLiteral("Wiederhergestellte Daten \"%1\" geöffnet").arg(recovered));
        }
        EXPECT_EQ(logged, QStringList{recovery.LogLine()});
        EXPECT_EQ(RegisterBytes(folder.State.DatenBank),
                  test.opened ? lastRegister : RegisterBytes(TDatenBank()));
        EXPECT_EQ(folder.State.CurrentFile,
                  test.opened ? QStringLiteral("/daten/Anlage.lkf") : QString());
        EXPECT_EQ(folder.State.Changed, test.opened);
        EXPECT_EQ(view.Calls.filter(QStringLiteral("resync:")).size(), test.opened ? 1 : 0);

        // The next crash of this run loses nothing either.
        TJournalledRegister changes(folder.State, journal);
        changes.Report(ReportParams(QStringLiteral("A1"), QStringLiteral("danach")));
        ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));
        for (const QString& suffix : {QString(), QStringLiteral("-wal")})
            ASSERT_TRUE(QFile::copy(folder.Journal() + suffix, crashed.Journal() + suffix));
        TClock::SetFixed(QDateTime(QDate(2024, 5, 2), QTime(8, 0, 0)));
        const TJournalRecovery next = RecoverJournal(crashed.Path());
        ASSERT_EQ(next.Outcome, TJournalRecovery::TOutcome::Recovered);
        EXPECT_EQ(next.BaseFile, test.opened ? recovered : QString());
        EXPECT_EQ(ReadFileBytes(next.RecoveredFile), RegisterBytes(folder.State.DatenBank));
        journal.Close(true);
        folder.State.Journal = nullptr;
    }
    TClock::Reset();
}

// After an orderly end the start is as always: nothing asked, nothing logged, nothing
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
    TScriptedDialogs dialogs;
    TRegisterCommands commands(folder.State);
    TJournal journal(folder.Journal());
    const TJournalRecovery recovery = StartJournal(folder.State, dialogs, commands, journal, false);
    EXPECT_EQ(recovery.Outcome, TJournalRecovery::TOutcome::Nothing);
    EXPECT_EQ(recovery.CurrentFile, QStringLiteral("/daten/Anlage.lkf"));
    EXPECT_TRUE(dialogs.Asked.isEmpty());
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
