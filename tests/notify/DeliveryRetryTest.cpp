// Failed notifications tried again, against the real TLS mail server and the push stand-in,
// with the program's clock fixed by the test: what goes out, when, what the delivery log
// and the event log say, to which report AfterSend applies, and what a restart keeps.

#include "core/Clock.h"
#include "core/DateTimeValue.h"
#include "core/TServerState.h"
#include "notify/MailComposer.h"
#include "notify/RetrySchedule.h"
#include "notify/TDeliveryStore.h"
#include "notify/TNotifyDispatcher.h"
#include "service/TDeliveryLogReader.h"
#include "service/TJournal.h"
#include "service/TJournalDeliveryStore.h"
#include "service/TRegisterCommands.h"
#include "tests/fixtures/TRecordingView.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/notify/NotifyTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <memory>

namespace {

// Every test begins at this instant. Expected times are worked out as offsets in seconds from it,
// so no result depends on the wall clock.
const QDateTime kStart(QDate(2024, 12, 14), QTime(2, 0, 0));

// Line 4 of a report mail: the report's text.
QString MailText(const TReceivedMail& mail) {
    // The index counts from zero, so 3 is the fourth line. A mail with fewer lines gives an empty
    // string, which fails the comparison in the test instead of reading past the end.
    return QString::fromUtf8(mail.BodyLf()).split(u'\n').value(3);
}

// One fixture plays several runs of the program. `dir`, `view` and `dialogs` last for the whole
// test, while the state, journal, store, commands and dispatcher are made anew by each
// MakeProgram, so what a second run knows of the first has to come from the files in `dir`.
class DeliveryRetryTest : public ::testing::Test {
protected:
    // The clock is fixed before the program is made, so a dispatcher or journal that reads the
    // time while starting already sees kStart. A failed assertion here keeps the test body from
    // running.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QString error;
        certificates = &TTestCertificates::Get(&error);
        ASSERT_FALSE(certificates->CaFile.isEmpty()) << error.toStdString();
        TClock::SetFixed(kStart);
        MakeProgram();
    }
    // The program ends while the clock is still fixed, and only then is the clock released. TClock
    // is shared by the whole process, so without the reset the next test would inherit this one's
    // time.
    void TearDown() override {
        EndProgram();
        TClock::Reset();
    }

    // The state and the dispatcher as the program makes them, on the journal of `dir`.
    void MakeProgram() {
        // On the first call there is nothing to end. On a later call the old dispatcher and
        // journal must be gone before a new journal opens the same database file.
        EndProgram();
        // The new state starts with its own settings and an empty register. A test that restarts
        // has to call UseMailServer and SetRetryNotifications again, and references returned
        // earlier by AddModule are no longer valid.
        state = std::make_unique<TServerState>(dir.path() + u'/', dir.path() + u'/');
        state->Ready = true;
        state->Settings.AfterSend = 1;
        journal = std::make_unique<TJournal>(DatabasePath());
        journal->Start(TJournalBase::EmptyRegister(), QString());
        store = std::make_unique<TJournalDeliveryStore>(*journal);
        commands = std::make_unique<TRegisterCommands>(*state);
        dispatcher = std::make_unique<TNotifyDispatcher>(*state, view, dialogs);
        // As the engine wires it: AfterSend is the register command's.
        dispatcher->AfterSent = [this](const TDeviceData& device, int position) {
            commands->AfterSend(TRegisterCommands::RefOf(device, position),
                                state->Settings.AfterSend);
        };
        // The dispatcher gets a plain pointer and the fixture stays the owner, which is why
        // EndProgram lets the dispatcher go before the store.
        dispatcher->SetDeliveryStore(store.get());
        ASSERT_NE(dispatcher->DeliveryStore(), nullptr);
    }
    // The order follows who uses whom: the dispatcher works with the store, and the store was
    // built on the journal. Taking the journal away first would leave the other two with a
    // dangling reference. The check for null lets this run before the first program exists and
    // again after the last one has ended.
    void EndProgram() {
        dispatcher.reset();
        if (journal)
            journal->Close(false);
        store.reset();
        journal.reset();
    }
    QString DatabasePath() const { return dir.filePath(QStringLiteral("Journal.sqlite")); }

