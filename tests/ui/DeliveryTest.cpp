// The running windows while the mail server and the push service stall: reports keep being
// taken, the window keeps working, and what was held back goes out once the peer answers.

#include "core/Clock.h"
#include "core/EventLog.h"
#include "intake/TWebService.h"
#include "notify/CurlSupport.h"
#include "notify/SendMail.h"
#include "notify/TDeliveryFailures.h"
#include "notify/TNotifyDispatcher.h"
#include "persistence/Backup.h"
#include "settings/TRecipientData.h"
#include "settings/TRecipientList.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/RunUntil.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/notify/NotifyTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/common/TQtDialogs.h"
#include "ui/common/TReportListModel.h"
#include "ui/delivery/UZustellprotokoll.h"
#include "ui/main/TTrayNotice.h"
#include "ui/main/ULarkwireServer.h"
#include "ui/settings/UEinstellungen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

// Line 4 of a report mail: the report's text.
QString MailText(const TReceivedMail& mail) {
    return QString::fromUtf8(mail.BodyLf()).split(u'\n').value(3);
}

class DeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dataDir.isValid());
        qputenv("LARKWIRE_DATA_DIR", dataDir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", dataDir.filePath(QStringLiteral("config")).toUtf8());
        QString error;
        certificates = &TTestCertificates::Get(&error);
        ASSERT_FALSE(certificates->CaFile.isEmpty()) << error.toStdString();
    }
    void TearDown() override {
        settings.reset();
        window.reset();
        TClock::Reset();
        qunsetenv("LARKWIRE_DATA_DIR");
        qunsetenv("XDG_CONFIG_HOME");
    }

    TSmtpServerOptions SmtpOptions() const {
        TSmtpServerOptions options;
        options.CertFile = certificates->ServerCert;
        options.KeyFile = certificates->ServerKey;
        return options;
    }

    // The windows in their start order on any free port, activated, with the mail account of
    // `smtp` and a module "Tor" that mails and pushes.
    void StartProgram(TDialogs& dialogs, const TSmtpServer& smtp) {
        window = std::make_unique<TFLarkwireServer>(dialogs, QString());
        State().Settings.WebServerPort = 0;
        settings =
            std::make_unique<TFEinstellungen>(window->Engine(), *window, dialogs, window.get());
        window->SetSettingsWindow(settings.get());
        QSignalSpy activated(window.get(), &TFLarkwireServer::Activated);
        window->show();
        ASSERT_TRUE(activated.wait(5000));

        TSettingsData& fields = State().Settings;
        fields.Host = QStringLiteral("127.0.0.1");
        fields.Port = smtp.Port();
        fields.UserName = SmtpOptions().User;
        fields.Password = SmtpOptions().Password;
        fields.DeliverAdress = QStringLiteral("server@larkwire.test");
        fields.CAFile = certificates->CaFile;

        std::unique_ptr<TDeviceData> tor = MakeDevice(QStringLiteral("Tor"), {});
        tor->DeviceID = QStringLiteral("tor");
        tor->EMailAktiv = true;
        tor->EmailAdress = {QStringLiteral("anna@larkwire.test")};
        tor->PushAktiv = true;
        State().DatenBank.Append(std::move(tor));
        window->BuildDeviceTree();
    }

    TServerState& State() { return window->State(); }
    int Port() { return settings->WebService().Port(); }
    bool Report(const QString& device, const QString& message) {
        auto answer = std::async(std::launch::async, [port = Port(), device, message] {
            return HttpGetBytes(port,
                                QStringLiteral("/?deviceid=%1&wifi=50&devicename=%1&message=%2")
                                    .arg(device, message));
        });
        RunUntil(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return answer.get().startsWith("HTTP/1.1 200");
    }

    QTemporaryDir dataDir;
    const TTestCertificates* certificates = nullptr;
    std::unique_ptr<TFLarkwireServer> window;
    std::unique_ptr<TFEinstellungen> settings;
};

