#include "notify/TNotifyDispatcher.h"

#include "core/DateTimeValue.h"
#include "core/ProgramError.h"
#include "core/TServerState.h"
#include "notify/MailComposer.h"
#include "service/JournalEntry.h"
#include "service/TDispatchCycle.h"
#include "service/TRegisterCommands.h"
#include "tests/fixtures/RunUntil.h"
#include "tests/fixtures/TRecordingJournal.h"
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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// "<device name>:<queue entry text>" of a report mail.
QString MailSummary(const TMailMessage& mail) {
    return mail.Subject.section(QStringLiteral(": "), 1) + u':' + mail.Body.split(u'\n').value(3);
}

QStringList Sorted(QStringList list) {
    list.sort();
    return list;
}

// A transport that waits until the test opens the gate: a peer that stalls.
class TGate {
public:
    void Open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void Pass() {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    // Whether a transport has come to the gate (and waits there while it is closed).
    bool Reached() {
        std::lock_guard lock(m_mutex);
        return m_waiting > 0;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiting = 0;
};

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        state = std::make_unique<TServerState>(dir.path() + u'/', dir.path() + u'/');
        dispatcher = std::make_unique<TNotifyDispatcher>(*state, view, dialogs);
        // The program's scheduler, which drives the dispatcher's steps.
        cycle = std::make_unique<TDispatchCycle>(*state, view, dialogs, *dispatcher);
        cycle->CreateBackup = [this] { ++backups; };
        // As the engine wires it: AfterSend is the register command's.
        commands = std::make_unique<TRegisterCommands>(*state);
        view.Follow(*commands);
        dispatcher->AfterSent = [this](const TDeviceData& device, int position) {
            commands->AfterSend(TRegisterCommands::RefOf(device, position),
                                state->Settings.AfterSend);
        };
    }
    // A test that fails while the gate is closed must not leave a delivery hanging for ever.
    void TearDown() override { gate->Open(); }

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

    // Replaces both transports by recorders; one active push recipient. The recorders run on
    // the delivery threads; the lists are read once the deliveries are taken in.
    void RecordSends(int mailResult = 0, bool pushResult = true) {
        dispatcher->MailTransport = [this, mailResult](const TMailAccount&,
                                                       const TMailMessage& mail,
                                                       const TTransferCancel&) {
            mailed << MailSummary(mail);
            ++sent;
            return mailResult;
        };
        dispatcher->PushTransport = [this, pushResult](const QString& title, const QString& message,
                                                       const QString&, const QString&,
                                                       const TTransferCancel&) {
            pushed << title + u':' + message;
            ++sent;
            return pushResult;
        };
        dispatcher->PushRecipients = [] {
            return std::vector<TPushRecipient>{{QStringLiteral("Anna"), QStringLiteral("k"), true}};
        };
    }

    // The mail transport records each mail once it is through `gate`.
    void GateMail() {
        dispatcher->MailTransport = [this](const TMailAccount&, const TMailMessage& mail,
                                           const TTransferCancel&) {
            gate->Pass();
            mailed << MailSummary(mail);
            return 0;
        };
    }

    // Runs the event loop until every delivery is taken in.
    void WaitForDeliveries() {
        QElapsedTimer guard;  // only against a hang
        guard.start();
        while (dispatcher->Delivering() && guard.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(dispatcher->Delivering());
    }
    // One tick and what it started.
    void TickAndDeliver() {
        cycle->Tick();
        WaitForDeliveries();
    }

    QTemporaryDir dir;
    std::unique_ptr<TServerState> state;
    TRecordingView view;
    TScriptedDialogs dialogs;
    std::unique_ptr<TRegisterCommands> commands;
    std::unique_ptr<TNotifyDispatcher> dispatcher;
    std::unique_ptr<TDispatchCycle> cycle;
    std::shared_ptr<TGate> gate = std::make_shared<TGate>();
    int backups = 0;
    std::atomic<int> sent{0};  // transports of RecordSends that are through
    QStringList mailed;
    QStringList pushed;
};

}  // namespace

