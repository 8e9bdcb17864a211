// The operator port of the real headless program, over loopback HTTPS: pairing through the
// command line, the roles, the refusals (401, 403, 421, 429), the pinned certificate, the
// reads of the API and the event stream.

#include "persistence/RegisterFile.h"
#include "service/operator/OperatorLocalFile.h"
#include "service/operator/PinnedRequest.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/RunUntil.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "ui/remote/TConnectFlow.h"
#include "ui/remote/TServiceLink.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A finished command-line call. The exit code and both channels are kept apart, since the tests
// check messages on the error channel as well.
struct TRun {
    int ExitCode = -1;
    QString Out;
    QString Err;
};

// Each test gets an empty folder and its own server process. Start comes first, because Url,
// Request and Pair work with the port and fingerprint it stores in `local`. Terminate ends the
// program in an orderly way for tests that then read its files or start it again; TearDown is the
// net for all the others.
class OperatorProgram : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dataDir.isValid()); }
    void WriteSettings() {
        // Each call picks another module port and overwrites the whole file, so settings the
        // program saved earlier are lost. Start therefore calls it only when it has to.
        port = FreeLoopbackPort();
        WriteFileBytes(dataDir.filePath(QStringLiteral("Larkwire.ini")),
                       "[WebServer]\r\nWebServerPort=" + QByteArray::number(port) +
                           "\r\n[Operator]\r\nPort=" + QByteArray::number(operatorPort) + "\r\n");
    }
    void TearDown() override {
        // Reached with a running program when a test does not call Terminate or an ASSERT left it
        // early. Killing is enough here, as nobody reads the files any more.
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    // With the final slash that the functions taking a data folder expect.
    QString Folder() const { return dataDir.path() + u'/'; }

    void Start() {
        // The module port was free a moment ago; should another test have taken it since,
        // the program ends at once (exit code 1) and gets another one.
        for (int attempt = 0; attempt < 5; ++attempt) {
            // On a restart within a test the port is already set and the first attempt leaves the
            // file alone: the program comes back with the same ports and the settings it saved.
            // Only the very first start and a repeated attempt write new ones.
            if (attempt > 0 || port == 0)
                WriteSettings();
            // A file left by an earlier run would satisfy the wait below at once and hand the test
            // the old port.
            QFile::remove(LocalOperatorFile(Folder()));
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("LARKWIRE_DATA_DIR"), dataDir.path());
            program.setProcessEnvironment(environment);
            // The server's output goes straight to the output of the test run, where it helps to
            // explain a failure.
            program.setProcessChannelMode(QProcess::ForwardedChannels);
            program.start(
                QStringLiteral(LARKWIRE_BINARY_DIR "/larkwire-server"),
                {QStringLiteral("--headless"), dataDir.filePath(QStringLiteral("Larkwire.lkf"))});
            ASSERT_TRUE(program.waitForStarted(10000));
            // Waits for whichever comes first: the program has published its operator port, or it
            // has ended. Without the second condition a taken port would cost the full waiting
            // time.
            const bool up = RunUntil([&] {
                return ReadLocalOperator(Folder()).has_value() ||
                       program.state() == QProcess::NotRunning;
            });
            if (up && program.state() != QProcess::NotRunning)
                break;
            program.waitForFinished(5000);
        }
        // The loop can also run out after five attempts, so success has to be checked here. The
        // ASSERT on the file comes before the dereference below.
        ASSERT_EQ(program.state(), QProcess::Running) << "the program did not start";
        ASSERT_TRUE(ReadLocalOperator(Folder()).has_value()) << "no operator port";
        // Read anew at each start, because with operatorPort 0 the port differs from run to run,
        // and the fingerprint changes when the certificate was replaced.
        local = *ReadLocalOperator(Folder());
    }

    // SIGTERM is the orderly way out: the exit code must be 0. Waiting for the end matters as
    // much, since callers go on to read the log and the register file.
    void Terminate() {
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(15000));
        EXPECT_EQ(program.exitCode(), 0);
    }

    // The command line as a user runs it: the window's program hands it on.
    TRun Cli(const QStringList& arguments) {
        QProcess cli;
        // The folder is named explicitly, so the command finds the running test server and not one
        // of the user's.
        cli.start(QStringLiteral(LARKWIRE_BINARY_DIR "/larkwire-server"),
                  QStringList{QStringLiteral("--data-dir"), dataDir.path()} + arguments);
        // EXPECT, because a function with a return value cannot use ASSERT.
        EXPECT_TRUE(cli.waitForFinished(30000));
        return {cli.exitCode(), QString::fromUtf8(cli.readAllStandardOutput()),
                QString::fromUtf8(cli.readAllStandardError())};
    }

    QString Url(const QString& path) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(local.Port).arg(path);
    }

    // An empty token stands for a client that has none. The certificate is checked against the
    // fingerprint of the current run; a test that wants another pin has to call PinnedRequest
    // itself.
    TPinnedAnswer Request(const QByteArray& token, const QByteArray& method, const QString& path,
                          const QByteArray& body = {}, const QList<QByteArray>& headers = {},
                          int timeoutSeconds = 30) {
        return PinnedRequest(Url(path), local.Fingerprint, method,
                             token.isEmpty() ? QByteArray() : "Bearer " + token, body, headers,
                             timeoutSeconds);
    }
    // For reads that must succeed. Where a refusal is expected or a header is needed, the tests
    // use Request instead.
    QJsonDocument Get(const QByteArray& token, const QString& path) {
        const TPinnedAnswer answer = Request(token, "GET", path);
        EXPECT_EQ(answer.Status, 200) << path.toStdString() << answer.Body.constData();
        return QJsonDocument::fromJson(answer.Body);
    }

    QString Code(const QString& role) {
        const TRun run = Cli({QStringLiteral("pair"), QStringLiteral("--role"), role});
        EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
        // The first output line is "Kopplungscode: " followed by the code, so the second word is
        // what is wanted. The code is not redeemed here, so that the window's link or the connect
        // dialog can do it.
        return run.Out.section(u'\n', 0, 0).section(u' ', 1, 1);
    }

    // A code from `pair`, traded for a token over the port.
    QByteArray Pair(const QString& role, const QString& name = {}) {
        QStringList arguments{QStringLiteral("pair"), QStringLiteral("--role"), role};
        // Without a name given here the one proposed by the client below counts, for example
        // "ansehen-Gerät". The tests look clients up under it.
        if (!name.isEmpty())
            arguments << QStringLiteral("--name") << name;
        const TRun run = Cli(arguments);
        EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
        const QString code = run.Out.section(u'\n', 0, 0).section(u' ', 1, 1);
        // Sent without a token: this request is how a client gets its first one.
        const TPinnedAnswer answer = Request(
            {}, "POST", QStringLiteral("/api/v1/pair"),
            QJsonDocument(QJsonObject{{QStringLiteral("code"), code},
                                      {QStringLiteral("name"), role + QStringLiteral("-Gerät")}})
                .toJson());
        EXPECT_EQ(answer.Status, 200) << answer.Body.constData();
        const QJsonObject paired = QJsonDocument::fromJson(answer.Body).object();
        EXPECT_EQ(paired.value(QStringLiteral("role")).toString(), role);
        // The answer names the certificate as well; it must be the one the program published in
        // its local file.
        EXPECT_EQ(paired.value(QStringLiteral("fingerprint")).toString(), local.Fingerprint);
        return paired.value(QStringLiteral("token")).toString().toLatin1();
    }

    void SendReport(const QString& message, const QString& device = QStringLiteral("4711")) {
        // Takes the way of a real module: plain HTTP on the module port, no token. The message is
        // put into the address as it is, so callers write "+" for a blank. Both texts are filled
        // in with one arg call, so a "%" sequence inside the first is not taken for a placeholder
        // by the second.
        const QByteArray answer = HttpGetBytes(
            port, QStringLiteral("/?deviceid=%1&devicename=Keller&status=2&vdd=3.1&wifi=77"
                                 "&message=%2")
                      .arg(device, message));
        ASSERT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.constData();
    }

    // Declared before `program` and so destroyed after it: the folder goes only when the process
    // object is gone.
    QTemporaryDir dataDir;
    // 0 means that no settings file has been written yet; Start looks at this.
    int port = 0;
    int operatorPort = 0;  // 0: any free port
    QProcess program;
    TLocalOperator local;
};

