#include "core/TDeviceData.h"
#include "intake/TWebService.h"
#include "service/JournalIntake.h"
#include "service/JournalRecovery.h"
#include "service/TJournal.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/RunUntil.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/service/JournalTestSupport.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace std::chrono_literals;

// The web service on a loopback port with its reports going through a journal whose commits
// the test can hold or make fail, as the program has it; a base the journal wants is written
// as a backup of the register in memory, as the program's automatic backup does.
class JournalIntake : public ::testing::Test {
protected:
    void SetUp() override {
        folder.State.Settings.LogAktiv = true;
        journal.SetCommitHook(commits.Hook());
        journal.SetRetryInterval(10ms);
        folder.State.Journal = &journal;
        JournalReports(service, journal);
        service.SetReportApplier([this](const TReportRequest& request, const TReportValues& values,
                                        const QDateTime& received) {
            ApplyJournalledReport(commands, journal, request, values, received);
        });
        QObject::connect(
            &journal, &TJournal::BaseWanted, &service,
            [this] {
                const auto snapshot = journal.LastTicket();
                const QString file = folder.WriteBackup(
                    folder.State.DatenBank,
                    QStringLiteral("2405010800%1").arg(++backups, 2, 10, QChar(u'0')));
                journal.Checkpoint(TJournalBase::File(file), snapshot);
            },
            Qt::QueuedConnection);
        journal.Start(TJournalBase::EmptyRegister(), QString());
        ASSERT_TRUE(journal.WaitDurable(journal.LastTicket()));
        service.Start(0);
    }
    void TearDown() override {
        service.Stop();
        folder.State.Journal = nullptr;
    }

    std::future<THttpAnswer> Send(const QByteArray& target) {
        return std::async(std::launch::async,
                          [port = service.Port(), target] { return HttpGet(port, target); });
    }
    THttpAnswer Get(const QByteArray& target) {
        const int port = service.Port();
        return WhileServing([port, target] { return HttpGet(port, target); });
    }
    int Reports(const QString& deviceID) const {
        const int position = folder.State.DatenBank.FindDevice(deviceID);
        return position < 0 ? 0 : folder.State.DatenBank[position].GetDataCount();
    }

    TDataFolder folder;
    TCommitLog commits;
    TJournal journal{folder.Journal()};
    TRegisterCommands commands{folder.State};
    TWebService service{folder.State};
    int backups = 0;
};

}  // namespace

// The answer 200 leaves only once the report's change is committed: while the commit is held
// (a slow disk), the report is in the register but its module has no answer yet.
TEST_F(JournalIntake, TheAnswerWaitsUntilTheReportIsOnDisk) {
    commits.Hold(true);
    std::future<THttpAnswer> client = Send("/?deviceid=langsam&message=eins");
    ASSERT_TRUE(RunUntil([&] { return commits.Entered() >= 2; }));
    EXPECT_EQ(Reports(QStringLiteral("langsam")), 1);
    EXPECT_NE(client.wait_for(0s), std::future_status::ready);
    commits.Hold(false);
    ASSERT_EQ(client.wait_for(20s), std::future_status::ready);
    const THttpAnswer answer = client.get();
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Body, "Daten von DeviceID: \"langsam\" erfolgreich empfangen ...");

    service.Stop();
    journal.Close(false);
    const TJournalRecovery recovery = RecoverJournal(folder.Path());
    ASSERT_EQ(recovery.Outcome, TJournalRecovery::TOutcome::Recovered);
    EXPECT_EQ(ReadFileBytes(recovery.RecoveredFile), RegisterBytes(folder.State.DatenBank));
}

// A commit that fails turns the answer into 503 with a German reason, logged like every
// refused report, and the report is taken out of the register again: a 503 means "not
// stored". While the journal fails, reports are refused before they change anything. Once it
// can be written again it builds on a backup of the register as it is, takes reports as
// before, and the module's resend is stored once.
TEST_F(JournalIntake, AFailingCommitAnswers503AndTheResendIsStoredOnce) {
    ASSERT_EQ(Get("/?deviceid=m1&message=vorher").Status, 200);
    TSignalLog failed(&journal, &TJournal::Failed);
    TSignalLog restored(&journal, &TJournal::Restored);
    commits.Fail(true);
    const THttpAnswer first = Get("/?deviceid=m1&message=eins");
    EXPECT_EQ(first.Status, 503);
    EXPECT_TRUE(
        first.Body.contains("Meldung nicht angenommen: das Journal kann nicht geschrieben werden"))
        << first.Body.toStdString();
    ASSERT_TRUE(failed.WaitFor(1));
    EXPECT_TRUE(failed.Text(0).contains(QStringLiteral("Testfehler")));
    // Entered before its commit failed, and taken out again.
    ASSERT_TRUE(RunUntil([&] { return Reports(QStringLiteral("m1")) == 1; }));
    const TDeviceData& module = folder.State.DatenBank[0];
    EXPECT_EQ(module.GetData.front().Message.Text(), QStringLiteral("vorher"));
    EXPECT_EQ(module.ReceivedCount, 1);
    // A module the refused report created goes with it.
    EXPECT_EQ(Get("/?deviceid=neu&message=eins").Status, 503);
    ASSERT_TRUE(
        RunUntil([&] { return folder.State.DatenBank.FindDevice(QStringLiteral("neu")) < 0; }));

    const THttpAnswer second = Get("/?deviceid=m1&message=zwei");
    EXPECT_EQ(second.Status, 503);
    EXPECT_EQ(Reports(QStringLiteral("m1")), 1);
    ASSERT_TRUE(RunUntil([&] {
        return LogMessages(folder.State.LogFile())
                   .count(QStringLiteral("Meldung von DeviceID \"m1\" abgewiesen, das Journal "
                                         "kann nicht geschrieben werden")) == 2;
    }));

    commits.Fail(false);
    // The new base comes by the event loop.
    ASSERT_TRUE(RunUntil([&] { return restored.Count() >= 1; }));
    EXPECT_EQ(backups, 1);
    EXPECT_EQ(Get("/?deviceid=m1&message=eins").Status, 200);  // the module sends it again
    EXPECT_EQ(Get("/?deviceid=m1&message=drei").Status, 200);
    EXPECT_EQ(Reports(QStringLiteral("m1")), 3);

    service.Stop();
    journal.Close(false);
    const TJournalRecovery recovery = RecoverJournal(folder.Path());
    ASSERT_EQ(recovery.Outcome, TJournalRecovery::TOutcome::Recovered)
        << recovery.LogLine().toStdString();
    EXPECT_EQ(recovery.Counts.ReportsStored, 2);
    EXPECT_EQ(ReadFileBytes(recovery.RecoveredFile), RegisterBytes(folder.State.DatenBank));
}
