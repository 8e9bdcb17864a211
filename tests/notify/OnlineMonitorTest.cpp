/*
 * Tests the device check that runs in idle passes, from the device register through the echo
 * request to the log, the dialogs and the offline mail. A test adds devices, sets the fixed clock
 * and calls Step, which runs one pass and waits for the work it started; then it compares the
 * device's fields, the monitor index and what the recording view and scripted dialogs have
 * collected. These records grow over a whole test, so expected counts are totals. The mail test
 * sends through a real SMTP peer inside a network namespace and is skipped where none can be made.
 */
#include "notify/OnlineMonitor.h"

#include "core/Clock.h"
#include "core/DateTimeValue.h"
#include "core/TServerState.h"
#include "notify/MailComposer.h"
#include "notify/Ping.h"
#include "notify/SendMail.h"
#include "notify/TNotifyDispatcher.h"
#include "service/TDispatchCycle.h"
#include "tests/fixtures/TRecordingView.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/notify/NotifyTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <memory>

namespace {

// Test times are offsets from this moment, so intervals pass by setting the clock and not by
// waiting.
const QDateTime kStart(QDate(2024, 12, 14), QTime(9, 0, 0));

class OnlineMonitorTest : public ::testing::Test {
protected:
    // The clock is fixed before the dispatcher and the cycle are built, so neither sees the real
    // time.
    void SetUp() override {
        state = std::make_unique<TServerState>(dir.path() + u'/', dir.path() + u'/');
        state->Ready = true;
        TClock::SetFixed(kStart);
        dispatcher = std::make_unique<TNotifyDispatcher>(*state, view, dialogs);
        cycle = std::make_unique<TDispatchCycle>(*state, view, dialogs, *dispatcher);
    }
    // Taken down in reverse order, because the cycle was given a reference to the dispatcher. The
    // clock is global and would otherwise stay fixed for later tests.
    void TearDown() override {
        cycle.reset();
        dispatcher.reset();
        TClock::Reset();
    }

    // The register takes ownership and the returned reference points to the stored device, so
    // tests can change it between passes. Some keep such references while adding more devices,
    // which requires that appending does not move them.
    TDeviceData& AddDevice(const QString& name, bool watched, const QString& address) {
        auto device = std::make_unique<TDeviceData>();
        device->DeviceID = name + QStringLiteral("-ID");
        device->DeviceName = name;
        device->PingDeviceIP = watched;
        device->DeviceIP = address;
        return state->DatenBank.Append(std::move(device));
    }