TEST_F(DispatcherTest, RequestsBeingServedHoldTheTickAndTheMonitorBackTwoSecondsAtMost) {
    RecordSends();
    AddDevice(QStringLiteral("A"),
              {QStringLiteral("eins"), QStringLiteral("zwei"), QStringLiteral("drei")});
    state->Ready = true;
    TConnectionWait::TTime now{};
    cycle->SetClock([&now] { return now; });
    using std::chrono::milliseconds;

    // A tick and an idle pass each step, at the time given.
    struct Step {
        const char* name;
        int active;          // requests being served
        milliseconds later;  // since the step before
        bool goesOn;         // the tick, the monitor and the status bar do their work
        QStringList mailed;  // what went out so far, by mail and by push alike
    };
    const QStringList none;
    const QStringList first = {QStringLiteral("A:drei")};
    const QStringList second = {QStringLiteral("A:drei"), QStringLiteral("A:zwei")};
    const QStringList all = second + QStringList{QStringLiteral("A:eins")};
    const Step steps[] = {
        {"a request is being served", 1, milliseconds(0), false, none},
        {"requests still, a second later", 2, milliseconds(1000), false, none},
        {"just under two seconds", 1, milliseconds(999), false, none},
        {"two seconds: the work goes on all the same", 3, milliseconds(1), true, first},
        {"requests go on: a new wait", 1, milliseconds(1000), false, first},
        {"the service is idle: at once", 0, milliseconds(0), true, second},
        {"a request again", 1, milliseconds(1000), false, second},
        {"two seconds of it", 1, milliseconds(2000), true, all},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        now += step.later;
        state->ActiveConnections = step.active;
        state->BackupDue = true;
        backups = 0;
        view.Calls.clear();
        TickAndDeliver();
        EXPECT_EQ(mailed, step.mailed);
        EXPECT_EQ(pushed, step.mailed);
        EXPECT_EQ(backups, step.goesOn ? 1 : 0);
        EXPECT_EQ(state->BackupDue, !step.goesOn);

        cycle->IdlePass();
        EXPECT_EQ(view.Calls.contains(QStringLiteral("UpdateStatusBar")), step.goesOn);
        EXPECT_EQ(backups, 1) << "the idle pass makes a due backup whatever the traffic";
    }
}

TEST_F(DispatcherTest, EntriesOfDevicesThatLeftTheRegisterAreDropped) {
    RecordSends();
    AddDevice(QStringLiteral("Bleibt"), {QStringLiteral("alt")});
    AddDevice(QStringLiteral("Geht"), {QStringLiteral("neu1"), QStringLiteral("neu2")});
    state->DatenBank.Remove(1);

    TickAndDeliver();

    EXPECT_EQ(mailed, QStringList{QStringLiteral("Bleibt:alt")});
    EXPECT_EQ(pushed, QStringList{QStringLiteral("Bleibt:alt")});
    EXPECT_TRUE(state->EmailQueue.IsEmpty());
    EXPECT_TRUE(state->PushQueue.IsEmpty());

    // A replaced register: the new device is a different one even with the same id.
    AddDevice(QStringLiteral("Bleibt"), {QStringLiteral("vorher")});
    state->DatenBank.Clear();
    AddDevice(QStringLiteral("Bleibt"), {});
    TickAndDeliver();
    EXPECT_EQ(mailed.size(), 1);
    EXPECT_TRUE(state->EmailQueue.IsEmpty());
}

