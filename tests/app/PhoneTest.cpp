// The operator port's pages for a browser, against the real headless program over loopback
// HTTPS, with a real TLS mail server: the "done" link of a report mail (what GET and POST do,
// after a restart, with one character changed, twenty times wrong) and the phone page's
// sign-in cookie (what it lets through, and what not).

#include "service/operator/OperatorLocalFile.h"
#include "service/operator/PinnedRequest.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/notify/NotifyTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

namespace {

// Polls every 20 ms. The condition is tested before the clock, so one that already holds returns
// at once, and a slow one can overrun the limit by its own duration, since it is never
// interrupted.
template <typename Done>
bool WaitFor(Done done, int milliseconds = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Each test gets its own data folder and mail server from SetUp, then calls Start itself. That
// leaves room to change ackLinks first, because the first Start writes the settings file. From
// then on Request speaks as a browser without the owner's token, while Reports and StateOf look at
// the same program with it, so a test can compare what a page claimed with what the program holds.
class PhoneProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown,
        // which copes with a program that was never started.
        ASSERT_TRUE(dataDir.isValid());
        QString error;
        const TTestCertificates& certificates = TTestCertificates::Get(&error);
        ASSERT_FALSE(certificates.CaFile.isEmpty()) << error.toStdString();
        caFile = certificates.CaFile;
        TSmtpServerOptions options;
        options.CertFile = certificates.ServerCert;
        options.KeyFile = certificates.ServerKey;
        options.User.clear();  // no login: the password would have to be kept protected
        ASSERT_TRUE(smtp.Start(options)) << smtp.Failure().toStdString();
    }
    void TearDown() override {
        // After Terminate there is nothing left to do. This is for tests that broke off early:
        // without the kill and the wait the program could still be writing into the data folder
        // while it is being deleted.
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    // Draws two new ports on each call and replaces the whole settings file. PublicAddress carries
    // the operator port into the mailed links, so links from before a second call point at a port
    // no longer in use.
    void WriteSettings() {
        port = FreeLoopbackPort();
        operatorPort = FreeLoopbackPort();
        // A new module mails to Anna; the link points at the operator port on loopback.
        WriteFileBytes(
            dataDir.filePath(QStringLiteral("Larkwire.ini")),
            "[General]\r\nAutoBackup=0\r\nNewModuleMailTo=anna@larkwire.test\r\n"
            "[WebServer]\r\nWebServerPort=" +
                QByteArray::number(port) +
                "\r\n[EMail]\r\nHost=127.0.0.1\r\nPort=" + QByteArray::number(smtp.Port()) +
                "\r\nDeliverAdress=server@larkwire.test\r\nCAFile=" + caFile.toUtf8() +
                "\r\n[Operator]\r\nPort=" + QByteArray::number(operatorPort) +
                "\r\nAckLinks=" + (ackLinks ? "1" : "0") +
                "\r\nPublicAddress=https://127.0.0.1:" + QByteArray::number(operatorPort) + "\r\n");
    }

    // On a restart port is no longer 0, so the first attempt keeps the settings and both ports,
    // and links mailed earlier still lead to the program. A later attempt writes new ports. Up to
    // five attempts are made, each waiting at most 20 s for the operator file.
    void Start(bool newPorts = false) {
        // A port that was free a moment ago may be another test's by now: then new ones.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (attempt > 0 || newPorts || port == 0)
                WriteSettings();
            // With the file of an earlier run still there, the wait below could end at once, on
            // that run's port, fingerprint and token.
            QFile::remove(LocalOperatorFile(Folder()));
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("LARKWIRE_DATA_DIR"), dataDir.path());
            program.setProcessEnvironment(environment);
            program.setProcessChannelMode(QProcess::ForwardedChannels);
            program.start(
                QStringLiteral(LARKWIRE_BINARY_DIR "/larkwire-server"),
                {QStringLiteral("--headless"), dataDir.filePath(QStringLiteral("Larkwire.lkf"))});
            ASSERT_TRUE(program.waitForStarted(10000));
            const bool up = WaitFor([&] {
                return ReadLocalOperator(Folder()).has_value() ||
                       program.state() == QProcess::NotRunning;
            });
            // The order of the tests matters: a wait that succeeded with the program still running
            // ended because the operator file could be read, and only then may the optional be
            // dereferenced. The port must also be the one just written to the settings.
            if (up && program.state() == QProcess::Running &&
                ReadLocalOperator(Folder())->Port == operatorPort)
                break;
            // QProcess refuses to start while its last process is still running, so the failed
            // attempt has to be gone before the next one.
            program.kill();
            program.waitForFinished(5000);
        }
        ASSERT_EQ(program.state(), QProcess::Running) << "the program did not start";
        // Request and Reports take port, fingerprint and token from here, so the copy is renewed
        // after each start.
        local = *ReadLocalOperator(Folder());
        ASSERT_EQ(local.Port, operatorPort);
    }

    // SIGTERM is the orderly end, which must finish within 15 s with exit code 0. Tests that read
    // the event log for what happened call this first, so that the log is complete by then.
    void Terminate() {
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(15000));
        EXPECT_EQ(program.exitCode(), 0);
    }

    QString Folder() const { return dataDir.path() + u'/'; }

    TPinnedAnswer Request(const QByteArray& method, const QString& pathOrUrl,
                          const QList<QByteArray>& headers = {}, const QByteArray& body = {}) {
        // A path such as /m/ is completed with the loopback address and the current operator port.
        // A whole https address, like a mailed link, is used unchanged, so the address in the mail
        // is tested as well.
        const QString url =
            pathOrUrl.startsWith(QLatin1String("https://"))
                ? pathOrUrl
                : QStringLiteral("https://127.0.0.1:%1%2").arg(local.Port).arg(pathOrUrl);
        // The empty fourth argument is the place where Reports passes its Bearer token. Leaving it
        // empty means that a test gets through only by the link or the cookie it sends itself.
        return PinnedRequest(url, local.Fingerprint, method, {}, body, headers);
    }
    // The program's own view, through the owner's token.
    QJsonArray Reports() {
        const TPinnedAnswer answer =
            PinnedRequest(QStringLiteral("https://127.0.0.1:%1/api/v1/reports").arg(local.Port),
                          local.Fingerprint, "GET", "Bearer " + local.Token);
        EXPECT_EQ(answer.Status, 200);
        // An answer that is no JSON array gives an empty array here, so callers find no report
        // instead of crashing.
        return QJsonDocument::fromJson(answer.Body).array();
    }
    // Finds the first report with this text, so the messages within one test must differ. The text
    // is the decoded one: a report sent as Tuer+offen is looked up as "Tuer offen". The fallback
    // equals neither "open" nor "done", so a lost report fails either comparison.
    QString StateOf(const QString& message) {
        for (const QJsonValue& report : Reports())
            if (report.toObject().value(QStringLiteral("message")).toString() == message)
                return report.toObject().value(QStringLiteral("state")).toString();
        return QStringLiteral("(keine)");
    }

    // Goes to the web server's port, as a module would, not to the operator port. The message is
    // put into the query as it stands, so blanks have to be written as plus signs. The device is
    // the same for each call, which leaves the message to tell reports apart.
    void SendReport(const QString& message) {
        const QByteArray answer = HttpGetBytes(
            port, QStringLiteral("/?deviceid=4711&devicename=Keller&status=2&vdd=3.1&wifi=77"
                                 "&message=%1")
                      .arg(message));
        ASSERT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.constData();
    }
    // The link at the end of the n-th mail (0 the first), once it came.
    QString LinkOfMail(size_t n) {
        EXPECT_TRUE(WaitFor([&] { return smtp.Received().size() > n; }))
            << "mail " << n << " did not come";
        // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a
        // value. This guard therefore keeps a missing mail from being indexed: for n = 1 two mails
        // must have come.
        if (smtp.Received().size() <= n)
            return {};
        const QString body = QString::fromUtf8(smtp.Received()[n].BodyLf());
        // The link has to be the last line of the mail, after an empty line. Without a match
        // captured(1) is empty, which the tests check before they use the link.
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("\n\nAls erledigt markieren: (https://\\S+)\n$"))
                .match(body);
        EXPECT_TRUE(match.hasMatch()) << body.toStdString();
        return match.captured(1);
    }

    // Members are destroyed in reverse order, so the folder declared first is removed last, after
    // the process object and the mail server are gone.
    QTemporaryDir dataDir;
    QString caFile;
    TSmtpServer smtp;
    // Takes effect through WriteSettings, so a test must change it before its first Start.
    bool ackLinks = true;
    // 0 means that no settings were written yet, and makes the first Start write them.
    int port = 0;
    int operatorPort = 0;
    QProcess program;
    TLocalOperator local;
};

