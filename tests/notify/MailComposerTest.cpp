/*
 * Checks the German notification mails at two levels: first the composed text, then real delivery.
 * The composer tests compare subject, body, recipients and reply address with literal strings, so
 * the wording and spacing of the mails are fixed here. The delivery tests send through a local
 * SMTP server and compare what arrived with a fresh call of the same compose functions, relying on
 * the composer tests for the wording itself. They also pin which sends raise a dialog and which
 * leave a line in the server log. The last test covers the text of one log line on its own.
 */
#include "notify/MailComposer.h"

#include "core/DateTimeValue.h"
#include "core/TDeviceData.h"
#include "core/TServerState.h"
#include "notify/SendMail.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/notify/NotifyTestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace {

// Shared opening of every expected body. It carries no line break, because the settings test mail
// consists of exactly this line; the other expectations add their own breaks.
const QString kFirstLine =
    QStringLiteral("Diese E-Mail wurde vom Programm \"test_notify\" versendet!");
const QString kRule75 = QString(75, u'-');

// The defaults for url and command suit tests that only look at status or voltage. A vdd of -1
// stands for an unreadable voltage and is passed on unchanged.
TGetData MakeReport(const QDateTime& received, const char* statusText, double vdd,
                    const char* reqIp, const char* url = "/", const char* command = "GET") {
    TGetData report;
    report.Received = DateTimeToDays(received);
    report.StatusText.Assign(QString::fromUtf8(statusText));
    report.VDD = vdd;
    report.ReqIP.Assign(QString::fromUtf8(reqIp));
    report.URL.Assign(QString::fromUtf8(url));
    report.ReqCommand.Assign(QString::fromUtf8(command));
    report.SetAktiv(true);
    return report;
}

// The device holds exactly one report, with 12.345678 V. Tests depend on that: RemoveAllReports
// leaves none, and GetData.front() is this report.
std::unique_ptr<TDeviceData> MakeDevice() {
    auto device = std::make_unique<TDeviceData>();
    device->DeviceID = QStringLiteral("A1B2C3");
    device->DeviceIP = QStringLiteral("192.168.178.40");
    device->DeviceName = QStringLiteral("Küchenmelder");
    device->Description = QStringLiteral("Fenster über der Spüle");
    device->Location = QStringLiteral("Küche");
    device->HSVersion = QStringLiteral("1.7");
    device->EmailAdress = {QStringLiteral("anna@larkwire.test"),
                           QStringLiteral("bert@larkwire.test")};
    device->EMailAktiv = true;
    device->InsertReport(MakeReport(QDateTime(QDate(2024, 12, 14), QTime(9, 5, 3)), " Message",
                                    12.345678, "192.168.178.40"));
    return device;
}

// Only the message line and the voltage vary; the remaining values are those set in MakeDevice and
// must be changed together with it.
QString ReportBody(const QString& line4, const QString& voltage) {
    // The arg call binds to the literal before the plus, so kFirstLine is not searched for place
    // markers. The three-argument form replaces in one pass, so a percent sign followed by a digit
    // inside line4 would not be expanded again.
    return kFirstLine + QStringLiteral(
                            "\n\nDie Nachricht lautet: \n%1\n\n%2\n"
                            "Geraete ID: A1B2C3\n"
                            "Geraete-IP: 192.168.178.40\n"
                            "Graetename: Küchenmelder\n"
                            "Beschreibung: Fenster über der Spüle\n"
                            "Geraete Standort: Küche\n"
                            "Spannungsversorgung: %3\n"
                            "Hard/Firmware Version: 1.7\n")
                            .arg(line4, kRule75, voltage);
}

}  // namespace

