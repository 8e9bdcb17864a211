#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

// Certificates made once per test program with the openssl command line tool.
struct TTestCertificates {
    QString CaFile;      // the CA the tests trust
    QString ServerCert;  // for 127.0.0.1 and localhost, signed by CaFile
    QString ServerKey;
    QString OtherHostCert;  // for other.example, signed by CaFile
    QString OtherHostKey;
    QString RogueServerCert;  // for 127.0.0.1 and localhost, signed by a CA nobody trusts
    QString RogueServerKey;

    // Empty paths and a message in `error` when openssl failed.
    static const TTestCertificates& Get(QString* error = nullptr);
};

// One mail as the SMTP server received it.
struct TReceivedMail {
    QString MailFrom;
    QStringList RcptTos;
    QByteArray Raw;  // the DATA bytes, dot-stuffing undone
    QList<QPair<QString, QString>> Headers;
    QString Subject;  // encoded words decoded
    QString From;
    QByteArray Body;  // transfer encoding undone, line breaks as received
    bool Authenticated = false;

    QString Header(const QString& name) const;  // first value, null when absent
    bool HasHeader(const QString& name) const;
    // The body with CR LF turned back into LF, as the program composed it.
    QByteArray BodyLf() const;
};

// A local peer started with /usr/bin/python3, optionally inside a network namespace.
class TPythonPeer {
public:
    ~TPythonPeer();
    bool Start(const QString& script, const QStringList& arguments, const QString& netns = {});
    int Port() const { return m_port; }
    QString OutFile() const { return m_dir.filePath(QStringLiteral("out")); }
    QString Failure() const { return m_failure; }
    // One line to the peer's standard input.
    bool Send(const QByteArray& line);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    QString m_failure;
};

struct TSmtpServerOptions {
    QString CertFile;
    QString KeyFile;
    QString User = QStringLiteral("larkwire");
    QString Password = QStringLiteral("Geheim-123");
    QStringList RefuseRecipients;
    bool RefuseData = false;
    bool Stall = false;   // takes messages in, then holds the answer to DATA until Resume()
    bool Plain = false;   // SMTP without TLS, as on ports 25 and 587
    int RefuseFirst = 0;  // the first messages are refused at the end of DATA with RefuseAnswer
    QString RefuseAnswer = QStringLiteral("451 4.3.0 Try again later");
    int Port = 0;  // 0: any free one
    QString Netns;
    bool EchoLogin = false;  // refuses every login with a reply that repeats it
};

class TSmtpServer {
public:
    bool Start(const TSmtpServerOptions& options);
    int Port() const { return m_peer.Port(); }
    QString Failure() const { return m_peer.Failure(); }
    std::vector<TReceivedMail> Received() const;
    // Messages whose answer was held back by a stall so far.
    int Held() const;
    // Answers the held messages and every one after them; Stall() holds the answers again.
    bool Resume();
    bool Stall();

private:
    TPythonPeer m_peer;
};

// Keys the push stand-in answers in its own way: "error", "newline", "blank", "e500" fail;
// "hang" is recorded and never answered; "fail<N>" fails its first N requests. Any other key
// succeeds.
class TPushServer {
public:
    bool Start();
    QString BaseUrl() const;
    QStringList Paths() const;  // request paths in arrival order, still percent-encoded
    QString Failure() const { return m_peer.Failure(); }

private:
    TPythonPeer m_peer;
};

// The update server's stand-in: serves the files the test puts into Root(); a path
// "/status/<code>/<file>" answers with that status, "/drop/<file>" closes without an answer.
class TUpdateServer {
public:
    bool Start();
    QString Root() const { return m_root.path(); }
    void WriteFile(const QString& name, const QByteArray& content) const;
    QString Url(const QString& path) const;  // path with its leading "/"
    QStringList Paths() const;               // request paths in arrival order
    QString Failure() const { return m_peer.Failure(); }

private:
    QTemporaryDir m_root;
    TPythonPeer m_peer;
};

// A loopback port on which nothing listens.
int ClosedPort();

// A listening socket that never accepts or answers: connections hang in the backlog.
class TSilentServer {
public:
    TSilentServer();
    ~TSilentServer();
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Two network namespaces joined by a veth pair, made for one test:
//   client 10.77.0.1: default route via the router, unprivileged ping allowed, and
//                     packets leave with TTL 1, so whatever the router forwards expires there
//   router 10.77.0.2: 10.88.0.0/16 unreachable, 10.66.0.0/16 dropped silently,
//                     10.99.0.0/16 forwarded
class TTestNetwork {
public:
    TTestNetwork();
    ~TTestNetwork();
    // False with the reason when the kernel or the tools refuse.
    bool Create(QString* reason);
    QString Client() const { return m_client; }
    QString Router() const { return m_router; }
    // Runs `work` on a thread that has entered the namespace.
    static void RunInside(const QString& netns, const std::function<void()>& work);

    static constexpr const char* kClientAddress = "10.77.0.1";
    static constexpr const char* kRouterAddress = "10.77.0.2";
    static constexpr const char* kUnreachable = "10.88.0.1";
    static constexpr const char* kSilent = "10.66.0.1";
    static constexpr const char* kBeyondRouter = "10.99.0.1";
    static constexpr int kClientTtl = 1;

private:
    QString m_client;
    QString m_router;
    bool m_created = false;
};

// Runs a command; false with its output in `output` when it fails.
bool RunCommand(const QString& program, const QStringList& arguments, QString* output = nullptr);

QString NotifyTestDir();  // tests/notify in the source tree