TEST_F(DeliveryTest, ReportsAreTakenWhileTheMailServerAndThePushServiceStall) {
    TSmtpServerOptions options = SmtpOptions();
    options.Stall = true;
    TSmtpServer smtp;
    ASSERT_TRUE(smtp.Start(options)) << smtp.Failure().toStdString();
    TPushServer push;
    ASSERT_TRUE(push.Start()) << push.Failure().toStdString();
    TScriptedDialogs dialogs;
    StartProgram(dialogs, smtp);
    State().Settings.PushBaseURL = push.BaseUrl();
    settings->SimplepushRecipients().Add(
        TRecipientData(QStringLiteral("Anna"), QStringLiteral("hang"), true));
    // Time-outs far beyond the test, so that only the peers decide (and the end cuts them).
    TNotifyDispatcher& dispatcher = window->Dispatcher();
    dispatcher.MailTransport = [](TMailAccount account, const TMailMessage& mail,
                                  const TTransferCancel& cancel) {
        account.TotalTimeoutMs = 3600 * 1000;
        return SendMail(account, mail, nullptr, nullptr, &cancel);
    };
    dispatcher.PushTransport = [](const QString& title, const QString& message, const QString& key,
                                  const QString& baseUrl, const TTransferCancel& cancel) {
        return SendSimplepush(title, message, key, baseUrl, 3600 * 1000, &cancel);
    };

    ASSERT_TRUE(Report(QStringLiteral("tor"), QStringLiteral("erste")));
    ASSERT_TRUE(RunUntil([&] { return smtp.Held() == 1 && push.Paths().size() == 1; }))
        << "the first mail and push are out and held";

    // The window's thread goes on while both hang: a posted event is handled before the
    // stall ends (only the test ends it).
    bool handled = false;
    QTimer::singleShot(0, window.get(), [&] { handled = true; });
    ASSERT_TRUE(RunUntil([&] { return handled; }));
    EXPECT_TRUE(smtp.Received().empty());

    // 500 reports from 20 connections during the stall; one connection also reports three
    // times for "Tor".
    constexpr int kConnections = 20;
    constexpr int kPerConnection = 25;
    const int port = Port();
    std::atomic<int> answered200{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> modules;
    for (int c = 0; c < kConnections; ++c)
        modules.emplace_back([&, c] {
            for (int i = 0; i < kPerConnection; ++i) {
                const bool tor = c == 0 && (i == 5 || i == 15 || i == 24);
                const QString target =
                    tor ? QStringLiteral("/?deviceid=tor&wifi=50&devicename=Tor&message=tor-%1")
                              .arg(i)
                        : QStringLiteral("/?deviceid=m%1&wifi=50&devicename=M%1&message=m%1-%2")
                              .arg(c)
                              .arg(i);
                if (HttpGetBytes(port, target).startsWith("HTTP/1.1 200"))
                    ++answered200;
            }
            ++finished;
        });
    RunUntil([&] { return finished == kConnections; });
    for (std::thread& module : modules)
        module.join();
    EXPECT_EQ(answered200.load(), kConnections * kPerConnection);

    std::set<QString> stored;
    int reports = 0;
    for (const auto& device : State().DatenBank)
        for (const TGetData& report : device->GetData) {
            stored.insert(report.Message.Text());
            ++reports;
        }
    EXPECT_EQ(reports, kConnections * kPerConnection + 1);
    EXPECT_EQ(stored.size(), static_cast<size_t>(reports)) << "every report once";
    EXPECT_EQ(smtp.Held(), 1);
    EXPECT_TRUE(smtp.Received().empty());

    // The server answers again: the held mail is accepted, then Tor's queued reports go out,
    // newest first, one a tick.
    ASSERT_TRUE(smtp.Resume());
    ASSERT_TRUE(RunUntil([&] { return smtp.Received().size() == 4; }));
    QStringList texts;
    for (const TReceivedMail& mail : smtp.Received())
        texts << MailText(mail);
    EXPECT_EQ(texts, QStringList({QStringLiteral("erste"), QStringLiteral("tor-24"),
                                  QStringLiteral("tor-15"), QStringLiteral("tor-5")}));

    // The end with the push still hanging: cut short, taken in, logged.
    EXPECT_EQ(push.Paths().size(), 1);
    dispatcher.Stop();
    EXPECT_FALSE(dispatcher.Delivering());
    FlushLog();
    const QStringList log = LogMessages(State().LogFile());
    EXPECT_EQ(log.count(QStringLiteral("E-Mail Benachrichtigung für neue Meldung wurde versendet")),
              4);
    EXPECT_EQ(log.first(), QStringLiteral("Push Nachricht an Anna gescheitert"));
    EXPECT_TRUE(log.filter(QStringLiteral("abgewiesen")).isEmpty());
    EXPECT_TRUE(dialogs.Asked.isEmpty());
}

TEST_F(DeliveryTest, ClientsKeepingTheServiceBusyDoNotHoldAReportMailBack) {
    TSmtpServer smtp;
    ASSERT_TRUE(smtp.Start(SmtpOptions())) << smtp.Failure().toStdString();
    TScriptedDialogs dialogs;
    StartProgram(dialogs, smtp);
    const int port = Port();
    auto mailedText = [&smtp](const QString& text) {
        for (const TReceivedMail& mail : smtp.Received())
            if (MailText(mail) == text)
                return true;
        return false;
    };

    struct Case {
        const char* name;
        bool keptOpen;  // one client on one connection kept open, asking every 4 s
        int reporters;  // clients reporting back to back, each on fresh connections
    };
    const Case cases[] = {
        {"a connection kept open, asking every 4 s", true, 0},
        {"four clients reporting back to back", false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> running{true};
        std::atomic<int> answered{0};
        std::atomic<bool> connectionHeld{true};
        std::vector<std::thread> clients;
        if (c.keptOpen)
            clients.emplace_back([&] {
                TRawConnection connection(port);
                while (running) {
                    if (!connection.Send("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n") ||
                        connection.ReadAnswer().Status != 200) {
                        connectionHeld = false;
                        return;
                    }
                    ++answered;
                    for (int i = 0; i < 40 && running; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
        for (int r = 0; r < c.reporters; ++r)
            clients.emplace_back([&, r] {
                const QString target = QStringLiteral("/?deviceid=m%1&wifi=50&message=m").arg(r);
                while (running)
                    if (HttpGetBytes(port, target).startsWith("HTTP/1.1 200"))
                        ++answered;
            });
        const bool trafficStarted = RunUntil([&] { return answered > 0; });

        // A report mail is due now. The clients go on until it is in, or for 30 s.
        const QString text = QStringLiteral("alarm%1").arg(&c - cases);
        const bool reported = Report(QStringLiteral("tor"), text);
        const bool mailed = RunUntil([&] { return mailedText(text); }, 30000);
        running = false;
        RunUntil([&] { return false; }, 200);  // the reports still on their way are taken
        for (std::thread& client : clients)
            client.join();

        EXPECT_TRUE(trafficStarted);
        EXPECT_TRUE(reported);
        EXPECT_TRUE(mailed) << "the mail waited for the other clients";
        EXPECT_TRUE(connectionHeld) << "the kept-open connection was not kept";
    }
    EXPECT_TRUE(dialogs.Asked.isEmpty());
}

TEST_F(DeliveryTest, AFailedBackupsBoxLeftOpenHoldsNoMailBack) {
    TSmtpServer smtp;
    ASSERT_TRUE(smtp.Start(SmtpOptions())) << smtp.Failure().toStdString();
    TQtDialogs dialogs;  // the program's own boxes
    StartProgram(dialogs, smtp);
    // Every backup is due under one name, and a folder stands where its file should be.
    const QDateTime now(QDate(2024, 12, 14), QTime(9, 5, 3));
    TClock::SetFixed(now);
    ASSERT_TRUE(QDir().mkpath(BackupFileName(State(), now)));

    ASSERT_TRUE(Report(QStringLiteral("tor"), QStringLiteral("eins")));
    QMessageBox* box = nullptr;
    ASSERT_TRUE(RunUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<QMessageBox*>(widget); found && found->isVisible())
                box = found;
        return box != nullptr;
    }));
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("Fehler beim speichern der Daten ")))
        << box->text().toStdString();

    // Nobody clicks OK. The next report is taken, its backup fails again without a second
    // box, and its mail goes out.
    ASSERT_TRUE(Report(QStringLiteral("tor"), QStringLiteral("zwei")));
    ASSERT_TRUE(RunUntil([&] {
        for (const TReceivedMail& mail : smtp.Received())
            if (MailText(mail) == QStringLiteral("zwei"))
                return true;
        return false;
    }));
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(dialogs.OpenBoxCount(), 1);
    // The second backup comes once the reports stopped.
    EXPECT_TRUE(RunUntil([&] {
        FlushLog();
        return LogMessages(State().LogFile())
                   .filter(QStringLiteral("Fehler beim Programm Backup"))
                   .size() == 2;
    }));
    box->button(QMessageBox::Ok)->click();
}

}  // namespace

