// The silence watch: overdue modules are announced once through the dispatch cycle, a real
// mail server and the push stand-in, and once more when they report again.

#include "notify/TSilenceWatch.h"

#include "core/Clock.h"
#include "core/DateTimeValue.h"
#include "core/EventLog.h"
#include "core/TServerState.h"
#include "notify/TNotifyDispatcher.h"
#include "service/TDispatchCycle.h"
#include "settings/SilenceWatchFile.h"
#include "tests/fixtures/TRecordingView.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/notify/NotifyTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace {

// Changes the module's newest report the way the program does: through the report log.
template <typename Change>
void MarkNewest(TDeviceData& device, Change change) {
    // Edits a copy and puts it back at index 0, where the newest report stands. The module must
    // have at least one report, since front() on an empty log is undefined.
    TGetData report = device.GetData.front();
    change(report);
    device.GetData.Replace(0, report);
}

// Wall-clock anchor of the whole suite. Ages are subtracted from it and later moments added to it,
// so expected texts can be worked out by hand: 09:05:03 less 61 minutes is 08:04:03, and plus four
// hours is 13:05:03.
const QDateTime kNow(QDate(2024, 12, 14), QTime(9, 5, 3));

// Members are destroyed in reverse order, so the watch goes before the view and the state it was
// built on, and the folder that holds the log and the watch file goes last.
class SilenceWatchTest : public ::testing::Test {
protected:
    // The framework runs this before each test. The reminder table also calls it by hand between
    // its rows to get a new state with empty queues, a new watch and the clock back at kNow; the
    // folder and its files stay.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        state = std::make_unique<TServerState>(dir.path() + u'/', dir.path() + u'/');
        // The watch checks nothing while this is false, so without it none of the overdue or
        // reminder tests would see a notice.
        state->Ready = true;
        watch = std::make_unique<TSilenceWatch>(*state, view);
        TClock::SetFixed(kNow);
    }
    // The fixed time is global to the process and would otherwise leak into whatever test runs
    // next.
    void TearDown() override { TClock::Reset(); }

    // A module that mails and pushes, with one open report `age` before kNow (none when
    // `age` is negative).
    TDeviceData& AddModule(const QString& id, qint64 ageSeconds) {
        // The register takes ownership; the returned reference is to the stored module, and tests
        // go on using it after appending further modules.
        auto made = std::make_unique<TDeviceData>();
        made->DeviceID = id;
        made->DeviceName = QStringLiteral("Modul ") + id;
        made->Location = QStringLiteral("Keller");
        made->EMailAktiv = true;
        made->PushAktiv = true;
        made->EmailAdress = {QStringLiteral("anna@larkwire.test")};
        TDeviceData& device = state->DatenBank.Append(std::move(made));
        // Zero is a real age: it gives a report received exactly at kNow, which the reminder tests
        // rely on.
        if (ageSeconds >= 0)
            Report(device, kNow.addSecs(-ageSeconds));
        return device;
    }
    // Stores an open report and nothing more. The watch isn't told, so a test that plays an
    // arriving report must call ReportArrived afterwards, in that order, once the report can be
    // found in the log.
    static void Report(TDeviceData& device, const QDateTime& when) {
        TGetData report;
        report.Message.Assign(QStringLiteral("Tür offen"));
        report.Received = DateTimeToDays(when);
        report.VDD = 3.2;
        report.SetAktiv(true);
        device.InsertReport(report);
    }
    QStringList Log() {
        // Flushed first, so that lines still on their way are in the file before it is read. The
        // list comes back newest first, which is why later expectations name the last event at the
        // top.
        FlushLog();
        return LogMessages(state->LogFile());
    }
    QStringList LogWith(const QString& part) { return Log().filter(part); }

    QTemporaryDir dir;
    std::unique_ptr<TServerState> state;
    TRecordingView view;
    std::unique_ptr<TSilenceWatch> watch;
};

}  // namespace