TEST_F(OperatorProgram, PairsThroughTheCommandLineAndEachRoleGetsItsOwnToken) {
    Start();
    const TRun pair =
        Cli({QStringLiteral("pair"), QStringLiteral("--name"), QStringLiteral("Büro")});
    ASSERT_EQ(pair.ExitCode, 0) << pair.Err.toStdString();
    const QStringList lines = pair.Out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 4);
    // Eight characters from a set without 0, 1, I, L and O, which are easily mixed up when a code
    // is read aloud or typed.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Kopplungscode: [2-9A-HJKMNP-Z]{8}$"))
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    // No role was asked for, so this is the default one.
    EXPECT_TRUE(lines[1].contains(QStringLiteral("Rolle: bedienen")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("https://127.0.0.1:%1").arg(local.Port)));
    EXPECT_EQ(lines[3], QStringLiteral("Fingerabdruck des Zertifikats: ") + local.Fingerprint);

    // "Kopplungscode: " is 15 characters long; the code follows it directly.
    const QString code = lines[0].mid(15);
    // Built once and sent twice, so the second refusal can only be due to the code having been
    // used.
    const QByteArray request =
        QJsonDocument(QJsonObject{{QStringLiteral("code"), code},
                                  {QStringLiteral("name"), QStringLiteral("egal")}})
            .toJson();
    const TPinnedAnswer first = Request({}, "POST", QStringLiteral("/api/v1/pair"), request);
    ASSERT_EQ(first.Status, 200) << first.Body.constData();
    const QJsonObject paired = QJsonDocument::fromJson(first.Body).object();
    // The name given to `pair` wins over the one the client proposes.
    EXPECT_EQ(paired.value(QStringLiteral("name")).toString(), QStringLiteral("Büro"));
    EXPECT_EQ(paired.value(QStringLiteral("token")).toString().size(), 43);
    // Single use.
    EXPECT_EQ(Request({}, "POST", QStringLiteral("/api/v1/pair"), request).Status, 403);

    // The token itself is nowhere on disk, only its hash.
    const QByteArray token = paired.value(QStringLiteral("token")).toString().toLatin1();
    const QByteArray kept = ReadFileBytes(dataDir.filePath(QStringLiteral("OperatorClients.json")));
    EXPECT_FALSE(kept.contains(token));
    EXPECT_TRUE(kept.contains("Büro"));
    // Readable and writable by the owner alone. The same is expected of the local operator file
    // and the private key.
    EXPECT_EQ(FileMode(dataDir.filePath(QStringLiteral("OperatorClients.json"))), 0600);
    EXPECT_EQ(FileMode(LocalOperatorFile(Folder())), 0600);
    EXPECT_EQ(FileMode(dataDir.filePath(QStringLiteral("Operator.key"))), 0600);
    // A code in the log would let everyone who may read the log pair a client.
    EXPECT_FALSE(
        ReadFileBytes(dataDir.filePath(QStringLiteral("Larkwire.log"))).contains(code.toLatin1()));

    const QJsonObject info = Get(token, QStringLiteral("/api/v1/info")).object();
    EXPECT_EQ(info.value(QStringLiteral("api")).toInt(), 1);
    EXPECT_EQ(info.value(QStringLiteral("role")).toString(), QStringLiteral("bedienen"));
    EXPECT_FALSE(info.value(QStringLiteral("instance")).toString().isEmpty());

    // One token per role, each with what its role allows: every role reads, the settings and
    // recipient lists too (never the password); changing them is verwalten's.
    const struct {
        // The expected status codes per role. Reading is checked separately, because there the
        // roles do not differ.
        const char* role;
        int changeSettings;  // PUT /api/v1/settings with nothing to change
        int clients;
    } roles[] = {{"ansehen", 403, 403}, {"bedienen", 403, 403}, {"verwalten", 200, 200}};
    for (const auto& role : roles) {
        // Paired without a name, so the clients are called "ansehen-Gerät" and so on; the list
        // further down is searched for these names.
        const QByteArray roleToken = Pair(QString::fromLatin1(role.role));
        EXPECT_EQ(Get(roleToken, QStringLiteral("/api/v1/info"))
                      .object()
                      .value(QStringLiteral("role"))
                      .toString(),
                  QString::fromLatin1(role.role));
        EXPECT_EQ(Request(roleToken, "GET", QStringLiteral("/api/v1/modules")).Status, 200)
            << role.role;
        for (const char* read : {"/api/v1/settings", "/api/v1/recipients/mail",
                                 "/api/v1/recipients/push", "/api/v1/log"})
            EXPECT_EQ(Request(roleToken, "GET", QString::fromLatin1(read)).Status, 200)
                << role.role << " " << read;
        // An empty object passes as a valid change that changes nothing. The answer thus depends
        // on the role alone, and the settings stay as they were for the next round.
        EXPECT_EQ(Request(roleToken, "PUT", QStringLiteral("/api/v1/settings"), "{}").Status,
                  role.changeSettings)
            << role.role;
        const TPinnedAnswer clients = Request(roleToken, "GET", QStringLiteral("/api/v1/clients"));
        EXPECT_EQ(clients.Status, role.clients) << role.role;
        // The refusal has to name the role the client has, so that its user can see why it was not
        // enough.
        if (clients.Status == 403) {
            EXPECT_TRUE(QJsonDocument::fromJson(clients.Body)
                            .object()
                            .value(QStringLiteral("error"))
                            .toString()
                            .contains(QString::fromLatin1(role.role)));
        }
    }

    // Listed and revoked by name; a revoked token is refused at once.
    const TRun list = Cli({QStringLiteral("clients")});
    EXPECT_EQ(list.ExitCode, 0);
    for (const char* name : {"Büro", "ansehen-Gerät", "bedienen-Gerät", "verwalten-Gerät"})
        EXPECT_TRUE(list.Out.contains(QString::fromUtf8(name))) << list.Out.toStdString();
    // The command is a process of its own, yet the running server must know about it by the next
    // request: the same token that worked above gets 401.
    EXPECT_EQ(Cli({QStringLiteral("revoke"), QStringLiteral("Büro")}).ExitCode, 0);
    EXPECT_EQ(Request(token, "GET", QStringLiteral("/api/v1/info")).Status, 401);
    // The name is gone by now, and revoking an unknown client must not pass as success.
    EXPECT_NE(Cli({QStringLiteral("revoke"), QStringLiteral("Büro")}).ExitCode, 0);
    Terminate();

    // Without a program, pair says so and fails; clients still lists the folder's clients.
    const TRun alone = Cli({QStringLiteral("pair")});
    // A code can only be redeemed with a running program, so issuing one without it has to fail.
    EXPECT_NE(alone.ExitCode, 0);
    EXPECT_TRUE(alone.Err.contains(QStringLiteral("läuft kein Larkwire Server")))
        << alone.Err.toStdString();
    // Answered from the file in the folder. The revoked client must be missing there too, which
    // shows that the revocation was saved.
    const TRun offline = Cli({QStringLiteral("clients")});
    EXPECT_EQ(offline.ExitCode, 0);
    EXPECT_TRUE(offline.Out.contains(QStringLiteral("verwalten-Gerät")));
    EXPECT_FALSE(offline.Out.contains(QStringLiteral("Büro")));

    // As root on the folder of a service that runs as a user of its own (the package's): the
    // list stays that user's, so that the service still reads it at its next start.
    if (::geteuid() == 0) {
        // The calls below need the name as bytes in the file system's encoding.
        const QByteArray list =
            QFile::encodeName(dataDir.filePath(QStringLiteral("OperatorClients.json")));
        // Only root may give a file away, hence the condition around this block.
        ASSERT_EQ(::chown(list.constData(), 4242, 4242), 0);
        const TRun revoked = Cli({QStringLiteral("revoke"), QStringLiteral("ansehen-Gerät")});
        EXPECT_EQ(revoked.ExitCode, 0) << revoked.Err.toStdString();
        struct stat written = {};
        ASSERT_EQ(::stat(list.constData(), &written), 0);
        // A file newly written by root would belong to root, and with mode 0600 the service could
        // then no longer open it.
        EXPECT_EQ(written.st_uid, 4242u);
        EXPECT_EQ(written.st_gid, 4242u);
        // The mask removes the file type, which st_mode carries along with the permission bits.
        EXPECT_EQ(written.st_mode & 07777, 0600u);
        EXPECT_FALSE(
            Cli({QStringLiteral("clients")}).Out.contains(QStringLiteral("ansehen-Gerät")));
    }
}

