// The real program, started as a process: start lines, the test report over HTTP, the
// automatic backup, a register file named on the command line, the end on SIGTERM and
// SIGINT from any state, and what a flood of junk requests leaves behind. The same without
// a window (--headless), and one program per data folder.

#include "core/TDatenBank.h"
#include "core/TDeviceData.h"
#include "persistence/RegisterFile.h"
#include "service/TDeliveryLogReader.h"
#include "settings/RecipientListFile.h"
#include "settings/TRecipientList.h"
#include "settings/TSettingsFile.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/notify/NotifyTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

namespace {

const QString TestReport = QStringLiteral(
    "/?&deviceid=806201&wifi=86&status=0&vdd=3.227&hsversion=1.00rc0&devicename=New_Messanger"
    "&message=Test+Message+send+from+Webbrowser");

template <typename Done>
bool WaitFor(Done done, int milliseconds = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Sends `request` as it is to 127.0.0.1:`port` and returns what came back until the close.
QByteArray SendRaw(int port, const QByteArray& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) ==
            request.size()) {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;)
            answer.append(buffer, static_cast<int>(n));
    }
    ::close(fd);
    return answer;
}

// Resident memory of a process in kB, from /proc; -1 when it cannot be read.
qint64 ResidentKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dataDir.isValid());
        port = FreeLoopbackPort();
        ASSERT_GT(port, 0);
        WriteFileBytes(dataDir.filePath(QStringLiteral("Larkwire.ini")),
                       "[WebServer]\r\nWebServerPort=" + QByteArray::number(port) + "\r\n");
    }
    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    void Start(const QStringList& arguments, const QString& asanOptions = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!asanOptions.isEmpty())
            environment.insert(
                QStringLiteral("ASAN_OPTIONS"),
                environment.value(QStringLiteral("ASAN_OPTIONS")) + u':' + asanOptions);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("LARKWIRE_DATA_DIR"), dataDir.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dataDir.filePath("config"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(LARKWIRE_BINARY_DIR "/larkwire-server"), arguments);
        ASSERT_TRUE(program.waitForStarted(10000));
    }

    // `larkwire-server --headless` with no display variables at all; its standard error is
    // kept for the test to read.
    static void StartHeadless(QProcess& process, const QString& dataFolder,
                              const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        environment.remove(QStringLiteral("LARKWIRE_DATA_DIR"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(
            QStringLiteral(LARKWIRE_BINARY_DIR "/larkwire-server"),
            QStringList{QStringLiteral("--headless"), QStringLiteral("--data-dir"), dataFolder} +
                arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    void StartHeadless(const QStringList& arguments) {
        StartHeadless(program, dataDir.path(), arguments);
    }
    bool Answering() {
        return WaitFor(
            [&] { return !HttpGetBytes(port, QStringLiteral("/favicon.ico")).isEmpty(); });
    }

    // Ends the program with SIGTERM; it must go within 10 s and exit normally.
    void Terminate() {
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(10000)) << "the program did not end on SIGTERM";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
    }

    QStringList Log() { return LogMessages(dataDir.filePath(QStringLiteral("Larkwire.log"))); }
    bool Logged(const QString& message) { return Log().contains(message); }

    // The path of the newest backup the log names.
    QString LastBackup() {
        for (const QString& line : Log())
            if (line.startsWith(QStringLiteral("Programm Backup erstellt: ")))
                return line.mid(26);
        return {};
    }

    // The register file as the register tool reads it.
    QJsonObject Dump(const QString& path) {
        QProcess tool;
        tool.start(QStringLiteral(LARKWIRE_BINARY_DIR "/larkwire-register"),
                   {QStringLiteral("dump"), path});
        EXPECT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
        return QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
    }

    // Sends reports from `clients` threads until Stop; keeps the messages answered 200.
    struct TReportFlow {
        std::atomic<bool> running{true};
        std::atomic<int> answered{0};
        std::mutex mutex;
        std::set<QString> accepted;
        std::vector<std::thread> threads;
        QString prefix;  // before every message, to tell the flows of one test apart

        void Start(int port, int clients) {
            for (int t = 0; t < clients; ++t)
                threads.emplace_back([this, port, t] {
                    for (int k = 0; running; ++k) {
                        const QString message = prefix + QStringLiteral("r%1-%2").arg(t).arg(k);
                        const QByteArray answer = HttpGetBytes(
                            port, QStringLiteral("/?deviceid=flow&wifi=50&message=") + message);
                        if (answer.startsWith("HTTP/1.1 200")) {
                            std::lock_guard lock(mutex);
                            accepted.insert(message);
                            ++answered;
                        } else if (answer.isEmpty()) {
                            QThread::msleep(5);  // the service is off: the program is ending
                        }
                    }
                });
        }
        void Stop() {
            running = false;
            for (std::thread& thread : threads)
                thread.join();
            threads.clear();
        }
        ~TReportFlow() { Stop(); }
    };

    void WriteSettings(const QByteArray& general) {
        WriteFileBytes(dataDir.filePath(QStringLiteral("Larkwire.ini")),
                       "[General]\r\n" + general +
                           "[WebServer]\r\nWebServerPort=" + QByteArray::number(port) + "\r\n");
    }

    QTemporaryDir dataDir;
    int port = 0;
    QProcess program;
};

TEST_F(ProgramTest, StartsAnswersTheTestReportAndBacksItUp) {
    Start({});
    const QString activated =
        QStringLiteral("Der Webserverdienst wurde aktiviert, und ist erreichbar unter http://");
    ASSERT_TRUE(WaitFor([&] {
        const QStringList log = Log();
        return std::any_of(log.begin(), log.end(),
                           [&](const QString& line) { return line.startsWith(activated); });
    })) << Log().join(u'\n').toStdString();

    const QByteArray answer = HttpGetBytes(port, TestReport);
    ASSERT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.constData();
    EXPECT_TRUE(answer.endsWith("Daten von DeviceID: \"806201\" erfolgreich empfangen ..."))
        << answer.constData();

    ASSERT_TRUE(WaitFor([&] { return !LastBackup().isEmpty(); }));
    const QString backup = LastBackup();
    EXPECT_TRUE(backup.startsWith(dataDir.filePath(QStringLiteral("Backup/"))));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/\\d{12}_Larkwire_Backup\\.lkfb$"))
                    .match(backup)
                    .hasMatch())
        << backup.toStdString();
    const QJsonArray devices = Dump(backup).value(QStringLiteral("devices")).toArray();
    ASSERT_EQ(devices.size(), 1);
    const QJsonObject device = devices[0].toObject();
    EXPECT_EQ(device.value(QStringLiteral("DeviceID")).toString(), QStringLiteral("806201"));
    EXPECT_EQ(device.value(QStringLiteral("DeviceName")).toString(),
              QStringLiteral("New_Messanger"));
    const QJsonArray reports = device.value(QStringLiteral("GetData")).toArray();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].toObject().value(QStringLiteral("Message")).toString(),
              QStringLiteral("Test Message send from Webbrowser"));

    Terminate();
    const QStringList log = Log();
    ASSERT_GE(log.size(), 5);
    // Oldest lines last.
    EXPECT_EQ(log.mid(log.size() - 4),
              (QStringList{"PushQueue wurde erstellt", "EmailQueue wurde erstellt",
                           "DatenBank wurde erstellt",
                           "Programm wurde gestartet, Log-Einträge aktiv! "}));
    EXPECT_EQ(log.value(0), QStringLiteral("Programm wurde beendet"));
    EXPECT_TRUE(
        log.contains(QStringLiteral("Neuer Geräteeintrag \"New_Messanger\" wurde erstellt")));
    EXPECT_TRUE(log.contains(QStringLiteral("Der Webserverdienst wurde gestoppt!")));
    EXPECT_FALSE(log.contains(QStringLiteral("Programm beenden")))
        << "SIGTERM ends without the questions of closing";
}