TEST_F(DispatcherTest, ErrorsRemoveTheEntryAndReachTheProgramWideHandler) {
    RecordSends();
    AddDevice(QStringLiteral("A"), {QStringLiteral("eins"), QStringLiteral("zwei")});
    dispatcher->MailTransport = [this](const TMailAccount&, const TMailMessage& mail,
                                       const TTransferCancel&) -> int {
        mailed << mail.Body.split(u'\n').value(3);
        if (mailed.size() == 1)
            throw ELarkwireError(QStringLiteral("Mail kaputt"));
        return 0;
    };
    dispatcher->PushTransport = [](const QString&, const QString&, const QString&, const QString&,
                                   const TTransferCancel&) -> bool {
        throw std::runtime_error("Push kaputt.");
    };
    state->BackupDue = true;

    TickAndDeliver();
    EXPECT_EQ(state->EmailQueue.Count(), 1);
    EXPECT_EQ(state->PushQueue.Count(), 1);
    EXPECT_EQ(backups, 1);  // the failing steps do not stop the tick
    // Mail and push run side by side: their errors come back in either order.
    EXPECT_EQ(Sorted(dialogs.Asked), QStringList({QStringLiteral("ProgramError: Mail kaputt."),
                                                  QStringLiteral("ProgramError: Push kaputt.")}));
    // The failed mail names its module and the error, as every failed report mail does.
    EXPECT_EQ(Sorted(LogMessages(state->LogFile())),
              QStringList({QStringLiteral("E-Mail Benachrichtigung für Modul \"A\" gescheitert: "
                                          "Mail kaputt"),
                           QStringLiteral("Programmfehler aufgetreten: Mail kaputt "),
                           QStringLiteral("Programmfehler aufgetreten: Push kaputt. ")}));
    // Nothing was applied to the report.
    EXPECT_TRUE(state->DatenBank[0].GetData.front().IsAktiv());

    TickAndDeliver();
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
        view.Calls.clear();
        state->Settings.AfterSend = c.afterSend;
        RecordSends(c.mailResult, c.pushResult);
        TDeviceData& device =
            AddDevice(QStringLiteral("A"), {QStringLiteral("alt"), QStringLiteral("neu")});
        state->EmailQueue.Clear();
        state->PushQueue.Clear();
        state->EmailQueue.Append(QStringLiteral("neu"), device);
        state->PushQueue.Append(QStringLiteral("neu"), device);
        // The same module as the journal's base would hold it.
        TDatenBank replica;
        TDeviceData& replicated = replica.Append(std::make_unique<TDeviceData>());
        replicated.DeviceID = device.DeviceID;
        replicated.InsertReport(device.GetData[1]);
        replicated.InsertReport(device.GetData[0]);
        TRecordingJournal journal;
        state->Journal = &journal;

        TickAndDeliver();
        state->Journal = nullptr;

        // The change is journalled, once, and gives the same report where it is applied.
        ASSERT_EQ(journal.Entries.size(), c.aktiv ? 0u : 1u);
        if (!c.aktiv) {
            EXPECT_EQ(journal.Entries[0].Kind, TJournalKind::ReportState);
            ASSERT_TRUE(ApplyJournalEntry(replica, journal.Entries[0]));
            EXPECT_EQ(std::memcmp(&replicated.GetData[0], &device.GetData[0], sizeof(TGetData)), 0);
        }
        EXPECT_EQ(device.GetData[0].IsAktiv(), c.aktiv);
        EXPECT_EQ(device.GetData[0].IsHidden(), c.hidden);
        EXPECT_TRUE(device.GetData[1].IsAktiv());  // only the newest report
        EXPECT_FALSE(device.GetData[1].IsHidden());
        EXPECT_EQ(state->Changed, !c.aktiv);
        // A change reaches the views like any other.
        EXPECT_EQ(view.Calls.filter(QStringLiteral("report-state: A neu erledigt")).size(),
                  c.aktiv ? 0 : 1);
    }
}

