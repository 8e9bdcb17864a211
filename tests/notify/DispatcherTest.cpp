#include "notify/TNotifyDispatcher.h"

#include "core/DateTimeValue.h"
#include "core/ProgramError.h"
#include "core/TServerState.h"
#include "notify/MailComposer.h"
#include "tests/fixtures/TRecordingView.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/notify/NotifyTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <stdexcept>

namespace {

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        state = std::make_unique<TServerState>(dir.path() + u'/', dir.path() + u'/');
        dispatcher = std::make_unique<TNotifyDispatcher>(*state, view, dialogs);
        dispatcher->CreateBackup = [this] { ++backups; };
    }

    // A device with one open report per text (the last text is the newest) and, for each,
    // an entry in both queues.
    TDeviceData& AddDevice(const QString& name, const QStringList& texts) {
        auto made = std::make_unique<TDeviceData>();
        made->DeviceID = name + QStringLiteral("-ID");
        made->DeviceName = name;
        made->EMailAktiv = true;
        made->PushAktiv = true;
        made->EmailAdress = {QStringLiteral("anna@larkwire.test")};
        TDeviceData& device = state->DatenBank.Append(std::move(made));
        for (const QString& text : texts) {
            TGetData report;
            report.Message.Assign(text);
            report.VDD = 3.2;
            report.SetAktiv(true);
            device.InsertReport(report);
            state->EmailQueue.Append(text, device);
            state->PushQueue.Append(text, device);
        }
        return device;
    }

    // Replaces both senders by recorders.
    void RecordSends(int mailResult = 0, bool pushResult = true) {
        dispatcher->MailSender = [this, mailResult](const QString& text, TDeviceData& device) {
            mailed << device.DeviceName + u':' + text;
            return mailResult;
        };
        dispatcher->PushSender = [this, pushResult](const QString& text, TDeviceData& device) {
            pushed << device.DeviceName + u':' + text;
            return pushResult;
        };
    }

    QTemporaryDir dir;
    std::unique_ptr<TServerState> state;
    TRecordingView view;
    TScriptedDialogs dialogs;
    std::unique_ptr<TNotifyDispatcher> dispatcher;
    int backups = 0;
    QStringList mailed;
    QStringList pushed;
};

}  // namespace

TEST_F(DispatcherTest, NothingMovesWhileAModuleConnectionIsOpen) {
    RecordSends();
    AddDevice(QStringLiteral("A"), {QStringLiteral("eins"), QStringLiteral("zwei")});
    state->BackupDue = true;
    state->OpenConnections = 1;

    dispatcher->Tick();
    EXPECT_EQ(state->EmailQueue.Count(), 2);
    EXPECT_EQ(state->PushQueue.Count(), 2);
    EXPECT_TRUE(mailed.isEmpty() && pushed.isEmpty());
    EXPECT_EQ(backups, 0);
    EXPECT_TRUE(state->BackupDue);

    state->OpenConnections = 0;
    dispatcher->Tick();
    EXPECT_EQ(pushed, QStringList{QStringLiteral("A:zwei")});
    EXPECT_EQ(mailed, QStringList{QStringLiteral("A:zwei")});
    EXPECT_EQ(state->EmailQueue.Count(), 1);
    EXPECT_EQ(state->PushQueue.Count(), 1);
    EXPECT_EQ(backups, 1);
    EXPECT_FALSE(state->BackupDue);
}

TEST_F(DispatcherTest, EntriesOfDevicesThatLeftTheRegisterAreDropped) {
    RecordSends();
    AddDevice(QStringLiteral("Bleibt"), {QStringLiteral("alt")});
    AddDevice(QStringLiteral("Geht"), {QStringLiteral("neu1"), QStringLiteral("neu2")});
    state->DatenBank.Remove(1);

    dispatcher->Tick();

    EXPECT_EQ(mailed, QStringList{QStringLiteral("Bleibt:alt")});
    EXPECT_EQ(pushed, QStringList{QStringLiteral("Bleibt:alt")});
    EXPECT_TRUE(state->EmailQueue.IsEmpty());
    EXPECT_TRUE(state->PushQueue.IsEmpty());

    // A replaced register: the new device is a different one even with the same id.
    AddDevice(QStringLiteral("Bleibt"), {QStringLiteral("vorher")});
    state->DatenBank.Clear();
    AddDevice(QStringLiteral("Bleibt"), {});
    dispatcher->Tick();
    EXPECT_EQ(mailed.size(), 1);
    EXPECT_TRUE(state->EmailQueue.IsEmpty());
}