TEST_F(ProgramTest, LoadsTheRegisterFileNamedOnTheCommandLineAtFirstActivation) {
    // A register with the test module, made by a first run.
    Start({});
    ASSERT_TRUE(
        WaitFor([&] { return !HttpGetBytes(port, QStringLiteral("/favicon.ico")).isEmpty(); }));
    ASSERT_TRUE(HttpGetBytes(port, TestReport).startsWith("HTTP/1.1 200"));
    ASSERT_TRUE(WaitFor([&] { return !LastBackup().isEmpty(); }));
    Terminate();
    const QString registerFile = dataDir.filePath(QStringLiteral("Register.lkf"));
    ASSERT_TRUE(QFile::copy(LastBackup(), registerFile));

    // Started minimised to the tray (as the autostart entry does), the window still takes
    // the file at its first activation.
    const QStringList argumentLists[] = {
        {registerFile},
        {QStringLiteral("--minimized"), registerFile},
        {registerFile, QStringLiteral("--minimized")},
    };
    for (const QStringList& arguments : argumentLists) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        QFile::remove(dataDir.filePath(QStringLiteral("Larkwire.log")));
        QDir(dataDir.filePath(QStringLiteral("Backup"))).removeRecursively();
        // Otherwise the report of the round before, never saved to the file, comes back.
        QFile::remove(dataDir.filePath(QStringLiteral("Ungespeicherte Daten.lkf")));

        Start(arguments);
        ASSERT_TRUE(WaitFor([&] {
            return Logged(
                QStringLiteral("Programm wurde direkt über Datei %1 geöffnet").arg(registerFile));
        })) << Log().join(u'\n').toStdString();
        const QByteArray answer =
            HttpGetBytes(port, QStringLiteral("/?deviceid=806201&wifi=50&message=zweite"));
        ASSERT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.constData();
        ASSERT_TRUE(WaitFor([&] { return !LastBackup().isEmpty(); }));

        // The report went to the module of the loaded file: one module, two reports.
        const QJsonArray devices = Dump(LastBackup()).value(QStringLiteral("devices")).toArray();
        ASSERT_EQ(devices.size(), 1);
        const QJsonArray reports = devices[0].toObject().value(QStringLiteral("GetData")).toArray();
        ASSERT_EQ(reports.size(), 2);
        EXPECT_EQ(reports[0].toObject().value(QStringLiteral("Message")).toString(),
                  QStringLiteral("zweite"));
        EXPECT_TRUE(
            Logged(QStringLiteral("Geräteeintrag \"New_Messanger\", neue Meldung empfangen")));
        Terminate();
    }
}

TEST_F(ProgramTest, IgnoresACommandLineFileThatDoesNotExist) {
    const QString missing = dataDir.filePath(QStringLiteral("fehlt.lkf"));
    Start({missing});
    ASSERT_TRUE(
        WaitFor([&] { return !HttpGetBytes(port, QStringLiteral("/favicon.ico")).isEmpty(); }));
    // Activation has run once a report is answered and backed up with the empty register.
    ASSERT_TRUE(HttpGetBytes(port, TestReport).startsWith("HTTP/1.1 200"));
    ASSERT_TRUE(WaitFor([&] { return !LastBackup().isEmpty(); }));
    Terminate();
    for (const QString& line : Log())
        EXPECT_FALSE(line.startsWith(QStringLiteral("Programm wurde direkt")))
            << line.toStdString();
}

TEST_F(ProgramTest, GarbageRecipientFilesNeitherHoldTheProgramUpNorGetOverwritten) {
    // 10 MB of noise behind the largest count a file can name, for both lists.
    QByteArray garbage("\xFF\xFF\xFF\x7F", 4);
    quint32 noise = 2463534242u;
    garbage.reserve(10 * 1024 * 1024);
    while (garbage.size() < 10 * 1024 * 1024) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        garbage.append(reinterpret_cast<const char*>(&noise), 4);
    }
    const QString pushList = dataDir.filePath(QStringLiteral("SimplipushRecipentList.dat"));
    const QString mailList = dataDir.filePath(QStringLiteral("MailRecipentList.dat"));
    WriteFileBytes(pushList, garbage);
    WriteFileBytes(mailList, garbage);

    Start({});
    const QString failure = QStringLiteral("Fehler beim laden der RecipentList: ");
    ASSERT_TRUE(WaitFor([&] { return Log().filter(failure).size() == 2; }))
        << Log().join(u'\n').toStdString();
    // A window thread still busy with the lists would let the report wait past its limit.
    const QByteArray answer = HttpGetBytes(port, TestReport);
    ASSERT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.constData();
    ASSERT_TRUE(WaitFor([&] { return !LastBackup().isEmpty(); }));
    Terminate();

    EXPECT_EQ(ReadFileBytes(pushList), garbage);
    EXPECT_EQ(ReadFileBytes(mailList), garbage);
    const QStringList failures = Log().filter(failure);
    ASSERT_EQ(failures.size(), 2);
    EXPECT_TRUE(failures[1].contains(pushList)) << "the push list is read first";
    EXPECT_TRUE(failures[0].contains(mailList));
    EXPECT_FALSE(Log().join(u'\n').contains(QStringLiteral("RecipentList wurde")));
}

// How the end is asked for, and whether a box is open at that moment.
struct TSignalCase {
    const char* name;
    std::vector<int> sent;  // the signals, in order
    bool boxOpen;
};

class ProgramSignalTest : public ProgramTest, public ::testing::WithParamInterface<TSignalCase> {};

TEST_P(ProgramSignalTest, EndsInOrderAndTheBackupHoldsEveryReportAnswered200) {
    // Automatic backups off: only the end keeps the reports.
    WriteSettings("AutoBackup=0\r\n");
    QStringList arguments;
    if (GetParam().boxOpen) {
        // A register file of another version: its error box stays open, nobody answers it.
        const QString broken = dataDir.filePath(QStringLiteral("Neu.lkf"));
        WriteFileBytes(broken, QByteArray("\x02\x00\x00\x00\x00\x00", 6));
        arguments << broken;
    }
    Start(arguments);
    ASSERT_TRUE(
        WaitFor([&] { return !HttpGetBytes(port, QStringLiteral("/favicon.ico")).isEmpty(); }));
    if (GetParam().boxOpen) {
        ASSERT_TRUE(WaitFor([&] {
            return Logged(
                QStringLiteral("Programm wurde direkt über Datei %1 geöffnet").arg(arguments[0]));
        }));
    }

    TReportFlow flow;
    flow.Start(port, 6);
    ASSERT_TRUE(WaitFor([&] { return flow.answered >= 60; }, 60000));
    // Reports keep coming while the signals arrive.
    for (const int signalNumber : GetParam().sent)
        ::kill(static_cast<pid_t>(program.processId()), signalNumber);
    ASSERT_TRUE(program.waitForFinished(15000)) << "the program did not end";
    flow.Stop();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    const QStringList log = Log();
    EXPECT_EQ(log.value(0), QStringLiteral("Programm wurde beendet"));
    EXPECT_TRUE(log.contains(QStringLiteral("Der Webserverdienst wurde gestoppt!")));
    const QString backup = LastBackup();
    ASSERT_FALSE(backup.isEmpty()) << log.join(u'\n').toStdString();
    // The backup is the last thing before the register is let go.
    EXPECT_LT(log.indexOf(QStringLiteral("DatenBank wurde freigegeben")),
              log.indexOf(QStringLiteral("Programm Backup erstellt: ") + backup));
    const QJsonArray devices = Dump(backup).value(QStringLiteral("devices")).toArray();
    ASSERT_EQ(devices.size(), 1);
    std::set<QString> stored;
    for (const QJsonValue report : devices[0].toObject().value(QStringLiteral("GetData")).toArray())
        stored.insert(report.toObject().value(QStringLiteral("Message")).toString());
    std::vector<QString> missing;
    std::set_difference(flow.accepted.begin(), flow.accepted.end(), stored.begin(), stored.end(),
                        std::back_inserter(missing));
    EXPECT_TRUE(missing.empty()) << missing.size() << " reports answered 200 are missing, e.g. "
                                 << missing.front().toStdString();
    EXPECT_GE(stored.size(), flow.accepted.size());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ProgramSignalTest,
    ::testing::Values(TSignalCase{"SigtermWithABoxOpen", {SIGTERM}, true},
                      TSignalCase{"SigintWithoutABox", {SIGINT}, false},
                      TSignalCase{"TwoSigtermsWithABoxOpen", {SIGTERM, SIGTERM}, true}),
    [](const ::testing::TestParamInfo<TSignalCase>& info) { return info.param.name; });