// Walks through the choices behind a report mail. With fixText off, the subject is built from the
// device name and the message is the text passed in, so the "unbenutzt" values must not show up.
// With it on, both come from the device, an empty subject stays empty instead of falling back to
// the generated one, and CR LF in the own text becomes a plain line feed.
TEST(MailComposer, ReportMailLineByLine) {
    struct Case {
        const char* name;
        bool fixText;
        QString betreff;
        QString ownText;
        int reports;  // 0: all deleted, 1: the newest has 12.345678 V, 2: the newest has -1 V
        QString subject;
        QString body;
    };
    const Case cases[] = {
        {"generated text", false, QStringLiteral("unbenutzt"), QStringLiteral("unbenutzt"), 1,
         QStringLiteral("Larkwire Server Nachricht von: Küchenmelder"),
         ReportBody(QStringLiteral("Fenster offen"), QStringLiteral("12,346V"))},
        {"own text, empty subject", true, QString(), QStringLiteral("Eigener\r\nText"), 1,
         QString(), ReportBody(QStringLiteral("Eigener\nText"), QStringLiteral("12,346V"))},
        {"own text and subject", true, QStringLiteral("Alarm Küche"),
         QStringLiteral("Bitte prüfen"), 1, QStringLiteral("Alarm Küche"),
         ReportBody(QStringLiteral("Bitte prüfen"), QStringLiteral("12,346V"))},
        {"unreadable voltage", false, QString(), QString(), 2,
         QStringLiteral("Larkwire Server Nachricht von: Küchenmelder"),
         ReportBody(QStringLiteral("Fenster offen"), QStringLiteral("-1V"))},
        {"no report left", false, QString(), QString(), 0,
         QStringLiteral("Larkwire Server Nachricht von: Küchenmelder"),
         ReportBody(QStringLiteral("Fenster offen"), QStringLiteral("unbekannt"))},
    };
    TSettingsData settings;
    settings.DeliverAdress = QStringLiteral("server@larkwire.test");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each case, since the loop changes its fields and its reports.
        auto device = MakeDevice();
        device->FixEmailText = c.fixText;
        device->EmailBetreff = c.betreff;
        device->EmailText = c.ownText;
        device->RecipientType = RecipientCc;
        // Without a report the voltage line reads "unbekannt", while the other lines stay, as they
        // come from the device.
        if (c.reports == 0)
            device->RemoveAllReports();
        if (c.reports == 2)
            device->InsertReport(MakeReport(QDateTime::currentDateTime(), " Info", -1, "10.0.0.1"));

        const TMailMessage mail =
            ComposeReportMail(QStringLiteral("Fenster offen"), *device, settings);

        EXPECT_EQ(mail.Subject, c.subject);
        EXPECT_EQ(mail.Body, c.body);
        EXPECT_EQ(mail.Recipients, device->EmailAdress);
        EXPECT_EQ(mail.RecipientType, RecipientCc);
        EXPECT_EQ(mail.ReplyTo, QStringLiteral("server@larkwire.test"));
    }
}

// Neither mail takes a message text from the caller. The offline mail has no voltage line and
// labels the version "Hard/Software" where the report mail says "Hard/Firmware".
TEST(MailComposer, OfflineAndSettingsTestMails) {
    const auto device = MakeDevice();
    TSettingsData settings;
    settings.DeliverAdress = QStringLiteral("server@larkwire.test");

    const TMailMessage offline = ComposeOfflineMail(*device, settings);
    EXPECT_EQ(offline.Subject, QStringLiteral("Larkwire Server Nachricht von: Küchenmelder"));
    EXPECT_EQ(offline.Body, kFirstLine +
                                QStringLiteral("\n\nDie Nachricht lautet: \n\n"
                                               "Das Geraet \"Küchenmelder\" ist offline !!!\n\n") +
                                kRule75 +
                                QStringLiteral("\nGeraete ID: A1B2C3\n"
                                               "Geraete-IP: 192.168.178.40\n"
                                               "Graetename: Küchenmelder\n"
                                               "Beschreibung: Fenster über der Spüle\n"
                                               "Geraete Standort: Küche\n"
                                               "Hard/Software Version: 1.7\n"));
    EXPECT_EQ(offline.Recipients, device->EmailAdress);

    // No settings are passed here: the recipient and the reply address are both arguments, so an
    // address that has been typed but not stored can be tried out.
    const TMailMessage test = ComposeSettingsTestMail(QStringLiteral("test@larkwire.test"),
                                                      QStringLiteral("typed@larkwire.test"));
    EXPECT_EQ(test.Subject, QStringLiteral("Larkwire Server Test E-Mail Versand"));
    EXPECT_EQ(test.Body, kFirstLine);  // no line break at the end
    EXPECT_EQ(test.Recipients, QStringList{QStringLiteral("test@larkwire.test")});
    EXPECT_EQ(test.RecipientType, RecipientTo);
    EXPECT_EQ(test.ReplyTo, QStringLiteral("typed@larkwire.test"));
}