TEST_F(DispatcherTest, ErrorsRemoveTheEntryAndReachTheProgramWideHandler) {
    RecordSends();
    AddDevice(QStringLiteral("A"), {QStringLiteral("eins"), QStringLiteral("zwei")});
    dispatcher->MailSender = [this](const QString& text, TDeviceData&) -> int {
        mailed << text;
        if (mailed.size() == 1)
            throw ELarkwireError(QStringLiteral("Mail kaputt"));
        return 0;
    };
    dispatcher->PushSender = [](const QString&, TDeviceData&) -> bool {
        throw std::runtime_error("Push kaputt.");
    };
    state->BackupDue = true;

    dispatcher->Tick();
    EXPECT_EQ(state->EmailQueue.Count(), 1);
    EXPECT_EQ(state->PushQueue.Count(), 1);
    EXPECT_EQ(backups, 1);  // the failing steps do not stop the tick
    EXPECT_EQ(dialogs.Asked, QStringList({QStringLiteral("ProgramError: Push kaputt."),
                                          QStringLiteral("ProgramError: Mail kaputt.")}));
    EXPECT_EQ(LogMessages(state->LogFile()),
              QStringList({QStringLiteral("Programmfehler aufgetreten: Mail kaputt "),
                           QStringLiteral("Programmfehler aufgetreten: Push kaputt. ")}));
    // Nothing was applied to the report.
    EXPECT_TRUE(state->DatenBank[0].GetData.front().IsAktiv());

    dispatcher->Tick();
    EXPECT_EQ(mailed, QStringList({QStringLiteral("zwei"), QStringLiteral("eins")}));
    EXPECT_TRUE(state->EmailQueue.IsEmpty());
}

TEST_F(DispatcherTest, AfterSendChangesTheNewestReportOnSuccessOnly) {
    struct Case {
        int afterSend;
        int mailResult;
        bool pushResult;
        bool aktiv;
        bool hidden;
    };
    const Case cases[] = {
        {0, 0, true, true, false},  {1, 0, true, false, false}, {2, 0, true, false, true},
        {2, 1, false, true, false}, {2, 2, false, true, false}, {1, 0, false, false, false},
        {2, 1, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.afterSend << " mail " << c.mailResult << " push " << c.pushResult);
        state->DatenBank.Clear();
        state->EmailQueue.Clear();
        state->PushQueue.Clear();
        state->Changed = false;
        state->Settings.AfterSend = c.afterSend;
        RecordSends(c.mailResult, c.pushResult);
        TDeviceData& device =
            AddDevice(QStringLiteral("A"), {QStringLiteral("alt"), QStringLiteral("neu")});
        state->EmailQueue.Clear();
        state->PushQueue.Clear();
        state->EmailQueue.Append(QStringLiteral("neu"), device);
        state->PushQueue.Append(QStringLiteral("neu"), device);

        dispatcher->Tick();

        EXPECT_EQ(device.GetData[0].IsAktiv(), c.aktiv);
        EXPECT_EQ(device.GetData[0].IsHidden(), c.hidden);
        EXPECT_TRUE(device.GetData[1].IsAktiv());  // only the newest report
        EXPECT_FALSE(device.GetData[1].IsHidden());
        EXPECT_EQ(state->Changed, !c.aktiv);
    }
}