TEST_F(OperatorProgram, RefusesWithoutTokenForAForeignHostAndAfterRepeatedFailures) {
    Start();
    // Has to happen before the wrong attempts at the end, since a barred address could no longer
    // pair.
    const QByteArray token = Pair(QStringLiteral("ansehen"));

    const TPinnedAnswer anonymous = Request({}, "GET", QStringLiteral("/api/v1/reports"));
    EXPECT_EQ(anonymous.Status, 401);
    // A 401 has to tell the client which kind of login is expected.
    EXPECT_TRUE(anonymous.Headers.value("www-authenticate").startsWith("Bearer"));
    EXPECT_FALSE(QJsonDocument::fromJson(anonymous.Body)
                     .object()
                     .value(QStringLiteral("error"))
                     .toString()
                     .isEmpty());
    // The event stream is checked on its own: it must refuse at once instead of opening and
    // staying silent.
    EXPECT_EQ(Request({}, "GET", QStringLiteral("/api/v1/events")).Status, 401);

    // DNS rebinding: a page on another name that points here gets nothing, not even with a
    // token; names of the machine and IP literals are let in.
    const struct {
        const char* host;
        int status;
    } hosts[] = {{"evil.example", 421}, {"evil.example:8417", 421},
                 {"localhost", 200},    {"LOCALHOST.:8417", 200},
                 {"127.0.0.1:1", 200},  {"[::1]:8417", 200},
                 {"10.1.2.3", 200},     {"", 421}};
    for (const auto& host : hosts)
        EXPECT_EQ(Request(token, "GET", QStringLiteral("/api/v1/info"), {},
                          {"Host: " + QByteArray(host.host)})
                      .Status,
                  host.status)
            << host.host;

    // No CORS, ever: not for a preflight, not for a request with an Origin.
    const TPinnedAnswer preflight =
        Request(token, "OPTIONS", QStringLiteral("/api/v1/info"), {},
                {"Origin: https://evil.example", "Access-Control-Request-Method: POST"});
    // An ordinary read from a page of another origin. Together with the preflight it covers both
    // ways a browser would ask for permission.
    const TPinnedAnswer withOrigin =
        Request(token, "GET", QStringLiteral("/api/v1/info"), {}, {"Origin: https://evil.example"});
    // Looks for the prefix rather than for single names, so no header of that family can slip
    // through.
    for (const TPinnedAnswer* answer : {&preflight, &withOrigin})
        for (const QByteArray& name : answer->Headers.keys())
            EXPECT_FALSE(name.startsWith("access-control-")) << name.constData();

    // A code guessed wrong five times: the address is barred, even with a good token.
    const QByteArray wrong = R"({"code": "ZZZZZZZZ", "name": "x"})";
    // Four wrong codes and the wrong token below make five: both kinds count together. The two
    // requests without a token further up do not, otherwise the bar would have come before the
    // fourth code and answered it with 429.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Request({}, "POST", QStringLiteral("/api/v1/pair"), wrong).Status, 403);
    EXPECT_EQ(Request("falsch", "GET", QStringLiteral("/api/v1/info")).Status, 401);
    // The same token that was accepted above is refused now, so the address is barred and not the
    // client.
    const TPinnedAnswer barred = Request(token, "GET", QStringLiteral("/api/v1/info"));
    EXPECT_EQ(barred.Status, 429);
    EXPECT_FALSE(QJsonDocument::fromJson(barred.Body)
                     .object()
                     .value(QStringLiteral("error"))
                     .toString()
                     .isEmpty());
    // Pairing is barred too, so guessing codes cannot go on.
    EXPECT_EQ(Request({}, "POST", QStringLiteral("/api/v1/pair"), wrong).Status, 429);
    // The program ends before its log is examined.
    Terminate();
    EXPECT_TRUE(LogMessages(dataDir.filePath(QStringLiteral("Larkwire.log")))
                    .contains(QStringLiteral("Bedienzugang: Adresse 127.0.0.1 nach 5 Fehlversuchen "
                                             "für eine Stunde gesperrt")));
}

