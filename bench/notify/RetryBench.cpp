// A mail server that is down while the alarms come: the whole program (build-bench's
// larkwire-server, offscreen, retries on) with a register of mail modules gets one report per
// module at once; the mail server (the tests' TLS SMTP server) comes up only after a while.
//
//   larkwire-retry-bench make FILE MODULES
//       writes a register of MODULES modules that mail one recipient each
//   larkwire-retry-bench run SERVER FILE [DOWN_SECONDS] [ROUNDS]
//       per round: starts SERVER with FILE in a fresh data folder, sends one report per
//       module, starts the mail server DOWN_SECONDS (60) after the first report, and waits
//       until every mail has arrived; then ends the program and looks at what arrived and
//       at the delivery log. Prints per round and the median over the rounds: the seconds
//       from the first report to the last mail, and whether every mail arrived exactly once.
// Run it from bench/notify/retry.sh.

#include "bench/BenchTiming.h"
#include "core/TDatenBank.h"
#include "core/TDeviceData.h"
#include "persistence/RegisterFile.h"
#include "service/TDeliveryLogReader.h"
#include "tests/fixtures/HttpClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

using bench::Clock;
using bench::Percentile;

QString ModuleId(int number) {
    return QStringLiteral("m%1").arg(number, 4, 10, QLatin1Char('0'));
}

