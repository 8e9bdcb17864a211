/*
 * Sends HTTP reports to the intake service and checks what each leaves behind: the answer, the
 * device register and queues in state, the calls recorded by view, the event log and the server
 * log. Tests that send several requests build on what the earlier ones left, so their order
 * matters. LogLines() gives the event log newest first, while ServerLog() grows at its end; tests
 * therefore note the server log's length before a request and compare only what follows. A report
 * is stored as entry 0 of its device's GetData, ahead of the older ones.
 */
#include "core/DateTimeValue.h"
#include "intake/LocalAddresses.h"
#include "service/JournalEntry.h"
#include "tests/fixtures/TRecordingJournal.h"
#include "tests/intake/IntakeFixture.h"

#include <QDateTime>

#include <cmath>

namespace {

using ReportEndpoint = TIntakeFixture;

// The time that expected server-log lines start with. The exact comparisons hold only while the
// program's clock stands still at this moment.
const QString kStamp = QStringLiteral("14.12.2024 09:05:03");

// Takes the address the program offers as its test report and follows that one request through
// every place it should reach, so a change to the address or to the storing of reports shows up
// here.
TEST_F(ReportEndpoint, TheProgramsTestReportCreatesExactlyTheDeviceAndReportItDescribes) {
    // Has no slash at its end, so that cutting it off the address leaves a target that still
    // begins with "/".
    const QString prefix = QStringLiteral("http://127.0.0.1:%1").arg(service->Port());
    const QString address = TestReportAddress(service->Port());
    ASSERT_TRUE(address.startsWith(prefix + u'/')) << address.toStdString();
    // Starting the service has already written lines; the check at the end skips this many and
    // sees just those of the request.
    const qsizetype startLines = ServerLog().size();

    // Get takes the path and query alone, without scheme, host and port.
    const THttpAnswer answer = Get(address.mid(prefix.size()).toUtf8());

    ASSERT_TRUE(answer.Received);
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.ContentType, "text/html; charset=ISO-8859-1");
    EXPECT_EQ(answer.Body, "Daten von DeviceID: \"806201\" erfolgreich empfangen ...");