QString Text(const TPinnedAnswer& answer) {
    return QString::fromUtf8(answer.Body);
}

TEST_F(PhoneProgram, TheLinkOfAMailShowsItsReportAndOnlyItsButtonMarksItDoneOnce) {
    Start();
    SendReport(QStringLiteral("Wasser+im+Keller"));
    const QString first = LinkOfMail(0);
    // Sent only after the first mail has arrived. This fixes the order, so that mail 0 belongs to
    // the water report and mail 1 to the door report.
    SendReport(QStringLiteral("Tuer+offen"));
    const QString second = LinkOfMail(1);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_TRUE(first.startsWith(QStringLiteral("https://127.0.0.1:%1/q/").arg(operatorPort)));
    EXPECT_NE(first, second);
    // The token itself is nowhere on disk.
    const QString token = first.section(u'/', -1);
    EXPECT_EQ(token.size(), 43);
    EXPECT_FALSE(ReadFileBytes(dataDir.filePath(QStringLiteral("AckLinks.json")))
                     .contains(token.toLatin1()));

    // Opening the link (a mail scanner does it too) only shows the report and its button.
    for (int i = 0; i < 2; ++i) {
        // The second round shows that opening the link did not use it up: a used link answers 410,
        // as checked further down.
        const TPinnedAnswer page = Request("GET", first);
        ASSERT_EQ(page.Status, 200);
        EXPECT_TRUE(Text(page).contains(QStringLiteral("Wasser im Keller")));
        EXPECT_TRUE(Text(page).contains(QStringLiteral("Keller")));
        EXPECT_TRUE(Text(page).contains(QStringLiteral("<form method=\"post\"")));
        EXPECT_EQ(page.Headers.value("content-security-policy"),
                  "default-src 'self'; frame-ancestors 'none'");
        EXPECT_EQ(page.Headers.value("referrer-policy"), "no-referrer");
        EXPECT_FALSE(page.Headers.contains("set-cookie")) << "a link is no login";
    }
    EXPECT_EQ(StateOf(QStringLiteral("Wasser im Keller")), QStringLiteral("open"));

    // A button of another site's page does nothing.
    const TPinnedAnswer foreign = Request("POST", first, {"Origin: https://evil.example"});
    // The refusal must not use the link up either. The next POST, with the same link and without a
    // foreign Origin, still has to succeed.
    EXPECT_EQ(foreign.Status, 403);
    EXPECT_EQ(StateOf(QStringLiteral("Wasser im Keller")), QStringLiteral("open"));

    // The button: this report is done, the other one stays open.
    const TPinnedAnswer done = Request("POST", first);
    ASSERT_EQ(done.Status, 200) << Text(done).toStdString();
    EXPECT_TRUE(Text(done).contains(QStringLiteral("als erledigt markiert")));
    EXPECT_FALSE(done.Headers.contains("set-cookie"));
    EXPECT_EQ(StateOf(QStringLiteral("Wasser im Keller")), QStringLiteral("done"));
    EXPECT_EQ(StateOf(QStringLiteral("Tuer offen")), QStringLiteral("open"));

    // Used: it says so, and changes nothing. The event log names what the link did.
    for (const QByteArray& method : {QByteArray("POST"), QByteArray("GET")}) {
        const TPinnedAnswer again = Request(method, first);
        // 410 rather than 404: a used link is remembered and told apart from one that was never
        // given out.
        EXPECT_EQ(again.Status, 410) << method.constData();
        EXPECT_TRUE(Text(again).contains(QStringLiteral("bereits verwendet")))
            << Text(again).toStdString();
    }

    // One character of the other link changed: unknown, and the report stays open.
    QString changed = second;
    // Replaces the fifth character from the end, which lies within the token. An x becomes y and
    // anything else becomes x, so the result differs from the real link whatever the token was,
    // and its length stays the same.
    changed[changed.size() - 5] = changed[changed.size() - 5] == u'x' ? u'y' : u'x';
    for (const QByteArray& method : {QByteArray("GET"), QByteArray("POST")}) {
        const TPinnedAnswer unknown = Request(method, changed);
        EXPECT_EQ(unknown.Status, 404);
        EXPECT_TRUE(Text(unknown).contains(QStringLiteral("unbekannt")))
            << Text(unknown).toStdString();
    }
    EXPECT_EQ(StateOf(QStringLiteral("Tuer offen")), QStringLiteral("open"));

    // After a restart the other link still finds its report, by module and arrival.
    Terminate();
    Start();
    EXPECT_EQ(Request("GET", second).Status, 200);
    const TPinnedAnswer later = Request("POST", second);
    EXPECT_EQ(later.Status, 200) << Text(later).toStdString();
    EXPECT_EQ(StateOf(QStringLiteral("Tuer offen")), QStringLiteral("done"));
    // That a link was used survives the restart too, not just the links still open.
    EXPECT_EQ(Request("GET", first).Status, 410);
    Terminate();
    // The log covers both runs, since nothing deletes it between them. Two lines stand for the two
    // successful POSTs; the foreign, repeated and unknown requests must not have added one.
    EXPECT_TRUE(LogMessages(dataDir.filePath(QStringLiteral("Larkwire.log")))
                    .filter(QStringLiteral("über einen Link als erledigt markiert"))
                    .size() == 2);
}