TEST_F(ProgramTest, SigtermWhileTheStartUpErrorBoxIsOpenEndsInOrder) {
    // The port is taken: starting the web service fails and the error box opens during
    // start-up, before the main window is shown.
    const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(blocker, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    Start({});
    ASSERT_TRUE(WaitFor([&] {
        const QStringList log = Log();
        return std::any_of(log.begin(), log.end(), [](const QString& line) {
            return line.startsWith(QStringLiteral("Programmfehler aufgetreten: "));
        });
    })) << Log().join(u'\n').toStdString();
    Terminate();
    ::close(blocker);
    EXPECT_EQ(Log().value(0), QStringLiteral("Programm wurde beendet"));
}

TEST_F(ProgramTest, AJunkFloodLeavesMemoryBoundedAndTheNextReportIsAnswered) {
    // A small quarantine, so that the sanitizer's own hoard of freed memory is not counted.
    Start({}, QStringLiteral("quarantine_size_mb=4:thread_local_quarantine_size_kb=64"));
    ASSERT_TRUE(
        WaitFor([&] { return !HttpGetBytes(port, QStringLiteral("/favicon.ico")).isEmpty(); }));
    ASSERT_TRUE(HttpGetBytes(port, TestReport).startsWith("HTTP/1.1 200"));
    const qint64 before = ResidentKb(program.processId());
    ASSERT_GT(before, 0);

    // 4000 requests of 48 KB without a module: half in the request line, half in a header.
    constexpr int kClients = 8;
    constexpr int kRequests = 4000;
    std::atomic<int> next{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&] {
            for (int i; (i = next++) < kRequests;) {
                const QByteArray junk(48 * 1024, 'j');
                const QByteArray request =
                    i % 2 ? "GET /?junk=" + junk + " HTTP/1.1\r\nHost: x\r\n\r\n"
                          : "GET /?a=1&b=2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Junk: " +
                                junk + "\r\n\r\n";
                if (!SendRaw(port, request).isEmpty())
                    ++answered;
            }
        });
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(answered, kRequests);

    const QByteArray answer = HttpGetBytes(port, QStringLiteral("/?deviceid=echt&message=danach"));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(200).constData();
    const qint64 after = ResidentKb(program.processId());
    EXPECT_LT(after - before, 100 * 1024) << "before " << before << " kB, after " << after << " kB";
    Terminate();
}

// The register the headless runs start with: one module that sends push messages.
TDatenBank PushModuleRegister() {
    TDatenBank register_;
    auto device = std::make_unique<TDeviceData>();
    device->DeviceID = QStringLiteral("kessel");
    device->DeviceName = QStringLiteral("Kessel");
    device->PushAktiv = true;
    register_.Append(std::move(device));
    return register_;
}

QStringList MessagesOf(const QJsonObject& dump, bool open) {
    QStringList messages;
    for (const QJsonValue device : dump.value(QStringLiteral("devices")).toArray())
        for (const QJsonValue report : device.toObject().value(QStringLiteral("GetData")).toArray())
            if (report.toObject().value(QStringLiteral("Aktiv")).toBool() == open)
                messages << report.toObject().value(QStringLiteral("Message")).toString();
    return messages;
}

TEST_F(ProgramTest, HeadlessRunsWithoutADisplayReloadsOnSighupAndSavesOnSigterm) {
    TPushServer push;
    ASSERT_TRUE(push.Start()) << push.Failure().toStdString();
    TRecipientList recipients;
    recipients.Add(TRecipientData(QStringLiteral("Dienst"), QStringLiteral("schluessel"), true));
    ASSERT_TRUE(SaveRecipientList(recipients, TRecipientKind::SimplepushRecipients,
                                  dataDir.path() + u'/', false));
    const QString registerFile = dataDir.filePath(QStringLiteral("Anlage.lkf"));
    ASSERT_TRUE(WriteRegisterFile(registerFile, PushModuleRegister()));
    const QByteArray pushSection = "[Push]\r\nBaseURL=" + push.BaseUrl().toUtf8() + "\r\n";
    WriteFileBytes(dataDir.filePath(QStringLiteral("Larkwire.ini")),
                   "[General]\r\nAfterSend=0\r\n[WebServer]\r\nWebServerPort=" +
                       QByteArray::number(port) + "\r\n" + pushSection);

    StartHeadless({registerFile});
    ASSERT_TRUE(Answering()) << program.readAllStandardError().constData();
    ASSERT_TRUE(WaitFor([&] {
        return Logged(
            QStringLiteral("Programm wurde direkt über Datei %1 geöffnet").arg(registerFile));
    }));
    ASSERT_TRUE(HttpGetBytes(port, QStringLiteral("/?deviceid=kessel&message=eins"))
                    .startsWith("HTTP/1.1 200"));
    ASSERT_TRUE(WaitFor([&] { return push.Paths().size() == 1; })) << push.Failure().toStdString();
    // The backup that follows the report holds it.
    ASSERT_TRUE(WaitFor([&] {
        const QString backup = LastBackup();
        return !backup.isEmpty() && MessagesOf(Dump(backup), true).contains("eins");
    }));

    // AfterSend=1 from now on: the next report is marked done once its push went out.
    WriteFileBytes(dataDir.filePath(QStringLiteral("Larkwire.ini")),
                   "[General]\r\nAfterSend=1\r\n[WebServer]\r\nWebServerPort=" +
                       QByteArray::number(port) + "\r\n" + pushSection);
    ::kill(static_cast<pid_t>(program.processId()), SIGHUP);
    ASSERT_TRUE(WaitFor(
        [&] { return Logged(QStringLiteral("Einstellungen und Empfängerlisten neu gelesen")); }));
    ASSERT_TRUE(HttpGetBytes(port, QStringLiteral("/?deviceid=kessel&message=zwei"))
                    .startsWith("HTTP/1.1 200"));
    ASSERT_TRUE(WaitFor([&] { return push.Paths().size() == 2; }));
    // AfterSend is applied when the result is taken in, right after this line.
    ASSERT_TRUE(WaitFor([&] {
        return Log().filter(QStringLiteral("Push Nachricht an Dienst wurde versendet")).size() == 2;
    }));

    Terminate();
    // Written back to the file it was started with, as if saving had been confirmed.
    const QJsonObject saved = Dump(registerFile);
    EXPECT_EQ(MessagesOf(saved, true), QStringList{QStringLiteral("eins")});
    EXPECT_EQ(MessagesOf(saved, false), QStringList{QStringLiteral("zwei")});
    const QStringList log = Log();
    EXPECT_EQ(log.value(0), QStringLiteral("Programm wurde beendet"));
    // The event log's lines went to standard error as well.
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    EXPECT_TRUE(errors.contains(QStringLiteral("Programm wurde gestartet, Log-Einträge aktiv!")))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Programm wurde beendet")));
}