    // The count comes first and as an ASSERT, because the reference to entry 0 below needs an
    // entry to refer to.
    ASSERT_EQ(state->DatenBank.Count(), 1);
    const TDeviceData& device = state->DatenBank[0];
    EXPECT_EQ(device.DeviceID, QStringLiteral("806201"));
    EXPECT_EQ(device.DeviceName, QStringLiteral("New_Messanger"));
    EXPECT_EQ(device.DeviceIP, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(device.HardwareVersion, 1);
    // The version text is split at the point and each part is read as a number: "1" gives 1, but
    // "00rc0" is no number and gives -1. HSVersion keeps the whole text.
    EXPECT_EQ(device.FirmwareVersion, -1);
    EXPECT_EQ(device.HSVersion, QStringLiteral("1.00rc0"));
    // The register's texts are the values as sent with the unit added, 3.227 becoming "3.227 V";
    // the report itself holds the number.
    EXPECT_EQ(device.VDDText, QStringLiteral("3.227 V"));
    EXPECT_EQ(device.WIFIText, QStringLiteral("86 %"));
    EXPECT_FALSE(device.PingDeviceIP);
    EXPECT_EQ(device.ReceivedCount, 1);
    EXPECT_DOUBLE_EQ(device.VDDMin, 3.0);  // the profile of hardware version 1
    EXPECT_DOUBLE_EQ(device.VDDMax, 3.35);

    ASSERT_EQ(device.GetDataCount(), 1);
    const TGetData& report = device.GetData[0];
    EXPECT_DOUBLE_EQ(report.VDD, 3.227);
    EXPECT_EQ(report.WIFIQuality, 86);
    EXPECT_EQ(report.Status, 0);
    // The blank in front belongs to the status text.
    EXPECT_EQ(report.StatusText.Text(), QStringLiteral(" Info"));
    EXPECT_EQ(report.Message.Text(), QStringLiteral("Test Message send from Webbrowser"));
    EXPECT_EQ(report.ReqIP.Text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(report.URL.Text(), QStringLiteral("/"));
    EXPECT_EQ(report.ReqCommand.Text(), QStringLiteral("GET"));
    // Holds because the clock reads the same now as when the report came in; a running clock would
    // put the two further apart than EXPECT_DOUBLE_EQ allows.
    EXPECT_DOUBLE_EQ(report.Received, DateTimeToDays(TClock::Now()));
    EXPECT_TRUE(report.IsAktiv());
    EXPECT_FALSE(report.IsHidden());

    // The order counts: the report is shown first, marked [neu] because the device was just
    // created, and the notice follows.
    EXPECT_EQ(view.Calls,
              QStringList(
                  {QStringLiteral("report: New_Messanger [neu] Test Message send from Webbrowser"),
                   QStringLiteral("ShowNotice: Neue Nachricht von \"New_Messanger\"|"
                                  "Nachrichtentext: Test Message send from Webbrowser|1")}));
    // Newest first: the new device's entry stands above the line from the service's start.
    const QStringList log = LogLines();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0], QStringLiteral("Neuer Geräteeintrag \"New_Messanger\" wurde erstellt"));
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("Der Webserverdienst wurde aktiviert")));
    EXPECT_TRUE(state->Changed);
    EXPECT_TRUE(state->BackupDue);
    // Nothing is queued, since the new-module settings are at their defaults, without mail
    // addresses and without push.
    EXPECT_TRUE(state->EmailQueue.IsEmpty());
    EXPECT_TRUE(state->PushQueue.IsEmpty());

    // One line for the request with its path alone, then one for each parameter in the order of
    // the query.
    EXPECT_EQ(
        ServerLog().mid(startLines),
        QStringList({kStamp + QStringLiteral(" - IP:127.0.0.1, GET, /"),
                     kStamp + QStringLiteral(" - deviceid=806201"),
                     kStamp + QStringLiteral(" - wifi=86"), kStamp + QStringLiteral(" - status=0"),
                     kStamp + QStringLiteral(" - vdd=3.227"),
                     kStamp + QStringLiteral(" - hsversion=1.00rc0"),
                     kStamp + QStringLiteral(" - devicename=New_Messanger"),
                     kStamp + QStringLiteral(" - message=Test Message send from Webbrowser")}));
}

// Four reports, three for "Modul-A" and one for "modul-a". A device takes its name from the latest
// report, but the notice and the event log still use the name it had before that report.
TEST_F(ReportEndpoint, AKnownDeviceGetsTheReportAndAnIdDifferingInCaseIsANewDevice) {
    ASSERT_EQ(Get("/?deviceid=Modul-A&hsversion=2.15&devicename=Flur&message=eins").Status, 200);
    // Drops the calls of the first report, so that the comparison below sees those of the second
    // alone.
    view.Calls.clear();
    ASSERT_EQ(Get("/?deviceid=Modul-A&devicename=Keller&message=zwei").Status, 200);
    EXPECT_EQ(view.Calls, QStringList({QStringLiteral("report: Keller zwei"),
                                       QStringLiteral("ShowNotice: Neue Nachricht von \"Flur\"|"
                                                      "Nachrichtentext: zwei|1")}));
    // Cleared again so that value(0) is the call for "drei".
    view.Calls.clear();
    ASSERT_EQ(Get("/?deviceid=Modul-A&message=drei").Status, 200);  // no devicename
    // Two blanks, because the empty name stands between them: without a devicename the report
    // clears "Keller" instead of keeping it.
    EXPECT_EQ(view.Calls.value(0), QStringLiteral("report:  drei"));
    ASSERT_EQ(Get("/?deviceid=modul-a&message=vier").Status, 200);

    ASSERT_EQ(state->DatenBank.Count(), 2);
    const TDeviceData& known = state->DatenBank[0];
    EXPECT_EQ(known.DeviceName, QString());
    EXPECT_EQ(known.ReceivedCount, 3);
    ASSERT_EQ(known.GetDataCount(), 3);
    EXPECT_EQ(known.GetData[0].Message.Text(), QStringLiteral("drei"));  // newest first
    EXPECT_EQ(known.GetData[1].Message.Text(), QStringLiteral("zwei"));
    EXPECT_EQ(known.GetData[2].Message.Text(), QStringLiteral("eins"));
    // A report without a version keeps the version text; the numbers follow the report.
    EXPECT_EQ(known.HSVersion, QStringLiteral("2.15"));
    // The first report set this to 2 from "2.15"; the later ones had no version and put it back to
    // -1.
    EXPECT_EQ(known.HardwareVersion, -1);
    EXPECT_EQ(state->DatenBank[1].DeviceID, QStringLiteral("modul-a"));
    EXPECT_TRUE(view.Calls.contains(QStringLiteral("report:  [neu] vier")));

    // Read from the bottom up: "eins" creates "Flur", "zwei" is logged under the old name "Flur",
    // "drei" under "Keller", and "vier" creates a device without a name.
    EXPECT_EQ(LogLines().mid(0, 4),
              QStringList({QStringLiteral("Neuer Geräteeintrag \"\" wurde erstellt"),
                           QStringLiteral("Geräteeintrag \"Keller\", neue Meldung empfangen"),
                           QStringLiteral("Geräteeintrag \"Flur\", neue Meldung empfangen"),
                           QStringLiteral("Neuer Geräteeintrag \"Flur\" wurde erstellt")}));
}