int Make(const QString& file, int modules) {
    TDatenBank datenBank;
    for (int m = 0; m < modules; ++m) {
        auto device = std::make_unique<TDeviceData>();
        device->DeviceID = ModuleId(m);
        device->DeviceName = QStringLiteral("Melder %1").arg(m);
        device->EMailAktiv = true;
        device->EmailAdress = {QStringLiteral("wache%1@larkwire.test").arg(m)};
        datenBank.Append(std::move(device));
    }
    QString error;
    if (!WriteRegisterFile(file, datenBank, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

bool Run(const QString& program, const QStringList& arguments, QString* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool done = process.waitForFinished(60000) && process.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return done;
}

// A CA and a certificate for 127.0.0.1 signed by it, as the tests make them.
bool MakeCertificates(const QString& dir) {
    const QString ca = dir + QStringLiteral("/ca");
    const QString server = dir + QStringLiteral("/server");
    QFile extensions(dir + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    extensions.close();
    const QString openssl = QStringLiteral("openssl");
    return Run(openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                         "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                         "/CN=Bench-CA", "-keyout", ca + ".key", "-out", ca + ".pem"}) &&
           Run(openssl,
               {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-subj", "/CN=127.0.0.1", "-keyout", server + ".key", "-out", server + ".csr"}) &&
           Run(openssl, {"x509", "-req", "-in", server + ".csr", "-CA", ca + ".pem", "-CAkey",
                         ca + ".key", "-CAcreateserial", "-days", "2", "-out", server + ".pem",
                         "-extfile", dir + "/server.ext"});
}

// The report texts of the mails that arrived, with how often each came.
std::map<QString, int> Arrived(const QString& outFile) {
    std::map<QString, int> texts;
    QFile file(outFile);
    if (!file.open(QIODevice::ReadOnly))
        return texts;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QByteArray body = QByteArray::fromBase64(QJsonDocument::fromJson(line)
                                                           .object()
                                                           .value(QStringLiteral("body"))
                                                           .toString()
                                                           .toLatin1());
        ++texts[QString::fromUtf8(body).remove(u'\r').split(u'\n').value(3)];
    }
    return texts;
}

struct TRound {
    double lastMailSeconds = -1;
    bool exactlyOnce = false;
};

TRound RunRound(const QString& server, const QString& registerFile, int modules, int downSeconds,
                const QString& sourceDir) {
    TRound round;
    QTemporaryDir work;
    if (!MakeCertificates(work.path())) {
        std::fprintf(stderr, "openssl failed\n");
        return round;
    }
    const QString dataDir = work.filePath(QStringLiteral("data"));
    QDir().mkpath(dataDir);
    const int webPort = FreeLoopbackPort();
    const int smtpPort = FreeLoopbackPort();
    QFile ini(dataDir + QStringLiteral("/Larkwire.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return round;
    ini.write("[General]\r\nAutoBackup=0\r\nRetryNotifications=1\r\n[WebServer]\r\nWebServerPort=" +
              QByteArray::number(webPort) + "\r\n[EMail]\r\nHost=127.0.0.1\r\nPort=" +
              QByteArray::number(smtpPort) + "\r\nDeliverAdress=server@larkwire.test\r\nCAFile=" +
              work.filePath(QStringLiteral("ca.pem")).toUtf8() + "\r\n");
    ini.close();

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LARKWIRE_DATA_DIR"), dataDir);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
    program.setProcessEnvironment(environment);
    program.start(server, {registerFile});
    if (!program.waitForStarted(10000))
        return round;
    // The register is in once the program says so.
    const QString opened = QStringLiteral("Programm wurde direkt über Datei");
    for (int wait = 0; wait < 600; ++wait) {
        QFile log(dataDir + QStringLiteral("/Larkwire.log"));
        if (log.open(QIODevice::ReadOnly) && QString::fromUtf8(log.readAll()).contains(opened))
            break;
        QThread::msleep(50);
    }

    const auto start = Clock::now();
    for (int m = 0; m < modules; ++m)
        HttpGetBytes(webPort, QStringLiteral(
                                  "/?deviceid=%1&wifi=50&devicename=Melder%20%2&message=Alarm%20%2")
                                  .arg(ModuleId(m))
                                  .arg(m));
    const double sent = bench::Ms(Clock::now() - start) / 1000;

    QThread::msleep(static_cast<unsigned long>(
        std::max(0.0, downSeconds * 1000.0 - bench::Ms(Clock::now() - start))));
    QProcess smtp;
    const QString out = work.filePath(QStringLiteral("mails"));
    smtp.start(QStringLiteral("/usr/bin/python3"),
               {sourceDir + QStringLiteral("/tests/notify/smtp_server.py"), "--cert",
                work.filePath(QStringLiteral("server.pem")), "--key",
                work.filePath(QStringLiteral("server.key")), "--out", out, "--port",
                QString::number(smtpPort)});
    smtp.waitForReadyRead(20000);
    const double up = bench::Ms(Clock::now() - start) / 1000;

    // Every mail in; the limit only guards against a hang.
    int count = 0;
    while (bench::Ms(Clock::now() - start) < 3600 * 1000.0) {
        count = 0;
        for (const auto& [text, times] : Arrived(out))
            count += times;
        if (count >= modules) {
            round.lastMailSeconds = bench::Ms(Clock::now() - start) / 1000;
            break;
        }
        QThread::msleep(100);
    }
    // A while longer: a mail that came twice would come now.
    QThread::msleep(40000);
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    program.waitForFinished(30000);
    smtp.closeWriteChannel();
    smtp.waitForFinished(10000);

    const std::map<QString, int> arrived = Arrived(out);
    round.exactlyOnce = static_cast<int>(arrived.size()) == modules;
    for (const auto& [text, times] : arrived)
        round.exactlyOnce = round.exactlyOnce && times == 1;
    const QString database = dataDir + QStringLiteral("/Journal.sqlite");
    int attempts = 0;
    int failed = 0;
    TDeliveryLogReader reader(database);
    for (const TDeliveryRecord& record : reader.Page({}, 0, 1000000)) {
        ++attempts;
        failed += record.Result != TDeliveryResult::Sent;
    }
    const size_t waiting = reader.Pending().size();
    std::printf(
        "round: reports sent in %.1f s, mail server up after %.1f s; %zu of %d mails arrived, "
        "each exactly once: %s; last mail after %.1f s; %d attempts (%d failed); %zu still "
        "waiting\n",
        sent, up, arrived.size(), modules, round.exactlyOnce ? "yes" : "NO", round.lastMailSeconds,
        attempts, failed, waiting);
    std::fflush(stdout);
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == QStringLiteral("make") && arguments.size() == 4)
        return Make(arguments[2], arguments[3].toInt());
    if (arguments.value(1) == QStringLiteral("run") && arguments.size() >= 4) {
        const QString file = arguments[3];
        const int downSeconds = arguments.size() > 4 ? arguments[4].toInt() : 60;
        const int rounds = arguments.size() > 5 ? arguments[5].toInt() : 3;
        const int modules = static_cast<int>(ReadRegisterFile(file).Devices.size());
        std::vector<double> lasts;
        bool allOnce = true;
        for (int r = 0; r < rounds; ++r) {
            const TRound round = RunRound(arguments[2], file, modules, downSeconds,
                                          QStringLiteral(LARKWIRE_SOURCE_DIR));
            lasts.push_back(round.lastMailSeconds);
            allOnce = allOnce && round.exactlyOnce;
        }
        std::printf(
            "%d modules, mail server down %d s, %d rounds: median %.1f s until the last "
            "mail; every mail exactly once in every round: %s\n",
            modules, downSeconds, rounds, Percentile(lasts, 50), allOnce ? "yes" : "NO");
        return allOnce ? 0 : 1;
    }
    std::fprintf(stderr,
                 "usage: larkwire-retry-bench make FILE MODULES\n"
                 "       larkwire-retry-bench run SERVER FILE [DOWN_SECONDS] [ROUNDS]\n");
    return 2;
}