// The handshake as OpenSSL's own client sees it: the protocol agreed, or none.
QString Handshake(int port, const char* version) {
    QProcess client;
    // SECLEVEL=0 lets the client offer even old protocols. With its usual level it might refuse
    // TLS 1.1 itself, and the test would say nothing about the server.
    client.start(QStringLiteral("openssl"),
                 {QStringLiteral("s_client"), QStringLiteral("-connect"),
                  QStringLiteral("127.0.0.1:%1").arg(port), QString::fromLatin1(version),
                  QStringLiteral("-cipher"), QStringLiteral("DEFAULT@SECLEVEL=0")});
    // s_client waits for input after the handshake; with the channel closed it ends by itself.
    client.closeWriteChannel();
    client.waitForFinished(15000);
    const QString out = QString::fromUtf8(client.readAllStandardOutput());
    // After a handshake s_client prints a line such as "New, TLSv1.2, Cipher is ...", and the
    // second word is the result. Without an agreement the same place reads "(NONE)", which is also
    // returned when no such line appears at all.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("New, (\\S+), Cipher is")).match(out);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("(NONE)");
}

TEST_F(OperatorProgram, SpeaksTls12OrNewerOnly) {
    Start();
    // The two newer versions below have to succeed with the same call. That shows the refusal here
    // is due to the version and not to a handshake that fails in general.
    EXPECT_EQ(Handshake(local.Port, "-tls1_1"), QStringLiteral("(NONE)"));
    EXPECT_EQ(Handshake(local.Port, "-tls1_2"), QStringLiteral("TLSv1.2"));
    EXPECT_EQ(Handshake(local.Port, "-tls1_3"), QStringLiteral("TLSv1.3"));
    // Plain HTTP gets no answer of the API.
    EXPECT_FALSE(HttpGetBytes(local.Port, QStringLiteral("/api/v1/info")).contains("\"api\""));
}

TEST_F(OperatorProgram, KeepsItsCertificateAndAPinnedClientRefusesAnotherOne) {
    Start();
    // Kept in a local because the next Start overwrites `local`.
    const QString first = local.Fingerprint;
    const QByteArray token = Pair(QStringLiteral("ansehen"));
    Terminate();
    // The port is already set, so this start leaves the settings file alone, and the certificate
    // lies in the folder as before.
    Start();
    EXPECT_EQ(local.Fingerprint, first);
    // The token is from the run before: pairings outlast a restart as well.
    EXPECT_EQ(Request(token, "GET", QStringLiteral("/api/v1/info")).Status, 200);
    Terminate();

    // Another certificate on the same port: the client pinned to the first never sends its
    // token over that connection.
    QFile::remove(dataDir.filePath(QStringLiteral("Operator.crt")));
    // Certificate and key go together, so the next start has to create a new pair.
    QFile::remove(dataDir.filePath(QStringLiteral("Operator.key")));
    Start();
    // Without a different certificate the check below would prove nothing.
    ASSERT_NE(local.Fingerprint, first);
    // Called directly with the old fingerprint; Request would use the new one from `local` and
    // succeed.
    const TPinnedAnswer pinned =
        PinnedRequest(Url(QStringLiteral("/api/v1/info")), first, "GET", "Bearer " + token);
    // Status 0 means that no HTTP answer came at all: the connection ended at the certificate.
    EXPECT_EQ(pinned.Status, 0);
    EXPECT_TRUE(pinned.Error.contains(QStringLiteral("anderes Zertifikat")))
        << pinned.Error.toStdString();
}

