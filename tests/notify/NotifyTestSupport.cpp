/*
 * Provides the real counterparts that the notification tests talk to: short-lived certificates,
 * Python servers run as child processes, loopback sockets that refuse or stay mute, and a pair of
 * network namespaces. A server wrapper turns its options into command line flags, TPythonPeer
 * starts the script and waits for its port, and after that commands go in over stdin while results
 * come back through a file that is read afresh on each query. External tools run through
 * RunCommand, whose text becomes the reason when a setup step fails. Starting a server or creating
 * the network returns false, so the calling test can choose between failing and skipping, while
 * the socket helpers record a test failure directly.
 */
#include "tests/notify/NotifyTestSupport.h"

#include "tests/fixtures/TestFiles.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

// LARKWIRE_SOURCE_DIR has to be a string literal set by the build, because it is joined to the
// suffix at compile time.
QString NotifyTestDir() {
    return QStringLiteral(LARKWIRE_SOURCE_DIR "/tests/notify");
}

// Blocks until the program ends, at most 10 s for the start and 30 s for the run. The output text
// is filled on success as well, so callers must go by the return value and not by whether the text
// is empty.
bool RunCommand(const QString& program, const QStringList& arguments, QString* output) {
    QProcess process;
    // Tools such as openssl and ip explain their errors on stderr; merging the channels puts that
    // text into the one readAll below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForStarted(10000) && process.waitForFinished(30000);
    const QString text = QString::fromLocal8Bit(process.readAll());
    if (output)
        *output = program + u' ' + arguments.join(u' ') + QStringLiteral(": ") + text;
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

namespace {

// Works in two steps: openssl makes a key and a signing request, then the CA signs the request.
// The CA's .pem and .key must already lie in the same directory under caName, so MakeCa has to run
// first. When the first step fails the second is not tried, and the error text is that of the
// failing command.
bool MakeCertificate(const QString& dir, const QString& name, const QString& subjectAltName,
                     const QString& caName, QString* error) {
    const QString key = dir + u'/' + name + QStringLiteral(".key");
    const QString csr = dir + u'/' + name + QStringLiteral(".csr");
    const QString pem = dir + u'/' + name + QStringLiteral(".pem");
    const QString extensions = dir + u'/' + name + QStringLiteral(".ext");
    WriteFileBytes(extensions, "subjectAltName=" + subjectAltName.toUtf8() +
                                   "\nbasicConstraints=CA:FALSE\n"
                                   "keyUsage=critical,digitalSignature\n"
                                   "extendedKeyUsage=serverAuth\n");
    return RunCommand(
               QStringLiteral("openssl"),
               {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"),
                csr, QStringLiteral("-subj"), QStringLiteral("/CN=") + name},
               error) &&
           RunCommand(
               QStringLiteral("openssl"),
               {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr,
                QStringLiteral("-CA"), dir + u'/' + caName + QStringLiteral(".pem"),
                QStringLiteral("-CAkey"), dir + u'/' + caName + QStringLiteral(".key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("3"),
                QStringLiteral("-out"), pem, QStringLiteral("-extfile"), extensions},
               error);
}

// Makes a self-signed certificate in a single command. CA:TRUE and keyCertSign are what let a
// verifier accept it as an issuer, and -nodes leaves the key unencrypted so that later signing
// never stops for a passphrase.
bool MakeCa(const QString& dir, const QString& name, QString* error) {
    return RunCommand(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
         QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), dir + u'/' + name + QStringLiteral(".key"),
         QStringLiteral("-out"), dir + u'/' + name + QStringLiteral(".pem"),
         QStringLiteral("-days"), QStringLiteral("3"), QStringLiteral("-subj"),
         QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
         QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
         QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
        error);
}

}  // namespace

// The certificates are made on the first call and shared by later ones; a failure is kept too and
// not tried again. The error text also holds the last command's output after a success, so callers
// test whether CaFile is empty.
const TTestCertificates& TTestCertificates::Get(QString* error) {
    // Static, so that the files outlast each test and stay until the program ends.
    static QTemporaryDir dir;
    static QString failure;
    static const TTestCertificates certificates = [] {
        TTestCertificates made;
        const QString path = dir.path();
        const QString local = QStringLiteral("DNS:localhost,IP:127.0.0.1");
        // Each CA comes before the certificates it signs, and the chain stops at the first
        // failure. The paths are assigned only after it, so a failure leaves them all empty.
        // "rogue" carries the same names as "localhost", which leaves the issuer as the reason for
        // rejecting it.
        if (!MakeCa(path, QStringLiteral("Larkwire-Test-CA"), &failure) ||
            !MakeCertificate(path, QStringLiteral("localhost"), local,
                             QStringLiteral("Larkwire-Test-CA"), &failure) ||
            !MakeCertificate(path, QStringLiteral("other.example"),
                             QStringLiteral("DNS:other.example"),
                             QStringLiteral("Larkwire-Test-CA"), &failure) ||
            !MakeCa(path, QStringLiteral("Rogue-CA"), &failure) ||
            !MakeCertificate(path, QStringLiteral("rogue"), local, QStringLiteral("Rogue-CA"),
                             &failure))
            return made;
        made.CaFile = path + QStringLiteral("/Larkwire-Test-CA.pem");
        made.ServerCert = path + QStringLiteral("/localhost.pem");
        made.ServerKey = path + QStringLiteral("/localhost.key");
        made.OtherHostCert = path + QStringLiteral("/other.example.pem");
        made.OtherHostKey = path + QStringLiteral("/other.example.key");
        made.RogueServerCert = path + QStringLiteral("/rogue.pem");
        made.RogueServerKey = path + QStringLiteral("/rogue.key");
        return made;
    }();
    if (error)
        *error = failure;
    return certificates;
}

// Compares names without regard to case, as mail headers require, so "subject" finds "Subject".
// When a name occurs twice, the earlier one wins.
QString TReceivedMail::Header(const QString& name) const {
    for (const auto& header : Headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

// Rests on Header giving a null string when no name matches, and so follows the same case rule.
bool TReceivedMail::HasHeader(const QString& name) const {
    return !Header(name).isNull();
}

// Replaces in a copy, since replace changes its object, so Body keeps its received line breaks.
// "a\r\nb" becomes "a\nb", while a lone CR or LF stays as it is.
QByteArray TReceivedMail::BodyLf() const {
    QByteArray body = Body;
    return body.replace("\r\n", "\n");
}

// Stops the peer before the members are destroyed, so the directory with its output file is still
// there while it shuts down. The process is null when Start was never called.
TPythonPeer::~TPythonPeer() {
    if (m_process) {
        m_process->closeWriteChannel();  // the peer ends when its stdin closes
        if (!m_process->waitForFinished(5000)) {
            // A peer that ignores the closed input for 5 s is killed; the second wait collects the
            // ended process.
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
}

// Returns true only after the peer has reported its port, so a test can connect at once without
// polling. The script must print "PORT <number>" as its first line.
bool TPythonPeer::Start(const QString& script, const QStringList& arguments, const QString& netns) {
    m_process = std::make_unique<QProcess>();
    QStringList command{NotifyTestDir() + u'/' + script};
    // Stdout is read only for the port line; what the peer records is fetched from this file by
    // Received and Paths.
    command << arguments << QStringLiteral("--out") << OutFile();
    if (netns.isEmpty()) {
        m_process->start(QStringLiteral("/usr/bin/python3"), command);
    } else {
        // Built from the inside out: first the interpreter, then the wrapper, giving "ip netns
        // exec <netns> /usr/bin/python3 <script> ...". The pipes pass through to the script, so
        // Send works there too.
        command.prepend(QStringLiteral("/usr/bin/python3"));
        command = QStringList{QStringLiteral("netns"), QStringLiteral("exec"), netns} + command;
        m_process->start(QStringLiteral("ip"), command);
    }
    if (!m_process->waitForStarted(10000)) {
        m_failure = QStringLiteral("cannot start ") + script;
        return false;
    }
    QByteArray line;
    // A read may deliver only part of a line, so this waits until a whole one is there. It gives
    // up after 20 s without new data or when the peer ends.
    while (!m_process->canReadLine() && m_process->waitForReadyRead(20000)) {
    }
    if (m_process->canReadLine())
        line = m_process->readLine();
    // The line is still empty when the peer died early; its stderr, such as a Python traceback,
    // then explains the failure.
    if (!line.startsWith("PORT ")) {
        m_failure = script + QStringLiteral(" did not start: ") +
                    QString::fromLocal8Bit(line + m_process->readAllStandardError());
        return false;
    }
    // "PORT 40123\n" loses its first five characters and the line break, leaving 40123. Text that
    // is no number gives 0, which counts as failure.
    m_port = line.mid(5).trimmed().toInt();
    return m_port > 0;
}

// True means that the line was written to the pipe, not that the peer has acted on it yet.
bool TPythonPeer::Send(const QByteArray& line) {
    if (!m_process)
        return false;
    m_process->write(line + '\n');
    return m_process->waitForBytesWritten(5000);
}

// Passes a flag only for options that are set. An empty User drops the password as well, so the
// server is started without login data.
bool TSmtpServer::Start(const TSmtpServerOptions& options) {
    QStringList arguments{QStringLiteral("--cert"), options.CertFile, QStringLiteral("--key"),
                          options.KeyFile};
    if (!options.User.isEmpty())
        arguments << QStringLiteral("--user") << options.User << QStringLiteral("--password")
                  << options.Password;
    for (const QString& address : options.RefuseRecipients)
        arguments << QStringLiteral("--refuse-rcpt") << address;
    if (options.RefuseData)
        arguments << QStringLiteral("--refuse-data");
    if (options.Stall)
        arguments << QStringLiteral("--stall");
    if (options.Plain)
        arguments << QStringLiteral("--plain");
    // The answer text matters only together with a count, so RefuseAnswer is ignored while
    // RefuseFirst is 0.
    if (options.RefuseFirst > 0)
        arguments << QStringLiteral("--refuse-first") << QString::number(options.RefuseFirst)
                  << QStringLiteral("--refuse-answer") << options.RefuseAnswer;
    if (options.Port > 0)
        arguments << QStringLiteral("--port") << QString::number(options.Port);
    if (options.EchoLogin)
        arguments << QStringLiteral("--echo-login");
    return m_peer.Start(QStringLiteral("smtp_server.py"), arguments, options.Netns);
}

// Counts line ends in a second file beside the output file, one line for each held message:
// "a\nb\n" gives 2.
int TSmtpServer::Held() const {
    return static_cast<int>(ReadFileBytes(m_peer.OutFile() + QStringLiteral(".held")).count('\n'));
}

bool TSmtpServer::Resume() {
    return m_peer.Send("resume");
}

bool TSmtpServer::Stall() {
    return m_peer.Send("stall");
}

// Reads the whole file on each call, so the result is the full list since the start and not just
// the new mails. Each line holds one mail as a JSON object.
std::vector<TReceivedMail> TSmtpServer::Received() const {
    std::vector<TReceivedMail> mails;
    const QByteArray content = ReadFileBytes(m_peer.OutFile());
    for (const QByteArray& line : content.split('\n')) {
        // Splitting "x\n" gives "x" and an empty piece; without this check the latter would count
        // as a mail.
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        TReceivedMail mail;
        mail.MailFrom = record.value(QStringLiteral("mail_from")).toString();
        for (const QJsonValue& rcpt : record.value(QStringLiteral("rcpt_tos")).toArray())
            mail.RcptTos << rcpt.toString();
        // Raw bytes need not be valid text, which a JSON string has to be, so they travel as
        // base64. That is plain ASCII, and toLatin1 loses nothing.
        mail.Raw =
            QByteArray::fromBase64(record.value(QStringLiteral("raw")).toString().toLatin1());
        // Headers come as a list of pairs and not as an object, which keeps their order and
        // repeated names.
        for (const QJsonValue& header : record.value(QStringLiteral("headers")).toArray()) {
            const QJsonArray pair = header.toArray();
            mail.Headers.append({pair.at(0).toString(), pair.at(1).toString()});
        }
        mail.Subject = record.value(QStringLiteral("subject")).toString();
        mail.From = record.value(QStringLiteral("from")).toString();
        mail.Body =
            QByteArray::fromBase64(record.value(QStringLiteral("body")).toString().toLatin1());
        mail.Authenticated = record.value(QStringLiteral("authenticated")).toBool();
        mails.push_back(mail);
    }
    return mails;
}

bool TPushServer::Start() {
    return m_peer.Start(QStringLiteral("push_server.py"), {});
}

// Usable only after Start, since the port is 0 until then.
QString TPushServer::BaseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_peer.Port());
}

// Skipping empty parts drops the piece after the last line break, so the size of the list equals
// the number of recorded requests.
QStringList TPushServer::Paths() const {
    return QString::fromUtf8(ReadFileBytes(m_peer.OutFile())).split(u'\n', Qt::SkipEmptyParts);
}

// The directory is checked first, because the script is told to serve from it.
bool TUpdateServer::Start() {
    return m_root.isValid() &&
           m_peer.Start(QStringLiteral("update_server.py"), {QStringLiteral("--root"), Root()});
}

// The name must be relative: filePath gives an empty path for an absolute one.
void TUpdateServer::WriteFile(const QString& name, const QByteArray& content) const {
    WriteFileBytes(m_root.filePath(name), content);
}

QString TUpdateServer::Url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_peer.Port()).arg(path);
}

QStringList TUpdateServer::Paths() const {
    return QString::fromUtf8(ReadFileBytes(m_peer.OutFile())).split(u'\n', Qt::SkipEmptyParts);
}

namespace {

// Binds to port 0, which lets the kernel pick a free one, and reads the choice back with
// getsockname. The caller owns the descriptor. On failure the port is left unchanged and the
// result may be -1 or an open socket, so callers check it before closing.
int BoundLoopbackSocket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot bind a loopback port";
        return fd;
    }
    // The port arrives in network byte order; on a little-endian machine 8080 would otherwise read
    // as 36895.
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

// The socket is bound but never listens, so a connection to the port is refused. The number is no
// longer reserved after the return and should be used soon. The result is 0 when binding failed.
int ClosedPort() {
    int port = 0;
    const int fd = BoundLoopbackSocket(port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Once listen is called the kernel completes connections by itself, so a client connects
// successfully and then waits for bytes that never come.
TSilentServer::TSilentServer() {
    m_fd = BoundLoopbackSocket(m_port);
    if (m_fd >= 0 && ::listen(m_fd, 8) != 0)
        ADD_FAILURE() << "listen failed";
}

TSilentServer::~TSilentServer() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// The process id keeps test programs running side by side apart, the counter keeps networks within
// one program apart, as in "lwc4711_0" and "lwc4711_1".
TTestNetwork::TTestNetwork() {
    static std::atomic<int> counter{0};
    const QString suffix = QStringLiteral("%1_%2").arg(::getpid()).arg(counter++);
    m_client = QStringLiteral("lwc") + suffix;
    m_router = QStringLiteral("lwr") + suffix;
}

// Also cleans up a half-built network. If the router was never made, its deletion fails and the
// result is ignored. The veth pair goes away with the namespaces.
TTestNetwork::~TTestNetwork() {
    if (m_created) {
        RunCommand(QStringLiteral("ip"),
                   {QStringLiteral("netns"), QStringLiteral("del"), m_client});
        RunCommand(QStringLiteral("ip"),
                   {QStringLiteral("netns"), QStringLiteral("del"), m_router});
    }
}

// Runs the steps in order and stops at the first that fails, leaving cleanup to the destructor.
// The reason is overwritten by each command, so it has meaning only when the result is false.
bool TTestNetwork::Create(QString* reason) {
    const QString ip = QStringLiteral("ip");
    // Linux allows 15 characters for an interface name, so the three-letter prefix is replaced by
    // a shorter one: "lwc4711_0" gives "lv4711_0a" and "lv4711_0b".
    const QString clientLink = QStringLiteral("lv") + m_client.mid(3) + u'a';
    const QString routerLink = QStringLiteral("lv") + m_client.mid(3) + u'b';
    if (!RunCommand(ip, {QStringLiteral("netns"), QStringLiteral("add"), m_client}, reason))
        return false;
    // Set before the remaining steps, so that the destructor removes the client namespace even if
    // one of them fails.
    m_created = true;
    // The order matters: both namespaces must exist before the veth pair is placed in them, and
    // the links need addresses and must be up before a route via the other side is accepted. The
    // ping_group_range setting opens unprivileged ICMP sockets to all groups.
    const QList<QStringList> steps = {
        {QStringLiteral("netns"), QStringLiteral("add"), m_router},
        // No redirects: they are no answer to an echo request.
        {QStringLiteral("netns"), QStringLiteral("exec"), m_client, QStringLiteral("sysctl"),
         QStringLiteral("-qw"), QStringLiteral("net.ipv4.conf.all.send_redirects=0"),
         QStringLiteral("net.ipv4.conf.default.send_redirects=0"),
         QStringLiteral("net.ipv4.ip_forward=1"),
         QStringLiteral("net.ipv4.ip_default_ttl=%1").arg(kClientTtl),
         QStringLiteral("net.ipv4.ping_group_range=0 2147483647")},
        {QStringLiteral("netns"), QStringLiteral("exec"), m_router, QStringLiteral("sysctl"),
         QStringLiteral("-qw"), QStringLiteral("net.ipv4.conf.all.send_redirects=0"),
         QStringLiteral("net.ipv4.conf.default.send_redirects=0"),
         QStringLiteral("net.ipv4.ip_forward=1")},
        {QStringLiteral("link"), QStringLiteral("add"), clientLink, QStringLiteral("netns"),
         m_client, QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
         QStringLiteral("name"), routerLink, QStringLiteral("netns"), m_router},
        {QStringLiteral("-n"), m_client, QStringLiteral("addr"), QStringLiteral("add"),
         QStringLiteral("10.77.0.1/24"), QStringLiteral("dev"), clientLink},
        {QStringLiteral("-n"), m_router, QStringLiteral("addr"), QStringLiteral("add"),
         QStringLiteral("10.77.0.2/24"), QStringLiteral("dev"), routerLink},
        {QStringLiteral("-n"), m_client, QStringLiteral("link"), QStringLiteral("set"),
         QStringLiteral("lo"), QStringLiteral("up")},
        {QStringLiteral("-n"), m_client, QStringLiteral("link"), QStringLiteral("set"), clientLink,
         QStringLiteral("up")},
        {QStringLiteral("-n"), m_router, QStringLiteral("link"), QStringLiteral("set"),
         QStringLiteral("lo"), QStringLiteral("up")},
        {QStringLiteral("-n"), m_router, QStringLiteral("link"), QStringLiteral("set"), routerLink,
         QStringLiteral("up")},
        {QStringLiteral("-n"), m_client, QStringLiteral("route"), QStringLiteral("add"),
         QStringLiteral("default"), QStringLiteral("via"), QStringLiteral("10.77.0.2")},
        {QStringLiteral("-n"), m_router, QStringLiteral("route"), QStringLiteral("add"),
         QStringLiteral("unreachable"), QStringLiteral("10.88.0.0/16")},
        {QStringLiteral("-n"), m_router, QStringLiteral("route"), QStringLiteral("add"),
         QStringLiteral("blackhole"), QStringLiteral("10.66.0.0/16")},
        {QStringLiteral("-n"), m_router, QStringLiteral("route"), QStringLiteral("add"),
         QStringLiteral("10.99.0.0/16"), QStringLiteral("via"), QStringLiteral("10.77.0.1")},
    };
    for (const QStringList& step : steps) {
        if (!RunCommand(ip, step, reason))
            return false;
    }
    // Made by the ip tool is not yet entered by this process: some sandboxes allow the one
    // and refuse the other.
    bool entered = false;
    // setns moves only the calling thread, so the attempt is made on a thread of its own and the
    // test's thread stays in its namespace.
    std::thread probe([&] {
        const QByteArray path = "/run/netns/" + m_client.toLocal8Bit();
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            ::close(fd);
    });
    // The join must come before the flag is read, as the thread writes it through a reference.
    probe.join();
    if (!entered && reason)
        *reason = QStringLiteral("the namespace %1 cannot be entered").arg(m_client);
    return entered;
}

// Sockets that the work opens belong to the namespace, while the caller's thread stays outside.
// The call blocks until the work is done, so the work may safely write to the caller's local
// variables.
void TTestNetwork::RunInside(const QString& netns, const std::function<void()>& work) {
    std::thread thread([&] {
        const QByteArray path = "/run/netns/" + netns.toLocal8Bit();
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        // Without this return the work would run in the host's own network. The caller gets a
        // recorded test failure, and variables that the work should have set keep their earlier
        // values.
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            ADD_FAILURE() << "cannot enter " << path.constData();
            if (fd >= 0)
                ::close(fd);
            return;
        }
        ::close(fd);
        // The thread remains in the namespace after the descriptor is closed.
        work();
    });
    thread.join();
}