    // Only the certificate pair is filled in. Tests add RefuseFirst, RefuseAnswer or a fixed port
    // to their own copy before they start the server.
    TSmtpServerOptions SmtpOptions() const {
        TSmtpServerOptions options;
        options.CertFile = certificates->ServerCert;
        options.KeyFile = certificates->ServerKey;
        return options;
    }
    // The port is passed in because it is known only once the server has started, or is one chosen
    // to be closed. CAFile makes the client accept the certificate the test server presents.
    void UseMailServer(int port) {
        TSettingsData& settings = state->Settings;
        settings.Host = QStringLiteral("127.0.0.1");
        settings.Port = port;
        settings.UserName = QStringLiteral("larkwire");
        settings.Password = QStringLiteral("Geheim-123");
        settings.DeliverAdress = QStringLiteral("server@larkwire.test");
        settings.CAFile = certificates->CaFile;
    }

    // The register owns the module, and the reference returned is good only as long as that
    // register. The two flags decide which queues Report fills: mail only, push only, or both.
    TDeviceData& AddModule(const QString& id, bool mail, bool push) {
        auto made = std::make_unique<TDeviceData>();
        made->DeviceID = id;
        made->DeviceName = QStringLiteral("Modul ") + id;
        made->EMailAktiv = mail;
        made->PushAktiv = push;
        made->EmailAdress = {QStringLiteral("anna@larkwire.test")};
        return state->DatenBank.Append(std::move(made));
    }
    // A report as the intake stores it: put in front as the newest, then queued for it.
    static void Report(TServerState& into, TDeviceData& device, const QString& text) {
        TGetData report;
        report.Message.Assign(text);
        report.ReqIP.Assign(QStringLiteral("10.0.0.7"));
        // The time comes from the fixed clock, so two reports made without an Advance between them
        // carry the same Received. Tests that match delivery records to reports by this value must
        // move the clock in between.
        report.Received = DateTimeToDays(TClock::Now());
        report.VDD = 3.1;
        report.SetAktiv(true);
        // The insert has to come before the queueing: it puts the report at position 0, and
        // ReportId(0) then names this report. The other way round, the entry would point to the
        // report before it.
        device.InsertReport(report);
        if (device.EMailAktiv)
            into.EmailQueue.Append(text, device, device.ReportId(0));
        if (device.PushAktiv)
            into.PushQueue.Append(text, device, device.ReportId(0));
    }
    // The search runs from the newest report to the oldest, so if a text occurs twice the newer
    // one is found. Null means that no report has the text; callers that follow the pointer
    // directly rely on having added it.
    const TGetData* ReportWith(const TDeviceData& device, const QString& text) const {
        for (const TGetData& report : device.GetData)
            if (report.Message.Text() == text)
                return &report;
        return nullptr;
    }

    // Time jumps without any real waiting and then stands still again. Deliveries made between two
    // calls therefore share one time stamp.
    void Advance(int seconds) { TClock::SetFixed(TClock::Now().addSecs(seconds)); }
    // Results of the delivery threads come back through the event loop, so the loop must be run
    // here rather than slept through. The guard uses a QElapsedTimer because TClock stands still
    // and would not end a hang. A failed assertion leaves only this helper; the calling test goes
    // on.
    void WaitForDeliveries() {
        QElapsedTimer guard;  // only against a hang
        guard.start();
        while (dispatcher->Delivering() && guard.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(dispatcher->Delivering());
    }
    void TickAndDeliver() {
        QCoreApplication::processEvents();  // what the intake's event would have let run
        dispatcher->Tick();
        WaitForDeliveries();
    }

    // The delivery log, oldest first.
    std::vector<TDeliveryRecord> Records() {
        // The reader opens the database file by itself and sees only what has been written, so
        // pending writes are flushed first. The page comes newest first and is turned round below;
        // its size of 10000 is far above the 53 attempts of the longest test.
        EXPECT_TRUE(dispatcher->DeliveryStore()->Flush());
        TDeliveryLogReader reader(DatabasePath());
        std::vector<TDeliveryRecord> records = reader.Page({}, 0, 10000);
        std::reverse(records.begin(), records.end());
        return records;
    }
    QStringList Log() const { return LogMessages(state->LogFile()); }
    // What the database keeps for a restart, once every write is in.
    size_t KeptCount() {
        // This counts what is in the database, not the dispatcher's own list of retries, so it
        // shows what another run would find.
        EXPECT_TRUE(dispatcher->DeliveryStore()->Flush());
        return dispatcher->DeliveryStore()->LoadPending().size();
    }

    // Members are destroyed in reverse order of declaration. As the first one, the directory is
    // removed last, after the journal that has its file in it.
    QTemporaryDir dir;
    const TTestCertificates* certificates = nullptr;
    std::unique_ptr<TServerState> state;
    std::unique_ptr<TRegisterCommands> commands;
    TRecordingView view;
    TScriptedDialogs dialogs;
    std::unique_ptr<TJournal> journal;
    std::unique_ptr<TJournalDeliveryStore> store;
    std::unique_ptr<TNotifyDispatcher> dispatcher;
};

}  // namespace