// SIGHUP that would move the service to a port another program holds keeps it where it is
// and says why; a settings file read half-written changes nothing; a settings file read whole
// moves the service. The window takes SIGHUP (a closed terminal's) without any change.
TEST_F(ProgramTest, SighupNeverCostsTheServiceItsPort) {
    const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(blocker, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int taken = ntohs(address.sin_port);
    const QString ini = dataDir.filePath(QStringLiteral("Larkwire.ini"));
    const auto hangUp = [&](const QByteArray& settings, const QString& expected) {
        WriteFileBytes(ini, settings);
        ::kill(static_cast<pid_t>(program.processId()), SIGHUP);
        return WaitFor([&] {
            const QStringList log = Log();
            return std::any_of(log.begin(), log.end(),
                               [&](const QString& line) { return line.startsWith(expected); });
        });
    };

    StartHeadless({});
    ASSERT_TRUE(Answering()) << program.readAllStandardError().constData();
    EXPECT_TRUE(hangUp("[WebServer]\nWebServerPort=" + QByteArray::number(taken) + "\n",
                       QStringLiteral("Der Webserverdienst bleibt auf Port %1: Port %2 kann nicht "
                                      "geöffnet werden (")
                           .arg(port)
                           .arg(taken)))
        << Log().join(u'\n').toStdString();
    EXPECT_TRUE(HttpGetBytes(port, TestReport).startsWith("HTTP/1.1 200"));

    EXPECT_TRUE(hangUp("[General]\nLogAktiv=1\n[WebServer]\nWebServerPo",
                       QStringLiteral("Die Einstellungsdatei %1 wurde nicht übernommen, sie endet "
                                      "mitten in einer Zeile")
                           .arg(ini)))
        << Log().join(u'\n').toStdString();
    EXPECT_TRUE(HttpGetBytes(port, TestReport).startsWith("HTTP/1.1 200"));
    EXPECT_EQ(program.state(), QProcess::Running);

    // A whole file with a free port moves the service there.
    const int moved = FreeLoopbackPort();
    EXPECT_TRUE(hangUp("[WebServer]\nWebServerPort=" + QByteArray::number(moved) + "\n",
                       QStringLiteral("Einstellungen und Empfängerlisten neu gelesen")));
    EXPECT_TRUE(
        WaitFor([&] { return HttpGetBytes(moved, TestReport).startsWith("HTTP/1.1 200"); }));
    Terminate();
    ::close(blocker);

    // The window: SIGHUP is logged, nothing else happens.
    WriteSettings("");
    Start({});
    ASSERT_TRUE(Answering());
    ::kill(static_cast<pid_t>(program.processId()), SIGHUP);
    ASSERT_TRUE(WaitFor([&] {
        return Logged(
            QStringLiteral("Signal SIGHUP erhalten: das Programm mit Fenster liest "
                           "seine Einstellungen nur beim Start, es läuft unverändert "
                           "weiter"));
    }));
    EXPECT_TRUE(HttpGetBytes(port, TestReport).startsWith("HTTP/1.1 200"));
    Terminate();
}

// The service's first start writes a complete settings file for the operator to edit: every
// key with its default, readable by the program's user only, in a data folder whose every
// level the program made is private (0700). A file that is there is never written into.
TEST_F(ProgramTest, HeadlessFirstStartWritesTheWholeSettingsFile) {
    const QString top = dataDir.filePath(QStringLiteral("neu"));
    const QString folder = top + QStringLiteral("/var/larkwire");
    const QString ini = folder + QStringLiteral("/Larkwire.ini");
    QProcess first;
    StartHeadless(first, folder, {});
    // No port is set yet: the default port 80 may be taken on this machine, which ends the
    // start (exit code 1) after the file was written.
    const QString created =
        QStringLiteral("Einstellungsdatei %1 mit allen Einstellungen und ihren Vorgaben angelegt")
            .arg(ini);
    ASSERT_TRUE(WaitFor([&] {
        return first.state() == QProcess::NotRunning ||
               LogMessages(folder + QStringLiteral("/Larkwire.log")).contains(created);
    }));
    if (first.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        ASSERT_TRUE(first.waitForFinished(10000));
    }
    TSettingsData defaults;
    defaults.CurrentDir = folder + u'/';
    QTemporaryDir expectedDir;
    ASSERT_TRUE(TSettingsFile(expectedDir.path() + u'/').Write(defaults));
    const QByteArray written = ReadFileBytes(ini);
    EXPECT_EQ(written, ReadFileBytes(expectedDir.filePath(QStringLiteral("Larkwire.ini"))));
    for (const char* line : {"[General]\n", "\nRecoverWithoutQuestion=1\n", "\nThinBackups=1\n",
                             "\nWebServerPort=80\n", "\nPassword=\n", "\nPort=25\n"})
        EXPECT_TRUE(written.contains(line)) << line;
    EXPECT_TRUE(LogMessages(folder + QStringLiteral("/Larkwire.log")).contains(created));
    const auto mode = [](const QString& path) {
        struct stat status = {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
        return status.st_mode & 07777;
    };
    EXPECT_EQ(mode(ini), 0600u);
    EXPECT_EQ(QFileInfo(ini).ownerId(), ::getuid());
    for (const QString& level : {top, top + QStringLiteral("/var"), folder})
        EXPECT_EQ(mode(level), 0700u) << level.toStdString();

    // The operator's file, even one that holds a single key, stays as it is.
    const QByteArray own = "[WebServer]\nWebServerPort=" + QByteArray::number(port) + "\n";
    WriteFileBytes(ini, own);
    StartHeadless(first, folder, {});
    ASSERT_TRUE(Answering()) << first.readAllStandardError().constData();
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(ReadFileBytes(ini), own);
}

TEST_F(ProgramTest, HeadlessCreatesTheRegisterFileItWasStartedWithAtTheEnd) {
    // A service names its register file from its first start on, before the file exists.
    const QString registerFile = dataDir.filePath(QStringLiteral("Larkwire.lkf"));
    StartHeadless({registerFile});
    ASSERT_TRUE(Answering());
    ASSERT_TRUE(HttpGetBytes(port, TestReport).startsWith("HTTP/1.1 200"));
    Terminate();
    ASSERT_TRUE(QFile::exists(registerFile));
    EXPECT_EQ(MessagesOf(Dump(registerFile), true),
              QStringList{QStringLiteral("Test Message send from Webbrowser")});

    // The next start opens it and goes on from there.
    StartHeadless({registerFile});
    ASSERT_TRUE(Answering());
    ASSERT_TRUE(HttpGetBytes(port, QStringLiteral("/?deviceid=806201&message=zweite"))
                    .startsWith("HTTP/1.1 200"));
    Terminate();
    EXPECT_EQ(MessagesOf(Dump(registerFile), true).size(), 2);
}

TEST_F(ProgramTest, ASecondProgramOnTheSameDataFolderChangesNothing) {
    StartHeadless({});
    ASSERT_TRUE(Answering());
    ASSERT_TRUE(HttpGetBytes(port, TestReport).startsWith("HTTP/1.1 200"));
    ASSERT_TRUE(WaitFor([&] { return !LastBackup().isEmpty(); }));
    const QString logPath = dataDir.filePath(QStringLiteral("Larkwire.log"));
    const QString iniPath = dataDir.filePath(QStringLiteral("Larkwire.ini"));
    const QByteArray logBefore = ReadFileBytes(logPath);
    const QByteArray iniBefore = ReadFileBytes(iniPath);
    const QStringList backupsBefore =
        QDir(dataDir.filePath(QStringLiteral("Backup"))).entryList(QDir::Files);

    const QString expected =
        QStringLiteral("Larkwire Server läuft bereits mit diesem Datenordner (Prozess %1).")
            .arg(program.processId());
    // Another headless program: the message on standard error, exit code 3.
    QProcess second;
    StartHeadless(second, dataDir.path(), {});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 3);
    EXPECT_TRUE(QString::fromUtf8(second.readAllStandardError()).contains(expected));

    // A window: the same message (in a box, which the end signal closes), exit code 3.
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LARKWIRE_DATA_DIR"), dataDir.path());
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral(LARKWIRE_BINARY_DIR "/larkwire-server"), QStringList{});
    ASSERT_TRUE(window.waitForStarted(10000));
    QByteArray windowErrors;
    ASSERT_TRUE(WaitFor([&] {
        windowErrors += window.readAllStandardError();
        window.waitForReadyRead(50);
        return QString::fromUtf8(windowErrors).contains(expected);
    })) << windowErrors.constData();
    ::kill(static_cast<pid_t>(window.processId()), SIGTERM);
    ASSERT_TRUE(window.waitForFinished(15000));
    EXPECT_EQ(window.exitCode(), 3);

    // The first one goes on as before; nothing of its files was touched.
    EXPECT_EQ(ReadFileBytes(logPath), logBefore);
    EXPECT_EQ(ReadFileBytes(iniPath), iniBefore);
    EXPECT_EQ(QDir(dataDir.filePath(QStringLiteral("Backup"))).entryList(QDir::Files),
              backupsBefore);
    EXPECT_TRUE(HttpGetBytes(port, TestReport).startsWith("HTTP/1.1 200"));
    Terminate();
}