TEST_F(OperatorProgram, ListsModulesReportsAndTheRegisterOfTheRunningProgram) {
    Start();
    const QByteArray token = Pair(QStringLiteral("ansehen"));
    // Three reports from two modules, with the other module's report in the middle. This order
    // matters for the list sorted by time and for the numbering per module checked below.
    SendReport(QStringLiteral("Wasser+im+Keller"));
    SendReport(QStringLiteral("Tuer+offen"), QStringLiteral("4712"));
    SendReport(QStringLiteral("Wasser+weg"));

    const QJsonArray modules = Get(token, QStringLiteral("/api/v1/modules")).array();
    ASSERT_EQ(modules.size(), 2);
    const QJsonObject keller = modules[0].toObject();
    EXPECT_EQ(keller.value(QStringLiteral("id")).toString(), QStringLiteral("4711"));
    // The first and the third report; the one in between belongs to 4712.
    EXPECT_EQ(keller.value(QStringLiteral("open")).toInt(), 2);
    // The program's own number for the module, not the device id 4711. The module filter and the
    // paths below /modules use it.
    const qint64 serial = keller.value(QStringLiteral("serial")).toInteger();

    const QJsonArray all = Get(token, QStringLiteral("/api/v1/reports?state=all")).array();
    // Newest first: the report sent last stands at index 0.
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].toObject().value(QStringLiteral("message")).toString(),
              QStringLiteral("Wasser weg"));
    EXPECT_EQ(all[1].toObject().value(QStringLiteral("message")).toString(),
              QStringLiteral("Tuer offen"));
    const QJsonObject newest = all[0].toObject();
    EXPECT_EQ(newest.value(QStringLiteral("state")).toString(), QStringLiteral("open"));
    // The link from a report to its module is the serial, not the device id.
    EXPECT_EQ(newest.value(QStringLiteral("module")).toInteger(), serial);
    EXPECT_EQ(newest.value(QStringLiteral("moduleName")).toString(), QStringLiteral("Keller"));
    EXPECT_FALSE(newest.value(QStringLiteral("hidden")).toBool());
    // This and the next value are the fixed vdd and wifi that SendReport puts into each request.
    EXPECT_DOUBLE_EQ(newest.value(QStringLiteral("vdd")).toDouble(), 3.1);
    EXPECT_EQ(newest.value(QStringLiteral("wifi")).toInt(), 77);
    EXPECT_TRUE(
        QDateTime::fromString(newest.value(QStringLiteral("received")).toString(), Qt::ISODate)
            .isValid());
    // Two numbers joined by a dash; the part behind it is used below.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+-[0-9]+$"))
                    .match(newest.value(QStringLiteral("id")).toString())
                    .hasMatch());

    // The module has two reports, so a result of one shows that the limit works on top of the
    // filter.
    EXPECT_EQ(
        Get(token, QStringLiteral("/api/v1/reports?module=%1&limit=1").arg(serial)).array().size(),
        1);
    EXPECT_EQ(Get(token, QStringLiteral("/api/v1/reports?state=done")).array().size(), 0);
    // An unknown filter value is an error and not an empty list; an unknown module or path is
    // reported as not found.
    EXPECT_EQ(Request(token, "GET", QStringLiteral("/api/v1/reports?state=neu")).Status, 400);
    EXPECT_EQ(Request(token, "GET", QStringLiteral("/api/v1/modules/999999")).Status, 404);
    EXPECT_EQ(Request(token, "GET", QStringLiteral("/api/v1/nirgends")).Status, 404);

    const TPinnedAnswer snapshot = Request(token, "GET", QStringLiteral("/api/v1/register"));
    ASSERT_EQ(snapshot.Status, 200);
    // Tells a client which state the snapshot shows, so it can follow the events from there.
    EXPECT_FALSE(snapshot.Headers.value("larkwire-sequence").isEmpty());
    const QString copy = dataDir.filePath(QStringLiteral("copy.lkf"));
    WriteFileBytes(copy, snapshot.Body);
    QProcess tool;
    // The separate register tool has to be able to read the bytes. That proves they are a complete
    // register file and not just something the server itself understands.
    tool.start(QStringLiteral(LARKWIRE_BINARY_DIR "/larkwire-register"),
               {QStringLiteral("dump"), copy});
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 0);
    EXPECT_TRUE(tool.readAllStandardOutput().contains("Wasser im Keller"));

    // With the identities behind the file: the module's two reports as one run.
    const TPinnedAnswer withIds =
        Request(token, "GET", QStringLiteral("/api/v1/register?identities=1"));
    ASSERT_EQ(withIds.Status, 200);
    // The body is the register file with a JSON text directly behind it. The header gives the
    // length of the first part, the only way to find the border between the two.
    const qsizetype fileLength = withIds.Headers.value("larkwire-register-length").toLongLong();
    // Nothing was reported between the two requests, so the file part must match byte for byte.
    EXPECT_EQ(withIds.Body.left(fileLength), snapshot.Body);
    const QJsonArray identities = QJsonDocument::fromJson(withIds.Body.mid(fileLength))
                                      .object()
                                      .value(QStringLiteral("modules"))
                                      .toArray();
    ASSERT_EQ(identities.size(), 2);
    EXPECT_EQ(identities[0].toObject().value(QStringLiteral("serial")).toInteger(), serial);
    const QString newestId = newest.value(QStringLiteral("id")).toString();
    // The part of the id behind the dash, counted within the module.
    const qint64 newestNumber = newestId.section(u'-', 1).toLongLong();
    // A run is a first number and a count. The module's two reports have the numbers newestNumber
    // - 1 and newestNumber, so one run of length 2 covers both; the report of the other module in
    // between leaves no gap.
    EXPECT_EQ(identities[0].toObject().value(QStringLiteral("runs")).toArray(),
              (QJsonArray{QJsonArray{newestNumber - 1, 2}}));

    const QJsonArray log = Get(token, QStringLiteral("/api/v1/log?lines=500"))
                               .object()
                               .value(QStringLiteral("lines"))
                               .toArray();
    EXPECT_FALSE(log.isEmpty());
}

// The window's link: it pairs with the fingerprint the operator compared, loads the register
// with its identities, refuses a certificate it did not pin, and comes back by itself after
// the program restarted.
TEST_F(OperatorProgram, TheWindowsLinkPairsLoadsTheRegisterAndComesBackAfterARestart) {
    // A fixed port, because the link has to find the program at the same address after the
    // restart; with 0 it could come back on another one.
    operatorPort = FreeLoopbackPort();
    WriteSettings();
    Start();
    SendReport(QStringLiteral("Wasser+im+Keller"));
    const TServiceAddress address =
        TServiceAddress::Parse(QStringLiteral("127.0.0.1:%1").arg(local.Port));
    ASSERT_TRUE(address.IsValid());

    QObject context;
    QString fingerprint;
    bool fetched = false;
    // The answer comes through the event loop. `fetched` records that it arrived, since an empty
    // fingerprint could also mean a failure.
    TServiceLink::FetchFingerprint(address, &context, [&](const QString& f, const QString& error) {
        fingerprint = f;
        fetched = true;
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    });
    ASSERT_TRUE(RunUntil([&] { return fetched; }));
    // What the connection shows must be what the program published in its own folder; this is the
    // comparison a user makes by eye.
    EXPECT_EQ(fingerprint, local.Fingerprint);

    // A wrong code is said in German; the right one gives the token.
    std::optional<TServiceLink::TPairing> pairing;
    // The text contains an L, which codes do not use, so it cannot match one that was issued.
    TServiceLink::Pair(address, fingerprint, QStringLiteral("FALSCH22"), QStringLiteral("Fenster"),
                       &context, [&](const TServiceLink::TPairing& p) { pairing = p; });
    ASSERT_TRUE(RunUntil([&] { return pairing.has_value(); }));
    // A failed pairing shows itself by an empty token, with the reason in Error.
    EXPECT_TRUE(pairing->Token.isEmpty());
    EXPECT_TRUE(pairing->Error.contains(QStringLiteral("Kopplungscode")))
        << pairing->Error.toStdString();
    // Emptied so that the next wait does not end on the old answer.
    pairing.reset();
    // One wrong attempt came before, well under the five that bar the address.
    TServiceLink::Pair(address, fingerprint, Code(QStringLiteral("bedienen")),
                       QStringLiteral("Fenster"), &context,
                       [&](const TServiceLink::TPairing& p) { pairing = p; });
    ASSERT_TRUE(RunUntil([&] { return pairing.has_value(); }));
    ASSERT_FALSE(pairing->Token.isEmpty()) << pairing->Error.toStdString();
    EXPECT_EQ(pairing->Role, QStringLiteral("bedienen"));

    TServiceLink link;
    std::vector<QByteArray> snapshots;
    QByteArray identities;
    QStringList states;
    // Connected before Open, so the first snapshot cannot be missed.
    QObject::connect(&link, &TServiceLink::SnapshotArrived,
                     [&](const QByteArray& file, const QByteArray& ids, const QByteArray&) {
                         snapshots.push_back(file);
                         identities = ids;
                     });
    QObject::connect(&link, &TServiceLink::StateChanged,
                     [&](TServiceLink::TState, const QString& text) { states << text; });
    // Address, token and pin together are all the link needs; the reconnection below works without
    // being given anything again.
    link.Open({address, pairing->Token, fingerprint});
    ASSERT_TRUE(RunUntil([&] { return link.State() == TServiceLink::TState::Connected; }))
        << states.join(u'\n').toStdString();
    // By the time the link calls itself connected the register has been loaded, and exactly once.
    ASSERT_EQ(snapshots.size(), 1u);
    // A copy that can be changed, because QBuffer takes a pointer to a non-const array.
    QByteArray file = snapshots[0];
    QBuffer buffer(&file);
    buffer.open(QIODevice::ReadOnly);
    const TRegisterReadResult read = ReadRegister(buffer);
    ASSERT_TRUE(read.IsComplete());
    ASSERT_EQ(read.Devices.size(), 1u);
    EXPECT_EQ(read.Devices[0]->GetData.front().Message.Text(), QStringLiteral("Wasser im Keller"));
    // One entry, matching the one device in the register: both parts of the answer describe the
    // same state.
    EXPECT_EQ(QJsonDocument::fromJson(identities)
                  .object()
                  .value(QStringLiteral("modules"))
                  .toArray()
                  .size(),
              1);
    EXPECT_EQ(link.Role(), QStringLiteral("bedienen"));
    const QString firstInstance = link.Instance();

    // The program ends and comes back on the same port: the link says it is lost, tries
    // again, and loads the register of the new run.
    Terminate();
    // Terminate blocks the test without running its event loop, so the link notices the loss only
    // while this wait runs.
    ASSERT_TRUE(RunUntil([&] { return link.State() == TServiceLink::TState::Lost; }));
    Start();
    // Open is not called again. The link has to come back on its own, so the wait gets a limit
    // with room for its repeated attempts.
    ASSERT_TRUE(RunUntil([&] { return link.State() == TServiceLink::TState::Connected; }, 40000))
        << states.join(u'\n').toStdString();
    // The link fetched the register again instead of carrying on with the old one: one snapshot
    // from each run.
    EXPECT_EQ(snapshots.size(), 2u);
    // Each run has its own identifier, by which a client can tell a restart from a mere break in
    // the connection.
    EXPECT_NE(link.Instance(), firstInstance);
    link.Close();

    // Pinned to another certificate: refused before the token is sent.
    TServiceLink wrong;
    QString refusal;
    QObject::connect(&wrong, &TServiceLink::StateChanged,
                     [&](TServiceLink::TState, const QString& text) { refusal = text; });
    // No certificate has this fingerprint. The link has to end in Refused, not in Lost, the state
    // it tried to leave by connecting again.
    wrong.Open({address, pairing->Token, QStringLiteral("sha256:00")});
    ASSERT_TRUE(RunUntil([&] { return wrong.State() == TServiceLink::TState::Refused; }));
    EXPECT_TRUE(refusal.contains(QStringLiteral("anderes Zertifikat"))) << refusal.toStdString();
    // An IPv6 address keeps its brackets in the URL, where the colons would otherwise be confused
    // with the one before the port.
    EXPECT_EQ(TServiceAddress::Parse(QStringLiteral("[::1]:9000")).Url(QStringLiteral("/x")),
              QStringLiteral("https://[::1]:9000/x"));
    // 99999 lies above the highest port, 65535, so the whole address is invalid.
    EXPECT_FALSE(TServiceAddress::Parse(QStringLiteral("host:99999")).IsValid());
    // Without a port in the text the default one is used.
    EXPECT_EQ(TServiceAddress::Parse(QStringLiteral("werkstatt")).Port, 8417);
}