// Seconds from kStart: "Wasser" is refused at 0 and due at 30, "Nachher" is refused at 1 and due
// at 31. At 21 nothing is due. At 31 both are, and since a tick sends one mail, they need two
// ticks, the earlier due first.
TEST_F(DeliveryRetryTest, ARefusedMailIsTriedAgainUntilTheServerTakesItAndDoneGoesToItsReport) {
    const QString busy = QStringLiteral("451 4.3.0 Postfach voruebergehend nicht erreichbar");
    TSmtpServerOptions options = SmtpOptions();
    // Two refusals cover the first attempt of each report, so the third mail the server sees, the
    // retry of "Wasser", is the first it accepts.
    options.RefuseFirst = 2;
    options.RefuseAnswer = busy;
    TSmtpServer smtp;
    ASSERT_TRUE(smtp.Start(options)) << smtp.Failure().toStdString();
    UseMailServer(smtp.Port());
    // Retries have to be switched on; the next test leaves this call out and gets a single
    // attempt.
    dispatcher->SetRetryNotifications(true);
    TDeviceData& tor = AddModule(QStringLiteral("tor"), true, false);

    Report(*state, tor, QStringLiteral("Wasser"));
    TickAndDeliver();  // refused
    Advance(1);
    Report(*state, tor, QStringLiteral("Nachher"));
    TickAndDeliver();  // the new report goes first, and is refused as well
    EXPECT_TRUE(smtp.Received().empty());
    ASSERT_EQ(dispatcher->Retries().size(), 2u);

    Advance(20);  // nothing is due yet
    TickAndDeliver();
    EXPECT_TRUE(smtp.Received().empty());

    Advance(10);  // 31 s after the first attempt: its retry is due
    TickAndDeliver();
    ASSERT_EQ(smtp.Received().size(), 1u);
    EXPECT_EQ(MailText(smtp.Received()[0]), QStringLiteral("Wasser"));
    // Done goes to the report the mail was for, not to the module's newest.
    EXPECT_FALSE(ReportWith(tor, QStringLiteral("Wasser"))->IsAktiv());
    // "Nachher" is at position 0 by now. Had AfterSend gone by position instead of by report, this
    // one would have been marked and "Wasser" left open.
    EXPECT_TRUE(ReportWith(tor, QStringLiteral("Nachher"))->IsAktiv());

    // The clock has not moved since the last tick, so only the limit of one mail a tick had held
    // this retry back.
    TickAndDeliver();  // the second retry is due as well
    ASSERT_EQ(smtp.Received().size(), 2u);
    EXPECT_EQ(MailText(smtp.Received()[1]), QStringLiteral("Nachher"));
    EXPECT_FALSE(ReportWith(tor, QStringLiteral("Nachher"))->IsAktiv());
    EXPECT_TRUE(dispatcher->Retries().empty());

    Advance(3600);  // nothing more goes out: every mail arrived once
    TickAndDeliver();
    EXPECT_EQ(smtp.Received().size(), 2u);

    struct Expected {
        QString text;
        int attempt;
        TDeliveryResult result;
        QString answer;
    };
    const Expected expected[] = {
        {QStringLiteral("Wasser"), 1, TDeliveryResult::Refused, busy},
        {QStringLiteral("Nachher"), 1, TDeliveryResult::Refused, busy},
        {QStringLiteral("Wasser"), 2, TDeliveryResult::Sent, QString()},
        {QStringLiteral("Nachher"), 2, TDeliveryResult::Sent, QString()},
    };
    const std::vector<TDeliveryRecord> records = Records();
    // The sizes must agree before the loop, which uses the record's index for `expected` as well.
    ASSERT_EQ(records.size(), std::size(expected));
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const TDeliveryRecord& record = records[i];
        EXPECT_EQ(record.DeviceID, QStringLiteral("tor"));
        EXPECT_EQ(record.Channel, TDeliveryChannel::Mail);
        EXPECT_EQ(record.Recipients, QStringLiteral("anna@larkwire.test"));
        // The two reports are one second apart, so their Received values differ and an exact
        // comparison tells which report the record belongs to.
        EXPECT_EQ(record.ReportReceived, ReportWith(tor, expected[i].text)->Received);
        EXPECT_EQ(record.Attempt, expected[i].attempt);
        EXPECT_EQ(record.Result, expected[i].result);
        EXPECT_EQ(record.Answer, expected[i].answer);
    }

    const QStringList log = Log();
    // The text is matched only up to the time of the next attempt, which differs between the two
    // lines: one retry is due a second after the other.
    EXPECT_EQ(log.filter(QStringLiteral("E-Mail Benachrichtigung für Modul \"Modul tor\" "
                                        "gescheitert: ") +
                         busy + QStringLiteral(", nächster Versuch um "))
                  .size(),
              2);
    EXPECT_EQ(log.count(QStringLiteral("E-Mail Benachrichtigung für neue Meldung wurde versendet")),
              2);
}