// The device editor mail prints the editor's fields as text and then one line per report. The
// voltage shows the difference: VDDText keeps its point as "3.2267 V", while the number 3.2267 in
// the report is written as "3,2267V".
TEST(MailComposer, DeviceEditorTestMailListsTheReports) {
    // The second report covers the edge cases: a time of exactly midnight is printed as the date
    // alone, and -1 comes out as "-1V". The leading blank in the status text adds to the two
    // blanks after the comma, which gives three in the expected line.
    const TGetData reports[] = {
        MakeReport(QDateTime(QDate(2024, 12, 14), QTime(9, 5, 3)), " Message", 3.2267,
                   "192.168.178.40"),
        MakeReport(QDateTime(QDate(2024, 12, 13), QTime(0, 0, 0)), " -unknown-", -1, "10.0.0.7",
                   "/x", "GET"),
    };
    TDeviceEditorMailData editor;
    editor.DeviceID = QStringLiteral("A1B2C3");
    editor.WIFIText = QStringLiteral("87 %");
    editor.DeviceIP = QStringLiteral("192.168.178.40");
    editor.VDDText = QStringLiteral("3.2267 V");
    editor.HSVersion = QStringLiteral("1.7");
    editor.DeviceName = QStringLiteral("Küchenmelder");
    editor.Description = QStringLiteral("Fenster");
    editor.Location = QStringLiteral("Küche");
    editor.RecipientsText = QStringLiteral("anna@larkwire.test\r\nbert@larkwire.test\r\n");
    editor.RecipientType = RecipientBcc;
    TSettingsData settings;
    settings.DeliverAdress = QStringLiteral("server@larkwire.test");

    // Everything up to the report lines, kept apart so that it can also serve as the whole
    // expected body when there are no reports. HSVersion appears twice, as "HS-Version" and as
    // "Version".
    const QString head =
        kFirstLine +
        QStringLiteral(
            "\n\nGeraete ID: A1B2C3\n"
            "WIFI-Qualitaet 87 %\n"
            "Geraete-IP: 192.168.178.40\n"
            "Core VDD: 3.2267 V\n"
            "HS-Version: 1.7\n"
            "Graete Name: Küchenmelder\n"
            "Beschreibung: Fenster\n"
            "Geraete Standort: Küche\n"
            "Version: 1.7\n"
            "\nServer Log:\n\n"
            "Zeitstempel                   Statustext  Batterie   RqIP        URL  RdCommand\n") +
        QString(87, u'-') + u'\n';

    editor.Reports = reports;
    const TMailMessage mail = ComposeDeviceTestMail(editor, settings);
    EXPECT_EQ(mail.Subject,
              QStringLiteral("Larkwire Server Test E-Mail Gerätedaten: Küchenmelder"));
    EXPECT_EQ(
        mail.Body,
        head + QStringLiteral("14.12.2024 09:05:03,   Message,  3,2267V, 192.168.178.40,  /  GET\n"
                              "13.12.2024,   -unknown-,  -1V, 10.0.0.7,  /x  GET\n"));
    // The memo text ends with a line break, which must not produce an empty third recipient.
    EXPECT_EQ(MailRecipients(mail), QStringList({QStringLiteral("anna@larkwire.test"),
                                                 QStringLiteral("bert@larkwire.test")}));
    EXPECT_EQ(mail.RecipientType, RecipientBcc);
    EXPECT_EQ(head.section(u'\n', 14, 14).size(), 79);

    // With no reports the heading and the rule remain and nothing follows them.
    editor.Reports = {};
    EXPECT_EQ(ComposeDeviceTestMail(editor, settings).Body, head);
}