TEST_F(DispatcherTest, IdlePassFollowsReadyAndTheConnectionState) {
    TDeviceData& device = AddDevice(QStringLiteral("A"), {});
    device.PingStatus = -1;  // unwatched and already known as such: no marker refresh
    bool webService = true;
    dispatcher->WebServiceActive = [&] { return webService; };
    struct Case {
        const char* name;
        bool ready;
        QString currentFile;
        bool changed;
        bool web;
        int connections;
        QStringList calls;
        int backups;
        int monitorIndex;
    };
    const QString file = QStringLiteral("/tmp/x.lkf");
    const Case cases[] = {
        {"not ready", false, file, true, true, 0, {}, 0, 0},
        {"unsaved new register",
         true,
         QString(),
         true,
         true,
         0,
         {QStringLiteral("SetSaveEnabled: 0"), QStringLiteral("SetWebServerButtonDown: 1"),
          QStringLiteral("UpdateStatusBar")},
         1,
         1},
        {"changed file",
         true,
         file,
         true,
         false,
         0,
         {QStringLiteral("SetSaveEnabled: 1"), QStringLiteral("SetWebServerButtonDown: 0"),
          QStringLiteral("UpdateStatusBar")},
         1,
         1},
        {"unchanged file",
         true,
         file,
         false,
         true,
         0,
         {QStringLiteral("SetSaveEnabled: 0"), QStringLiteral("SetWebServerButtonDown: 1"),
          QStringLiteral("UpdateStatusBar")},
         1,
         1},
        {"connection open",
         true,
         file,
         true,
         true,
         1,
         {QStringLiteral("SetSaveEnabled: 1"), QStringLiteral("SetWebServerButtonDown: 1")},
         1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.Calls.clear();
        backups = 0;
        device.LastPingTime = 0;
        state->MonitorIndex = 0;
        state->BackupDue = true;
        state->Ready = c.ready;
        state->CurrentFile = c.currentFile;
        state->Changed = c.changed;
        state->OpenConnections = c.connections;
        webService = c.web;

        dispatcher->IdlePass();

        EXPECT_EQ(view.Calls, c.calls);
        EXPECT_EQ(backups, c.backups);
        EXPECT_EQ(state->MonitorIndex, c.monitorIndex);
    }
}

// The timer and the idle hook in a running event loop.
TEST_F(DispatcherTest, TickAndIdlePassRunInARunningEventLoop) {
    RecordSends();
    AddDevice(QStringLiteral("A"), {QStringLiteral("eins")});
    state->Ready = true;
    int ticks = 0;
    int passes = 0;
    QEventLoop loop;
    QObject::connect(dispatcher.get(), &TNotifyDispatcher::TickDone, [&] {
        ++ticks;
        loop.quit();
    });
    QObject::connect(dispatcher.get(), &TNotifyDispatcher::IdlePassDone, [&] { ++passes; });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);  // only against a hang

    dispatcher->Start();
    EXPECT_EQ(passes, 0);  // nothing runs before the loop does
    loop.exec();
    dispatcher->Stop();

    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(pushed, QStringList{QStringLiteral("A:eins")});
    EXPECT_EQ(mailed, QStringList{QStringLiteral("A:eins")});
    EXPECT_GE(passes, 1);
    EXPECT_TRUE(view.Calls.contains(QStringLiteral("UpdateStatusBar")));
}

TEST_F(DispatcherTest, KeyboardAndMouseInputRestartTheTick) {
    struct Case {
        QEvent::Type type;
        bool restarts;
    };
    const Case cases[] = {
        {QEvent::KeyPress, true},         {QEvent::KeyRelease, true}, {QEvent::MouseMove, true},
        {QEvent::MouseButtonPress, true}, {QEvent::Wheel, true},      {QEvent::User, false},
        {QEvent::Paint, false},           {QEvent::FocusIn, false},
    };
    QObject target;
    dispatcher->Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        QElapsedTimer waited;
        waited.start();
        while (dispatcher->TickRemainingMs() > 400 && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ASSERT_LE(dispatcher->TickRemainingMs(), 400);

        QEvent input(c.type);
        QCoreApplication::sendEvent(&target, &input);

        if (c.restarts)
            EXPECT_GT(dispatcher->TickRemainingMs(), 600);
        else
            EXPECT_LE(dispatcher->TickRemainingMs(), 400);
    }
    dispatcher->Stop();
    EXPECT_EQ(dispatcher->TickRemainingMs(), -1);
}

namespace {

// A status bar whose update posts an event, as a repaint would.
class PostingView : public TRecordingView {
public:
    QObject Target;
    int Updates = 0;
    void UpdateStatusBar() override {
        ++Updates;
        QCoreApplication::postEvent(&Target, new QEvent(QEvent::User));
    }
};

}  // namespace

TEST_F(DispatcherTest, AnIdlePassThatPostsEventsDoesNotSpin) {
    PostingView postingView;
    TNotifyDispatcher posting(*state, postingView, dialogs);
    state->Ready = true;
    posting.Start();
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    posting.Stop();

    // Each pass wakes the loop again, yet passes stay paced instead of running back to back.
    EXPECT_GE(postingView.Updates, 2);
    EXPECT_LE(postingView.Updates, 30);
}