// The five steps cover 3000 seconds, well past the 30 seconds after which a first retry would be
// due. One refusal is enough: a second attempt would be accepted and show up in Received.
TEST_F(DeliveryRetryTest, WithRetriesOffAFailedMailIsTriedOnceLoggedOnceAndTheReportStaysOpen) {
    TSmtpServerOptions options = SmtpOptions();
    options.RefuseFirst = 1;
    options.RefuseAnswer = QStringLiteral("554 5.7.1 Nicht erlaubt");
    TSmtpServer smtp;
    ASSERT_TRUE(smtp.Start(options)) << smtp.Failure().toStdString();
    UseMailServer(smtp.Port());
    TDeviceData& tor = AddModule(QStringLiteral("tor"), true, false);

    Report(*state, tor, QStringLiteral("Wasser"));
    TickAndDeliver();
    for (int step = 0; step < 5; ++step) {
        Advance(600);
        TickAndDeliver();
    }

    EXPECT_TRUE(smtp.Received().empty());
    EXPECT_TRUE(dispatcher->Retries().empty());
    EXPECT_TRUE(tor.GetData.front().IsAktiv());
    const std::vector<TDeliveryRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Result, TDeliveryResult::Refused);
    EXPECT_EQ(records[0].Answer, QStringLiteral("554 5.7.1 Nicht erlaubt"));
    // The whole log is compared, so this also shows that the line ends with the server's answer
    // and announces no next attempt.
    EXPECT_EQ(Log(), QStringList{QStringLiteral("E-Mail Benachrichtigung für Modul \"Modul tor\" "
                                                "gescheitert: 554 5.7.1 Nicht erlaubt")});

    // Nothing was kept for a restart.
    dispatcher->Stop();
    EXPECT_EQ(KeptCount(), 0u);
}