TEST_F(ProgramTest, TheLockOfAKilledProgramIsTakenOver) {
    StartHeadless({});
    ASSERT_TRUE(Answering());
    ASSERT_TRUE(QFile::exists(dataDir.filePath(QStringLiteral("Larkwire.lock"))));
    program.kill();
    ASSERT_TRUE(program.waitForFinished(10000));
    ASSERT_TRUE(QFile::exists(dataDir.filePath(QStringLiteral("Larkwire.lock"))))
        << "a killed program leaves its lock behind";

    StartHeadless({});
    ASSERT_TRUE(Answering()) << program.readAllStandardError().constData();
    EXPECT_TRUE(HttpGetBytes(port, TestReport).startsWith("HTTP/1.1 200"));
    Terminate();
    EXPECT_FALSE(QFile::exists(dataDir.filePath(QStringLiteral("Larkwire.lock"))));
}

// Whether a program runs on a folder is the kernel's lock, not what the lock file says: a
// live process of another program named in it (as after a power cut, when the old number
// belongs to some process of the new boot), an empty file and garbage never keep the start
// out, and the orderly end removes the file.
TEST_F(ProgramTest, ALockFileLeftBehindNeverKeepsTheNextStartOut) {
    const QByteArray liveForeignPid = QByteArray::number(qint64(::getpid()));
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"a live foreign process",
         liveForeignPid + "\nlarkwire-server\n" + QSysInfo::machineHostName().toUtf8() + "\n"},
        {"a live foreign process, number only", liveForeignPid + "\n"},
        {"empty", ""},
        {"garbage", QByteArray("\xff\xfe\0\x01 kein Prozess", 18)},
    };
    const QString lockFile = dataDir.filePath(QStringLiteral("Larkwire.lock"));
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        WriteFileBytes(lockFile, test.content);
        StartHeadless({});
        ASSERT_TRUE(Answering()) << program.readAllStandardError().constData();
        // The file now names the running program, for people to read.
        EXPECT_EQ(ReadFileBytes(lockFile), QByteArray::number(program.processId()) + '\n');
        Terminate();
        EXPECT_FALSE(QFile::exists(lockFile));
    }
}

// A data folder that cannot be written: the start ends with that reason (exit code 1, so a
// service manager may try again), never with a dead process named as running. Tests run as
// root, whom file modes do not stop: the folder is made read-only for real by a read-only
// bind mount, in a user and mount namespace of the program's own (unshare), so nothing outside
// the test sees it.
TEST_F(ProgramTest, AReadOnlyDataFolderEndsTheStartWithItsReason) {
    QProcess dead;
    dead.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(dead.waitForFinished(10000));
    const QString lockFile = dataDir.filePath(QStringLiteral("Larkwire.lock"));
    for (const bool leftBehind : {true, false}) {
        SCOPED_TRACE(leftBehind ? "a lock file naming a dead process" : "no lock file");
        if (leftBehind)
            WriteFileBytes(lockFile, QByteArray::number(dead.processId()) + "\nlarkwire-server\n");
        else
            QFile::remove(lockFile);
        QProcess readOnly;
        readOnly.setProcessChannelMode(QProcess::SeparateChannels);
        readOnly.start(
            QStringLiteral("unshare"),
            {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
             QStringLiteral("/bin/sh"), QStringLiteral("-c"),
             QStringLiteral("mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && "
                            "if touch \"$1/probe\" 2>/dev/null; then echo WRITABLE; exit 99; fi; "
                            "exec \"$0\" --headless --data-dir \"$1\""),
             QStringLiteral(LARKWIRE_BINARY_DIR "/larkwire-server"), dataDir.path()});
        ASSERT_TRUE(readOnly.waitForFinished(30000));
        const QString errors = QString::fromUtf8(readOnly.readAllStandardError());
        ASSERT_FALSE(readOnly.readAllStandardOutput().contains("WRITABLE"))
            << "the read-only mount did not deny writing";
        if (readOnly.exitCode() != 1 && errors.contains(QStringLiteral("unshare")))
            GTEST_SKIP() << "no user and mount namespace here: " << errors.toStdString();
        EXPECT_EQ(readOnly.exitCode(), 1) << errors.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral("Die Sperrdatei \"%1\" kann nicht angelegt "
                                                   "werden: ")
                                        .arg(lockFile)))
            << errors.toStdString();
        EXPECT_FALSE(errors.contains(QStringLiteral("läuft bereits"))) << errors.toStdString();
        EXPECT_EQ(QFile::exists(lockFile), leftBehind);
    }
}

namespace {

// The messages of the reports a register file holds, as the register tool reads it.
std::set<QString> StoredMessages(const QJsonObject& dump) {
    std::set<QString> stored;
    for (const QJsonValue device : dump.value(QStringLiteral("devices")).toArray())
        for (const QJsonValue report : device.toObject().value(QStringLiteral("GetData")).toArray())
            stored.insert(report.toObject().value(QStringLiteral("Message")).toString());
    return stored;
}

std::vector<QString> Missing(const std::set<QString>& accepted, const std::set<QString>& stored) {
    std::vector<QString> missing;
    std::set_difference(accepted.begin(), accepted.end(), stored.begin(), stored.end(),
                        std::back_inserter(missing));
    return missing;
}

}  // namespace

// kill -9 while eight modules report, ten times, the window and the headless program taking
// turns, with automatic backups on and off: every start after a kill recovers, says so in the
// event log and opens the recovered register without a question, and that register holds
// every report answered 200 so far. At the end an orderly end's backup holds them all.
TEST_F(ProgramTest, KillNineWhileReportsArriveLosesNoReportAnswered200) {
    std::set<QString> accepted;
    auto recoveredFile = [&] {
        static const QRegularExpression opened(
            QStringLiteral("^Wiederhergestellte Daten \"(.*)\" geöffnet$"));
        for (const QString& line : Log())
            if (const auto match = opened.match(line); match.hasMatch())
                return match.captured(1);
        return QString();
    };
    for (int run = 0; run <= 10; ++run) {
        SCOPED_TRACE(run);
        const bool headless = run % 2 == 1;
        WriteSettings(run % 4 < 2 ? "RecoverWithoutQuestion=1\r\n"
                                  : "RecoverWithoutQuestion=1\r\nAutoBackup=0\r\n");
        if (headless)
            StartHeadless({});
        else
            Start({});
        ASSERT_TRUE(Answering());
        if (run > 0) {
            // The log is read once the new run has taken up what the killed one left.
            ASSERT_TRUE(WaitFor([&] { return !recoveredFile().isEmpty(); }))
                << Log().join(u'\n').toStdString();
            const QStringList log = Log();
            EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& line) {
                return line.startsWith(
                    QStringLiteral("Das Programm wurde nicht ordnungsgemäß beendet: "));
            }));
            // Rebuilt from the journal, or, when a backup came after the last change, that
            // backup itself: either way a backup file of this data folder.
            const QString recovered = recoveredFile();
            const QFileInfo recoveredInfo(recovered);
            EXPECT_TRUE(recoveredInfo.isFile() && recoveredInfo.dir().dirName() == u"Backup" &&
                        recoveredInfo.suffix() == u"lkfb")
                << recovered.toStdString();
            const std::vector<QString> missing = Missing(accepted, StoredMessages(Dump(recovered)));
            ASSERT_TRUE(missing.empty())
                << missing.size() << " reports answered 200 are missing, e.g. "
                << missing.front().toStdString();
            QFile::remove(dataDir.filePath(QStringLiteral("Larkwire.log")));
        }
        if (run == 10)
            break;
        TReportFlow flow;
        flow.prefix = QStringLiteral("k%1-").arg(run);
        flow.Start(port, 8);
        ASSERT_TRUE(WaitFor([&] { return flow.answered >= 40; }, 60000));
        program.kill();
        ASSERT_TRUE(program.waitForFinished(10000));
        flow.Stop();
        accepted.insert(flow.accepted.begin(), flow.accepted.end());
    }
    // The last run ends in order: its backup holds the register with every report.
    Terminate();
    const QString backup = LastBackup();
    ASSERT_FALSE(backup.isEmpty()) << Log().join(u'\n').toStdString();
    const std::vector<QString> missing = Missing(accepted, StoredMessages(Dump(backup)));
    EXPECT_TRUE(missing.empty()) << missing.size() << " reports answered 200 are missing";
    EXPECT_GE(accepted.size(), 400u);
}