    // One idle pass and, when it started one, the echo request and the offline mail.
    void Step() {
        // The pass only starts the work; its result arrives through the event loop, which
        // therefore has to be run here.
        cycle->IdlePass();
        QElapsedTimer guard;  // only against a hang
        guard.start();
        while (dispatcher->Delivering() && guard.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // A failed assertion leaves only Step, so the calling test goes on with its own checks.
        ASSERT_FALSE(dispatcher->Delivering());
    }
    int TreeRefreshes() const {
        return static_cast<int>(view.Calls.count(QStringLiteral("RefreshTreeImages")));
    }

    // Declared first and thus destroyed last, after the state that was given its path.
    QTemporaryDir dir;
    std::unique_ptr<TServerState> state;
    TRecordingView view;
    TScriptedDialogs dialogs;
    std::unique_ptr<TNotifyDispatcher> dispatcher;
    std::unique_ptr<TDispatchCycle> cycle;
};

}  // namespace

TEST_F(OnlineMonitorTest, VisitsOneDevicePerPassInRegisterOrder) {
    // With no devices the pass must leave the index at 0 and not touch the tree.
    Step();  // empty register
    EXPECT_EQ(state->MonitorIndex, 0);
    EXPECT_EQ(TreeRefreshes(), 0);

    // Three ways of not being watched: switched off with an address, switched off without one, and
    // switched on but without an address.
    TDeviceData* devices[] = {&AddDevice(QStringLiteral("A"), false, QStringLiteral("127.0.0.1")),
                              &AddDevice(QStringLiteral("B"), false, QString()),
                              &AddDevice(QStringLiteral("C"), true, QString())};
    // The index ends one past the device just visited. After C it is 3 and wraps only in the
    // following pass, which visits A again and leaves 1.
    const int expectedIndex[] = {1, 2, 3, 1};
    const int examined[] = {0, 1, 2, 0};
    for (int pass = 0; pass < 4; ++pass) {
        SCOPED_TRACE(pass);
        // Steps of 30 s exceed the 25 s interval, so the repeat visit to A is due as well.
        TClock::SetFixed(kStart.addSecs(30 * (pass + 1)));
        Step();
        EXPECT_EQ(state->MonitorIndex, expectedIndex[pass]);
        TDeviceData& device = *devices[examined[pass]];
        EXPECT_EQ(device.PingStatus, PingNotWatched);
        EXPECT_EQ(device.PingState, QStringLiteral(" -unknown-"));
        EXPECT_EQ(device.LastPingTime, DateTimeToDays(TClock::Now()));
    }
    // The tree markers change with the state (0 -> -1) only, not on the repeat visit of A.
    EXPECT_EQ(TreeRefreshes(), 3);

    // With three devices, 7 lies past the end; the pass must start over at A and leave 1 instead
    // of reading beyond the register.
    state->MonitorIndex = 7;  // devices were deleted behind the index
    TClock::SetFixed(kStart.addSecs(300));
    Step();
    EXPECT_EQ(state->MonitorIndex, 1);
    EXPECT_EQ(devices[0]->LastPingTime, DateTimeToDays(kStart.addSecs(300)));
    EXPECT_TRUE(dialogs.Asked.isEmpty());
}

// Pins the limit of the interval: after a check at 0 s, 24 s is too early and exactly 25 s is due.
TEST_F(OnlineMonitorTest, ChecksADeviceAtMostOnceInTwentyFiveSeconds) {
    TDeviceData& device = AddDevice(QStringLiteral("Loop"), true, QStringLiteral("127.0.0.1"));
    // Mail is switched on here, so a mail attempt for an answering device would show up in the
    // log.
    device.EMailAktiv = true;
    device.EmailAdress = {QStringLiteral("anna@larkwire.test")};

    struct Case {
        int secondsAfterFirstCheck;
        bool checked;
    };
    const Case cases[] = {{0, true}, {24, false}, {25, true}};
    double lastCheck = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondsAfterFirstCheck);
        TClock::SetFixed(kStart.addSecs(c.secondsAfterFirstCheck));
        // A marker that a check overwrites and a skipped pass leaves alone, which tells the two
        // apart.
        device.PingState = QStringLiteral("alt");
        Step();
        if (c.checked) {
            EXPECT_EQ(device.PingStatus, PingReply);
            EXPECT_TRUE(
                device.PingState.startsWith(QStringLiteral(" Response from 127.0.0.1 in ")));
            lastCheck = DateTimeToDays(TClock::Now());
        } else {
            EXPECT_EQ(device.PingState, QStringLiteral("alt"));
        }
        // In the 24 s case this still expects the time of the first check, so a skipped pass must
        // not move it.
        EXPECT_EQ(device.LastPingTime, lastCheck);
    }
    // Answering devices are no reason for a mail (none could be sent: no server is set).
    EXPECT_TRUE(LogMessages(state->LogFile()).isEmpty());
}