// Two kinds of unfinished mail cross the restart: "Wasser" has failed once and waits for its
// retry, "Rauch" is still in the queue with no attempt made. The second run has no modules, so
// both must go out from what the store kept.
TEST_F(DeliveryRetryTest, WaitingAndRetryingMailsGoOnAfterAnOrderlyRestartOnce) {
    const int port = ClosedPort();  // the mail server is down
    UseMailServer(port);
    dispatcher->SetRetryNotifications(true);
    TDeviceData& tor = AddModule(QStringLiteral("tor"), true, false);
    TDeviceData& keller = AddModule(QStringLiteral("keller"), true, false);
    Report(*state, tor, QStringLiteral("Wasser"));
    TickAndDeliver();  // fails: waits for its retry
    Report(*state, keller, QStringLiteral("Rauch"));
    // Running the loop without a tick gives the store its chance to keep the new entry while the
    // entry stays in the queue, which the count of 1 confirms.
    QCoreApplication::processEvents();  // the queued entry is kept; no tick takes it
    ASSERT_EQ(state->EmailQueue.Count(), 1);
    dispatcher->Stop();

    // A new run with an empty register; the mail server is up on the same port now.
    Advance(60);
    // From here on `tor` and `keller` refer to a register that no longer exists and must not be
    // used.
    MakeProgram();
    TSmtpServerOptions options = SmtpOptions();
    options.Port = port;
    TSmtpServer smtp;
    ASSERT_TRUE(smtp.Start(options)) << smtp.Failure().toStdString();
    UseMailServer(port);
    dispatcher->SetRetryNotifications(true);
    ASSERT_EQ(dispatcher->Retries().size(), 2u);

    // Two ticks would do for two mails. The other two, and the one an hour later, would bring to
    // light a mail that is sent twice.
    for (int tick = 0; tick < 4; ++tick) {
        TickAndDeliver();
        Advance(1);
    }
    Advance(3600);
    TickAndDeliver();

    QStringList texts;
    for (const TReceivedMail& mail : smtp.Received())
        texts << MailText(mail);
    // Which of the two kept mails goes first is left open, so the texts are sorted before they are
    // compared.
    texts.sort();
    EXPECT_EQ(texts, QStringList({QStringLiteral("Rauch"), QStringLiteral("Wasser")}));
    EXPECT_TRUE(dispatcher->Retries().empty());
    EXPECT_EQ(KeptCount(), 0u);
    const std::vector<TDeliveryRecord> records = Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].Result, TDeliveryResult::Failed);
    // No server answered at the closed port, so the result is Failed and not Refused. The wording
    // of the error may depend on the system, and only its presence is checked.
    EXPECT_FALSE(records[0].Answer.isEmpty());
    for (const TDeliveryRecord& record : {records[1], records[2]})
        EXPECT_EQ(record.Result, TDeliveryResult::Sent);
    // The retried mail counts on; the one that had waited makes its first attempt.
    EXPECT_EQ(records[1].Attempt + records[2].Attempt, 3);
}

// Anna is reached at second 0. Bert fails at 0 and at 30 and is reached at 90, because the wait
// after the second failure is 60 seconds. AfterSend marks the report only when nobody is left to
// reach.
TEST_F(DeliveryRetryTest, OnlyThePushRecipientsThatFailedAreTriedAgain) {
    TPushServer push;
    ASSERT_TRUE(push.Start()) << push.Failure().toStdString();
    state->Settings.PushBaseURL = push.BaseUrl();
    dispatcher->PushRecipients = [] {
        return std::vector<TPushRecipient>{{QStringLiteral("Anna"), QStringLiteral("ok"), true},
                                           {QStringLiteral("Bert"), QStringLiteral("fail2"), true}};
    };
    dispatcher->SetRetryNotifications(true);
    TDeviceData& tor = AddModule(QStringLiteral("tor"), false, true);
    Report(*state, tor, QStringLiteral("Wasser"));

    TickAndDeliver();
    EXPECT_TRUE(tor.GetData.front().IsAktiv()) << "one recipient is not reached yet";
    Advance(30);
    TickAndDeliver();  // Bert fails again
    Advance(60);
    TickAndDeliver();  // Bert is reached
    EXPECT_FALSE(tor.GetData.front().IsAktiv());
    Advance(3600);
    TickAndDeliver();

    QStringList keys;
    // Split at the slashes, a path such as /send/ok/... has an empty field 0, "send" as field 1
    // and the key as field 2.
    for (const QString& path : push.Paths())
        keys << path.section(u'/', 2, 2);
    EXPECT_EQ(keys, QStringList({QStringLiteral("ok"), QStringLiteral("fail2"),
                                 QStringLiteral("fail2"), QStringLiteral("fail2")}));
    // Push deliveries are recorded per recipient, each with a count of attempts of its own: Anna
    // stays at 1 while Bert goes on to 3.
    QStringList seen;
    for (const TDeliveryRecord& record : Records())
        seen << QStringLiteral("%1 %2 %3")
                    .arg(record.Recipients)
                    .arg(record.Attempt)
                    .arg(DeliveryResultText(record.Result));
    EXPECT_EQ(seen, QStringList(
                        {QStringLiteral("Anna 1 versendet"), QStringLiteral("Bert 1 abgelehnt"),
                         QStringLiteral("Bert 2 abgelehnt"), QStringLiteral("Bert 3 versendet")}));
    EXPECT_EQ(Log().count(QStringLiteral("Push Nachricht an Bert gescheitert")), 2);
    EXPECT_EQ(Log().count(QStringLiteral("Push Nachricht an Anna wurde versendet")), 1);
}