// "Mit Dienst verbinden…" the first time: the fingerprint to confirm, the code, then the
// connection is remembered (token and pin, readable by the user only) and used from then on
// without a question. A fingerprint not confirmed asks nothing more and pairs nothing.
TEST_F(OperatorProgram, ConnectingTheFirstTimePairsAndRemembersTheConnection) {
    Start();
    const QString file = dataDir.filePath(QStringLiteral("config/connections.json"));
    TRemoteConnections connections(file);
    TScriptedDialogs dialogs;
    TConnectFlow flow(dialogs, connections);
    // A name this time, not an IP literal; the certificate is judged by its fingerprint in both
    // cases.
    const QString address = QStringLiteral("localhost:%1").arg(local.Port);

    // Two levels: the outer one is filled as soon as the callback has run, the inner one only when
    // a connection came out of it.
    std::optional<std::optional<TServiceAccess>> result;
    // The first answer is a no to the fingerprint.
    dialogs.ConfirmAnswers = {false};
    flow.Connect(address, [&](const std::optional<TServiceAccess>& access) { result = access; });
    ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
    // The flow has finished, but without access.
    EXPECT_FALSE(result->has_value());
    // Only the fingerprint was asked about; after the no there was no question for a code.
    ASSERT_EQ(dialogs.Asked.size(), 1);
    EXPECT_TRUE(dialogs.Asked[0].contains(local.Fingerprint)) << dialogs.Asked[0].toStdString();

    result.reset();
    dialogs.Asked.clear();
    dialogs.ConfirmAnswers = {true};
    // Typed in lower case on purpose: the code must be accepted all the same.
    dialogs.InputAnswers = {Code(QStringLiteral("verwalten")).toLower()};
    flow.Connect(address, [&](const std::optional<TServiceAccess>& access) { result = access; });
    ASSERT_TRUE(RunUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value()) << dialogs.Asked.join(u'\n').toStdString();
    EXPECT_EQ((*result)->Fingerprint, local.Fingerprint);
    // The token really works, and the program accepts it for the settings.
    EXPECT_EQ(Request((*result)->Token, "GET", QStringLiteral("/api/v1/settings")).Status, 200);
    EXPECT_EQ(FileMode(file), 0600);
    // The token is stored as it is, because the window has to send it again. That is why the mode
    // checked above matters.
    EXPECT_TRUE(ReadFileBytes(file).contains((*result)->Token));

    // Remembered: no question the next time, also for another instance of the list.
    TRemoteConnections again(file);
    // Read from the file by a new object, so nothing can come from the memory of the first one.
    ASSERT_TRUE(again.Load());
    TConnectFlow second(dialogs, again);
    result.reset();
    dialogs.Asked.clear();
    second.Connect(address, [&](const std::optional<TServiceAccess>& access) { result = access; });
    // There is no wait here: a remembered connection calls back before Connect returns.
    ASSERT_TRUE(result.has_value() && result->has_value());
    EXPECT_TRUE(dialogs.Asked.isEmpty());

    // Not a valid address. The user gets a warning, and the callback is of no interest.
    flow.Connect(QStringLiteral("nicht da:1:2"), [&](const auto&) {});
    EXPECT_TRUE(dialogs.Asked.value(0).startsWith(QStringLiteral("Warning: ")));
}