TEST_F(OnlineMonitorTest, AFailingEchoRequestGoesToTheErrorHandler) {
    TDeviceData& device = AddDevice(QStringLiteral("V6"), true, QStringLiteral("::1"));
    // Values that differ from the outcome of a fresh check, so the test can show that an error
    // leaves both fields alone.
    device.PingStatus = PingTimedOut;
    device.LastPingTime = 1.5;

    Step();

    EXPECT_EQ(device.LastPingTime, 1.5);
    EXPECT_EQ(device.PingStatus, PingTimedOut);
    // The index moves on despite the error, so one bad device does not hold up those after it.
    EXPECT_EQ(state->MonitorIndex, 1);
    const QString message = QStringLiteral("Ping an IPv6-Adressen wird nicht unterstützt: \"::1\"");
    EXPECT_EQ(LogMessages(state->LogFile()),
              QStringList{QStringLiteral("Programmfehler aufgetreten: ") + message + u' '});
    EXPECT_EQ(dialogs.Asked, QStringList{QStringLiteral("ProgramError: ") + message + u'.'});

    // The next turns within the interval leave it alone; after it the error comes again.
    Step();
    // LastPingTime is still 1.5, a date far in the past, so the pause cannot come from that field:
    // it has to count from the failed attempt. At 20 s nothing happens, at 26 s the second box
    // appears.
    TClock::SetFixed(kStart.addSecs(20));
    Step();
    EXPECT_EQ(dialogs.Asked.size(), 1);
    TClock::SetFixed(kStart.addSecs(26));
    Step();
    EXPECT_EQ(dialogs.Asked.size(), 2);
    EXPECT_EQ(device.LastPingTime, 1.5);
}

// A mail is due when the status number goes up, not whenever a device is offline: from timed out
// (2) to unreachable (3) sends one, the way back does not.
TEST_F(OnlineMonitorTest, OfflineMailGoesOutOnEveryRiseOfTheState) {
    TTestNetwork network;
    QString reason;
    // Making namespaces needs rights that many machines do not grant, so their absence skips the
    // test instead of failing it.
    if (!network.Create(&reason))
        GTEST_SKIP() << "network namespaces not available: " << reason.toStdString();
    QString error;
    const TTestCertificates& certificates = TTestCertificates::Get(&error);
    ASSERT_FALSE(certificates.CaFile.isEmpty()) << error.toStdString();
    TSmtpServerOptions options;
    options.CertFile = certificates.ServerCert;
    options.KeyFile = certificates.ServerKey;
    options.Netns = network.Client();
    TSmtpServer server;
    ASSERT_TRUE(server.Start(options)) << server.Failure().toStdString();
    TSettingsData& settings = state->Settings;
    settings.Host = QStringLiteral("127.0.0.1");
    settings.Port = server.Port();
    settings.UserName = options.User;
    settings.Password = options.Password;
    settings.DeliverAdress = QStringLiteral("server@larkwire.test");
    settings.CAFile = certificates.CaFile;

    // The echo request and the mail leave from inside the client's namespace.
    const QString client = network.Client();
    dispatcher->EchoTransport = [client](const QString& address, int timeoutMs) {
        TEchoResult result;
        TTestNetwork::RunInside(client, [&] { result = IcmpEcho(address, timeoutMs); });
        return result;
    };
    dispatcher->MailTransport = [client](const TMailAccount& account, const TMailMessage& mail,
                                         const TTransferCancel& cancel) {
        // Preset to a failure: if the namespace cannot be entered, the work never runs, and this
        // value keeps the mail from counting as sent.
        int result = SendMailLoginFailed;
        TTestNetwork::RunInside(
            client, [&] { result = SendMail(account, mail, nullptr, nullptr, &cancel); });
        return result;
    };

    TDeviceData& device = AddDevice(QStringLiteral("Tor"), true, QString());
    device.EMailAktiv = true;
    device.EmailAdress = {QStringLiteral("anna@larkwire.test")};

    struct Case {
        const char* address;
        bool mailAktiv;
        bool wrongPassword;
        int status;
        const char* logLine;  // nullptr: no new log line
    };
    const char* sent = "Ping Error Modul \"Tor\", E-Mail versendet";
    // The rows build on each other, as each starts from the status the last one left. Three rows
    // send a mail and the last one fails at it, which makes four log lines but only three received
    // mails.
    const Case cases[] = {
        {TTestNetwork::kSilent, true, false, PingTimedOut, sent},  // first check after start
        {TTestNetwork::kSilent, true, false, PingTimedOut, nullptr},
        {TTestNetwork::kRouterAddress, true, false, PingReply, nullptr},
        {TTestNetwork::kSilent, true, false, PingTimedOut, sent},
        {TTestNetwork::kUnreachable, true, false, PingUnreachable, sent},  // 2 -> 3
        {TTestNetwork::kSilent, true, false, PingTimedOut, nullptr},       // 3 -> 2
        {TTestNetwork::kRouterAddress, false, false, PingReply, nullptr},
        {TTestNetwork::kSilent, false, false, PingTimedOut, nullptr},  // mails switched off
        {TTestNetwork::kRouterAddress, true, false, PingReply, nullptr},
        {TTestNetwork::kUnreachable, true, true, PingUnreachable,
         "Ping Error Modul \"Tor\", E-Mail Versand fehlgeschlagen"},
    };
    QStringList expectedBodies;  // each mail shows the address the device had then
    QStringList expectedLog;
    int second = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " -> " + std::to_string(c.status));
        device.DeviceIP = QString::fromLatin1(c.address);
        device.EMailAktiv = c.mailAktiv;
        settings.Password = c.wrongPassword ? QStringLiteral("falsch") : options.Password;
        // More than the 25 s interval, so the device is due in every row.
        second += 30;
        TClock::SetFixed(kStart.addSecs(second));
        Step();
        EXPECT_EQ(device.PingStatus, c.status);
        if (c.logLine) {
            // The log is compared with the newest message first, so new lines go to the front.
            expectedLog.prepend(QString::fromUtf8(c.logLine));
            if (!c.wrongPassword)
                expectedBodies << ComposeOfflineMail(device, settings).Body;
        }
        // Checked after each row, so an unwanted or missing mail is reported with the row that
        // caused it.
        EXPECT_EQ(LogMessages(state->LogFile()), expectedLog);
        EXPECT_EQ(static_cast<qsizetype>(server.Received().size()), expectedBodies.size());
    }
    const std::vector<TReceivedMail> mails = server.Received();
    // Must stop the test on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(static_cast<qsizetype>(mails.size()), expectedBodies.size());
    for (size_t i = 0; i < mails.size(); ++i) {
        EXPECT_EQ(mails[i].RcptTos, QStringList{QStringLiteral("anna@larkwire.test")});
        EXPECT_EQ(mails[i].Subject, QStringLiteral("Larkwire Server Nachricht von: Tor"));
        // Mail travels with CR LF, whereas the composed text has plain LF, hence BodyLf.
        EXPECT_EQ(QString::fromUtf8(mails[i].BodyLf()), expectedBodies[static_cast<qsizetype>(i)]);
    }
    EXPECT_TRUE(dialogs.Asked.isEmpty());
}