TEST_F(DeliveryRetryTest, EachAttemptAtAReportCarriesALinkOfItsOwnAndTheKeptMessageNone) {
    TSmtpServerOptions options = SmtpOptions();
    options.RefuseFirst = 1;
    TSmtpServer smtp;
    ASSERT_TRUE(smtp.Start(options)) << smtp.Failure().toStdString();
    UseMailServer(smtp.Port());
    TPushServer push;
    ASSERT_TRUE(push.Start()) << push.Failure().toStdString();
    state->Settings.PushBaseURL = push.BaseUrl();
    dispatcher->PushRecipients = [] {
        return std::vector<TPushRecipient>{{QStringLiteral("Anna"), QStringLiteral("ok"), true}};
    };
    dispatcher->SetRetryNotifications(true);
    // Each link names the report it was asked for; the number tells the links apart.
    std::atomic<int> made{0};
    QStringList askedFor;
    bool linksOn = true;
    dispatcher->AckLink = [&](const QString& deviceId, double received) {
        // Received is a number of days. Eight decimals resolve it to less than a millisecond, so
        // the text identifies the report and not merely its day.
        askedFor << QStringLiteral("%1@%2").arg(deviceId).arg(received, 0, 'f', 8);
        // An empty maker tells the dispatcher to add no link. The flag is captured by reference,
        // so the test can switch links off later without setting AckLink again.
        if (!linksOn)
            return TNotifyDispatcher::TLinkMaker();
        return TNotifyDispatcher::TLinkMaker(
            [&made] { return QStringLiteral("https://alarm.test/q/L%1").arg(++made); });
    };
    TDeviceData& tor = AddModule(QStringLiteral("tor"), true, true);
    Report(*state, tor, QStringLiteral("Wasser"));
    const QString report = QStringLiteral("tor@%1").arg(tor.GetData.front().Received, 0, 'f', 8);
    const QByteArray composed =
        ComposeReportMail(QStringLiteral("Wasser"), tor, state->Settings).Body.toUtf8();

    TickAndDeliver();  // the mail is refused, the push goes out
    ASSERT_EQ(dispatcher->Retries().size(), 1u);
    // What waits for the retry has no link in it: a link is made for each attempt.
    for (const TPendingDelivery& kept : dispatcher->DeliveryStore()->LoadPending())
        EXPECT_FALSE(kept.Mail.Body.contains(QStringLiteral("/q/")));
    Advance(31);
    TickAndDeliver();
    ASSERT_EQ(smtp.Received().size(), 1u);
    // The three requests are the first mail, the push and the retry. The retry still names the
    // report's original time although the clock has moved on by 31 seconds.
    EXPECT_EQ(askedFor, QStringList({report, report, report}));

    // The mail as it always was, with one more paragraph at its end.
    const QByteArray body = smtp.Received()[0].BodyLf();
    const QByteArray paragraph = "\nAls erledigt markieren: https://alarm.test/q/L";
    ASSERT_TRUE(body.startsWith(composed)) << body.constData();
    const QByteArray tail = body.mid(composed.size());
    // The push already took a number before the retry, so the mail's link cannot be number 1. With
    // 3, the tail is a line break, the sentence ending in L3, and a final line break.
    EXPECT_TRUE(tail == paragraph + "2\n" || tail == paragraph + "3\n") << tail.constData();
    ASSERT_EQ(push.Paths().size(), 1);
    // Field 4 is the message, after "send", the key and the title. The section runs to the end of
    // the path, so slashes inside the message would not cut it short.
    const QString pushed = QUrl::fromPercentEncoding(push.Paths()[0].section(u'/', 4).toUtf8());
    EXPECT_TRUE(
        pushed.startsWith(QStringLiteral("Wasser\n\nAls erledigt markieren: "
                                         "https://alarm.test/q/L")))
        << pushed.toStdString();
    // The last character of the push text is its link's number; in the mail it is the one before
    // the final line break. Comparing one digit is enough while the numbers stay below 10.
    EXPECT_NE(pushed.right(1), QString::fromLatin1(tail.right(2).left(1)))
        << "mail and push have links of their own";

    // Links off: the mail is the composed one, byte for byte.
    linksOn = false;
    // The single refusal was used up by the first report, so this mail is accepted at its first
    // attempt and arrives as the second one.
    Report(*state, tor, QStringLiteral("Tür offen"));
    TickAndDeliver();
    ASSERT_EQ(smtp.Received().size(), 2u);
    EXPECT_EQ(smtp.Received()[1].BodyLf(),
              ComposeReportMail(QStringLiteral("Tür offen"), tor, state->Settings).Body.toUtf8());
    EXPECT_FALSE(QUrl::fromPercentEncoding(push.Paths().value(1).toUtf8()).contains(u'\n'));
}