// An unattended desktop after a crash: the window started again takes reports within a few
// seconds on its recovered register, with the default settings (no question) and with
// RecoverWithoutQuestion=0 while its question is open, unanswered. A report taken while the
// question waits is kept: the end closes the box without an answer, and its backup holds
// every report.
TEST_F(ProgramTest, TheWindowRestartedAfterKillNineAnswersReportsAtOnce) {
    const auto answersWithin = [&](const QString& message, int milliseconds) {
        return WaitFor(
            [&] {
                return HttpGetBytes(port, QStringLiteral("/?deviceid=m1&message=") + message)
                    .startsWith("HTTP/1.1 200");
            },
            milliseconds);
    };
    Start({});
    ASSERT_TRUE(answersWithin(QStringLiteral("vorher"), 15000));
    program.kill();
    ASSERT_TRUE(program.waitForFinished(10000));

    // Default settings: no question, the recovered register at once, a log line says so.
    Start({});
    ASSERT_TRUE(answersWithin(QStringLiteral("danach"), 10000));
    ASSERT_TRUE(WaitFor([&] {
        const QStringList log = Log();
        return std::any_of(log.begin(), log.end(), [](const QString& line) {
            return line.startsWith(QStringLiteral("Wiederhergestellte Daten \""));
        });
    }));
    program.kill();
    ASSERT_TRUE(program.waitForFinished(10000));

    WriteSettings("RecoverWithoutQuestion=0\r\n");
    QFile::remove(dataDir.filePath(QStringLiteral("Larkwire.log")));
    Start({});
    ASSERT_TRUE(WaitFor([&] {
        const QStringList log = Log();
        return std::any_of(log.begin(), log.end(), [](const QString& line) {
            return line.startsWith(QStringLiteral("Rückfrage zu den wiederhergestellten Daten"));
        });
    })) << Log().join(u'\n').toStdString();
    ASSERT_TRUE(answersWithin(QStringLiteral("waehrend"), 10000));
    Terminate();
    EXPECT_EQ(StoredMessages(Dump(LastBackup())),
              (std::set<QString>{"vorher", "danach", "waehrend"}));
}

// A service killed once its newest backup holds every report (nothing left in the journal
// past it) comes back to where it was, and its orderly end writes its register file whole.
TEST_F(ProgramTest, AServiceKilledAfterItsBackupComesBackToWhereItWas) {
    const QString registerFile = dataDir.filePath(QStringLiteral("Larkwire.lkf"));
    StartHeadless({registerFile});
    ASSERT_TRUE(Answering());
    ASSERT_TRUE(HttpGetBytes(port, QStringLiteral("/?deviceid=806201&message=erste"))
                    .startsWith("HTTP/1.1 200"));
    Terminate();

    StartHeadless({registerFile});
    ASSERT_TRUE(Answering());
    ASSERT_TRUE(HttpGetBytes(port, QStringLiteral("/?deviceid=806201&message=zweite"))
                    .startsWith("HTTP/1.1 200"));
    ASSERT_TRUE(WaitFor([&] { return MessagesOf(Dump(LastBackup()), true).contains("zweite"); }));
    QThread::msleep(500);  // the backup becomes the journal's base
    program.kill();
    ASSERT_TRUE(program.waitForFinished(10000));

    StartHeadless({registerFile});
    ASSERT_TRUE(Answering());
    Terminate();
    EXPECT_EQ(StoredMessages(Dump(registerFile)), (std::set<QString>{"erste", "zweite"}));
    const QStringList log = Log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("Wiederhergestellte Daten \""));
    })) << log.join(u'\n').toStdString();
}

// After an orderly end the next start opens the register file that was in use when the
// setting OpenLastFile is on, and starts empty when it is off.
TEST_F(ProgramTest, OpenLastFileOpensTheRegisterFileInUseAtTheOrderlyEnd) {
    const QString file = dataDir.filePath(QStringLiteral("Anlage.lkf"));
    WriteSettings("OpenLastFile=1\r\n");
    StartHeadless({file});
    ASSERT_TRUE(Answering());
    ASSERT_TRUE(HttpGetBytes(port, QStringLiteral("/?deviceid=m1&message=erste"))
                    .startsWith("HTTP/1.1 200"));
    Terminate();

    StartHeadless({});
    ASSERT_TRUE(Answering());
    ASSERT_TRUE(WaitFor([&] {
        return Logged(QStringLiteral("Zuletzt benutzte Registerdatei %1 geöffnet").arg(file));
    })) << Log().join(u'\n').toStdString();
    ASSERT_TRUE(HttpGetBytes(port, QStringLiteral("/?deviceid=m1&message=zweite"))
                    .startsWith("HTTP/1.1 200"));
    Terminate();
    EXPECT_EQ(StoredMessages(Dump(file)), (std::set<QString>{"erste", "zweite"}));

    WriteSettings("OpenLastFile=0\r\n");
    QFile::remove(dataDir.filePath(QStringLiteral("Larkwire.log")));
    StartHeadless({});
    ASSERT_TRUE(Answering());
    ASSERT_TRUE(HttpGetBytes(port, QStringLiteral("/?deviceid=m1&message=dritte"))
                    .startsWith("HTTP/1.1 200"));
    Terminate();
    EXPECT_FALSE(Logged(QStringLiteral("Zuletzt benutzte Registerdatei %1 geöffnet").arg(file)));
    EXPECT_EQ(StoredMessages(Dump(file)), (std::set<QString>{"erste", "zweite"}));
}

// A register never saved comes back after SIGTERM (a logout, a shutdown), in the window and
// without it, and the settings file is left as it was read.
TEST_F(ProgramTest, ARegisterNeverSavedComesBackAfterSigterm) {
    for (const bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "headless" : "window");
        for (const char* name : {"Ungespeicherte Daten.lkf", "Journal.sqlite", "Larkwire.log"})
            QFile::remove(dataDir.filePath(QString::fromUtf8(name)));
        const QString ini = dataDir.filePath(QStringLiteral("Larkwire.ini"));
        const QByteArray settings = ReadFileBytes(ini);
        auto run = [&] { headless ? StartHeadless({}) : Start({}); };

        run();
        ASSERT_TRUE(Answering());
        ASSERT_TRUE(
            HttpGetBytes(port, QStringLiteral("/?deviceid=tuer&devicename=Haustuer&message=auf"))
                .startsWith("HTTP/1.1 200"));
        ASSERT_TRUE(
            HttpGetBytes(port, QStringLiteral("/?deviceid=wasser&devicename=Keller&message=nass"))
                .startsWith("HTTP/1.1 200"));
        // Without a window the notice of a new module goes to the log, naming the module.
        if (headless) {
            EXPECT_TRUE(WaitFor([&] {
                return Logged(
                    QStringLiteral("Neue Nachricht von \"Keller\": Nachrichtentext: nass"));
            })) << Log().join(u'\n').toStdString();
        }
        Terminate();
        const QString unsaved = dataDir.filePath(QStringLiteral("Ungespeicherte Daten.lkf"));
        ASSERT_TRUE(QFileInfo::exists(unsaved)) << Log().join(u'\n').toStdString();
        EXPECT_EQ(
            QFileInfo(unsaved).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
            QFileDevice::Permissions());

        run();
        ASSERT_TRUE(Answering());
        ASSERT_TRUE(WaitFor([&] {
            return Logged(
                QStringLiteral("Nicht gespeicherte Daten vom letzten Beenden geöffnet: ") +
                unsaved);
        })) << Log().join(u'\n').toStdString();
        // A known module: no new module is made, the reports go on where they were.
        ASSERT_TRUE(
            HttpGetBytes(port, QStringLiteral("/?deviceid=tuer&devicename=Haustuer&message=zu"))
                .startsWith("HTTP/1.1 200"));
        EXPECT_TRUE(WaitFor([&] {
            return Logged(QStringLiteral("Geräteeintrag \"Haustuer\", neue Meldung empfangen"));
        }));
        Terminate();

        const QJsonArray devices = Dump(unsaved).value(QStringLiteral("devices")).toArray();
        ASSERT_EQ(devices.size(), 2);
        EXPECT_EQ(devices[0].toObject().value(QStringLiteral("DeviceName")).toString(),
                  QStringLiteral("Haustuer"));
        EXPECT_EQ(MessagesOf(Dump(unsaved), true), (QStringList{"zu", "auf", "nass"}));
        EXPECT_EQ(ReadFileBytes(ini), settings) << "the settings file stays as it was read";
    }
}