namespace {

// Gives each delivery test its own running SMTP server and a server state whose settings point to
// it. A failed ASSERT in SetUp keeps the test body from running, so the tests may use state
// without checking it for null.
class MailDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        const TTestCertificates& certificates = TTestCertificates::Get(&error);
        ASSERT_FALSE(certificates.CaFile.isEmpty()) << error.toStdString();
        TSmtpServerOptions options;
        options.CertFile = certificates.ServerCert;
        options.KeyFile = certificates.ServerKey;
        // The server has to be started before its port is read into the settings below.
        ASSERT_TRUE(server.Start(options)) << server.Failure().toStdString();
        state = std::make_unique<TServerState>(dir.path() + u'/', dir.path() + u'/');
        TSettingsData& settings = state->Settings;
        settings.Host = QStringLiteral("127.0.0.1");
        settings.Port = server.Port();
        settings.UserName = QStringLiteral("larkwire");
        settings.Password = QStringLiteral("Geheim-123");
        settings.DeliverName = QStringLiteral("Larkwire Server");
        settings.DeliverAdress = QStringLiteral("server@larkwire.test");
        // The client is given the CA file from the same certificate set as the server's
        // certificate and key.
        settings.CAFile = certificates.CaFile;
    }

    // Declared first and therefore destroyed last, after the state that was given this directory's
    // path.
    QTemporaryDir dir;
    TSmtpServer server;
    std::unique_ptr<TServerState> state;
};

}  // namespace

// The order of the four sends matters: expected, envelopes and the received mails are matched by
// index, and index 2 is the settings test mail.
TEST_F(MailDeliveryTest, AllFourMailsArriveAsComposed) {
    const auto device = MakeDevice();
    TScriptedDialogs dialogs;
    TGetData reports[] = {device->GetData.front()};
    TDeviceEditorMailData editor;
    editor.DeviceID = device->DeviceID;
    editor.DeviceName = device->DeviceName;
    editor.RecipientsText = QStringLiteral("carla@larkwire.test\r\n");
    editor.Reports = reports;
    // Login data and host are taken from the settings, and only the sender differs. That shows
    // whether the typed account is used rather than the stored one.
    TMailAccount typed = TMailAccount::FromSettings(state->Settings);
    typed.DeliverAdress = QStringLiteral("typed@larkwire.test");

    ASSERT_EQ(ReportMail(QStringLiteral("Fenster offen"), *device, *state), SendMailOk);
    ASSERT_EQ(SendOfflineMail(*device, *state), SendMailOk);
    ASSERT_EQ(SendSettingsTestMail(typed, QStringLiteral("dora@larkwire.test"), dialogs),
              SendMailOk);
    ASSERT_EQ(SendDeviceTestMail(editor, *state, dialogs), SendMailOk);

    // Composing again after sending works because the bodies contain no sending time, so equal
    // input gives equal text.
    const TMailMessage expected[] = {
        ComposeReportMail(QStringLiteral("Fenster offen"), *device, state->Settings),
        ComposeOfflineMail(*device, state->Settings),
        ComposeSettingsTestMail(QStringLiteral("dora@larkwire.test"), typed.DeliverAdress),
        ComposeDeviceTestMail(editor, state->Settings),
    };
    const QStringList envelopes[] = {
        device->EmailAdress,
        device->EmailAdress,
        {QStringLiteral("dora@larkwire.test")},
        {QStringLiteral("carla@larkwire.test")},
    };
    const std::vector<TReceivedMail> mails = server.Received();
    // Must stop the test on a mismatch, as the loop and the checks below index into the vector.
    ASSERT_EQ(mails.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mails[i].BodyLf(), expected[i].Body.toUtf8());
        EXPECT_EQ(mails[i].Subject, expected[i].Subject);
        EXPECT_EQ(mails[i].RcptTos, envelopes[i]);
    }
    EXPECT_EQ(mails[2].Header(QStringLiteral("Reply-To")), QStringLiteral("<typed@larkwire.test>"));
    EXPECT_EQ(mails[2].MailFrom, QStringLiteral("typed@larkwire.test"));
    // Only the two test mails take a dialogs object, hence two messages for four mails.
    EXPECT_EQ(dialogs.Asked,
              QStringList({QStringLiteral("Information: Email sent successfully!"),
                           QStringLiteral("Information: Email sent successfully!")}));
    // The test mail's line carries the memo's text as it stands; its line break is written as
    // blanks, like every line break in a log line.
    EXPECT_EQ(
        LogMessages(state->LogFile()),
        QStringList({QStringLiteral("Test E-Mail wurde an carla@larkwire.test   versendet"),
                     QStringLiteral("E-Mail Benachrichtigung für neue Meldung wurde versendet")}));
}