// The wait is 30 seconds doubled for each further failure: 30, 60, 120, 240, 480, 960. The next
// doubling would give 1920 and is held at 1800 from then on. The count starts at 1, hence the
// index `failed - 1`.
TEST(RetrySchedule, WaitsDoubleFromHalfAMinuteToSixteenMinutesThenEveryHalfHour) {
    const int expected[] = {30, 60, 120, 240, 480, 960, 1800, 1800, 1800};
    for (int failed = 1; failed <= static_cast<int>(std::size(expected)); ++failed)
        EXPECT_EQ(RetryDelaySeconds(failed), expected[failed - 1]) << failed;

    const QDateTime origin = kStart;
    EXPECT_EQ(NextRetry(origin, origin, 1), origin.addSecs(30));
    // The ninth failure asks for a wait of 1800 seconds. From 84600 that ends at exactly 86400,
    // which still counts as within the day; from 84601 it would end one second later, and there is
    // no further attempt.
    EXPECT_EQ(NextRetry(origin, origin.addSecs(86400 - 1800), 9), origin.addSecs(86400));
    EXPECT_EQ(NextRetry(origin, origin.addSecs(86400 - 1799), 9), std::nullopt);
}

TEST_F(DeliveryRetryTest, AMailThatNeverGoesOutIsTriedOnTheScheduleAndGivenUpADayAfterItsReport) {
    std::vector<QDateTime> attempts;
    // The transport is replaced so that a whole day of refusals needs no server. It notes the
    // program's time of each attempt; the list is read only after the delivery has been taken in.
    dispatcher->MailTransport = [&attempts](const TMailAccount&, const TMailMessage&,
                                            const TTransferCancel&) {
        attempts.push_back(TClock::Now());
        TMailDelivery refused(SendMailSendFailed);
        refused.Refused = true;
        refused.Answer = QStringLiteral("421 4.3.2 Wartung");
        return refused;
    };
    dispatcher->SetRetryNotifications(true);
    TDeviceData& tor = AddModule(QStringLiteral("tor"), true, false);
    Report(*state, tor, QStringLiteral("Wasser"));

    TickAndDeliver();
    // A tick a second before each retry is due makes no attempt; the tick when it is due does.
    while (!dispatcher->Retries().empty()) {
        // The due time is copied before the ticks, since an attempt changes the list it comes
        // from. The assertions end the test if a due tick makes no attempt, which would otherwise
        // keep this loop running for ever.
        const QDateTime due = dispatcher->Retries().front().Due;
        const size_t before = attempts.size();
        TClock::SetFixed(due.addSecs(-1));
        TickAndDeliver();
        ASSERT_EQ(attempts.size(), before);
        TClock::SetFixed(due);
        TickAndDeliver();
        ASSERT_EQ(attempts.size(), before + 1);
    }
    TClock::SetFixed(kStart.addDays(2));
    TickAndDeliver();

    // The first seven offsets are the sums of the waits: 30, 30+60=90, 90+120=210 and so on to
    // 930+960=1890. Another 46 steps of 1800 lead to 84690; the next would be 86490, past the
    // 86400 of a day. 7 and 46 make the 53 attempts.
    std::vector<qint64> expected = {0, 30, 90, 210, 450, 930, 1890};
    while (expected.back() + 1800 <= 86400)
        expected.push_back(expected.back() + 1800);
    std::vector<qint64> made;
    for (const QDateTime& attempt : attempts)
        made.push_back(kStart.secsTo(attempt));
    EXPECT_EQ(made, expected);
    EXPECT_EQ(expected.size(), 53u);
    // The log lists its newest message first, so this is the last thing written: the final failure
    // announces the end instead of another attempt.
    EXPECT_EQ(Log().first(), QStringLiteral("E-Mail Benachrichtigung für Modul \"Modul tor\" wird "
                                            "nach %1 Versuchen nicht weiter versucht")
                                 .arg(expected.size()));
    EXPECT_EQ(Records().size(), expected.size());
    EXPECT_EQ(KeptCount(), 0u);
}