// Port 80 without the right to open it: the program says so in German and what to do.
TEST_F(ProgramTest, APortBelow1024WithoutTheRightSaysWhatToDo) {
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        GTEST_SKIP() << "unshare is missing";
    WriteFileBytes(dataDir.filePath(QStringLiteral("Larkwire.ini")),
                   "[WebServer]\r\nWebServerPort=80\r\n");
    // A user namespace of its own: root there, but without the right to low ports here.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LARKWIRE_DATA_DIR"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("unshare"),
                  {QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                   QStringLiteral(LARKWIRE_BINARY_DIR "/larkwire-server"),
                   QStringLiteral("--headless"), QStringLiteral("--data-dir"), dataDir.path()});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    if (errors.contains(QStringLiteral("unshare:")))
        GTEST_SKIP() << "no user namespaces here: " << errors.toStdString();
    EXPECT_EQ(process.exitCode(), 1) << errors.toStdString();
    EXPECT_TRUE(
        errors.contains(QStringLiteral("Der Webserverdienst kann Port 80 nicht öffnen: "
                                       "Ports unter 1024")))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("einen Port über 1023")));
    EXPECT_FALSE(errors.contains(QStringLiteral("Failed to bind")));
}

// The package's layout: /usr/bin/larkwire-server is the program without a window (package
// larkwire-server) and hands the window over to /usr/libexec/larkwire-server/
// larkwire-server-gui (package larkwire-server-gui), which hands --headless back.
TEST_F(ProgramTest, TheTwoProgramsFindEachOtherAsInstalledAndSayWhenTheWindowIsMissing) {
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const QString bin = prefix.filePath(QStringLiteral("bin/larkwire-server"));
    const QString gui =
        prefix.filePath(QStringLiteral("libexec/larkwire-server/larkwire-server-gui"));
    ASSERT_TRUE(QDir().mkpath(prefix.filePath(QStringLiteral("bin"))));
    ASSERT_TRUE(QFile::copy(QStringLiteral(LARKWIRE_BINARY_DIR "/larkwire-server-headless"), bin));

    // Only the package without the window: its own commands work, the window is said missing.
    {
        QProcess process;
        process.start(bin, {QStringLiteral("--version")});
        ASSERT_TRUE(process.waitForFinished(15000));
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_TRUE(process.readAllStandardOutput().contains("Larkwire Server 1."));
    }
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LARKWIRE_DATA_DIR"), dataDir.path());
        process.setProcessEnvironment(environment);
        process.start(bin, {});
        ASSERT_TRUE(process.waitForFinished(15000));
        EXPECT_EQ(process.exitCode(), 1);
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        EXPECT_TRUE(errors.contains(QStringLiteral("Das Programmfenster ist nicht installiert")))
            << errors.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral("sudo apt install larkwire-server-gui")));
        EXPECT_FALSE(QFileInfo::exists(dataDir.filePath(QStringLiteral("Larkwire.lock"))) &&
                     Logged(QStringLiteral("Programm wurde beendet")))
            << "nothing ran";
    }

    // Both installed: without --headless the window runs, and the window's program started
    // with --headless becomes the program without a window.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(gui).path()));
    ASSERT_TRUE(QFile::copy(QStringLiteral(LARKWIRE_BINARY_DIR "/larkwire-server"), gui));
    for (const bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "gui --headless" : "bin");
        QFile::remove(dataDir.filePath(QStringLiteral("Larkwire.log")));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dataDir.filePath("config"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::SeparateChannels);
        program.start(headless ? gui : bin,
                      headless ? QStringList{QStringLiteral("--headless"),
                                             QStringLiteral("--data-dir"), dataDir.path()}
                               : QStringList{QStringLiteral("--data-dir"), dataDir.path()});
        ASSERT_TRUE(program.waitForStarted(10000));
        ASSERT_TRUE(Answering());
        Terminate();
        // Only the program without a window writes the event log to standard error too.
        const QByteArray errors = program.readAllStandardError();
        EXPECT_EQ(errors.contains("Programm wurde gestartet"), headless) << errors.constData();
    }
}

TEST(CommandLine, HelpVersionAndFaultsNeedNoDisplay) {
    struct TCase {
        QStringList arguments;
        int exitCode;
        const char* expected;  // in standard output (0) or standard error
    };
    const TCase cases[] = {
        {{QStringLiteral("--help")}, 0, "--headless"},
        {{QStringLiteral("--headless"), QStringLiteral("--help")}, 0, "--data-dir"},
        {{QStringLiteral("--version")}, 0, "Larkwire Server 1."},
        {{QStringLiteral("--headless"), QStringLiteral("--unbekannt")},
         2,
         "Unbekannte Option: --unbekannt"},
        {{QStringLiteral("--headless"), QStringLiteral("--data-dir")}, 2, "--data-dir braucht"},
    };
    for (const TCase& c : cases) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(LARKWIRE_BINARY_DIR "/larkwire-server"), c.arguments);
        ASSERT_TRUE(process.waitForFinished(15000));
        const QString out = QString::fromUtf8(c.exitCode == 0 ? process.readAllStandardOutput()
                                                              : process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), c.exitCode) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(out.contains(QString::fromUtf8(c.expected)))
            << c.arguments.join(u' ').toStdString() << ": " << out.toStdString();
    }
}

}  // namespace