// A new device copies its mail addresses and push switch from the settings before its first report
// is queued. Each round sends two reports with the settings changed in between, then rebuilds the
// register from the journal to show that the copy was recorded too.
TEST_F(ReportEndpoint, ANewModuleTakesTheNewModuleSettingsAndItsFirstReportIsQueued) {
    const struct {
        const char* name;
        QStringList mailTo;
        bool push;
    } cases[] = {
        {"defaults: nothing is sent", {}, false},
        {"mail to two addresses",
         {QStringLiteral("a@example.org"), QStringLiteral("b@example.org")},
         false},
        {"push only", {}, true},
        {"mail and push", {QStringLiteral("haus@example.org")}, true},
    };
    // Counts up with each round, giving the devices the identifiers wasser-1 to wasser-4.
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round needs an empty register and empty queues: the counts below are for its two
        // reports alone, and the device must be a new one to take the settings.
        state->DatenBank.Clear();
        state->EmailQueue.Clear();
        state->PushQueue.Clear();
        // Attached after the clearing, so it begins with this round's first report and the replay
        // can start from an empty register.
        TRecordingJournal journal;
        state->Journal = &journal;
        state->Settings.NewModuleMailTo = c.mailTo;
        state->Settings.NewModulePush = c.push;
        const QByteArray id = "wasser-" + QByteArray::number(++number);
        ASSERT_EQ(Get("/?deviceid=" + id + "&devicename=Keller&message=Wasser!").Status, 200);
        // A known module keeps what it was set up with, whatever the settings say now.
        state->Settings.NewModuleMailTo = {QStringLiteral("spaeter@example.org")};
        state->Settings.NewModulePush = !c.push;
        ASSERT_EQ(Get("/?deviceid=" + id + "&devicename=Keller&message=nochmal").Status, 200);
        state->Journal = nullptr;

        ASSERT_EQ(state->DatenBank.Count(), 1);
        const TDeviceData& device = state->DatenBank[0];
        // Mail is switched on by there being an address; no setting of its own is involved.
        EXPECT_EQ(device.EMailAktiv, !c.mailTo.isEmpty());
        EXPECT_EQ(device.EmailAdress, c.mailTo);
        EXPECT_EQ(device.PushAktiv, c.push);
        // Both reports are queued, the first one included.
        EXPECT_EQ(state->EmailQueue.Count(), c.mailTo.isEmpty() ? 0 : 2);
        // Two reports make two entries in each queue that is in use, and none in the other.
        EXPECT_EQ(state->PushQueue.Count(), c.push ? 2 : 0);

        // The journal alone gives the module as it was set up.
        TDatenBank replayed;
        // Entries are applied in the order they were recorded, and each must be accepted, or the
        // comparison below would be with half a device.
        for (const TJournalEntry& entry : journal.Entries)
            ASSERT_TRUE(ApplyJournalEntry(replayed, entry));
        ASSERT_EQ(replayed.Count(), 1);
        EXPECT_EQ(replayed[0].EMailAktiv, device.EMailAktiv);
        EXPECT_EQ(replayed[0].EmailAdress, device.EmailAdress);
        EXPECT_EQ(replayed[0].PushAktiv, device.PushAktiv);
        EXPECT_EQ(replayed[0].GetDataCount(), 2);
    }
}