// "alt" fails at second 0 and is due at 30. At 40 it competes with two new reports and still goes
// last, after "zwei" and "eins". The fourth tick finds nothing left to send.
TEST_F(DeliveryRetryTest, NewReportsGoFirstNewestFirstAndDueRetriesAfterThem) {
    QStringList sent;
    bool refuse = true;
    dispatcher->MailTransport = [&](const TMailAccount&, const TMailMessage& mail,
                                    const TTransferCancel&) {
        sent << mail.Body.split(u'\n').value(3);
        return refuse ? SendMailSendFailed : SendMailOk;
    };
    dispatcher->SetRetryNotifications(true);
    TDeviceData& tor = AddModule(QStringLiteral("tor"), true, false);
    TDeviceData& keller = AddModule(QStringLiteral("keller"), true, false);
    Report(*state, tor, QStringLiteral("alt"));
    TickAndDeliver();
    // The flag is changed while no delivery is out, so the transport does not read it at the same
    // moment.
    refuse = false;
    Advance(40);  // the retry of "alt" is due, and two reports come in
    Report(*state, keller, QStringLiteral("eins"));
    Report(*state, keller, QStringLiteral("zwei"));
    for (int tick = 0; tick < 4; ++tick)
        TickAndDeliver();  // one mail a tick

    EXPECT_EQ(sent, QStringList({QStringLiteral("alt"), QStringLiteral("zwei"),
                                 QStringLiteral("eins"), QStringLiteral("alt")}));
}

// Three reports of one module come in a burst, before any mail goes out; the first mail
// is refused once. Each mail, each delivery record and each report's tooltip belongs to
// the report it was made for, and AfterSend marks that report, after the retry as well.
TEST_F(DeliveryRetryTest, InABurstEveryMailIsRecordedAgainstItsOwnReport) {
    TSmtpServerOptions options = SmtpOptions();
    options.RefuseFirst = 1;
    TSmtpServer smtp;
    ASSERT_TRUE(smtp.Start(options)) << smtp.Failure().toStdString();
    UseMailServer(smtp.Port());
    dispatcher->SetRetryNotifications(true);
    TDeviceData& tor = AddModule(QStringLiteral("tor"), true, false);
    for (const char* text : {"eins", "zwei", "drei"}) {
        Report(*state, tor, QString::fromLatin1(text));
        // The step gives each report a Received of its own; the count of records per report
        // further down depends on it.
        Advance(1);
    }
    for (int tick = 0; tick < 3; ++tick)
        TickAndDeliver();  // newest first: "drei" is refused, then "zwei" and "eins" go
    // All three ticks ran at second 3, so the refused mail is due at 33 and this step reaches 34.
    Advance(31);
    TickAndDeliver();  // the retry of "drei"

    QStringList texts;
    for (const TReceivedMail& mail : smtp.Received())
        texts << MailText(mail);
    EXPECT_EQ(texts, QStringList(
                         {QStringLiteral("zwei"), QStringLiteral("eins"), QStringLiteral("drei")}));
    const std::vector<TDeliveryRecord> records = Records();
    for (const char* text : {"eins", "zwei", "drei"}) {
        SCOPED_TRACE(text);
        const TGetData* report = ReportWith(tor, QString::fromLatin1(text));
        ASSERT_NE(report, nullptr);
        EXPECT_FALSE(report->IsAktiv()) << "AfterSend went to another report";
        const auto own = std::count_if(
            records.begin(), records.end(),
            [&](const TDeliveryRecord& r) { return r.ReportReceived == report->Received; });
        // "drei" has one refused and one accepted attempt, the others a single accepted one.
        // Wrapping the text in a QByteArray compares the characters; two plain pointers would
        // compare addresses.
        EXPECT_EQ(own, QByteArray(text) == "drei" ? 2 : 1);
        EXPECT_TRUE(
            dispatcher->DeliveryStateText(tor, *report).contains(QStringLiteral("versendet")))
            << dispatcher->DeliveryStateText(tor, *report).toStdString();
    }
}