TEST_F(PhoneProgram, WithoutLinksTheMailEndsAsItAlwaysDid) {
    // Has to come before Start, which writes the value to the settings file.
    ackLinks = false;
    Start();
    SendReport(QStringLiteral("Wasser"));
    ASSERT_TRUE(WaitFor([&] { return smtp.Received().size() == 1; }));
    const QStringList lines = QString::fromUtf8(smtp.Received()[0].BodyLf()).split(u'\n');
    // Thirteen lines, each with its LF; the device block's last one is the firmware.
    ASSERT_EQ(lines.size(), 14) << lines.join(u'|').toStdString();
    // Counted from 0, so this is the fourth line of the mail.
    EXPECT_EQ(lines[3], QStringLiteral("Wasser"));
    EXPECT_TRUE(lines[12].startsWith(QStringLiteral("Hard/Firmware Version: ")));
    EXPECT_TRUE(lines[13].isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dataDir.filePath(QStringLiteral("AckLinks.json"))));
}

TEST_F(PhoneProgram, TwentyUnknownLinksBarTheAddressForAnHour) {
    Start();
    SendReport(QStringLiteral("Wasser"));
    const QString link = LinkOfMail(0);
    ASSERT_FALSE(link.isEmpty());
    // Has the form and length of a real link but was never given out, so it is answered as
    // unknown, not as malformed.
    const QString wrong = QStringLiteral("/q/") + QString(43, u'A');
    for (int i = 0; i < 19; ++i)
        ASSERT_EQ(Request("GET", wrong).Status, 404) << i;
    // Known links, used or not, are no failures; the page itself neither.
    EXPECT_EQ(Request("GET", link).Status, 200);
    // Had this request or the one before it counted as a failure, the address would already stand
    // at twenty and the POST below would get 429 instead of 404.
    EXPECT_EQ(Request("GET", QStringLiteral("/m/")).Status, 200);
    EXPECT_EQ(Request("POST", wrong).Status, 404);  // the twentieth
    // The twentieth failure is itself still answered 404; the bar holds from the next request on.
    // It goes by address, so even a link that worked a moment ago is turned away.
    const TPinnedAnswer barred = Request("GET", link);
    EXPECT_EQ(barred.Status, 429);
    EXPECT_TRUE(barred.Headers.value("content-type").startsWith("text/html"));
    EXPECT_TRUE(Text(barred).contains(QStringLiteral("Es wurde nichts geändert")));
    EXPECT_EQ(Request("POST", link).Status, 429);
    // Barred like wrong codes: the whole port.
    EXPECT_EQ(PinnedRequest(QStringLiteral("https://127.0.0.1:%1/api/v1/info").arg(local.Port),
                            local.Fingerprint, "GET", "Bearer " + local.Token)
                  .Status,
              429);
    // From here on StateOf is of no use, as its requests come from the barred address too. The end
    // by signal needs no request.
    Terminate();
    EXPECT_TRUE(LogMessages(dataDir.filePath(QStringLiteral("Larkwire.log")))
                    .contains(QStringLiteral(
                        "Bedienzugang: Adresse 127.0.0.1 nach 20 unbekannten Links für eine Stunde "
                        "gesperrt")));
}