TEST_F(SilenceWatchTest, AnOverdueModuleIsAnnouncedOnceByMailAndPushAndAgainWhenItReports) {
    QString error;
    // The mail server needs a certificate and key, and the client side gets the matching CA file
    // further down. An empty CA path means the certificates could not be made, and the error text
    // says why.
    const TTestCertificates& certificates = TTestCertificates::Get(&error);
    ASSERT_FALSE(certificates.CaFile.isEmpty()) << error.toStdString();
    TSmtpServerOptions options;
    options.CertFile = certificates.ServerCert;
    options.KeyFile = certificates.ServerKey;
    TSmtpServer smtp;
    ASSERT_TRUE(smtp.Start(options)) << smtp.Failure().toStdString();
    TPushServer push;
    ASSERT_TRUE(push.Start()) << push.Failure().toStdString();

    // Host, port and CA file point the program's own mail code at the local server, and the login
    // is taken from the server's options so that both sides agree.
    TSettingsData& settings = state->Settings;
    settings.Host = QStringLiteral("127.0.0.1");
    settings.Port = smtp.Port();
    settings.UserName = options.User;
    settings.Password = options.Password;
    settings.DeliverAdress = QStringLiteral("server@larkwire.test");
    settings.CAFile = certificates.CaFile;
    settings.PushBaseURL = push.BaseUrl();
    settings.AfterSend = 2;  // would hide the newest report, were a notice a report
    TScriptedDialogs dialogs;
    TNotifyDispatcher dispatcher(*state, view, dialogs);
    TDispatchCycle cycle(*state, view, dialogs, dispatcher);
    // Replaces the source of recipients with one fixed entry. Its key k1 is what turns up as the
    // second part of the push path.
    dispatcher.PushRecipients = [] {
        return std::vector<TPushRecipient>{{QStringLiteral("Anna"), QStringLiteral("k1"), true}};
    };
    // One tick hands queued notices to the dispatcher; the event loop then has to run here,
    // because delivery goes on after Tick has returned. A failed ASSERT leaves just this lambda,
    // so the test body carries on after it.
    const auto deliver = [&] {
        cycle.Tick();
        QElapsedTimer guard;  // only against a hang
        guard.start();
        while (dispatcher.Delivering() && guard.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(dispatcher.Delivering());
    };

    // One minute past the watched hour, measured from kNow.
    TDeviceData& tor = AddModule(QStringLiteral("tor"), 61 * 60);
    AddModule(QStringLiteral("frei"), 61 * 60);  // same silence, not watched
    // Setting the hours also looks at the module at once: the log line and the overdue state
    // expected below are there without a call to Check.
    ASSERT_TRUE(watch->SetHours(QStringLiteral("tor"), 1, &error)) << error.toStdString();

    EXPECT_TRUE(watch->IsOverdue(tor));
    // The blanks and the colon in the filter pick the announcement itself and leave out the later
    // lines about sent mails, which have the word in quotes.
    const QStringList overdueLines = LogWith(QStringLiteral(" ist überfällig: "));
    ASSERT_EQ(overdueLines.size(), 1) << Log().join(u'\n').toStdString();
    // The time is that of the newest report, 09:05:03 less 61 minutes, and one hour takes the
    // singular "Stunde".
    EXPECT_EQ(overdueLines.first(),
              QStringLiteral("Modul \"Modul tor\" (Standort: Keller) ist überfällig: letzte "
                             "Meldung am 14.12.2024 08:04:03, erwartet spätestens alle 1 Stunde"));
    deliver();
    ASSERT_EQ(smtp.Received().size(), 1u);
    const TReceivedMail mail = smtp.Received().front();
    EXPECT_EQ(mail.Subject, QStringLiteral("Larkwire Server: Modul \"Modul tor\" ist überfällig"));
    EXPECT_EQ(mail.RcptTos, QStringList{QStringLiteral("anna@larkwire.test")});
    const QString body = QString::fromUtf8(mail.BodyLf());
    // The mail repeats the log sentence word for word, so a change of wording has to be made for
    // both.
    EXPECT_TRUE(body.contains(overdueLines.first())) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("Geraete Standort: Keller"))) << body.toStdString();
    ASSERT_EQ(push.Paths().size(), 1);
    // The path is built from the key, the title and the message. Blanks are percent-encoded, and
    // the umlauts below show as their UTF-8 bytes, C3 BC for ü and C3 A4 for ä.
    EXPECT_TRUE(push.Paths().first().startsWith(QStringLiteral("/send/k1/Modul%20tor/Modul%20")))
        << push.Paths().first().toStdString();
    EXPECT_TRUE(push.Paths().first().contains(QStringLiteral("%C3%BCberf%C3%A4llig")));

    // Silent for hours more: nothing new.
    for (int hour = 1; hour <= 3; ++hour) {
        TClock::SetFixed(kNow.addSecs(hour * 3600));
        watch->Check();
        deliver();
    }
    EXPECT_EQ(smtp.Received().size(), 1u);
    EXPECT_EQ(push.Paths().size(), 1);
    EXPECT_EQ(LogWith(QStringLiteral(" ist überfällig: ")).size(), 1);

    // It reports again.
    const QDateTime back = kNow.addSecs(4 * 3600);
    TClock::SetFixed(back);
    // The report has to be in the module before the watch hears of it, because the notice quotes
    // the time of the new report.
    Report(tor, back);
    watch->ReportArrived(QStringLiteral("tor"));
    EXPECT_FALSE(watch->IsOverdue(tor));
    deliver();
    // A regular check right after the return must not announce the module a second time, neither
    // as back nor as overdue.
    watch->Check();
    deliver();
    ASSERT_EQ(smtp.Received().size(), 2u);
    EXPECT_EQ(smtp.Received()[1].Subject,
              QStringLiteral("Larkwire Server: Modul \"Modul tor\" ist wieder erreichbar"));
    ASSERT_EQ(push.Paths().size(), 2);
    EXPECT_TRUE(push.Paths()[1].contains(QStringLiteral("wieder%20erreichbar")));
    EXPECT_EQ(LogWith(QStringLiteral("wieder erreichbar: neue Meldung")),
              QStringList{QStringLiteral("Modul \"Modul tor\" (Standort: Keller) ist wieder "
                                         "erreichbar: neue Meldung am 14.12.2024 13:05:03")});

    // The unwatched module was never announced; the notices left every report as it was.
    EXPECT_TRUE(LogWith(QStringLiteral("Modul frei")).isEmpty());
    // Two reports are looked at: the one from 08:04:03 and the one that ended the silence. With
    // AfterSend at 2, a notice treated as a report would have hidden one of them.
    for (const TGetData& report : tor.GetData)
        EXPECT_TRUE(report.IsAktiv() && !report.IsHidden());
    // Newest first, so the notice of the return stands above the one about the silence.
    EXPECT_EQ(LogWith(QStringLiteral("E-Mail Benachrichtigung")),
              QStringList({QStringLiteral("E-Mail Benachrichtigung \"wieder erreichbar\" für Modul "
                                          "\"Modul tor\" wurde versendet"),
                           QStringLiteral("E-Mail Benachrichtigung \"überfällig\" für Modul "
                                          "\"Modul tor\" wurde versendet")}));
    // One push for the silence and one for the return.
    EXPECT_EQ(LogWith(QStringLiteral("Push Nachricht an Anna wurde versendet")).size(), 2);
    EXPECT_TRUE(dialogs.Asked.isEmpty());
}