namespace {

class DispatcherDeliveryTest : public DispatcherTest {
protected:
    void SetUp() override {
        DispatcherTest::SetUp();
        QString error;
        const TTestCertificates& certificates = TTestCertificates::Get(&error);
        ASSERT_FALSE(certificates.CaFile.isEmpty()) << error.toStdString();
        TSmtpServerOptions options;
        options.CertFile = certificates.ServerCert;
        options.KeyFile = certificates.ServerKey;
        ASSERT_TRUE(smtp.Start(options)) << smtp.Failure().toStdString();
        ASSERT_TRUE(push.Start()) << push.Failure().toStdString();
        TSettingsData& settings = state->Settings;
        settings.Host = QStringLiteral("127.0.0.1");
        settings.Port = smtp.Port();
        settings.UserName = options.User;
        settings.Password = options.Password;
        settings.DeliverAdress = QStringLiteral("server@larkwire.test");
        settings.CAFile = certificates.CaFile;
        settings.PushBaseURL = push.BaseUrl();
        dispatcher->PushRecipients = [this] { return recipients; };
    }

    TSmtpServer smtp;
    TPushServer push;
    std::vector<TPushRecipient> recipients;
};

}  // namespace

TEST_F(DispatcherDeliveryTest, BurstGoesOutNewestFirstOnConsecutiveTicks) {
    recipients = {{QStringLiteral("Anna"), QStringLiteral("ok"), true}};
    const QStringList burst = {QStringLiteral("erste"), QStringLiteral("zweite"),
                               QStringLiteral("dritte")};
    TDeviceData& device = AddDevice(QStringLiteral("Tor"), burst);

    for (int tick = 1; tick <= 3; ++tick) {
        dispatcher->Tick();
        EXPECT_EQ(state->EmailQueue.Count(), 3 - tick);
        EXPECT_EQ(state->PushQueue.Count(), 3 - tick);
        EXPECT_EQ(static_cast<int>(smtp.Received().size()), tick);
        EXPECT_EQ(push.Paths().size(), tick);
    }

    const std::vector<TReceivedMail> mails = smtp.Received();
    ASSERT_EQ(mails.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(QString::fromUtf8(mails[static_cast<size_t>(i)].BodyLf()),
                  ComposeReportMail(burst[2 - i], device, state->Settings).Body);
    EXPECT_EQ(push.Paths(), QStringList({QStringLiteral("/send/ok/Tor/dritte"),
                                         QStringLiteral("/send/ok/Tor/zweite"),
                                         QStringLiteral("/send/ok/Tor/erste")}));
}

TEST_F(DispatcherDeliveryTest, AfterSendFollowsRealDeliveries) {
    struct Case {
        const char* name;
        bool mailServerReachable;
        std::vector<TPushRecipient> recipients;
        bool pushOnly;
        bool aktiv;
    };
    const TPushRecipient failing{QStringLiteral("Anna"), QStringLiteral("error"), true};
    const TPushRecipient reached{QStringLiteral("Bert"), QStringLiteral("ok"), true};
    const Case cases[] = {
        {"mail accepted", true, {}, false, false},
        {"mail server unreachable", false, {}, false, true},
        {"one of two push recipients fails", true, {failing, reached}, true, true},
        {"every push recipient reached", true, {reached, reached}, true, false},
        {"no active push recipient",
         true,
         {{QStringLiteral("C"), QStringLiteral("ok"), false}},
         true,
         false},
    };
    state->Settings.AfterSend = 1;
    const int port = state->Settings.Port;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->DatenBank.Clear();
        state->Settings.Port = c.mailServerReachable ? port : ClosedPort();
        recipients = c.recipients;
        TDeviceData& device = AddDevice(QStringLiteral("Tor"), {QStringLiteral("Alarm")});
        if (c.pushOnly)
            state->EmailQueue.Clear();
        else
            state->PushQueue.Clear();

        dispatcher->Tick();

        EXPECT_EQ(device.GetData[0].IsAktiv(), c.aktiv);
        EXPECT_FALSE(device.GetData[0].IsHidden());
        EXPECT_TRUE(state->EmailQueue.IsEmpty());
        EXPECT_TRUE(state->PushQueue.IsEmpty());
    }
    EXPECT_TRUE(dialogs.Asked.isEmpty());  // automatic deliveries never ask
}