// The events of a stream from `after` on, as far as they came within `seconds`.
struct TStreamEvent {
    QByteArray Id;
    QByteArray Name;
    QJsonObject Data;
};
// Collects the fields of an event line by line until an empty line closes it. "id: 7", "event:
// report", "data: {}" and an empty line give one entry. An event cut off at the end of the text
// has no closing line and is left out, which suits streams that end with a timeout.
std::vector<TStreamEvent> ParseStream(const QByteArray& text) {
    std::vector<TStreamEvent> events;
    TStreamEvent current;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty()) {
            // Empty lines without an event name before them, as after a comment line, give no
            // entry.
            if (!current.Name.isEmpty())
                events.push_back(current);
            // Starts afresh, so an event without an id does not show that of its predecessor.
            current = {};
        } else if (line.startsWith("id: ")) {
            // 4 is the length of "id: "; the other two branches cut off their prefixes in the same
            // way.
            current.Id = line.mid(4);
        } else if (line.startsWith("event: ")) {
            current.Name = line.mid(7);
        } else if (line.startsWith("data: ")) {
            current.Data = QJsonDocument::fromJson(line.mid(6)).object();
        }
    }
    return events;
}

// A report marked done through the API: the answer, an event on another connection (with
// the journal sequence as its id, and again when that connection resumes from before it),
// and the register file the program writes back at SIGTERM. The same command twice changes
// nothing more; a role that may only look is refused.
TEST_F(OperatorProgram, AReportMarkedDoneThroughTheApiReachesAnotherViewerAndTheRegisterFile) {
    Start();
    const QByteArray operatorToken = Pair(QStringLiteral("bedienen"));
    const QByteArray viewerToken = Pair(QStringLiteral("ansehen"));
    SendReport(QStringLiteral("Wasser+im+Keller"));
    const QString id = Get(viewerToken, QStringLiteral("/api/v1/reports"))
                           .array()[0]
                           .toObject()
                           .value(QStringLiteral("id"))
                           .toString();
    // The position after the report arrived and before it is changed. Resuming from here must
    // bring the later change but not the report itself.
    const QByteArray before = Get(viewerToken, QStringLiteral("/api/v1/info"))
                                  .object()
                                  .value(QStringLiteral("position"))
                                  .toString()
                                  .toLatin1();

    TServiceLink viewer;
    std::vector<std::pair<QByteArray, QJsonObject>> seen;
    QObject::connect(&viewer, &TServiceLink::EventArrived,
                     [&](const QByteArray& name, const QByteArray& data, const QByteArray&) {
                         seen.emplace_back(name, QJsonDocument::fromJson(data).object());
                     });
    viewer.Open({TServiceAddress::Parse(QStringLiteral("127.0.0.1:%1").arg(local.Port)),
                 viewerToken, local.Fingerprint});
    // The viewer has to be connected before the change, otherwise it would find it in its first
    // snapshot and no event would come.
    ASSERT_TRUE(RunUntil([&] { return viewer.State() == TServiceLink::TState::Connected; }));

    // Refused before anything changes; the event count further down would also show a change made
    // here.
    EXPECT_EQ(
        Request(viewerToken, "POST", QStringLiteral("/api/v1/reports/%1/done").arg(id)).Status,
        403);
    // Both rounds get the same answer, so a client that is unsure whether its command arrived may
    // simply repeat it.
    for (int time = 0; time < 2; ++time) {
        const TPinnedAnswer done =
            Request(operatorToken, "POST", QStringLiteral("/api/v1/reports/%1/done").arg(id));
        ASSERT_EQ(done.Status, 200) << done.Body.constData();
        const QJsonObject report = QJsonDocument::fromJson(done.Body).object();
        EXPECT_EQ(report.value(QStringLiteral("id")).toString(), id);
        EXPECT_EQ(report.value(QStringLiteral("state")).toString(), QStringLiteral("done"));
    }
    ASSERT_TRUE(RunUntil([&] { return !seen.empty(); }));
    // Gives a mistaken second event time to arrive; without the pause the count below could be
    // right only by being early.
    QThread::msleep(200);
    QCoreApplication::processEvents();
    // Twice asked, once changed: one event.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, QByteArray("report-state"));
    // The event carries the whole report, not just its new state, so a viewer can show it without
    // asking again.
    const QJsonObject changed = seen[0].second.value(QStringLiteral("report")).toObject();
    EXPECT_EQ(changed.value(QStringLiteral("id")).toString(), id);
    EXPECT_EQ(changed.value(QStringLiteral("state")).toString(), QStringLiteral("done"));
    EXPECT_EQ(changed.value(QStringLiteral("moduleName")).toString(), QStringLiteral("Keller"));

    // A new report reaches the viewer as well.
    SendReport(QStringLiteral("Tuer+offen"));
    // Counts on from the first event, so the new report must be the second entry.
    ASSERT_TRUE(RunUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[1].first, QByteArray("report"));
    EXPECT_EQ(seen[1]
                  .second.value(QStringLiteral("report"))
                  .toObject()
                  .value(QStringLiteral("message"))
                  .toString(),
              QStringLiteral("Tuer offen"));

    // Resumed from before the change: both events again, with rising journal sequences.
    const TPinnedAnswer resumed = Request(viewerToken, "GET", QStringLiteral("/api/v1/events"), {},
                                          {"Last-Event-ID: " + before}, 2);
    // An event stream does not end by itself. The request above has a limit of two seconds, and
    // what came until then is kept as its body.
    EXPECT_EQ(resumed.Status, 200);
    EXPECT_TRUE(resumed.Headers.value("content-type").startsWith("text/event-stream"));
    const std::vector<TStreamEvent> replayed = ParseStream(resumed.Body);
    // The change and the later report. The first report lies before the position given and must
    // not come again.
    ASSERT_EQ(replayed.size(), 2u) << resumed.Body.constData();
    EXPECT_EQ(replayed[0].Name, QByteArray("report-state"));
    EXPECT_EQ(replayed[1].Name, QByteArray("report"));
    // Compared as numbers, because as text "10" would come before "9".
    EXPECT_GT(replayed[0].Id.toULongLong(), before.toULongLong());
    EXPECT_GT(replayed[1].Id.toULongLong(), replayed[0].Id.toULongLong());
    // A position this run never had: the client is told to reload.
    const TPinnedAnswer ahead = Request(viewerToken, "GET", QStringLiteral("/api/v1/events"), {},
                                        {"Last-Event-ID: 999999"}, 2);
    // The position asked for lies far ahead of what this run has reached, so the server cannot
    // tell what the client has missed.
    const std::vector<TStreamEvent> resync = ParseStream(ahead.Body);
    ASSERT_FALSE(resync.empty());
    EXPECT_EQ(resync[0].Name, QByteArray("resync"));

    // One id has the right form but belongs to nothing, the other below is no id at all; both
    // count as not found.
    EXPECT_EQ(Request(operatorToken, "POST", QStringLiteral("/api/v1/reports/999-1/done")).Status,
              404);
    EXPECT_EQ(Request(operatorToken, "DELETE", QStringLiteral("/api/v1/reports/nonsense")).Status,
              404);
    viewer.Close();
    // The register file is examined only after the orderly end, when the program has written it.
    Terminate();

    const TRegisterReadResult file =
        ReadRegisterFile(dataDir.filePath(QStringLiteral("Larkwire.lkf")));
    ASSERT_TRUE(file.IsComplete());
    ASSERT_EQ(file.Devices.size(), 1u);
    // Newest first, as in the API: index 0 is the door report that came last.
    ASSERT_EQ(file.Devices[0]->GetData.size(), 2u);
    EXPECT_TRUE(file.Devices[0]->GetData[0].IsAktiv());   // "Tuer offen"
    EXPECT_FALSE(file.Devices[0]->GetData[1].IsAktiv());  // marked done through the API
}

