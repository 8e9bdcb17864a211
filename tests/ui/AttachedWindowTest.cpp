// The window attached to a running headless program over its operator port: it shows the
// program's register and the reports sent to it, its commands change the program's register,
// it greys what its role does not allow, writes nothing of its own, and comes back by itself
// after the program restarted.

#include "core/TServerState.h"
#include "intake/LocalAddresses.h"
#include "service/TInstanceLock.h"
#include "service/operator/OperatorCertificate.h"
#include "service/operator/OperatorLocalFile.h"
#include "service/operator/PinnedRequest.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/RunUntil.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "ui/common/TReportListModel.h"
#include "ui/main/ULarkwireServer.h"
#include "ui/remote/TAttachedService.h"
#include "ui/remote/TConnectFlow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>

#include <csignal>
#include <optional>

namespace {

class AttachedWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(serviceDir.isValid());
        ASSERT_TRUE(windowDir.isValid());
        // The window's own folder stays as it is: it is attached, not running.
        qputenv("LARKWIRE_DATA_DIR", windowDir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", windowDir.filePath(QStringLiteral("config")).toUtf8());
        operatorPort = FreeLoopbackPort();
        StartService();
    }
    void TearDown() override {
        window.reset();
        if (service.state() != QProcess::NotRunning) {
            service.kill();
            service.waitForFinished(5000);
        }
        qunsetenv("LARKWIRE_DATA_DIR");
        qunsetenv("XDG_CONFIG_HOME");
    }

    QString ServiceFolder() const { return serviceDir.path() + u'/'; }

    void StartService() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            modulePort = FreeLoopbackPort();
            WriteFileBytes(serviceDir.filePath(QStringLiteral("Larkwire.ini")),
                           "[WebServer]\r\nWebServerPort=" + QByteArray::number(modulePort) +
                               "\r\n[Operator]\r\nPort=" + QByteArray::number(operatorPort) +
                               "\r\n");
            QFile::remove(LocalOperatorFile(ServiceFolder()));
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("LARKWIRE_DATA_DIR"), serviceDir.path());
            service.setProcessEnvironment(environment);
            service.setProcessChannelMode(QProcess::ForwardedChannels);
            service.start(QStringLiteral(LARKWIRE_BINARY_DIR "/larkwire-server-headless"),
                          {QStringLiteral("--headless"),
                           serviceDir.filePath(QStringLiteral("Larkwire.lkf"))});
            ASSERT_TRUE(service.waitForStarted(10000));
            RunUntil([&] {
                return ReadLocalOperator(ServiceFolder()).has_value() ||
                       service.state() == QProcess::NotRunning;
            });
            if (service.state() == QProcess::Running)
                break;
            service.waitForFinished(5000);
        }
        ASSERT_TRUE(ReadLocalOperator(ServiceFolder()).has_value());
        local = *ReadLocalOperator(ServiceFolder());
    }
    void StopService() {
        ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
        ASSERT_TRUE(service.waitForFinished(15000));
    }

    // A token of `role`, paired as a client would through a code from the command line.
    QByteArray Token(const QString& role) {
        QProcess cli;
        cli.start(QStringLiteral(LARKWIRE_BINARY_DIR "/larkwire-server-headless"),
                  {QStringLiteral("--data-dir"), serviceDir.path(), QStringLiteral("pair"),
                   QStringLiteral("--role"), role});
        EXPECT_TRUE(cli.waitForFinished(30000));
        const QString code =
            QString::fromUtf8(cli.readAllStandardOutput()).section(u'\n', 0, 0).section(u' ', 1, 1);
        const TPinnedAnswer answer = PinnedRequest(
            QStringLiteral("https://127.0.0.1:%1/api/v1/pair").arg(local.Port), local.Fingerprint,
            "POST", {}, QJsonDocument(QJsonObject{{QStringLiteral("code"), code}}).toJson());
        EXPECT_EQ(answer.Status, 200) << answer.Body.constData();
        return QJsonDocument::fromJson(answer.Body)
            .object()
            .value(QStringLiteral("token"))
            .toString()
            .toLatin1();
    }
    QJsonArray Reports(const QByteArray& token) {
        return QJsonDocument::fromJson(
                   PinnedRequest(
                       QStringLiteral("https://127.0.0.1:%1/api/v1/reports").arg(local.Port),
                       local.Fingerprint, "GET", "Bearer " + token)
                       .Body)
            .array();
    }
    void SendReport(const QString& message) {
        ASSERT_TRUE(
            HttpGetBytes(modulePort, QStringLiteral("/?deviceid=4711&devicename=Keller&status=2"
                                                    "&vdd=3.1&wifi=70&message=") +
                                         message)
                .startsWith("HTTP/1.1 200"));
    }

    void Attach(const QByteArray& token) {
        window = std::make_unique<TFLarkwireServer>(
            dialogs,
            TServiceAccess{{QStringLiteral("127.0.0.1"), local.Port}, token, local.Fingerprint});
        window->show();
        ASSERT_TRUE(RunUntil(
            [&] { return window->Attached()->Link().State() == TServiceLink::TState::Connected; }));
    }
    int Modules() const {
        QTreeWidgetItem* root = window->TreeView1->topLevelItem(0);
        return root ? root->childCount() : -1;
    }
    QColor PanelColour() const {
        return window->WebServicePanel->palette().color(QPalette::Window);
    }

    QTemporaryDir serviceDir;
    QTemporaryDir windowDir;
    QProcess service;
    TLocalOperator local;
    int modulePort = 0;
    int operatorPort = 0;
    TScriptedDialogs dialogs;
    std::unique_ptr<TFLarkwireServer> window;
};