// The value of the sign-in cookie in a Set-Cookie header, and its attributes.
QByteArray CookieOf(const TPinnedAnswer& answer, QByteArray* attributes = nullptr) {
    const QByteArray header = answer.Headers.value("set-cookie");
    // A missing or differently named cookie gives an empty value, and the attributes are left
    // untouched.
    if (!header.startsWith("__Host-larkwire="))
        return {};
    const qsizetype end = header.indexOf(';');
    if (attributes)
        *attributes = header.mid(end + 1);
    // 16 is the length of "__Host-larkwire=". From "__Host-larkwire=abc; Path=/" the semicolon is
    // at 19, so three characters, "abc", are taken, and the attributes are " Path=/".
    return header.mid(16, end - 16);
}

// The steps build on each other: a code gives the cookie, the cookie is tried on reads and
// commands, and then it is given up. Wrong codes come last because they end with the address
// barred.
TEST_F(PhoneProgram, TheSignInCookieIsTakenOnlyForThePagesOwnRequests) {
    Start();
    const TPinnedAnswer page = Request("GET", QStringLiteral("/m/"));
    ASSERT_EQ(page.Status, 200);
    EXPECT_EQ(page.Headers.value("content-security-policy"),
              "default-src 'self'; frame-ancestors 'none'");
    EXPECT_EQ(page.Headers.value("x-content-type-options"), "nosniff");
    EXPECT_EQ(page.Headers.value("referrer-policy"), "no-referrer");
    for (const char* asset : {"/m/app.js", "/m/app.css", "/m/icon.svg"}) {
        const TPinnedAnswer file = Request("GET", QString::fromLatin1(asset));
        EXPECT_EQ(file.Status, 200) << asset;
        EXPECT_FALSE(file.Body.isEmpty()) << asset;
        // Everything from here: no address of another host in any file.
        EXPECT_FALSE(QRegularExpression(QStringLiteral("(src|href)=\"?(https?:)?//"))
                         .match(QString::fromUtf8(file.Body))
                         .hasMatch())
            << asset;
    }
    // Stricter than for the files above, which may mention an address outside src and href: the
    // page must not contain the letters "http" at all.
    EXPECT_FALSE(Text(page).contains(QStringLiteral("http")));

    const QByteArray pageHeader = "X-Larkwire-Page: 1";
    const QByteArray json = "Content-Type: application/json";
    const auto code = [&] {
        // Runs the program a second time as a command on the same data folder while the first one
        // serves. The code is the second word of the first output line: "A B C" would give "B".
        QProcess cli;
        cli.start(QStringLiteral(LARKWIRE_BINARY_DIR "/larkwire-server"),
                  {QStringLiteral("--data-dir"), dataDir.path(), QStringLiteral("pair"),
                   QStringLiteral("--role"), QStringLiteral("bedienen")});
        EXPECT_TRUE(cli.waitForFinished(30000));
        return QString::fromUtf8(cli.readAllStandardOutput())
            .section(u'\n', 0, 0)
            .section(u' ', 1, 1)
            .toLatin1();
    };
    const QByteArray signIn = R"({"code": ")" + code() + R"(", "name": "Anna Telefon"})";
    // Without the page's header (a form of another site) nothing happens, and the code stays.
    EXPECT_EQ(Request("POST", QStringLiteral("/m/anmelden"), {json}, signIn).Status, 403);
    const TPinnedAnswer signedIn =
        Request("POST", QStringLiteral("/m/anmelden"), {json, pageHeader}, signIn);
    ASSERT_EQ(signedIn.Status, 200) << Text(signedIn).toStdString();
    QByteArray attributes;
    const QByteArray cookie = CookieOf(signedIn, &attributes);
    ASSERT_EQ(cookie.size(), 43);
    // Browsers accept a cookie whose name starts with __Host- only with Secure, with Path=/ and
    // without Domain, so losing one of these would make the sign-in fail there.
    for (const char* attribute : {"Path=/", "Secure", "HttpOnly", "SameSite=Strict"})
        EXPECT_TRUE(attributes.contains(attribute)) << attributes.constData();
    EXPECT_FALSE(attributes.contains("Domain"));
    EXPECT_FALSE(Text(signedIn).contains(QString::fromLatin1(cookie))) << "HttpOnly: not for JS";

    // A foreign cookie stands in front, so the program has to find its own among several and
    // cannot rely on the header starting with it.
    const QByteArray withCookie = "Cookie: theme=dunkel; __Host-larkwire=" + cookie;
    const struct {
        const char* name;
        QByteArray method;
        QString path;
        QList<QByteArray> headers;
        int status;
    } cases[] = {
        {"the page's read", "GET", QStringLiteral("/api/v1/info"), {withCookie, pageHeader}, 200},
        {"a read without the header", "GET", QStringLiteral("/api/v1/info"), {withCookie}, 403},
        {"a change without the header",
         "POST",
         QStringLiteral("/api/v1/reports/1-1/done"),
         {withCookie, json},
         403},
        {"a change by GET", "GET", QStringLiteral("/api/v1/reports/1-1/done"), {withCookie}, 403},
        {"another site's page",
         "POST",
         QStringLiteral("/api/v1/reports/1-1/done"),
         {withCookie, pageHeader, "Origin: https://evil.example"},
         403},
        {"another site's fetch",
         "GET",
         QStringLiteral("/api/v1/info"),
         {withCookie, pageHeader, "Sec-Fetch-Site: cross-site"},
         403},
        {"a method the page never uses",
         "DELETE",
         QStringLiteral("/api/v1/reports/1-1"),
         {withCookie, pageHeader},
         403},
        {"no cookie at all", "GET", QStringLiteral("/api/v1/info"), {pageHeader}, 401},
    };
    // No report exists yet at this point. The 403 for report 1-1 therefore shows that such
    // requests are refused before the report is looked up; otherwise the answer would be about a
    // missing report. 401 is kept for a request without the cookie.
    for (const auto& c : cases)
        EXPECT_EQ(Request(c.method, c.path, c.headers).Status, c.status) << c.name;
    const TPinnedAnswer info =
        Request("GET", QStringLiteral("/api/v1/info"), {withCookie, pageHeader});
    const QJsonObject me = QJsonDocument::fromJson(info.Body).object();
    EXPECT_EQ(me.value(QStringLiteral("role")).toString(), QStringLiteral("bedienen"));
    // Role and name come from the pairing: the role from the pair command, the name from the
    // sign-in request.
    EXPECT_EQ(me.value(QStringLiteral("client")).toString(), QStringLiteral("Anna Telefon"));

    // The page's own commands: only by POST with the header, from the page's origin.
    SendReport(QStringLiteral("Wasser"));
    SendReport(QStringLiteral("Rauch"));
    // The program assigns the ids, so they are looked up by message through the owner's view and
    // not assumed.
    const auto idOf = [&](const QString& message) {
        for (const QJsonValue& report : Reports())
            if (report.toObject().value(QStringLiteral("message")).toString() == message)
                return report.toObject().value(QStringLiteral("id")).toString();
        return QString();
    };
    const QString done =
        QStringLiteral("/m/meldungen/%1/erledigt").arg(idOf(QStringLiteral("Wasser")));
    const QString hide =
        QStringLiteral("/m/meldungen/%1/ausblenden").arg(idOf(QStringLiteral("Rauch")));
    const struct {
        const char* name;
        QByteArray method;
        QList<QByteArray> headers;
        int status;
    } refused[] = {
        {"without the header", "POST", {withCookie, json}, 403},
        {"by GET", "GET", {withCookie, pageHeader}, 404},
        {"from another site",
         "POST",
         {withCookie, pageHeader, "Origin: https://evil.example"},
         403},
        {"without the cookie", "POST", {pageHeader, json}, 401},
    };
    // All of these aim at the water report, so the single state check that follows covers the
    // whole table.
    for (const auto& r : refused)
        EXPECT_EQ(Request(r.method, done, r.headers, "{}").Status, r.status) << r.name;
    EXPECT_EQ(StateOf(QStringLiteral("Wasser")), QStringLiteral("open"));
    const TPinnedAnswer marked = Request("POST", done, {withCookie, pageHeader, json}, "{}");
    ASSERT_EQ(marked.Status, 200) << Text(marked).toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(marked.Body).object().value(QStringLiteral("state")),
              QStringLiteral("done"));
    EXPECT_EQ(StateOf(QStringLiteral("Wasser")), QStringLiteral("done"));
    // Twice is no harm: it stays done.
    EXPECT_EQ(Request("POST", done, {withCookie, pageHeader, json}, "{}").Status, 200);
    ASSERT_EQ(Request("POST", hide, {withCookie, pageHeader, json}, "{}").Status, 200);
    // Stays false when the report is not found, so the test also fails if hiding removed the
    // report from the owner's list instead of marking it.
    bool hidden = false;
    for (const QJsonValue& report : Reports())
        if (report.toObject().value(QStringLiteral("message")).toString() ==
            QStringLiteral("Rauch"))
            hidden = report.toObject().value(QStringLiteral("hidden")).toBool();
    EXPECT_TRUE(hidden);
    EXPECT_EQ(Request("POST", QStringLiteral("/m/meldungen/999-1/erledigt"),
                      {withCookie, pageHeader, json}, "{}")
                  .Status,
              404);

    // Signing out gives the token up: the cookie signs in no more, and is cleared.
    const TPinnedAnswer out =
        Request("POST", QStringLiteral("/m/abmelden"), {withCookie, pageHeader, json}, "{}");
    EXPECT_EQ(out.Status, 200);
    // Max-Age=0 tells the browser to delete its cookie.
    EXPECT_TRUE(out.Headers.value("set-cookie").contains("Max-Age=0"));
    // Sends the old cookie by hand although it was just cleared. The 401 thus shows that the
    // program itself has dropped the token and does not rely on the browser forgetting it.
    const TPinnedAnswer gone =
        Request("GET", QStringLiteral("/api/v1/info"), {withCookie, pageHeader});
    EXPECT_EQ(gone.Status, 401);
    EXPECT_TRUE(gone.Headers.value("set-cookie").contains("Max-Age=0"));

    // A wrong code counts against the address as at the API's pairing.
    const QByteArray wrong = R"({"code": "ZZZZZZZZ"})";
    // The cookie that signs in no more was the first failure.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Request("POST", QStringLiteral("/m/anmelden"), {json, pageHeader}, wrong).Status,
                  403);
    // The cookie given up was failure one and the four codes above made it five, so this sixth
    // request is no longer examined but barred with 429.
    EXPECT_EQ(Request("POST", QStringLiteral("/m/anmelden"), {json, pageHeader}, wrong).Status,
              429);
}

}  // namespace