// With "Neue Module: E-Mail versenden an" and "… Push Nachricht senden" set, a module nobody
// has set up yet alarms with its very first report.
TEST_F(DeliveryTest, ANewModuleWithTheDefaultsSetGetsItsFirstReportMailedAndPushed) {
    TSmtpServer smtp;
    ASSERT_TRUE(smtp.Start(SmtpOptions())) << smtp.Failure().toStdString();
    TPushServer push;
    ASSERT_TRUE(push.Start()) << push.Failure().toStdString();
    TScriptedDialogs dialogs;
    StartProgram(dialogs, smtp);
    State().Settings.PushBaseURL = push.BaseUrl();
    settings->SimplepushRecipients().Add(
        TRecipientData(QStringLiteral("Anna"), QStringLiteral("schluessel"), true));
    State().Settings.NewModuleMailTo = {QStringLiteral("haus@larkwire.test"),
                                        QStringLiteral("anna@larkwire.test")};
    State().Settings.NewModulePush = true;

    ASSERT_TRUE(Report(QStringLiteral("wasser"), QStringLiteral("Wasser im Keller")));
    ASSERT_TRUE(RunUntil([&] { return smtp.Received().size() == 1 && push.Paths().size() == 1; }));
    const TReceivedMail mail = smtp.Received()[0];
    EXPECT_EQ(mail.RcptTos, (QStringList{QStringLiteral("haus@larkwire.test"),
                                         QStringLiteral("anna@larkwire.test")}));
    EXPECT_EQ(mail.Subject, QStringLiteral("Larkwire Server Nachricht von: wasser"));
    EXPECT_EQ(MailText(mail), QStringLiteral("Wasser im Keller"));
    EXPECT_TRUE(push.Paths()[0].contains(QStringLiteral("schluessel")))
        << push.Paths()[0].toStdString();
    const int position = State().DatenBank.FindDevice(QStringLiteral("wasser"));
    ASSERT_GE(position, 0);
    EXPECT_TRUE(State().DatenBank[position].EMailAktiv);
    EXPECT_TRUE(State().DatenBank[position].PushAktiv);
    EXPECT_FALSE(window->DeliveryFailures().ReportFailed(
        QStringLiteral("wasser"), State().DatenBank[position].GetData[0].Received));
}