TEST_F(DispatcherTest, IdlePassFollowsReadyAndTheConnectionState) {
    TDeviceData& device = AddDevice(QStringLiteral("A"), {});
    device.PingStatus = -1;  // unwatched and already known as such: no marker refresh
    bool webService = true;
    cycle->WebServiceActive = [&] { return webService; };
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
        state->ActiveConnections = c.connections;
        webService = c.web;

        cycle->IdlePass();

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
    int delivered = 0;
    QEventLoop loop;
    QObject::connect(cycle.get(), &TDispatchCycle::TickDone, [&] { ++ticks; });
    QObject::connect(cycle.get(), &TDispatchCycle::IdlePassDone, [&] { ++passes; });
    // The tick starts the mail and the push; both results come back through the loop.
    QObject::connect(dispatcher.get(), &TNotifyDispatcher::DeliveryDone, [&] {
        if (++delivered == 2)
            loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);  // only against a hang

    cycle->Start();
    EXPECT_EQ(passes, 0);  // nothing runs before the loop does
    loop.exec();
    cycle->Stop();

    EXPECT_GE(ticks, 1);
    EXPECT_EQ(delivered, 2);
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
    cycle->Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        QElapsedTimer waited;
        waited.start();
        while (cycle->TickRemainingMs() > 400 && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ASSERT_LE(cycle->TickRemainingMs(), 400);

        QEvent input(c.type);
        QCoreApplication::sendEvent(&target, &input);

        if (c.restarts)
            EXPECT_GT(cycle->TickRemainingMs(), 600);
        else
            EXPECT_LE(cycle->TickRemainingMs(), 400);
    }
    cycle->Stop();
    EXPECT_EQ(cycle->TickRemainingMs(), -1);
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
    TDispatchCycle postingCycle(*state, postingView, dialogs, posting);
    state->Ready = true;
    postingCycle.Start();
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    postingCycle.Stop();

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
        TickAndDeliver();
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

        TickAndDeliver();

        EXPECT_EQ(device.GetData[0].IsAktiv(), c.aktiv);
        EXPECT_FALSE(device.GetData[0].IsHidden());
        EXPECT_TRUE(state->EmailQueue.IsEmpty());
        EXPECT_TRUE(state->PushQueue.IsEmpty());
    }
    EXPECT_TRUE(dialogs.Asked.isEmpty());  // automatic deliveries never ask
}

namespace {}  // namespace

TEST_F(DispatcherTest, AStalledDeliveryHoldsOnlyItsOwnQueueAndNeverTheThread) {
    RecordSends();
    GateMail();
    AddDevice(QStringLiteral("A"),
              {QStringLiteral("eins"), QStringLiteral("zwei"), QStringLiteral("drei")});
    int taken = 0;
    QObject::connect(dispatcher.get(), &TNotifyDispatcher::DeliveryDone, [&] { ++taken; });

    cycle->Tick();
    ASSERT_TRUE(RunUntil([&] { return gate->Reached() && taken == 1; }));  // the push is in

    // The thread goes on while the mail hangs: an event posted now is handled before the gate
    // opens (the test is the only one to open it).
    bool handled = false;
    QTimer::singleShot(0, [&] { handled = true; });
    ASSERT_TRUE(RunUntil([&] { return handled; }));
    EXPECT_TRUE(dispatcher->Delivering());
    EXPECT_TRUE(mailed.isEmpty());

    // Later ticks move the push queue on and leave the mail queue alone.
    cycle->Tick();
    ASSERT_TRUE(RunUntil([&] { return taken == 2; }));
    EXPECT_EQ(state->EmailQueue.Count(), 2);
    EXPECT_EQ(state->PushQueue.Count(), 1);

    gate->Open();
    WaitForDeliveries();
    EXPECT_EQ(mailed, QStringList{QStringLiteral("A:drei")});
    TickAndDeliver();
    TickAndDeliver();
    const QStringList newestFirst = {QStringLiteral("A:drei"), QStringLiteral("A:zwei"),
                                     QStringLiteral("A:eins")};
    EXPECT_EQ(mailed, newestFirst);
    EXPECT_EQ(pushed, newestFirst);
}