// The same way in as in the test before, but with a code for the role "ansehen", and signing in
// without a name.
TEST_F(PhoneProgram, APhoneThatMayOnlyLookChangesNothing) {
    Start();
    SendReport(QStringLiteral("Wasser"));
    QProcess cli;
    cli.start(QStringLiteral(LARKWIRE_BINARY_DIR "/larkwire-server"),
              {QStringLiteral("--data-dir"), dataDir.path(), QStringLiteral("pair"),
               QStringLiteral("--role"), QStringLiteral("ansehen")});
    ASSERT_TRUE(cli.waitForFinished(30000));
    const QByteArray code = QString::fromUtf8(cli.readAllStandardOutput())
                                .section(u'\n', 0, 0)
                                .section(u' ', 1, 1)
                                .toLatin1();
    const QByteArray pageHeader = "X-Larkwire-Page: 1";
    const QByteArray json = "Content-Type: application/json";
    const TPinnedAnswer signedIn = Request("POST", QStringLiteral("/m/anmelden"),
                                           {json, pageHeader}, R"({"code": ")" + code + R"("})");
    ASSERT_EQ(signedIn.Status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(signedIn.Body).object().value(QStringLiteral("role")),
              QStringLiteral("ansehen"));
    const QByteArray cookie = "Cookie: __Host-larkwire=" + CookieOf(signedIn);
    const QString id = Reports()[0].toObject().value(QStringLiteral("id")).toString();
    // This read succeeds with the same cookie and page header as the command below, so the 403
    // there can only come from the role.
    EXPECT_EQ(Request("GET", QStringLiteral("/api/v1/reports"), {cookie, pageHeader}).Status, 200);
    const TPinnedAnswer refused =
        Request("POST", QStringLiteral("/m/meldungen/%1/erledigt").arg(id),
                {cookie, pageHeader, json}, "{}");
    EXPECT_EQ(refused.Status, 403);
    // The refusal names the role, so whoever holds the phone learns why nothing happened.
    EXPECT_TRUE(Text(refused).contains(QStringLiteral("ansehen")));
    EXPECT_EQ(StateOf(QStringLiteral("Wasser")), QStringLiteral("open"));
}