TEST_F(ProgramTest, AMailWaitingForItsRetryWhenTheProgramIsKilledGoesOutOnceAfterTheRestart) {
    QString error;
    const TTestCertificates& certificates = TTestCertificates::Get(&error);
    ASSERT_FALSE(certificates.CaFile.isEmpty()) << error.toStdString();
    const QString busy = QStringLiteral("451 4.3.0 Wartung, bitte spaeter");
    TSmtpServerOptions options;
    options.CertFile = certificates.ServerCert;
    options.KeyFile = certificates.ServerKey;
    options.User.clear();  // no login: the password would have to be kept protected
    options.RefuseFirst = 1;
    options.RefuseAnswer = busy;
    TSmtpServer smtp;
    ASSERT_TRUE(smtp.Start(options)) << smtp.Failure().toStdString();

    // A module that mails, in a register file the program is started with.
    TDatenBank datenBank;
    auto tor = std::make_unique<TDeviceData>();
    tor->DeviceID = QStringLiteral("tor");
    tor->DeviceName = QStringLiteral("Tor");
    tor->EMailAktiv = true;
    tor->EmailAdress = {QStringLiteral("anna@larkwire.test")};
    datenBank.Append(std::move(tor));
    const QString registerFile = dataDir.filePath(QStringLiteral("Register.lkf"));
    ASSERT_TRUE(WriteRegisterFile(registerFile, datenBank, &error)) << error.toStdString();
    WriteFileBytes(dataDir.filePath(QStringLiteral("Larkwire.ini")),
                   // After the kill the start recovers the report, without asking.
                   "[General]\r\nAutoBackup=0\r\nRetryNotifications=1\r\n"
                   "RecoverWithoutQuestion=1\r\n"
                   "[WebServer]\r\nWebServerPort=" +
                       QByteArray::number(port) +
                       "\r\n[EMail]\r\nHost=127.0.0.1\r\nPort=" + QByteArray::number(smtp.Port()) +
                       "\r\nDeliverAdress=server@larkwire.test\r\nCAFile=" +
                       certificates.CaFile.toUtf8() + "\r\n");
    const QString database = dataDir.filePath(QStringLiteral("Journal.sqlite"));
    const auto kept = [&database] { return TDeliveryLogReader(database).Pending(); };

    Start({registerFile});
    ASSERT_TRUE(WaitFor([&] {
        return Logged(
            QStringLiteral("Programm wurde direkt über Datei %1 geöffnet").arg(registerFile));
    })) << Log().join(u'\n').toStdString();
    ASSERT_TRUE(
        HttpGetBytes(port, QStringLiteral("/?deviceid=tor&wifi=50&devicename=Tor&message=Wasser"))
            .startsWith("HTTP/1.1 200"));
    // Refused once: the retry waits, kept in the database.
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<TPendingDelivery> waiting = kept();
        return waiting.size() == 1 && waiting[0].Attempts == 1;
    })) << Log().join(u'\n').toStdString();
    program.kill();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_TRUE(smtp.Received().empty());

    Start({registerFile});
    // The retry is due 30 s after the refusal; the limit only guards against a hang.
    ASSERT_TRUE(WaitFor([&] { return smtp.Received().size() == 1; }, 120000))
        << Log().join(u'\n').toStdString();
    ASSERT_TRUE(WaitFor([&] { return kept().empty(); }));
    Terminate();

    ASSERT_EQ(smtp.Received().size(), 1u);
    EXPECT_EQ(QString::fromUtf8(smtp.Received()[0].BodyLf()).split(u'\n').value(3),
              QStringLiteral("Wasser"));
    EXPECT_TRUE(kept().empty()) << "nothing is left to be sent a second time";
    std::vector<TDeliveryRecord> records = TDeliveryLogReader(database).Page({}, 0, 100);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].Result, TDeliveryResult::Refused);
    EXPECT_EQ(records[1].Answer, busy);
    EXPECT_EQ(records[0].Result, TDeliveryResult::Sent);
    EXPECT_EQ(records[0].Attempt, 2);
    EXPECT_EQ(records[0].DeviceID, QStringLiteral("tor"));
}

// With retries on, the delivery kept for a report is committed with the report: a program
// killed right after the answer 200, before its tick could even try the mail, sends the mail
// after the restart, and only once.
TEST_F(ProgramTest, WithRetriesOnAKillRightAfterThe200StillSendsTheMailOnce) {
    QString error;
    const TTestCertificates& certificates = TTestCertificates::Get(&error);
    ASSERT_FALSE(certificates.CaFile.isEmpty()) << error.toStdString();
    const int mailPort = ClosedPort();  // the mail server comes up after the kill
    TDatenBank datenBank;
    auto tor = std::make_unique<TDeviceData>();
    tor->DeviceID = QStringLiteral("tor");
    tor->DeviceName = QStringLiteral("Tor");
    tor->EMailAktiv = true;
    tor->EmailAdress = {QStringLiteral("anna@larkwire.test")};
    datenBank.Append(std::move(tor));
    const QString registerFile = dataDir.filePath(QStringLiteral("Register.lkf"));
    ASSERT_TRUE(WriteRegisterFile(registerFile, datenBank, &error)) << error.toStdString();
    WriteFileBytes(dataDir.filePath(QStringLiteral("Larkwire.ini")),
                   "[General]\r\nRetryNotifications=1\r\nRecoverWithoutQuestion=1\r\n"
                   "[WebServer]\r\nWebServerPort=" +
                       QByteArray::number(port) +
                       "\r\n[EMail]\r\nHost=127.0.0.1\r\nPort=" + QByteArray::number(mailPort) +
                       "\r\nDeliverAdress=server@larkwire.test\r\nCAFile=" +
                       certificates.CaFile.toUtf8() + "\r\n");
    const QString database = dataDir.filePath(QStringLiteral("Journal.sqlite"));

    StartHeadless({registerFile});
    ASSERT_TRUE(Answering());
    ASSERT_TRUE(WaitFor([&] {
        return Logged(
            QStringLiteral("Programm wurde direkt über Datei %1 geöffnet").arg(registerFile));
    })) << Log().join(u'\n').toStdString();
    ASSERT_TRUE(
        HttpGetBytes(port, QStringLiteral("/?deviceid=tor&wifi=50&devicename=Tor&message=Wasser"))
            .startsWith("HTTP/1.1 200"));
    program.kill();
    ASSERT_TRUE(program.waitForFinished(10000));
    const std::vector<TPendingDelivery> kept = TDeliveryLogReader(database).Pending();
    ASSERT_EQ(kept.size(), 1u) << "the 200 came before the mail was kept";

    TSmtpServerOptions options;
    options.CertFile = certificates.ServerCert;
    options.KeyFile = certificates.ServerKey;
    options.User.clear();
    options.Port = mailPort;
    TSmtpServer smtp;
    ASSERT_TRUE(smtp.Start(options)) << smtp.Failure().toStdString();
    StartHeadless({registerFile});
    ASSERT_TRUE(WaitFor([&] { return smtp.Received().size() == 1; }, 60000))
        << Log().join(u'\n').toStdString();
    ASSERT_TRUE(WaitFor([&] { return TDeliveryLogReader(database).Pending().empty(); }));
    QThread::msleep(3000);  // a second mail would have gone out by now
    Terminate();
    ASSERT_EQ(smtp.Received().size(), 1u);
    EXPECT_EQ(QString::fromUtf8(smtp.Received()[0].BodyLf()).split(u'\n').value(3),
              QStringLiteral("Wasser"));
}

// SIGTERM while the end's backup cannot be written (the Backup folder replaced by a file):
// the end is not taken for an orderly one, the log says so, and once the folder is back the
// next start recovers every report answered 200 from the journal.
TEST_F(ProgramTest, AnEndWhoseBackupFailsLeavesTheJournalAndTheNextStartRecoversEveryReport) {
    WriteSettings("RecoverWithoutQuestion=1\r\n");
    StartHeadless({});
    ASSERT_TRUE(Answering());
    TReportFlow flow;
    flow.Start(port, 4);
    ASSERT_TRUE(WaitFor([&] { return flow.answered >= 60; }, 60000));
    const QString backupFolder = dataDir.filePath(QStringLiteral("Backup"));
    ASSERT_TRUE(QDir(backupFolder).removeRecursively());
    WriteFileBytes(backupFolder, "kein Ordner");
    const int before = flow.answered;
    ASSERT_TRUE(WaitFor([&] { return flow.answered >= before + 20; }, 60000));
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));
    flow.Stop();
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(
        Logged(QStringLiteral("Beim Beenden konnte nicht alles gesichert werden; der "
                              "nächste Start stellt die Daten aus dem Journal wieder "
                              "her")))
        << Log().join(u'\n').toStdString();

    ASSERT_TRUE(QFile::remove(backupFolder));
    QFile::remove(dataDir.filePath(QStringLiteral("Larkwire.log")));
    StartHeadless({});
    ASSERT_TRUE(Answering());
    QString recovered;
    ASSERT_TRUE(WaitFor([&] {
        static const QRegularExpression opened(
            QStringLiteral("^Wiederhergestellte Daten \"(.*)\" geöffnet$"));
        for (const QString& line : Log())
            if (const auto match = opened.match(line); match.hasMatch())
                recovered = match.captured(1);
        return !recovered.isEmpty();
    })) << Log().join(u'\n').toStdString();
    const std::vector<QString> missing = Missing(flow.accepted, StoredMessages(Dump(recovered)));
    EXPECT_TRUE(missing.empty()) << missing.size() << " reports answered 200 are missing";
    EXPECT_GE(flow.accepted.size(), 80u);
    Terminate();
}