// A mail the server refuses shows in the list, in the status bar and in the tray until the
// operator has looked at the delivery log.
TEST_F(DeliveryTest, AFailedMailShowsInTheListTheStatusBarAndTheTray) {
    TSmtpServerOptions options = SmtpOptions();
    options.RefuseFirst = 1;
    TSmtpServer smtp;
    ASSERT_TRUE(smtp.Start(options)) << smtp.Failure().toStdString();
    TScriptedDialogs dialogs;
    StartProgram(dialogs, smtp);
    window->TreeView1->setCurrentItem(window->TreeView1->topLevelItem(0)->child(0));
    EXPECT_FALSE(window->FailurePanel->isVisibleTo(window.get()));

    ASSERT_TRUE(Report(QStringLiteral("tor"), QStringLiteral("Tor offen")));
    ASSERT_TRUE(RunUntil([&] { return window->DeliveryFailures().Unseen() == 1; }));
    RunUntil([&] { return window->ListModel->rowCount() == 1; });
    ASSERT_EQ(window->ListModel->rowCount(), 1);
    const QModelIndex row = window->ListModel->index(0, 0);
    EXPECT_TRUE(row.data(TReportListModel::DeliveryFailedRole).toBool());
    EXPECT_EQ(qvariant_cast<QColor>(row.data(Qt::BackgroundRole)),
              TReportListModel::DeliveryFailedColor());
    // The tooltip reads the delivery log, whose writer may still be at it.
    EXPECT_TRUE(RunUntil([&] {
        return window->ListView1Hint(0).contains(QStringLiteral("abgelehnt"));
    })) << window->ListView1Hint(0).toStdString();
    EXPECT_TRUE(window->FailurePanel->isVisibleTo(window.get()));
    EXPECT_EQ(window->FailurePanel->text(), QStringLiteral("1 Benachrichtigung fehlgeschlagen"));
    EXPECT_EQ(window->TrayIcon1->BalloonTitle(), QStringLiteral("Zustellung fehlgeschlagen"));
    EXPECT_EQ(window->TrayIcon1->BalloonText(),
              QStringLiteral("1 Benachrichtigung fehlgeschlagen"));

    // A click on the field opens the delivery log: looked at, the field goes; the row keeps
    // its colour while the notification stays failed.
    QTest::mouseClick(window->FailurePanel, Qt::LeftButton);
    ASSERT_NE(window->DeliveryLogWindow(), nullptr);
    EXPECT_TRUE(window->DeliveryLogWindow()->isVisible());
    EXPECT_FALSE(window->FailurePanel->isVisibleTo(window.get()));
    EXPECT_TRUE(window->ListModel->index(0, 0).data(TReportListModel::DeliveryFailedRole).toBool());
}