// The wrong password makes both sends fail at login, so the only differences left are in how each
// failure is reported.
TEST_F(MailDeliveryTest, FailedTestMailIsLoggedAndFailedReportMailStaysSilent) {
    state->Settings.Password = QStringLiteral("falsch");
    const auto device = MakeDevice();
    TScriptedDialogs dialogs;
    TDeviceEditorMailData editor;
    editor.RecipientsText = QStringLiteral("anna@larkwire.test\r\n\r\nbert@larkwire.test\r\n");

    EXPECT_EQ(ReportMail(QStringLiteral("Fenster offen"), *device, *state), SendMailLoginFailed);
    EXPECT_TRUE(dialogs.Asked.isEmpty());
    EXPECT_EQ(SendDeviceTestMail(editor, *state, dialogs), SendMailLoginFailed);

    ASSERT_EQ(dialogs.Asked.size(), 1);
    EXPECT_TRUE(dialogs.Asked[0].startsWith(
        QStringLiteral("Warning: Email Client can not authenticate: ")));
    // The device test mail is logged whatever the result, with the memo's text as typed (its
    // empty line too, its line breaks as blanks); the report mail only when sent.
    const QByteArray log = ReadFileBytes(state->LogFile());
    // Each CR and each LF turns into one blank. Between the addresses stand two line breaks, hence
    // four blanks; after the last one stand two blanks plus the one before "versendet", hence
    // three.
    EXPECT_TRUE(log.endsWith(
        ": Test E-Mail wurde an anna@larkwire.test    bert@larkwire.test   versendet\r\n"))
        << log.constData();
    EXPECT_EQ(log.count('\n'), 1) << "one line, nothing else logged";
    // The login fails before any mail is handed over, so the server has nothing to show.
    EXPECT_TRUE(server.Received().empty());
}

// LF, CR and CR LF all come out as one CR LF, and letter case is kept. The breaks are still
// present at this stage; they become blanks only when the line is written to the log. An empty
// memo leaves the two blanks that surround the address.
TEST(MailComposer, DeviceTestMailLogLineKeepsTheMemoTextWithCrLfBreaks) {
    const struct {
        const char* memo;
        const char* line;
    } cases[] = {
        {"", "Test E-Mail wurde an  versendet"},
        {"anna@larkwire.test", "Test E-Mail wurde an anna@larkwire.test versendet"},
        {"anna@larkwire.test\nBert@larkwire.test\n",
         "Test E-Mail wurde an anna@larkwire.test\r\nBert@larkwire.test\r\n versendet"},
        {"a@x.test\r\nb@x.test\rc@x.test",
         "Test E-Mail wurde an a@x.test\r\nb@x.test\r\nc@x.test versendet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.memo);
        EXPECT_EQ(DeviceTestMailLogLine(QString::fromUtf8(c.memo)), QString::fromUtf8(c.line));
    }
}