// Each row adds a module to the same register, so the checks of later rows also pass over the
// modules of earlier ones. The queue counts at the end therefore also show that an overdue module
// isn't queued again.
TEST_F(SilenceWatchTest, OverdueIsMoreThanTheWatchedHoursWithoutAReport) {
    struct Case {
        const char* name;
        qint64 ageSeconds;  // of the newest report; -1: none
        int hours;
        bool overdue;
    };
    // The limit is exclusive: 3600 seconds at 1 hour is still on time. The 72-hour row uses 259140
    // seconds, one minute less than the 259200 allowed. Zero hours means not watched, however old
    // the report is.
    const Case cases[] = {
        {"59 minutes at 1 hour", 59 * 60, 1, false},
        {"exactly 1 hour", 3600, 1, false},
        {"61 minutes at 1 hour", 61 * 60, 1, true},
        {"3 days at 72 hours", 3 * 86400 - 60, 72, false},
        {"a week at 72 hours", 7 * 86400, 72, true},
        {"not watched", 30 * 86400, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDeviceData& device = AddModule(QString::fromLatin1(c.name), c.ageSeconds);
        ASSERT_TRUE(watch->SetHours(device.DeviceID, c.hours));
        watch->Check();
        EXPECT_EQ(watch->IsOverdue(device), c.overdue);
        // Zero hours has to be tested first, because such a row has overdue set to false and would
        // otherwise be expected as OnTime.
        EXPECT_EQ(watch->StateOf(device), c.hours == 0 ? TOverdueState::NotWatched
                                          : c.overdue  ? TOverdueState::Overdue
                                                       : TOverdueState::OnTime);
    }
    // One entry in each queue per overdue module, nothing for the others.
    EXPECT_EQ(state->EmailQueue.Count(), 2);
    EXPECT_EQ(state->PushQueue.Count(), 2);
    for (const TMessageQueueEntry& entry : state->EmailQueue.Entries())
        EXPECT_EQ(entry.Kind, TNoticeKind::Overdue);
}

// Without a report there is no age to measure, so the hour counts from kNow, when the watch was
// set. At 59 minutes the module is still on time, at 61 it is overdue, and the log says that no
// report has come so far.
TEST_F(SilenceWatchTest, AModuleWithoutReportsIsOverdueAHourAfterItWasFirstLookedAt) {
    TDeviceData& device = AddModule(QStringLiteral("neu"), -1);
    ASSERT_TRUE(watch->SetHours(device.DeviceID, 1));
    TClock::SetFixed(kNow.addSecs(59 * 60));
    watch->Check();
    EXPECT_FALSE(watch->IsOverdue(device));
    TClock::SetFixed(kNow.addSecs(61 * 60));
    watch->Check();
    EXPECT_TRUE(watch->IsOverdue(device));
    EXPECT_EQ(LogWith(QStringLiteral(" ist überfällig: ")),
              QStringList{QStringLiteral("Modul \"Modul neu\" (Standort: Keller) ist überfällig: "
                                         "bisher keine Meldung, erwartet spätestens alle 1 "
                                         "Stunde")});
}

// Both modules have been silent for 5 hours and are overdue at 2. Widening to 24 hours puts the
// first back within its limit, and 0 takes the second out of the watch. Neither has reported, so a
// "reachable again" notice would be untrue.
TEST_F(SilenceWatchTest, AWatchThatIsWidenedOrRemovedEndsOverdueWithoutANotice) {
    TDeviceData& widened = AddModule(QStringLiteral("a"), 5 * 3600);
    TDeviceData& removed = AddModule(QStringLiteral("b"), 5 * 3600);
    ASSERT_TRUE(watch->SetHours(widened.DeviceID, 2));
    ASSERT_TRUE(watch->SetHours(removed.DeviceID, 2));
    ASSERT_TRUE(watch->IsOverdue(widened) && watch->IsOverdue(removed));
    // Setting the watches has just queued the overdue notices. They are cleared so that the
    // emptiness checks below speak of the later changes alone.
    state->EmailQueue.Clear();
    state->PushQueue.Clear();

    ASSERT_TRUE(watch->SetHours(widened.DeviceID, 24));
    ASSERT_TRUE(watch->SetHours(removed.DeviceID, 0));
    EXPECT_FALSE(watch->IsOverdue(widened));
    EXPECT_FALSE(watch->IsOverdue(removed));
    EXPECT_TRUE(state->EmailQueue.IsEmpty());
    EXPECT_TRUE(state->PushQueue.IsEmpty());
    EXPECT_TRUE(LogWith(QStringLiteral("wieder erreichbar")).isEmpty());
    // The file keeps the one watch left.
    TSilenceWatch reread(*state, view);
    reread.Load();
    EXPECT_EQ(reread.Hours(QStringLiteral("a")), 24);
    EXPECT_EQ(reread.Hours(QStringLiteral("b")), 0);
}

TEST_F(SilenceWatchTest, NothingIsCheckedBeforeTheWindowIsReady) {
    TDeviceData& device = AddModule(QStringLiteral("tor"), 5 * 3600);
    state->Ready = false;
    // Accepted and kept although the program isn't ready; only the check is held back. That is why
    // Check alone is enough once Ready is set, without setting the hours again.
    ASSERT_TRUE(watch->SetHours(device.DeviceID, 1));
    watch->Check();
    EXPECT_FALSE(watch->IsOverdue(device));
    state->Ready = true;
    watch->Check();
    EXPECT_TRUE(watch->IsOverdue(device));
}

TEST_F(SilenceWatchTest, ADamagedFileWatchesNothingAndIsKeptUntilAWatchChanges) {
    const QString path = watch->FilePath();
    struct Case {
        const char* name;
        QByteArray content;
    };
    // One bad entry rejects the whole file. The first row lacks two closing braces, the second is
    // valid JSON but no object. Reminders belong to version 2 and must lie within a day, so 1441
    // minutes is one too many. Hours must be a whole number from 1 up, and a valid reminder beside
    // them does not make up for bad hours.
    const Case cases[] = {
        {"not JSON", "{\"Version\": 1, \"Modules\": {\"tor\": {\"Hours\": 1}"},
        {"an array", "[1, 2]"},
        {"other version", R"({"Version": 3, "Modules": {"tor": {"Hours": 1}}})"},
        {"reminder in the first form",
         R"({"Version": 1, "Modules": {"tor": {"ReminderMinutes": 5}}})"},
        {"module with neither", R"({"Version": 2, "Modules": {"tor": {}}})"},
        {"reminder zero", R"({"Version": 2, "Modules": {"tor": {"ReminderMinutes": 0}}})"},
        {"reminder too long", R"({"Version": 2, "Modules": {"tor": {"ReminderMinutes": 1441}}})"},
        {"hours bad beside a reminder",
         R"({"Version": 2, "Modules": {"tor": {"Hours": 0, "ReminderMinutes": 5}}})"},
        {"hours as text", R"({"Version": 1, "Modules": {"tor": {"Hours": "1"}}})"},
        {"hours zero", R"({"Version": 1, "Modules": {"tor": {"Hours": 0}}})"},
        {"hours fraction", R"({"Version": 1, "Modules": {"tor": {"Hours": 1.5}}})"},
        {"hours too many", R"({"Version": 1, "Modules": {"tor": {"Hours": 1e300}}})"},
        {"entry not an object", R"({"Version": 1, "Modules": {"tor": 1}})"},
    };
    // Silent for 5 hours, so a wrongly accepted watch of one hour would show as overdue in the
    // loop below.
    TDeviceData& device = AddModule(QStringLiteral("tor"), 5 * 3600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(path, c.content);
        // The log grows over the rows, so each one compares with its own starting count: loading
        // must add exactly one line and the check after it none.
        const int linesBefore = Log().size();
        watch->Load();
        EXPECT_TRUE(watch->FileDamaged());
        EXPECT_EQ(watch->Hours(QStringLiteral("tor")), 0);
        watch->Check();
        EXPECT_FALSE(watch->IsOverdue(device));
        const QStringList log = Log();
        ASSERT_EQ(log.size(), linesBefore + 1);
        EXPECT_TRUE(log.first().startsWith(QStringLiteral("Die Datei ") + path +
                                           QStringLiteral(" ist beschädigt (")))
            << log.first().toStdString();
        EXPECT_TRUE(log.first().endsWith(
            QStringLiteral("kein Modul wird auf ausbleibende Meldungen überwacht")));
        // Opening and closing an editor without a change leaves the file alone.
        ASSERT_TRUE(watch->SetHours(QStringLiteral("tor"), 0));
        EXPECT_EQ(ReadFileBytes(path), c.content);
    }
    // Has to come before the 3-hour watch below, which makes the module with its 5 hours of
    // silence overdue and so queues a mail.
    EXPECT_TRUE(state->EmailQueue.IsEmpty());

    // A real change writes a good file and keeps the damaged one beside it.
    ASSERT_TRUE(watch->SetHours(QStringLiteral("tor"), 3));
    EXPECT_FALSE(watch->FileDamaged());
    // The damaged file in place at this moment is the one written by the last row of the table.
    EXPECT_EQ(ReadFileBytes(path + QStringLiteral(".unlesbar")),
              cases[std::size(cases) - 1].content);
    EXPECT_EQ(FileMode(path), 0600);
    TSilenceWatch reread(*state, view);
    reread.Load();
    EXPECT_FALSE(reread.FileDamaged());
    EXPECT_EQ(reread.Hours(QStringLiteral("tor")), 3);
}

TEST_F(SilenceWatchTest, AMissingFileWatchesNothingWithoutALogLine) {
    // No file is the normal state before the first watch is set, so it is neither damage nor worth
    // a log line.
    watch->Load();
    EXPECT_FALSE(watch->FileDamaged());
    EXPECT_EQ(watch->Hours(QStringLiteral("tor")), 0);
    EXPECT_TRUE(Log().isEmpty());
}

TEST_F(SilenceWatchTest, AWatchThatCannotBeWrittenStaysAsItWas) {
    // A folder stands where the file should be.
    ASSERT_TRUE(QDir().mkpath(watch->FilePath() + QStringLiteral("/x")));
    QString error;
    EXPECT_FALSE(watch->SetHours(QStringLiteral("tor"), 5, &error));
    EXPECT_TRUE(
        error.startsWith(QStringLiteral("Die Überwachung konnte nicht gespeichert werden: ")))
        << error.toStdString();
    // The hours in memory must not run ahead of the file: had the 5 stayed, the watch would work
    // until the next start and then silently vanish.
    EXPECT_EQ(watch->Hours(QStringLiteral("tor")), 0);
    EXPECT_EQ(LogWith(QStringLiteral("Die Überwachung konnte nicht gespeichert werden")).size(), 1);
}

// The report comes in at kNow with a reminder every 10 minutes. Checked each minute, it is
// reminded at minutes 10, 20 and 30. It is marked done at minute 35, so those due from minute 40
// to minute 90 must not come.
TEST_F(SilenceWatchTest, AnOpenReportIsRemindedByMailAndPushAtItsIntervalUntilItIsMarkedDone) {
    QString error;
    const TTestCertificates& certificates = TTestCertificates::Get(&error);
    ASSERT_FALSE(certificates.CaFile.isEmpty()) << error.toStdString();
    TSmtpServerOptions options;
    options.CertFile = certificates.ServerCert;
    options.KeyFile = certificates.ServerKey;
    TSmtpServer smtp;
    ASSERT_TRUE(smtp.Start(options)) << smtp.Failure().toStdString();
    TPushServer push;
    ASSERT_TRUE(push.Start()) << push.Failure().toStdString();
    TSettingsData& settings = state->Settings;
    settings.Host = QStringLiteral("127.0.0.1");
    settings.Port = smtp.Port();
    settings.UserName = options.User;
    settings.Password = options.Password;
    settings.DeliverAdress = QStringLiteral("server@larkwire.test");
    settings.CAFile = certificates.CaFile;
    settings.PushBaseURL = push.BaseUrl();
    settings.AfterSend = 1;  // a reminder is no report: it marks nothing done
    TScriptedDialogs dialogs;
    TNotifyDispatcher dispatcher(*state, view, dialogs);
    TDispatchCycle cycle(*state, view, dialogs, dispatcher);
    dispatcher.PushRecipients = [] {
        return std::vector<TPushRecipient>{{QStringLiteral("Anna"), QStringLiteral("k1"), true}};
    };
    // Runs two ticks for each simulated minute and lets each finish its deliveries before the next
    // begins.
    const auto deliver = [&] {
        for (int tick = 0; tick < 2; ++tick) {
            cycle.Tick();
            QElapsedTimer guard;  // only against a hang
            guard.start();
            while (dispatcher.Delivering() && guard.elapsed() < 60000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            ASSERT_FALSE(dispatcher.Delivering());
        }
    };

    TDeviceData& tor = AddModule(QStringLiteral("tor"), 0);  // an open report, now
    AddModule(QStringLiteral("ohne"), 0);                    // open too, without reminders
    // The arguments are hours and then minutes: no watch for silence, a reminder every 10 minutes.
    ASSERT_TRUE(watch->SetWatch(QStringLiteral("tor"), 0, 10, &error)) << error.toStdString();

    // Every minute for 35 minutes; then the report is marked done.
    for (int minute = 1; minute <= 35; ++minute) {
        TClock::SetFixed(kNow.addSecs(minute * 60));
        watch->Check();
        deliver();
    }
    // Goes through the report log without telling the watch, which has to notice at its next check
    // that the report is no longer open.
    MarkNewest(tor, [](TGetData& r) { r.SetAktiv(false); });
    for (int minute = 36; minute <= 90; ++minute) {
        TClock::SetFixed(kNow.addSecs(minute * 60));
        watch->Check();
        deliver();
    }

    const std::vector<TReceivedMail> mails = smtp.Received();
    ASSERT_EQ(mails.size(), 3u);
    for (const TReceivedMail& mail : mails) {
        EXPECT_EQ(mail.Subject,
                  QStringLiteral("Erinnerung: Larkwire Server Nachricht von: Modul tor"));
        // The message text is the fourth line of the mail body. value() gives an empty string for
        // a shorter body, so the comparison fails instead of reading past the end.
        EXPECT_EQ(QString::fromUtf8(mail.BodyLf()).split(u'\n').value(3),
                  QStringLiteral("Tür offen"));
    }
    ASSERT_EQ(push.Paths().size(), 3);
    // All three pushes are alike; the running number of a reminder appears in the log alone. %3A
    // is the colon after "Erinnerung".
    for (const QString& path : push.Paths())
        EXPECT_EQ(path, QStringLiteral("/send/k1/Erinnerung%3A%20Modul%20tor/T%C3%BCr%20offen"));
    EXPECT_EQ(LogWith(QStringLiteral("ist noch offen")),
              QStringList({QStringLiteral("Erinnerung 3 für Modul \"Modul tor\": die Meldung vom "
                                          "14.12.2024 09:05:03 ist noch offen"),
                           QStringLiteral("Erinnerung 2 für Modul \"Modul tor\": die Meldung vom "
                                          "14.12.2024 09:05:03 ist noch offen"),
                           QStringLiteral("Erinnerung 1 für Modul \"Modul tor\": die Meldung vom "
                                          "14.12.2024 09:05:03 ist noch offen")}));
    EXPECT_EQ(
        LogWith(QStringLiteral("E-Mail Erinnerung für Modul \"Modul tor\" wurde versendet")).size(),
        3);
    EXPECT_TRUE(LogWith(QStringLiteral("Modul ohne")).isEmpty());
    // Index 1 is "ohne", the second module added. Its report is still open, so the reminders for
    // its neighbour did not touch it.
    EXPECT_TRUE(state->DatenBank[1].GetData.front().IsAktiv());
}

TEST_F(SilenceWatchTest, RemindersCountFromTheReportAndEndWhenItIsDealtWithOrAfterTwentyFour) {
    struct Case {
        const char* name;
        // Run once three reminders have gone out, with the clock at kNow plus 45 minutes.
        std::function<void(TDeviceData&)> afterThree;
        int reminders;
    };
    // A report gets at most 24 reminders. A newer report starts a count of its own and ends that
    // of the older one, giving 3 + 24. If the newest is done, hidden or deleted, an older open
    // report does not take its place. After a restart the three already sent still count, so the
    // total is 24 and not 27.
    const Case cases[] = {
        {"left open", [](TDeviceData&) {}, 24},
        {"marked done",
         [](TDeviceData& d) { MarkNewest(d, [](TGetData& r) { r.SetAktiv(false); }); }, 3},
        {"hidden", [](TDeviceData& d) { MarkNewest(d, [](TGetData& r) { r.SetHidden(true); }); },
         3},
        {"deleted, an older open report left", [](TDeviceData& d) { d.RemoveReport(0); }, 3},
        {"module deleted", [this](TDeviceData&) { state->DatenBank.Remove(0); }, 3},
        {"a newer report: its own 24",
         [this](TDeviceData& d) {
             Report(d, TClock::Now());
             watch->ReportArrived(d.DeviceID);
         },
         3 + 24},
        {"program restarted: no reminder is made up, the count goes on",
         [this](TDeviceData&) {
             watch = std::make_unique<TSilenceWatch>(*state, view);
             watch->Load();
             // Now 50 minutes after the report, between the third reminder at 45 and the fourth at
             // 60, so a check by the new watch must add nothing.
             TClock::SetFixed(TClock::Now().addSecs(5 * 60));
             watch->Check();
         },
         24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the row afresh. The lambdas in the table reach state and watch through this, so
        // they see the new objects and not those of the row before.
        SetUp();
        TDeviceData& device = AddModule(QStringLiteral("tor"), -1);
        // Inserted first, so that the report from kNow ends up in front as the newest.
        Report(device, kNow.addSecs(-3600));  // an older open report
        Report(device, kNow);
        ASSERT_TRUE(watch->SetWatch(QStringLiteral("tor"), 0, 15));
        // Packs both queues into one number: a mail counts 1 and a push 100. Three of each give
        // 303 and 24 of each 2424, so a multiple of 101 shows that the two kept step.
        const auto reminders = [this] {
            int count = 0;
            for (const TMessageQueueEntry& entry : state->EmailQueue.Entries())
                count += entry.Kind == TNoticeKind::Reminder;
            for (const TMessageQueueEntry& entry : state->PushQueue.Entries())
                count += entry.Kind == TNoticeKind::Reminder ? 100 : 0;
            return count;
        };
        for (int step = 1; step <= 3; ++step) {
            TClock::SetFixed(kNow.addSecs(step * 15 * 60));
            watch->Check();
            watch->Check();  // a second look in the same minute adds nothing
        }
        ASSERT_EQ(reminders(), 3 * 101);
        c.afterThree(device);
        for (int step = 1; step <= 60; ++step) {
            // Steps on from the current time, not from kNow, because the restart row has moved the
            // clock by 5 minutes. Sixty steps of 15 minutes leave room for far more than the 24
            // allowed.
            TClock::SetFixed(TClock::Now().addSecs(15 * 60));
            watch->Check();
        }
        // The module's reference isn't used after the row's action, since one row has removed the
        // module from the register.
        EXPECT_EQ(reminders(), c.reminders * 101);
    }
}

TEST_F(SilenceWatchTest, TheFirstFormOfTheFileIsStillReadAndAReminderWritesTheSecond) {
    // Version 1 knows hours only, so the reminder reads as 0, meaning none.
    WriteFileBytes(watch->FilePath(), R"({"Version": 1, "Modules": {"tor": {"Hours": 3}}})");
    watch->Load();
    ASSERT_FALSE(watch->FileDamaged());
    EXPECT_EQ(watch->Hours(QStringLiteral("tor")), 3);
    EXPECT_EQ(watch->ReminderMinutes(QStringLiteral("tor")), 0);

    ASSERT_TRUE(watch->SetWatch(QStringLiteral("keller"), 0, 15));
    ASSERT_TRUE(watch->SetWatch(QStringLiteral("tor"), 3, 5));
    // Parsed objects are compared, so spacing and the order of keys don't matter. A value of 0 is
    // left out of the file: "keller" has no Hours key.
    EXPECT_EQ(QJsonDocument::fromJson(ReadFileBytes(watch->FilePath())).object(),
              QJsonDocument::fromJson(R"({"Version": 2, "Modules": {
                  "keller": {"ReminderMinutes": 15},
                  "tor": {"Hours": 3, "ReminderMinutes": 5}}})")
                  .object());
    TSilenceWatch reread(*state, view);
    reread.Load();
    EXPECT_EQ(reread.Hours(QStringLiteral("tor")), 3);
    EXPECT_EQ(reread.ReminderMinutes(QStringLiteral("tor")), 5);
    EXPECT_EQ(reread.Hours(QStringLiteral("keller")), 0);
    EXPECT_EQ(reread.ReminderMinutes(QStringLiteral("keller")), 15);

    // With both values at 0 the entry has no purpose left. The file is read directly here, past
    // the watch, to see that the entry is gone from the disk as well.
    ASSERT_TRUE(watch->SetWatch(QStringLiteral("keller"), 0, 0));
    EXPECT_FALSE(
        ReadSilenceWatch(watch->FilePath()).ReminderMinutes.contains(QStringLiteral("keller")));
}
