// The real program, started as a process: start lines, the test report over HTTP, the
// automatic backup, a register file named on the command line, the end on SIGTERM.

#include "tests/fixtures/TestFiles.h"
#include "tests/ui/HttpClient.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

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

    void Start(const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("LARKWIRE_DATA_DIR"), dataDir.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dataDir.filePath("config"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(LARKWIRE_BINARY_DIR "/larkwire-server"), arguments);
        ASSERT_TRUE(program.waitForStarted(10000));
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

    const QByteArray answer = HttpGet(port, TestReport);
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
    ASSERT_TRUE(WaitFor([&] { return !HttpGet(port, QStringLiteral("/favicon.ico")).isEmpty(); }));
    ASSERT_TRUE(HttpGet(port, TestReport).startsWith("HTTP/1.1 200"));
    ASSERT_TRUE(WaitFor([&] { return !LastBackup().isEmpty(); }));
    Terminate();
    const QString registerFile = dataDir.filePath(QStringLiteral("Register.lkf"));
    ASSERT_TRUE(QFile::copy(LastBackup(), registerFile));
    QFile::remove(dataDir.filePath(QStringLiteral("Larkwire.log")));
    QDir(dataDir.filePath(QStringLiteral("Backup"))).removeRecursively();

    Start({registerFile});
    ASSERT_TRUE(WaitFor([&] {
        return Logged(
            QStringLiteral("Programm wurde direkt über Datei %1 geöffnet").arg(registerFile));
    })) << Log().join(u'\n').toStdString();
    const QByteArray answer =
        HttpGet(port, QStringLiteral("/?deviceid=806201&wifi=50&message=zweite"));
    ASSERT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.constData();
    ASSERT_TRUE(WaitFor([&] { return !LastBackup().isEmpty(); }));

    // The report went to the module of the loaded file: one module, two reports.
    const QJsonArray devices = Dump(LastBackup()).value(QStringLiteral("devices")).toArray();
    ASSERT_EQ(devices.size(), 1);
    const QJsonArray reports = devices[0].toObject().value(QStringLiteral("GetData")).toArray();
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports[0].toObject().value(QStringLiteral("Message")).toString(),
              QStringLiteral("zweite"));
    EXPECT_TRUE(Logged(QStringLiteral("Geräteeintrag \"New_Messanger\", neue Meldung empfangen")));
    Terminate();
}

TEST_F(ProgramTest, IgnoresACommandLineFileThatDoesNotExist) {
    const QString missing = dataDir.filePath(QStringLiteral("fehlt.lkf"));
    Start({missing});
    ASSERT_TRUE(WaitFor([&] { return !HttpGet(port, QStringLiteral("/favicon.ico")).isEmpty(); }));
    // Activation has run once a report is answered and backed up with the empty register.
    ASSERT_TRUE(HttpGet(port, TestReport).startsWith("HTTP/1.1 200"));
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
    const QByteArray answer = HttpGet(port, TestReport);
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

}  // namespace