// Separates the two outlets of an error: the log takes every occurrence, while the dialog is held
// back as long as an equal one is open.
TEST_F(OnlineMonitorTest, ARepeatingErrorOpensOneBoxWhileItIsOpenAndIsLoggedEveryTime) {
    AddDevice(QStringLiteral("V6"), true, QStringLiteral("::1"));
    dialogs.KeepBoxesOpen = true;
    const QString message = QStringLiteral("Ping an IPv6-Adressen wird nicht unterstützt: \"::1\"");
    const QString box = QStringLiteral("ProgramError: ") + message + u'.';

    // 30 s apart, so the check is due and fails each time: three log lines but one box.
    for (int second : {30, 60, 90}) {
        TClock::SetFixed(kStart.addSecs(second));
        Step();
    }
    EXPECT_EQ(dialogs.Asked, QStringList{box});
    EXPECT_EQ(dialogs.OpenBoxes(), QStringList{box});
    EXPECT_EQ(LogMessages(state->LogFile()),
              QStringList(3, QStringLiteral("Programmfehler aufgetreten: ") + message + u' '));

    // Once the operator closed it, the next occurrence opens it again.
    dialogs.CloseBoxes();
    // The list of boxes is cumulative, so the reopened one makes two equal entries.
    TClock::SetFixed(kStart.addSecs(120));
    Step();
    EXPECT_EQ(dialogs.Asked, QStringList(2, box));
}