// Modules, settings and recipient lists, changed by a client of the role verwalten: a module
// edit names the version it builds on (412 when another came first), the settings and lists
// are written at once and announced to the viewers.
TEST_F(OperatorProgram, AManagerEditsModulesSettingsAndRecipientLists) {
    Start();
    const QByteArray manager = Pair(QStringLiteral("verwalten"));
    const QByteArray operatorToken = Pair(QStringLiteral("bedienen"));
    SendReport(QStringLiteral("Hallo"));
    const QJsonObject module =
        Get(manager, QStringLiteral("/api/v1/modules")).array()[0].toObject();
    const QString path = QStringLiteral("/api/v1/modules/%1")
                             .arg(module.value(QStringLiteral("serial")).toInteger());
    // Fetched with Request and not with Get, because the version stands in a header and Get
    // returns only the body.
    const TPinnedAnswer shown = Request(manager, "GET", path);
    const QByteArray version = shown.Headers.value("etag");
    ASSERT_FALSE(version.isEmpty());

    const QByteArray edit =
        R"({"location": "Heizraum", "mail": true, "mailRecipients": ["hm@example.org"]})";
    // Role and version are tested apart: the version is the right one here, so only the role can
    // be the reason for the refusal.
    EXPECT_EQ(Request(operatorToken, "PATCH", path, edit, {"If-Match: " + version}).Status, 403);
    // The same request from a manager. It also shows that the refused attempt did not use up the
    // version.
    const TPinnedAnswer edited = Request(manager, "PATCH", path, edit, {"If-Match: " + version});
    ASSERT_EQ(edited.Status, 200) << edited.Body.constData();
    const QJsonObject after = QJsonDocument::fromJson(edited.Body).object();
    EXPECT_EQ(after.value(QStringLiteral("location")).toString(), QStringLiteral("Heizraum"));
    EXPECT_TRUE(after.value(QStringLiteral("mail")).toBool());
    EXPECT_EQ(after.value(QStringLiteral("mailRecipients")).toArray(),
              QJsonArray{QStringLiteral("hm@example.org")});
    // Each change gives a new version, which makes the old one unusable for the next edit.
    EXPECT_NE(edited.Headers.value("etag"), version);
    // Built on the version before: refused, nothing changed.
    const TPinnedAnswer stale =
        Request(manager, "PATCH", path, R"({"location": "Dach"})", {"If-Match: " + version});
    // The version was right before the edit above and is outdated now. Without the refusal the
    // second client would overwrite a change it has not seen.
    EXPECT_EQ(stale.Status, 412);
    EXPECT_EQ(Get(manager, path).object().value(QStringLiteral("location")).toString(),
              QStringLiteral("Heizraum"));
    // An unknown field and, below, a text where a truth value belongs are both refused rather than
    // ignored, so a typing error in a client does not go unnoticed.
    EXPECT_EQ(Request(manager, "PATCH", path, R"({"farbe": "rot"})").Status, 400);
    EXPECT_EQ(Request(manager, "PATCH", path, R"({"mail": "ja"})").Status, 400);

    const TPinnedAnswer settings = Request(
        manager, "PUT", QStringLiteral("/api/v1/settings"),
        R"({"General": {"AutoHide": true}, "EMail": {"Host": "smtp.example.org", "Password": "geheim"}})");
    ASSERT_EQ(settings.Status, 200) << settings.Body.constData();
    const QJsonObject mail =
        QJsonDocument::fromJson(settings.Body).object().value(QStringLiteral("EMail")).toObject();
    EXPECT_EQ(mail.value(QStringLiteral("Host")).toString(), QStringLiteral("smtp.example.org"));
    // The answer says only that a password is set; the text itself must not come back, as the next
    // check confirms.
    EXPECT_TRUE(mail.value(QStringLiteral("PasswordSet")).toBool());
    EXPECT_FALSE(settings.Body.contains("geheim"));
    // Read while the program is still running, so the change was saved at once and not only at the
    // end.
    const QByteArray ini = ReadFileBytes(dataDir.filePath(QStringLiteral("Larkwire.ini")));
    EXPECT_TRUE(ini.contains("AutoHide=1"));
    // The password must not stand in the file in readable form either.
    EXPECT_FALSE(ini.contains("geheim"));
    // A whole number of the right type, but not one this setting allows.
    EXPECT_EQ(Request(manager, "PUT", QStringLiteral("/api/v1/settings"),
                      R"({"General": {"AfterSend": 7}})")
                  .Status,
              400);

    const QByteArray push = R"([{"name": "Bereitschaft", "contact": "Ab12Cd", "active": true}])";
    // This role may read the list but not replace it.
    EXPECT_EQ(Request(operatorToken, "PUT", QStringLiteral("/api/v1/recipients/push"), push).Status,
              403);
    const TPinnedAnswer list =
        Request(manager, "PUT", QStringLiteral("/api/v1/recipients/push"), push);
    ASSERT_EQ(list.Status, 200) << list.Body.constData();
    // Fetched again instead of trusting the answer to the change.
    EXPECT_EQ(Get(manager, QStringLiteral("/api/v1/recipients/push")).array().size(), 1);

    // With AutoHide on, "done" hides as the window's command does.
    const QString id = Get(manager, QStringLiteral("/api/v1/reports"))
                           .array()[0]
                           .toObject()
                           .value(QStringLiteral("id"))
                           .toString();
    // Sent by the other client: the setting applies to the program and not to the client that
    // changed it.
    const QJsonObject done =
        QJsonDocument::fromJson(
            Request(operatorToken, "POST", QStringLiteral("/api/v1/reports/%1/done").arg(id)).Body)
            .object();
    EXPECT_TRUE(done.value(QStringLiteral("hidden")).toBool());

    // The refused attempt comes first, while the module still exists; afterwards a 404 could hide
    // a missing role check.
    EXPECT_EQ(Request(operatorToken, "DELETE", path).Status, 403);
    EXPECT_EQ(Request(manager, "DELETE", path).Status, 200);
    // Deleting twice is reported as not found, unlike marking a report done twice, which succeeds
    // both times.
    EXPECT_EQ(Request(manager, "DELETE", path).Status, 404);
    EXPECT_TRUE(Get(manager, QStringLiteral("/api/v1/modules")).array().isEmpty());
}

}  // namespace