// Each row is one query sent for a device of its own, with the values expected in the report and
// in the device. Values left out or unreadable give a default here, not an error.
TEST_F(ReportEndpoint, ParameterValuesBecomeTheReportAndTheDevicesLastValues) {
    struct Case {
        const char* query;  // after "deviceid=<n>"
        // -1 stands for no readable voltage.
        double vdd;
        // The text as sent with " V" added, even when no number could be read from it: "1.234.5"
        // gives "1.234.5 V" beside a value of -1.
        const char* vddText;
        int wifi;
        const char* wifiText;
        // Text that is no number gives -1, where the same in wifi would have the whole request
        // refused.
        int status;
        const char* statusText;
        // The part of hsversion before the point, and below it the part after; each is read by
        // itself, so "x3.1" gives -1 and 1, and "3" gives 3 and -1.
        int hardware;
        int firmware;
        // Set in the one row with hardware version 3.
        bool ping;
        const char* message;
    };
    // Comma and point both serve as the decimal sign. vcore counts only when vdd is absent or -1,
    // so 2.9 wins over 1.8 but -1 gives way to it. Of a repeated parameter the last value holds. A
    // value runs from the first "=" to the next "&" and is decoded only after that split, which
    // lets "%26" put an "&" into the message.
    const Case cases[] = {
        {"&vdd=3,3", 3.3, "3,3 V", 0, "0 %", 0, " Info", -1, -1, false, ""},
        {"&vdd=3.3", 3.3, "3.3 V", 0, "0 %", 0, " Info", -1, -1, false, ""},
        {"&vdd=1.234.5", -1, "1.234.5 V", 0, "0 %", 0, " Info", -1, -1, false, ""},
        {"&vdd=%203.1%20", 3.1, " 3.1  V", 0, "0 %", 0, " Info", -1, -1, false, ""},
        {"", -1, "-1 V", 0, "0 %", 0, " Info", -1, -1, false, ""},
        {"&vdd=-1&vcore=1.8", 1.8, "1.8 V", 0, "0 %", 0, " Info", -1, -1, false, ""},
        {"&vcore=1.8", 1.8, "1.8 V", 0, "0 %", 0, " Info", -1, -1, false, ""},
        {"&vdd=2.9&vcore=1.8", 2.9, "2.9 V", 0, "0 %", 0, " Info", -1, -1, false, ""},
        {"&vcore=x", -1, "x V", 0, "0 %", 0, " Info", -1, -1, false, ""},
        {"&hsversion=3", -1, "-1 V", 0, "0 %", 0, " Info", 3, -1, true, ""},
        {"&hsversion=2.15", -1, "-1 V", 0, "0 %", 0, " Info", 2, 15, false, ""},
        {"&hsversion=x3.1", -1, "-1 V", 0, "0 %", 0, " Info", -1, 1, false, ""},
        {"&wifi=10&wifi=20", -1, "-1 V", 20, "20 %", 0, " Info", -1, -1, false, ""},
        {"&wifi=-5", -1, "-1 V", -5, "-5 %", 0, " Info", -1, -1, false, ""},
        {"&message=status=2", -1, "-1 V", 0, "0 %", 0, " Info", -1, -1, false, "status=2"},
        {"&status=1&message=a+b%26c", -1, "-1 V", 0, "0 %", 1, " System", -1, -1, false, "a b&c"},
        {"&status=2", -1, "-1 V", 0, "0 %", 2, " Message", -1, -1, false, ""},
        {"&status=7", -1, "-1 V", 0, "0 %", 7, " -unknown-", -1, -1, false, ""},
        {"&status=zwei", -1, "-1 V", 0, "0 %", -1, " -unknown-", -1, -1, false, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new identifier for each row (case1, case2 and so on) keeps the last values of one row
        // out of the next.
        const QString id = QStringLiteral("case%1").arg(++n);
        SCOPED_TRACE(c.query);
        const THttpAnswer answer = Get("/?deviceid=" + id.toUtf8() + c.query);
        ASSERT_EQ(answer.Status, 200);
        // Looked up by identifier, since the register gains a device with each row.
        const int index = state->DatenBank.FindDevice(id);
        ASSERT_GE(index, 0);
        const TDeviceData& device = state->DatenBank[index];
        ASSERT_EQ(device.GetDataCount(), 1);
        const TGetData& report = device.GetData[0];
        EXPECT_DOUBLE_EQ(report.VDD, c.vdd);
        EXPECT_EQ(device.VDDText, QString::fromUtf8(c.vddText));
        EXPECT_EQ(report.WIFIQuality, c.wifi);
        EXPECT_EQ(device.WIFIText, QString::fromUtf8(c.wifiText));
        EXPECT_EQ(report.Status, c.status);
        EXPECT_EQ(report.StatusText.Text(), QString::fromUtf8(c.statusText));
        EXPECT_EQ(device.HardwareVersion, c.hardware);
        EXPECT_EQ(device.FirmwareVersion, c.firmware);
        EXPECT_EQ(device.PingDeviceIP, c.ping);
        // VDDMax follows the hardware version: 25.0 for 3 and 3.35 for 2. The other rows have no
        // readable version and expect 0.
        EXPECT_DOUBLE_EQ(device.VDDMax, c.hardware == 3 ? 25.0 : c.hardware == 2 ? 3.35 : 0.0);
        EXPECT_EQ(report.Message.Text(), QString::fromUtf8(c.message));
    }
}

// A browser pointed at the module port: still 404, with a German page on what the port is.
TEST_F(ReportEndpoint, TheRootWithoutParametersExplainsTheModulePortInGerman) {
    const THttpAnswer answer = Get("/");
    EXPECT_EQ(answer.Status, 404);
    EXPECT_EQ(answer.ContentType, "text/html; charset=utf-8");
    const QString page = QString::fromUtf8(answer.Body);
    EXPECT_TRUE(page.contains(QStringLiteral("Dies ist der Modul-Port von Larkwire Server")))
        << answer.Body.constData();
    // Each parameter a module can send must be named in bold on the page.
    for (const char* parameter :
         {"deviceid", "devicename", "message", "status", "wifi", "vdd", "hsversion"})
        EXPECT_TRUE(page.contains(QStringLiteral("<b>%1</b>").arg(QString::fromUtf8(parameter))))
            << parameter;
    // The umlaut arrives intact only if the body really is UTF-8, as its content type says.
    EXPECT_TRUE(page.contains(QStringLiteral("WLAN-Qualität")));
    EXPECT_EQ(state->DatenBank.Count(), 0);
}

// Three kinds of request that store nothing: those without a usable deviceid (404), those whose
// wifi is no integer (500), and those for the browser's icon (200). Only the first two leave lines
// in the server log.
TEST_F(ReportEndpoint, RejectedRequestsChangeNothingButTheServerLog) {
    struct Case {
        const char* target;
        int status;
        const char* contentType;
        QByteArray body;
        bool logged;             // the request lines reach the server log
        QStringList parameters;  // one server-log line each, after the request's line
    };
    // Taken from ModulePortAnswer, so this table checks when the page is sent; its content is
    // checked in the test above.
    const QByteArray notFound = ModulePortAnswer().Body;
    const QByteArray ok = "<HTML><BODY><B>200 OK</B></BODY></HTML>";
    // A deviceid counts only in lower case and with a value. The 500 body quotes the offending
    // wifi with HTML characters escaped: of "12abc" and "ä" it names the last, and 99999999999
    // fails because it does not fit an int. A line feed in the value stays in the body but is a
    // blank in the log. The icon's path matches in any case, even with a deviceid behind it.
    const Case cases[] = {
        {"/?wifi=3&message=x",
         404,
         "text/html; charset=utf-8",
         notFound,
         true,
         {"wifi=3", "message=x"}},
        {"/?deviceid=&wifi=3",
         404,
         "text/html; charset=utf-8",
         notFound,
         true,
         {"deviceid=", "wifi=3"}},
        {"/?deviceid&wifi=3",
         404,
         "text/html; charset=utf-8",
         notFound,
         true,
         {"deviceid", "wifi=3"}},
        {"/?DeviceID=1", 404, "text/html; charset=utf-8", notFound, true, {"DeviceID=1"}},
        {"/nichts", 404, "text/html; charset=utf-8", notFound, true, {}},
        {"/?deviceid=1&wifi=x%3Cb%3E",
         500,
         "text/html; charset=utf-8",
         "\"x&lt;b&gt;\" is an invalid integer",
         true,
         {"deviceid=1", "wifi=x<b>"}},
        {"/?deviceid=1&wifi=",
         500,
         "text/html; charset=utf-8",
         "\"\" is an invalid integer",
         true,
         {"deviceid=1", "wifi="}},
        {"/?deviceid=1&wifi=12abc&wifi=%C3%A4",
         500,
         "text/html; charset=utf-8",
         "\"\xC3\xA4\" is an invalid integer",
         true,
         {"deviceid=1", "wifi=12abc", "wifi=\u00e4"}},
        {"/?deviceid=1&wifi=99999999999",
         500,
         "text/html; charset=utf-8",
         "\"99999999999\" is an invalid integer",
         true,
         {"deviceid=1", "wifi=99999999999"}},
        {"/?deviceid=1&wifi=86%0A",
         500,
         "text/html; charset=utf-8",
         "\"86\n\" is an invalid integer",
         true,
         {"deviceid=1", "wifi=86 "}},
        {"/?deviceid=1&wifi=86%20",
         500,
         "text/html; charset=utf-8",
         "\"86 \" is an invalid integer",
         true,
         {"deviceid=1", "wifi=86 "}},
        {"/?deviceid=1&wifi=%2B",
         500,
         "text/html; charset=utf-8",
         "\"+\" is an invalid integer",
         true,
         {"deviceid=1", "wifi=+"}},
        {"/favicon.ico", 200, "text/html; charset=ISO-8859-1", ok, false, {}},
        {"/FAVICON.ICO?deviceid=1", 200, "text/html; charset=ISO-8859-1", ok, false, {}},
        {"/FavIcon.ico?deviceid=1", 200, "text/html; charset=ISO-8859-1", ok, false, {}},
    };
    // Taken once before the loop, so the comparison after it covers the event log across every
    // row.
    const QStringList logBefore = LogLines();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const qsizetype linesBefore = ServerLog().size();
        const THttpAnswer answer = Get(c.target);
        ASSERT_TRUE(answer.Received);
        EXPECT_EQ(answer.Status, c.status);
        EXPECT_EQ(answer.ContentType, c.contentType);
        EXPECT_EQ(answer.Body, c.body);
        QStringList expected;
        if (c.logged) {
            // The request's line shows the path without the query: "/?wifi=3&message=x" is logged
            // as "/", followed by its two parameters.
            const QString path = QString::fromUtf8(c.target).section(u'?', 0, 0);
            expected << kStamp + QStringLiteral(" - IP:127.0.0.1, GET, ") + path;
            for (const QString& parameter : c.parameters)
                expected << kStamp + QStringLiteral(" - ") + parameter;
        }
        // For the icon rows expected is empty, so this also proves that they wrote nothing.
        EXPECT_EQ(ServerLog().mid(linesBefore), expected);
    }
    EXPECT_EQ(state->DatenBank.Count(), 0);
    EXPECT_TRUE(view.Calls.isEmpty());
    EXPECT_EQ(LogLines(), logBefore);
    EXPECT_FALSE(state->Changed);
    EXPECT_FALSE(state->BackupDue);
}

