#include "intake/TWebService.h"
#include "service/JournalIntake.h"
#include "service/JournalRecovery.h"
#include "service/TJournal.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/intake/HttpTestClient.h"
#include "tests/service/JournalTestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <future>

namespace {

using namespace std::chrono_literals;

// The web service on a loopback port with its reports going through a journal whose commits
// the test can hold or make fail.
class JournalIntake : public ::testing::Test {
protected:
    void SetUp() override {
        folder.State.Settings.LogAktiv = true;
        journal.SetCommitHook(commits.Hook());
        journal.SetRetryInterval(10ms);
        folder.State.Journal = &journal;
        JournalReports(service, journal);
        service.SetReportApplier(
            [this](const TReportRequest& request, const TReportValues& values,
                   const QDateTime& received) { commands.StoreReport(request, values, received); });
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
};

}  // namespace

// The answer 200 leaves only once the report's change is committed: while the commit is held
// (a slow disk), the report is in the register but its module has no answer yet.
TEST_F(JournalIntake, TheAnswerWaitsUntilTheReportIsOnDisk) {
    commits.Hold(true);
    std::future<THttpAnswer> client = Send("/?deviceid=langsam&message=eins");
    ASSERT_TRUE(SpinUntil([&] { return commits.Entered() >= 2; }));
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
// refused report; while the journal fails, reports are refused before they change anything;
// once it can be written again, reports are taken as before and nothing was lost.
TEST_F(JournalIntake, AFailingJournalAnswers503AndTakesNothingUntilItWorksAgain) {
    QSignalSpy failed(&journal, &TJournal::Failed);
    QSignalSpy restored(&journal, &TJournal::Restored);
    commits.Fail(true);
    const THttpAnswer first = Get("/?deviceid=m1&message=eins");
    EXPECT_EQ(first.Status, 503);
    EXPECT_TRUE(
        first.Body.contains("Meldung nicht angenommen: das Journal kann nicht geschrieben werden"))
        << first.Body.toStdString();
    ASSERT_TRUE(failed.count() == 1 || failed.wait(10000));
    EXPECT_TRUE(failed.first().first().toString().contains(QStringLiteral("Testfehler")));
    // The report had been entered before its commit failed; it stays, and is kept for the
    // journal's next try.
    EXPECT_EQ(Reports(QStringLiteral("m1")), 1);

    const THttpAnswer second = Get("/?deviceid=m1&message=zwei");
    EXPECT_EQ(second.Status, 503);
    EXPECT_EQ(Reports(QStringLiteral("m1")), 1);
    ASSERT_TRUE(SpinUntil([&] {
        return LogMessages(folder.State.LogFile())
                   .count(QStringLiteral("Meldung von DeviceID \"m1\" abgewiesen, das Journal "
                                         "kann nicht geschrieben werden")) == 2;
    }));

    commits.Fail(false);
    ASSERT_TRUE(restored.count() == 1 || restored.wait(10000));
    EXPECT_EQ(Get("/?deviceid=m1&message=drei").Status, 200);
    EXPECT_EQ(Reports(QStringLiteral("m1")), 2);

    service.Stop();
    journal.Close(false);
    const TJournalRecovery recovery = RecoverJournal(folder.Path());
    ASSERT_EQ(recovery.Outcome, TJournalRecovery::TOutcome::Recovered);
    EXPECT_EQ(recovery.Counts.ReportsStored, 2);
    EXPECT_EQ(ReadFileBytes(recovery.RecoveredFile), RegisterBytes(folder.State.DatenBank));
}