TEST_F(DispatcherTest, AResultIsAppliedToTheReportItWasForAndSparesADeletedDevice) {
    state->Settings.AfterSend = 2;
    RecordSends();
    GateMail();
    TDeviceData& device = AddDevice(QStringLiteral("Tor"), {QStringLiteral("alt")});
    state->PushQueue.Clear();

    // A report arrives while the mail of the one before it is out.
    cycle->Tick();
    ASSERT_TRUE(RunUntil([&] { return gate->Reached(); }));
    TGetData newer = device.GetData.front();
    newer.Message.Assign(QStringLiteral("neu"));
    newer.Received += 1.0;
    device.InsertReport(newer);
    gate->Open();
    WaitForDeliveries();
    EXPECT_TRUE(device.GetData[0].IsAktiv()) << "the new report waits for its own mail";
    EXPECT_FALSE(device.GetData[0].IsHidden());
    EXPECT_FALSE(device.GetData[1].IsAktiv());
    EXPECT_TRUE(device.GetData[1].IsHidden());

    // A device deleted while its mail is out is not touched when the result comes back (the
    // sanitizer sees any access); the mail went out all the same and is logged.
    gate = std::make_shared<TGate>();  // no delivery is out: the transport reads it later
    state->EmailQueue.Clear();
    AddDevice(QStringLiteral("Geht"), {QStringLiteral("weg")});
    state->PushQueue.Clear();
    cycle->Tick();
    ASSERT_TRUE(RunUntil([&] { return gate->Reached(); }));
    state->DatenBank.Remove(1);
    state->Changed = false;
    view.Calls.clear();
    gate->Open();
    WaitForDeliveries();
    EXPECT_EQ(mailed, QStringList({QStringLiteral("Tor:alt"), QStringLiteral("Geht:weg")}));
    EXPECT_FALSE(state->Changed);
    EXPECT_TRUE(view.Calls.isEmpty());
    EXPECT_EQ(
        LogMessages(state->LogFile()),
        QStringList(2, QStringLiteral("E-Mail Benachrichtigung für neue Meldung wurde versendet")));
}

TEST_F(DispatcherTest, StopTakesInResultsThatWereNotHandedBackYet) {
    state->Settings.AfterSend = 1;
    RecordSends();
    TDeviceData& device = AddDevice(QStringLiteral("A"), {QStringLiteral("eins")});

    cycle->Tick();
    // Both transports are through, but no turn of the event loop has taken their results in.
    while (sent < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    dispatcher->Stop();

    EXPECT_FALSE(dispatcher->Delivering());
    EXPECT_EQ(mailed, QStringList{QStringLiteral("A:eins")});
    EXPECT_EQ(pushed, QStringList{QStringLiteral("A:eins")});
    EXPECT_FALSE(device.GetData[0].IsAktiv());
    const QStringList log = LogMessages(state->LogFile());
    EXPECT_EQ(
        Sorted(log),
        QStringList({QStringLiteral("E-Mail Benachrichtigung für neue Meldung wurde versendet"),
                     QStringLiteral("Push Nachricht an Anna wurde versendet")}));
    // The change is the register's like any other; a window that is going away has stopped
    // following the events.
    EXPECT_EQ(view.Calls, QStringList(QStringLiteral("report-state: A eins erledigt")));

    // The results handed back meanwhile are not taken in a second time.
    QCoreApplication::processEvents();
    EXPECT_EQ(LogMessages(state->LogFile()), log);
}

TEST_F(DispatcherDeliveryTest, StopCutsAStalledPushShortAndLogsWhatBecameOfEachRecipient) {
    recipients = {{QStringLiteral("Anna"), QStringLiteral("hang"), true},
                  {QStringLiteral("Bert"), QStringLiteral("ok"), true}};
    // A time-out of its own far beyond the test: only Stop can end the request.
    dispatcher->PushTransport = [](const QString& title, const QString& message, const QString& key,
                                   const QString& baseUrl, const TTransferCancel& cancel) {
        return SendSimplepush(title, message, key, baseUrl, 3600 * 1000, &cancel);
    };
    state->Settings.AfterSend = 1;
    TDeviceData& device = AddDevice(QStringLiteral("Tor"), {QStringLiteral("Alarm")});
    state->EmailQueue.Clear();

    cycle->Tick();
    ASSERT_TRUE(RunUntil([&] { return push.Paths().size() == 1; }));  // held by the peer
    dispatcher->Stop();

    EXPECT_FALSE(dispatcher->Delivering());
    EXPECT_EQ(push.Paths(), QStringList{QStringLiteral("/send/hang/Tor/Alarm")})
        << "no recipient is tried after the cut";
    EXPECT_EQ(LogMessages(state->LogFile()),
              QStringList({QStringLiteral("Push Nachricht an Bert gescheitert"),
                           QStringLiteral("Push Nachricht an Anna gescheitert")}));
    EXPECT_TRUE(device.GetData[0].IsAktiv());
}