// The answer repeats the identifier as HTML in Latin-1, while the register stores the decoded text
// itself. Both are checked for each row, since escaping must not reach what is stored.
TEST_F(ReportEndpoint, EchoedDeviceIdIsEscapedAndKeptInLatin1) {
    struct Case {
        const char* query;
        // The bytes of the answer: "ü" is the single byte FC, and a character outside Latin-1
        // becomes a decimal reference, as U+20AC does with &#8364;.
        QByteArray echoed;
        QString stored;
    };
    // The literal with \xFC is split because the "c" after it would otherwise be read as a further
    // hex digit. The byte FF is not valid UTF-8 and is stored as U+FFFD; "%ZZ" is no escape and
    // stays as it is.
    const Case cases[] = {
        {"%3Ca%20href%3D%22x%22%3E%26", "&lt;a href=&quot;x&quot;&gt;&amp;",
         QStringLiteral("<a href=\"x\">&")},
        {"K%C3%BCche",
         "K\xFC"
         "che",
         QStringLiteral("Küche")},
        {"%E2%82%AC%F0%9F%98%80", "&#8364;&#128512;", QStringLiteral("€😀")},
        {"%FFx", "&#65533;x", QStringLiteral("\uFFFDx")},
        {"100%ZZ", "100%ZZ", QStringLiteral("100%ZZ")},
        {"a+b", "a b", QStringLiteral("a b")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const THttpAnswer answer = Get(QByteArray("/?deviceid=") + c.query);
        EXPECT_EQ(answer.Status, 200);
        EXPECT_EQ(answer.Body,
                  "Daten von DeviceID: \"" + c.echoed + "\" erfolgreich empfangen ...");
        EXPECT_GE(state->DatenBank.FindDevice(c.stored), 0);
    }
}

// Two devices are put into the register by hand, one with mail and push and one with mail but no
// address, and each gets a report. The long one shows where text is shortened: in the queues and
// the stored report, but not in the notice.
TEST_F(ReportEndpoint, QueuesGetTheCutMessageAndFieldsAreCutByBytes) {
    // Makes the difference for BackupDue at the end, which a stored report sets in the first test
    // above.
    state->Settings.AutoBackup = false;
    auto mailAndPush = std::make_unique<TDeviceData>();
    mailAndPush->DeviceID = QStringLiteral("both");
    mailAndPush->EMailAktiv = true;
    mailAndPush->EmailAdress = QStringList{QString()};  // one empty line still counts
    mailAndPush->PushAktiv = true;
    state->DatenBank.Append(std::move(mailAndPush));
    // Mail is on but the address list is empty, so its report must not reach the mail queue; the
    // count of 1 below depends on that.
    auto noRecipients = std::make_unique<TDeviceData>();
    noRecipients->DeviceID = QStringLiteral("none");
    noRecipients->EMailAktiv = true;
    state->DatenBank.Append(std::move(noRecipients));

    const QString longMessage = QString(60, QChar(0xE4));  // 120 bytes in UTF-8
    const QByteArray encoded = QByteArray("%C3%A4").repeated(60);
    // 41 bytes with the slash, longer than the 30 that the stored URL keeps.
    const QByteArray longPath = "/" + QByteArray(40, 'p');
    ASSERT_EQ(Get(longPath + "?deviceid=both&message=" + encoded).Status, 200);
    ASSERT_EQ(Get("/?deviceid=none&message=kurz").Status, 200);

    const QString cut(50, QChar(0xE4));  // 100 bytes, no character split
    ASSERT_EQ(state->EmailQueue.Count(), 1);
    EXPECT_EQ(state->EmailQueue.Entries()[0].Text, cut);
    // The queue entry leads back to the very device in the register, not to a copy.
    EXPECT_EQ(TMessageQueue::DeviceOf(state->EmailQueue.Entries()[0], state->DatenBank),
              &state->DatenBank[0]);
    ASSERT_EQ(state->PushQueue.Count(), 1);
    EXPECT_EQ(state->PushQueue.Entries()[0].Text, cut);

    const TGetData& report = state->DatenBank[0].GetData[0];
    EXPECT_EQ(report.Message.Text(), cut);
    // The slash and the first 29 letters.
    EXPECT_EQ(report.URL.Bytes(), longPath.left(30));
    // A module without a name is named by its identifier.
    EXPECT_TRUE(view.Calls.contains(QStringLiteral("ShowNotice: Neue Nachricht von \"both\"|"
                                                   "Nachrichtentext: ") +
                                    longMessage + QStringLiteral("|1")));
    EXPECT_TRUE(state->Changed);
    EXPECT_FALSE(state->BackupDue);
}

// The device name carries a line break followed by text shaped like an event-log line of the
// program. Both logs must keep it on one line, while the register and the window get it unchanged.
TEST_F(ReportEndpoint, LineBreaksInAReportCannotForgeLogLines) {
    const QByteArray forged = "Lampe%0D%0A14.12.2024%2009:05:03:%20Programm%20wurde%20beendet";
    const QString name = QStringLiteral("Lampe\r\n14.12.2024 09:05:03: Programm wurde beendet");
    // CR and LF each become a blank, hence two of them after "Lampe".
    const QString flat = QStringLiteral("Lampe  14.12.2024 09:05:03: Programm wurde beendet");
    const QStringList logBefore = LogLines();
    const qsizetype serverLines = ServerLog().size();

    ASSERT_EQ(Get("/?deviceid=1&devicename=" + forged + "&message=a%0Ab%00c%E2%80%A8d").Status,
              200);
    // The second report brings a new name, but its log line still uses the stored one, so the
    // forged name passes through both kinds of event-log line.
    ASSERT_EQ(Get("/?deviceid=1&devicename=x").Status, 200);

    // Each report gave exactly one line in the file, the breaks written as blanks.
    const QStringList log = LogLines();
    ASSERT_EQ(log.size(), logBefore.size() + 2);
    EXPECT_EQ(log[1], QStringLiteral("Neuer Geräteeintrag \"%1\" wurde erstellt").arg(flat));
    EXPECT_EQ(log[0], QStringLiteral("Geräteeintrag \"%1\", neue Meldung empfangen").arg(flat));
    const QByteArray file = ReadFileBytes(state->LogFile());
    // Both counts must equal the number of entries: a lone line feed from a name would raise the
    // second one only.
    EXPECT_EQ(file.count("\r\n"), log.size());
    EXPECT_EQ(file.count('\n'), log.size());

    // Nothing below the blank may appear in these lines, which rules out control characters from
    // any parameter.
    for (const QString& line : ServerLog().mid(serverLines))
        for (const QChar c : line)
            EXPECT_GE(c.unicode(), 0x20) << line.toStdString();
    EXPECT_TRUE(ServerLog().contains(kStamp + QStringLiteral(" - devicename=") + flat));
    // Line feed, zero byte and U+2028 are each written as one blank.
    EXPECT_TRUE(ServerLog().contains(kStamp + QStringLiteral(" - message=a b c d")));

    // The register, the tree and the notice keep the text as sent.
    const QByteArray sent(
        "a\nb\0c\xE2\x80\xA8"
        "d",
        9);
    // Two reports with two calls each; the checks below need the first three to exist.
    ASSERT_GE(view.Calls.size(), 4);
    EXPECT_TRUE(
        view.Calls[0].startsWith(QStringLiteral("report: ") + name + QStringLiteral(" [neu] ")))
        << view.Calls[0].toStdString();
    EXPECT_EQ(view.Calls[1],
              QStringLiteral("ShowNotice: Neue Nachricht von \"%1\"|Nachrichtentext: ").arg(name) +
                  QString::fromUtf8(sent) + QStringLiteral("|1"));
    // The device is known by now, so there is no [neu], and the missing message leaves just the
    // blank after the name.
    EXPECT_EQ(view.Calls[2], QStringLiteral("report: x "));
    // Entry 1 is the first report, the second having been put before it. The comparison is by
    // bytes and covers all nine, including the zero byte in the middle.
    EXPECT_EQ(state->DatenBank[0].GetData[1].Message.Bytes(), sent);
}

}  // namespace