TEST_F(AttachedWindow, ShowsTheServicesReportsAndMarksThemDoneThere) {
    SendReport(QStringLiteral("Wasser+im+Keller"));
    const QByteArray token = Token(QStringLiteral("bedienen"));
    Attach(token);
    EXPECT_TRUE(window->WebServicePanel->text().contains(QStringLiteral("Verbunden mit 127.0.0.1")))
        << window->WebServicePanel->text().toStdString();
    ASSERT_TRUE(RunUntil([&] { return Modules() == 1; }));

    // A report sent to the service shows in the window.
    SendReport(QStringLiteral("Tuer+offen"));
    window->TreeView1->setCurrentItem(window->TreeView1->topLevelItem(0)->child(0));
    window->TreeView1Click();
    ASSERT_TRUE(RunUntil([&] { return window->ListModel->rowCount() == 2; }));
    EXPECT_EQ(window->ListModel->RecordAt(0)->Message.Text(), QStringLiteral("Tuer offen"));

    // Marked done in the window: the service's register has it done, and the window shows it
    // once the event came back.
    window->ListView1->selectionModel()->select(
        window->ListModel->index(0, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    window->ListView1DblClick();
    ASSERT_TRUE(RunUntil([&] {
        const QJsonArray reports = Reports(token);
        return !reports.isEmpty() &&
               reports[0].toObject().value(QStringLiteral("state")).toString() ==
                   QStringLiteral("done");
    }));
    ASSERT_TRUE(RunUntil([&] {
        const TGetData* record = window->ListModel->RecordAt(0);
        return record && !record->IsAktiv();
    }));

    // The window ran nothing of its own in its folder.
    const QStringList written =
        QDir(windowDir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    EXPECT_TRUE(written.isEmpty()) << written.join(u' ').toStdString();
    EXPECT_FALSE(window->ANewFile->isVisible());
    EXPECT_FALSE(window->AOpenfile->isVisible());

    // The service ends: red; it comes back: the window reconnects and takes what came since.
    StopService();
    ASSERT_TRUE(
        RunUntil([&] { return window->Attached()->Link().State() == TServiceLink::TState::Lost; }));
    window->UpdateStatusBar();
    EXPECT_EQ(PanelColour(), QColor(255, 0, 0));
    StartService();
    SendReport(QStringLiteral("Zurueck"));
    ASSERT_TRUE(RunUntil(
        [&] { return window->Attached()->Link().State() == TServiceLink::TState::Connected; },
        60000));
    ASSERT_TRUE(RunUntil(
        [&] { return Modules() == 1 && window->State().DatenBank[0].GetDataCount() == 3; }));
    EXPECT_EQ(window->State().DatenBank[0].GetData.front().Message.Text(),
              QStringLiteral("Zurueck"));
    EXPECT_NE(PanelColour(), QColor(255, 0, 0));
}

// Attached to a program whose register is empty, the list says how a module reports to that
// program: its machine and its module port, not the window's own service, which is not there.
TEST_F(AttachedWindow, TheEmptyListSaysHowAModuleReportsToTheAttachedProgram) {
    Attach(Token(QStringLiteral("bedienen")));
    QLabel* hint = window->LFirstStartHint;
    const QStringList addresses = GetLocalIPs();
    ASSERT_FALSE(addresses.isEmpty());
    // Once the program's settings have come, the hint names its module port.
    const QString url =
        QStringLiteral("http://%1:%2/?deviceid=").arg(addresses.last()).arg(modulePort);
    EXPECT_TRUE(RunUntil([&] {
        return hint->isVisibleTo(window.get()) && hint->text().contains(url);
    })) << hint->text().toStdString();
    EXPECT_TRUE(hint->text().contains(QStringLiteral("dem Rechner des Dienstes")));
    EXPECT_FALSE(hint->text().contains(QStringLiteral("läuft nicht")));

    SendReport(QStringLiteral("Wasser"));
    ASSERT_TRUE(RunUntil([&] { return Modules() == 1; }));
    window->UpdateStatusBar();
    EXPECT_FALSE(hint->isVisibleTo(window.get()));
}

TEST_F(AttachedWindow, GreysWhatItsRoleDoesNotAllow) {
    SendReport(QStringLiteral("Wasser"));
    const QByteArray token = Token(QStringLiteral("ansehen"));
    Attach(token);
    ASSERT_TRUE(RunUntil([&] { return Modules() == 1; }));
    window->TreeView1->setCurrentItem(window->TreeView1->topLevelItem(0)->child(0));
    window->TreeView1Click();
    EXPECT_FALSE(window->AEditEntry->isEnabled());
    EXPECT_FALSE(window->ADeleteEntry->isEnabled());
    EXPECT_FALSE(window->ADeleteMessages->isEnabled());
    EXPECT_FALSE(window->ASettings->isEnabled());
    ASSERT_TRUE(RunUntil([&] { return window->ListModel->rowCount() == 1; }));
    window->ListView1->selectionModel()->select(
        window->ListModel->index(0, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    window->ListView1DblClick();
    QThread::msleep(300);
    QCoreApplication::processEvents();
    EXPECT_EQ(Reports(token)[0].toObject().value(QStringLiteral("state")).toString(),
              QStringLiteral("open"));
}

// A window started on the data folder a program of the same user runs on already: it offers
// to attach instead of stopping, with the owner token the program left there (no pairing),
// and attached it shows that program's register with every right of the owner.
TEST_F(AttachedWindow, AWindowOnTheFolderOfARunningProgramOffersToAttachToIt) {
    SendReport(QStringLiteral("Wasser"));
    TInstanceLock lock(ServiceFolder());
    ASSERT_FALSE(lock.TryLock());
    dialogs.ConfirmAnswers = {false};
    EXPECT_FALSE(OfferToAttach(lock, ServiceFolder(), dialogs));
    ASSERT_EQ(dialogs.Asked.size(), 1);
    EXPECT_TRUE(dialogs.Asked[0].contains(QStringLiteral("läuft bereits mit diesem Datenordner")))
        << dialogs.Asked[0].toStdString();
    EXPECT_TRUE(dialogs.Asked[0].contains(QStringLiteral("Mit dem laufenden Programm verbinden?")));

    dialogs.ConfirmAnswers = {true};
    const std::optional<TServiceAccess> access = OfferToAttach(lock, ServiceFolder(), dialogs);
    ASSERT_TRUE(access);
    window = std::make_unique<TFLarkwireServer>(dialogs, *access);
    window->show();
    ASSERT_TRUE(RunUntil(
        [&] { return window->Attached()->Link().State() == TServiceLink::TState::Connected; }));
    ASSERT_TRUE(RunUntil([&] { return Modules() == 1; }));
    EXPECT_EQ(window->Attached()->Link().Role(), QStringLiteral("verwalten"));
    EXPECT_TRUE(window->ASettings->isEnabled());
}

// A peer that is no operator port of this version: another API version, none at all, or a
// register this program cannot read. The window says so in German, once, and does not try
// again and again.
TEST(AttachedWindowVersions, AnotherVersionIsNamedNotWaitedFor) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("LARKWIRE_DATA_DIR", dir.filePath(QStringLiteral("window")).toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    const TOperatorCertificate certificate =
        MakeSelfSignedCertificate({QStringLiteral("localhost")});
    WriteFileBytes(dir.filePath(QStringLiteral("peer.crt")), certificate.CertificatePem);
    WriteFileBytes(dir.filePath(QStringLiteral("peer.key")), certificate.KeyPem);
    struct TPeer {
        QProcess process;
        QStringList paths;  // every request's, as they came
        int port = 0;
    };
    const auto start = [&](TPeer& peer, const char* mode) {
        peer.process.start(QStringLiteral("/usr/bin/python3"),
                           {QStringLiteral(LARKWIRE_SOURCE_DIR "/tests/ui/other_api_server.py"),
                            QString::fromLatin1(mode), dir.filePath(QStringLiteral("peer.crt")),
                            dir.filePath(QStringLiteral("peer.key"))});
        QObject::connect(&peer.process, &QProcess::readyReadStandardOutput, [&peer] {
            while (peer.process.canReadLine()) {
                const QString line = QString::fromUtf8(peer.process.readLine()).trimmed();
                if (peer.port == 0)
                    peer.port = line.toInt();
                else
                    peer.paths << line;
            }
        });
        ASSERT_TRUE(RunUntil([&] { return peer.port != 0; }, 10000)) << mode;
    };

    const struct {
        const char* mode;
        const char* says;
    } links[] = {{"api2", "spricht die Schnittstelle Version 2, dieses Programm die Version 1"},
                 {"none", "spricht die Schnittstelle Version unbekannt"}};
    for (const auto& peerCase : links) {
        TPeer peer;
        start(peer, peerCase.mode);
        const TServiceAddress address{QStringLiteral("127.0.0.1"), peer.port};
        TServiceLink link;
        QString said;
        QObject::connect(&link, &TServiceLink::StateChanged,
                         [&](TServiceLink::TState, const QString& text) { said = text; });
        link.Open({address, "token", certificate.Fingerprint});
        ASSERT_TRUE(RunUntil([&] { return link.State() == TServiceLink::TState::Refused; }, 10000))
            << peerCase.mode << ": " << said.toStdString();
        EXPECT_TRUE(said.contains(QString::fromUtf8(peerCase.says))) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("Bitte beide auf denselben Stand bringen")));
        // Given up: it asks no more, where a lost link would try again within a second.
        RunUntil([] { return false; }, TServiceLink::kFirstWaitMs * 3);
        EXPECT_EQ(peer.paths, QStringList{QStringLiteral("/api/v1/info")}) << peerCase.mode;
        if (QString::fromLatin1(peerCase.mode) == QLatin1String("none")) {
            // Pairing with it says the same instead of "unknown address".
            std::optional<TServiceLink::TPairing> pairing;
            QObject context;
            TServiceLink::Pair(address, certificate.Fingerprint, QStringLiteral("ABCD2345"),
                               QStringLiteral("Fenster"), &context,
                               [&](const TServiceLink::TPairing& p) { pairing = p; });
            ASSERT_TRUE(RunUntil([&] { return pairing.has_value(); }, 10000));
            EXPECT_TRUE(pairing->Error.contains(QStringLiteral("Schnittstelle Version")))
                << pairing->Error.toStdString();
        }
        peer.process.kill();
        peer.process.waitForFinished(5000);
    }

    // The window attached to a peer whose register it cannot read: one box naming it, and
    // the register is not asked for again and again.
    TPeer peer;
    start(peer, "register");
    TScriptedDialogs dialogs;
    {
        TFLarkwireServer window(dialogs, TServiceAccess{{QStringLiteral("127.0.0.1"), peer.port},
                                                        "token",
                                                        certificate.Fingerprint});
        window.show();
        ASSERT_TRUE(RunUntil(
            [&] { return window.Attached()->Link().State() == TServiceLink::TState::Refused; },
            10000));
        RunUntil([] { return false; }, TServiceLink::kFirstWaitMs * 3);
        EXPECT_EQ(peer.paths.filter(QStringLiteral("/api/v1/register")).size(), 1)
            << peer.paths.join(u' ').toStdString();
        const QStringList boxes =
            dialogs.Asked.filter(QStringLiteral("kann dieses Programm nicht "
                                                "lesen"));
        ASSERT_EQ(boxes.size(), 1) << dialogs.Asked.join(u'\n').toStdString();
        EXPECT_TRUE(boxes[0].contains(QStringLiteral("(Version 1.0)"))) << boxes[0].toStdString();
    }
    peer.process.kill();
    peer.process.waitForFinished(5000);
    qunsetenv("LARKWIRE_DATA_DIR");
    qunsetenv("XDG_CONFIG_HOME");
}

}  // namespace
