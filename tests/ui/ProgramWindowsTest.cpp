// The main window together with the settings window and its web service, the file
// commands, the dispatch component and the command-line file.

#include "intake/TServerLog.h"
#include "intake/TWebService.h"
#include "notify/TNotifyDispatcher.h"
#include "persistence/RegisterFile.h"
#include "persistence/TAutoBackup.h"
#include "service/TDispatchCycle.h"
#include "service/TLarkwireEngine.h"
#include "service/operator/TOperatorAccess.h"
#include "service/operator/TOperatorClients.h"
#include "tests/fixtures/HttpClient.h"
#include "tests/fixtures/RunUntil.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/common/QrCode.h"
#include "ui/common/TReportListModel.h"
#include "ui/main/TPhonePairingDialog.h"
#include "ui/main/TTrayNotice.h"
#include "ui/main/ULarkwireServer.h"
#include "ui/settings/UEinstellungen.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <thread>

namespace {

// Starts with "/?" so that a test can append it straight to host and port. The plus signs stand
// for blanks in the query: "Test+Message+send+from+Webbrowser" is expected back as "Test Message
// send from Webbrowser". The menu item for the test message is checked against this same string,
// so a change here has to match the address the window builds.
const QString TestReport = QStringLiteral(
    "/?&deviceid=806201&wifi=86&status=0&vdd=3.227&hsversion=1.00rc0&devicename=New_Messanger"
    "&message=Test+Message+send+from+Webbrowser");

// A GET from another thread while this thread runs the event loop that applies it.
QByteArray Request(int port, const QString& target) {
    // Port and target are copied into the lambda because it runs on another thread; the copies do
    // not depend on the caller's variables.
    auto answer =
        std::async(std::launch::async, [port, target] { return HttpGetBytes(port, target); });
    // The zero-second wait merely polls, so the event loop keeps turning between the checks.
    // Calling get() at once would block the very thread that has to apply the report, and the
    // request would wait for an answer that could not come.
    RunUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return answer.get();
}

// Runs a callback while the save question or the open dialog is up, as the event loop would
// take reports then.
class TDialogsWhileAsking : public TScriptedDialogs {
public:
    // Empty by default, and then both dialogs behave like their scripted base. A test that sets it
    // has to clear it again before dialogs that should pass undisturbed.
    std::function<void()> WhileAsking;
    bool Confirm(const QString& text) override {
        // The callback comes before the base class takes the scripted answer. A report sent from
        // it therefore arrives while the question is still open and before the window learns the
        // decision.
        if (WhileAsking)
            WhileAsking();
        return TScriptedDialogs::Confirm(text);
    }
    QString OpenFileName(const TFileDialogOptions& options) override {
        if (WhileAsking)
            WhileAsking();
        return TScriptedDialogs::OpenFileName(options);
    }
};

// Fixture that runs the real windows on a temporary data folder, with scripted dialogs in place of
// the operator. Tests reach the register through State(), the web service through Service(), and
// send reports over real HTTP with Request(). The folder and the dialogs are declared before the
// windows that use them, so they also outlive them.
class ProgramWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dataDir.isValid());
        // Both variables have to be set before a window is created, so that settings, log, journal
        // and backups land in the temporary folder. They apply to the whole process, which is why
        // TearDown unsets them.
        qputenv("LARKWIRE_DATA_DIR", dataDir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", dataDir.filePath(QStringLiteral("config")).toUtf8());
    }
    void TearDown() override {
        // The settings window was built with references to the main window and its engine, so it
        // has to go first.
        settings.reset();
        window.reset();
        qunsetenv("LARKWIRE_DATA_DIR");
        qunsetenv("XDG_CONFIG_HOME");
        // Scripted answers are used up as dialogs come. One left over means that an expected
        // question was skipped, which a test looking just at the end state could miss.
        EXPECT_TRUE(dialogs.ConfirmAnswers.empty()) << "a scripted question was never asked";
        EXPECT_TRUE(dialogs.SaveAnswers.empty()) << "a scripted file dialog never came";
    }

    // The windows in their start order; the service takes any free port.
    void Create(const QString& commandLineFile = QString(), int port = 0) {
        // The main window comes first because the settings window takes its engine. The port is
        // set between the two, since constructing the settings window already starts the web
        // service on it. With port 0 the system picks a free one, and Service().Port() tells
        // which.
        window = std::make_unique<TFLarkwireServer>(dialogs, commandLineFile);
        State().Settings.WebServerPort = port;
        settings =
            std::make_unique<TFEinstellungen>(window->Engine(), *window, dialogs, window.get());
        window->SetSettingsWindow(settings.get());
        // Drops what the start itself logged, so that tests can compare the log with an exact list
        // of their own entries.
        QFile::remove(State().LogFile());
    }
    void Activate() {
        QSignalSpy activated(window.get(), &TFLarkwireServer::Activated);
        window->show();
        // A fatal assertion in a helper ends the helper, not the test that called it; after a
        // timeout here the test body still runs on.
        ASSERT_TRUE(activated.wait(5000));
    }

    TServerState& State() { return window->State(); }
    TWebService& Service() { return settings->WebService(); }
    // Newest entry first: opening the settings and confirming them reads as "geändert" followed by
    // "geöffnet".
    QStringList Log() { return LogMessages(State().LogFile()); }
    // The tree has one top-level node, "Alle Einträge", and the modules are its children.
    // Selecting it lists the reports of the whole register.
    QTreeWidgetItem* Root() { return window->TreeView1->topLevelItem(0); }
    QStringList Listed() {
        // Texts in the order of the rows, which puts the newer report first. The list is refreshed
        // with a delay after a report for a known module, so tests wait with RunUntil before they
        // compare it.
        QStringList messages;
        for (int row = 0; row < window->ListModel->rowCount(); ++row)
            messages << window->ListModel->RecordAt(row)->Message.Text();
        return messages;
    }
    QString RegisterPath(const QString& name) { return dataDir.filePath(name); }

    QTemporaryDir dataDir;
    TDialogsWhileAsking dialogs;
    std::unique_ptr<TFLarkwireServer> window;
    std::unique_ptr<TFEinstellungen> settings;
};

// A first start explains itself: the empty list says how a module reports to this machine.
TEST_F(ProgramWindowsTest, TheEmptyListSaysHowAModuleReportsUntilOneHas) {
    Create();
    Activate();
    // Refreshes the hint along with the status bar at once, so the test need not wait for the
    // window to do it by itself.
    window->UpdateStatusBar();
    QLabel* hint = window->LFirstStartHint;
    ASSERT_TRUE(hint->isVisibleTo(window.get()));
    // The hint is rich text, so the caption appears in it escaped and the expected address has to
    // be escaped the same way.
    const QString address =
        QStringLiteral("http://%1/?deviceid=").arg(Service().PanelCaption().toHtmlEscaped());
    EXPECT_TRUE(hint->text().contains(address)) << hint->text().toStdString();
    for (const char* parameter :
         {"deviceid", "devicename", "message", "status", "wifi", "vdd", "hsversion"})
        EXPECT_TRUE(
            hint->text().contains(QStringLiteral("<b>%1</b>").arg(QString::fromUtf8(parameter))))
            << parameter;

    // The service off: the hint says where to switch it on.
    settings->BServerdiensStoppenClick();
    window->UpdateStatusBar();
    EXPECT_TRUE(hint->text().contains(QStringLiteral("Webserverdienst")));
    EXPECT_FALSE(hint->text().contains(QStringLiteral("http://")));
    settings->BServerdiensStartenClick();

    // The port is read after the restart and not kept from before, because a service started on a
    // free port may get a different one the next time.
    ASSERT_TRUE(Request(Service().Port(), TestReport).startsWith("HTTP/1.1 200"));
    EXPECT_FALSE(hint->isVisibleTo(window.get()));
}

TEST_F(ProgramWindowsTest, ReportsArriveInTreeListAndTray) {
    Create();
    Activate();
    ASSERT_TRUE(Service().IsActive());
    // With the root selected the arrival of a new module moves the selection to its node, which is
    // checked below.
    window->TreeView1->setCurrentItem(Root());

    const QByteArray first = Request(Service().Port(), TestReport);
    ASSERT_TRUE(first.startsWith("HTTP/1.1 200")) << first.constData();
    // No waiting is needed here: the answer 200 is sent after the report was applied, so the node
    // already exists when Request returns.
    ASSERT_EQ(Root()->childCount(), 1);
    // The marker "[New Device]" belongs to the first report. After the second one the node carries
    // the bare name "Tor".
    EXPECT_EQ(Root()->child(0)->text(0), QStringLiteral("New_Messanger [New Device]"));
    EXPECT_EQ(window->SelectedDevice(), &State().DatenBank[0]) << "the new node is selected";
    EXPECT_EQ(Listed(), QStringList{"Test Message send from Webbrowser"});
    EXPECT_EQ(window->TrayIcon1->State(), TTrayNotice::TState::Notifying);
    // The first report of a new module names it.
    EXPECT_EQ(window->TrayIcon1->BalloonTitle(),
              QStringLiteral("Neue Nachricht von \"New_Messanger\""));
    EXPECT_EQ(window->TrayIcon1->BalloonText(),
              QStringLiteral("Nachrichtentext: Test Message send from Webbrowser"));
    // The picture of the node is set later than its text, so this one has to be waited for.
    RunUntil(
        [&] { return !Root()->child(0)->data(0, TReportListModel::PictureNameRole).isNull(); });
    EXPECT_EQ(Root()->child(0)->data(0, TReportListModel::PictureNameRole).toString(),
              QStringLiteral("device-open"));

    // The root selected: a second report of the module renames its node at once and shows
    // in the list with the next refresh.
    window->TreeView1->setCurrentItem(Root());
    ASSERT_TRUE(Request(Service().Port(),
                        QStringLiteral("/?deviceid=806201&wifi=50&devicename=Tor&message=zwei"))
                    .startsWith("HTTP/1.1 200"));
    EXPECT_EQ(Root()->child(0)->text(0), QStringLiteral("Tor"));
    RunUntil([&] { return Listed().size() == 2; });
    EXPECT_EQ(Listed(), (QStringList{"zwei", "Test Message send from Webbrowser"}));
    // The balloon still shows the name from the first report, although the node is already called
    // "Tor". The second report does not replace the title.
    EXPECT_EQ(window->TrayIcon1->BalloonTitle(),
              QStringLiteral("Neue Nachricht von \"New_Messanger\""));
    EXPECT_TRUE(State().Changed);
}

TEST_F(ProgramWindowsTest, ServerPageStartsAndStopsAndTheStatusBarFollows) {
    Create();
    const int port = Service().Port();
    EXPECT_FALSE(settings->BServerdiensStarten->isEnabled());
    EXPECT_TRUE(settings->BServerdiensStoppen->isEnabled());
    EXPECT_TRUE(settings->PHTMLConnect->text().endsWith(QStringLiteral(":%1").arg(port)));
    settings->show();                   // a hidden window's memo is filled when it is shown
    QCoreApplication::processEvents();  // the memo takes the lines of a pass at its end
    EXPECT_TRUE(settings->MLog->toPlainText().startsWith(
        QStringLiteral("Lister aller lockalen IP-Adressen:\n")));
    // Called directly so that the panel takes over the state of the service now; the comparison
    // with the settings window's caption depends on it.
    window->UpdateStatusBar();
    EXPECT_EQ(window->WebServicePanel->text(), settings->PHTMLConnect->text());
    EXPECT_NE(window->WebServicePanel->palette().color(QPalette::Window), QColor(255, 0, 0));

    settings->BServerdiensStoppen->click();
    EXPECT_FALSE(Service().IsActive());
    EXPECT_EQ(settings->PHTMLConnect->text(), QStringLiteral("!!! Server offline !!!"));
    EXPECT_EQ(settings->PHTMLConnect->palette().color(QPalette::Window), QColor(255, 0, 0));
    EXPECT_TRUE(settings->BServerdiensStarten->isEnabled());
    EXPECT_FALSE(settings->BServerdiensStoppen->isEnabled());
    EXPECT_TRUE(settings->SEWebServerPort->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_TRUE(settings->MLog->toPlainText().endsWith(
        QStringLiteral("Der Webserverdienst wurde gestoppt!")));
    settings->hide();  // the tool button, not the open window, decides the port below
    window->UpdateStatusBar();
    EXPECT_EQ(window->WebServicePanel->text(), QStringLiteral("!!! Server offline !!!"));
    EXPECT_EQ(window->WebServicePanel->palette().color(QPalette::Window), QColor(255, 0, 0));
    // The panel has to grow with its text: the offline notice must fit in the panel's own font
    // with ten pixels to spare.
    EXPECT_GE(window->WebServicePanel->width(),
              window->WebServicePanel->fontMetrics().horizontalAdvance(
                  QStringLiteral("!!! Server offline !!!")) +
                  10);
    EXPECT_TRUE(Log().contains(QStringLiteral("Der Webserverdienst wurde gestoppt!")));

    // The tool button starts it again on the setting's port.
    State().Settings.WebServerPort = FreeLoopbackPort();
    window->TBWebServerClick();
    EXPECT_TRUE(Service().IsActive());
    EXPECT_EQ(Service().Port(), State().Settings.WebServerPort);
    EXPECT_TRUE(window->TBWebServer->isChecked());
    // The same button toggles: the first click started the service, this one stops it, and its
    // checked state follows both times.
    window->TBWebServerClick();
    EXPECT_FALSE(Service().IsActive());
    EXPECT_FALSE(window->TBWebServer->isChecked());
}

TEST_F(ProgramWindowsTest, ServerLogMemoShowsTheNewestLinesAndTakesAPassAtOnce) {
    Create();
    settings->show();
    QCoreApplication::processEvents();
    QTextDocument& memo = *settings->MLog->document();
    const QString before = settings->MLog->toPlainText();
    ASSERT_FALSE(before.isEmpty());

    // Lines arriving one by one in one pass of the event loop, as from a burst of reports.
    TServerLog& log = Service().ServerLog();
    for (int i = 0; i < TServerLog::kMaxLines + 50; ++i)
        log.Add(QStringLiteral("Zeile %1").arg(i));
    EXPECT_EQ(settings->MLog->toPlainText(), before) << "taken at the end of the pass";
    QCoreApplication::processEvents();
    EXPECT_EQ(memo.blockCount(), TServerLog::kMaxLines);
    EXPECT_EQ(memo.firstBlock().text(), QStringLiteral("Zeile 50"));
    EXPECT_EQ(memo.lastBlock().text(), QStringLiteral("Zeile 10049"));
    EXPECT_EQ(log.Lines().first(), QStringLiteral("Zeile 50"));

    // Hidden, the window leaves its memo alone; shown again, it has the newest lines.
    settings->hide();
    for (int i = 0; i < 100; ++i)
        log.Add(QStringLiteral("verborgen %1").arg(i));
    QCoreApplication::processEvents();
    // The hundred hidden lines are in the log by now, but the memo still ends where it stood when
    // the window was hidden.
    EXPECT_EQ(memo.lastBlock().text(), QStringLiteral("Zeile 10049"));
    settings->show();
    QCoreApplication::processEvents();
    // Compares the whole text, not just its end. The hundred new lines have pushed out as many old
    // ones, so log and memo now run from "Zeile 150" to "verborgen 99".
    EXPECT_EQ(settings->MLog->toPlainText().split(u'\n'), log.Lines());

    // A restart empties the memo, also of lines still waiting for the end of the pass.
    log.Add(QStringLiteral("vor dem Neustart"));
    settings->hide();
    settings->BServerdiensStoppen->click();
    settings->BServerdiensStarten->click();
    settings->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(settings->MLog->toPlainText().startsWith(
        QStringLiteral("Lister aller lockalen IP-Adressen:\n")));
    EXPECT_FALSE(settings->MLog->toPlainText().contains(QStringLiteral("Neustart")));
    EXPECT_EQ(settings->MLog->toPlainText().split(u'\n'), log.Lines());
}

TEST_F(ProgramWindowsTest, SettingsDialogTakesTheFieldsOnlyOnOk) {
    Create();
    Activate();
    // The device goes straight into the register without passing through the service. The tree
    // knows nothing of it until it is rebuilt, and Changed stays false, which the last check of
    // this test relies on.
    State().DatenBank.Append(MakeDevice(QStringLiteral("A"), {{"a1"}}));
    window->BuildDeviceTree();
    window->TreeView1->setCurrentItem(Root());
    ASSERT_EQ(Listed().size(), 1);
    // Changes the setting alone; the running service keeps the port it has. The dialog must load
    // this value into its field when it opens.
    State().Settings.WebServerPort = 8088;

    // ASettingsExecute does not return until the dialog is closed. The timer is therefore set
    // beforehand and fires inside the dialog's own event loop, where it plays the operator.
    QTimer::singleShot(0, [this] {
        EXPECT_EQ(settings->SEWebServerPort->value(), 8088);
        settings->SEWebServerPort->setValue(9099);
        settings->BAbbrechen->click();
    });
    window->ASettingsExecute();
    // The field already held 9099 when Cancel was clicked, so 8088 here shows that the fields are
    // not written through while they are edited.
    EXPECT_EQ(State().Settings.WebServerPort, 8088);
    EXPECT_EQ(Listed().size(), 1);
    EXPECT_EQ(Log(), QStringList{"Programm Einstellungen geöffnet"});

    QTimer::singleShot(0, [this] {
        settings->SEWebServerPort->setValue(9099);
        settings->BOK->click();
    });
    window->ASettingsExecute();
    EXPECT_EQ(State().Settings.WebServerPort, 9099);
    EXPECT_TRUE(Listed().isEmpty()) << "confirming the settings empties the report list";
    EXPECT_EQ(Log().mid(0, 2),
              (QStringList{"Programm Einstellungen geändert", "Programm Einstellungen geöffnet"}));
    // Settings are no part of the register, so confirming them must not lead to a save question on
    // closing.
    EXPECT_FALSE(State().Changed);
}

TEST_F(ProgramWindowsTest, DoubleClickOnTheWebServicePanelOpensTheServerPage) {
    Create();
    Activate();
    bool opened = false;
    // What the window showed has to be noted in here, while it is open: the double click below
    // returns after the dialog has been closed again.
    QTimer::singleShot(0, [&] {
        opened = settings->isVisible() && settings->ServerPageSelected();
        settings->BAbbrechen->click();
    });
    window->UpdateStatusBar();
    QTest::mouseDClick(window->WebServicePanel, Qt::LeftButton);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(Service().IsActive()) << "Cancel keeps the service as it was";

    // The other panels do nothing.
    QTest::mouseDClick(window->ChangedPanel, Qt::LeftButton);
    // No timer waits to close a dialog this time. If one of these panels opened the settings, the
    // test would hang in the dialog instead of failing at the next check.
    QTest::mouseDClick(window->FilePanel, Qt::LeftButton);
    EXPECT_FALSE(settings->isVisible());
}

TEST_F(ProgramWindowsTest, TestMessageOpensTheOwnAddressInTheBrowser) {
    Create();
    // Differs from the port the service really listens on, which shows that the address is built
    // from the setting.
    State().Settings.WebServerPort = 8123;
    window->MTestMessage->trigger();
    EXPECT_EQ(dialogs.Asked,
              QStringList{QStringLiteral("Url: http://127.0.0.1:8123") + TestReport});
    EXPECT_EQ(Log(), QStringList{"Test-Message Menüpunkt"});
}

TEST_F(ProgramWindowsTest, WithoutABrowserTheAddressIsGivenToOpenByHand) {
    Create();
    State().Settings.WebServerPort = 8123;
    // Makes the scripted dialogs report that the address could not be opened. The attempt is
    // recorded all the same, so it stands before the information text in the expected list.
    dialogs.UrlOpens = false;
    const QString address = QStringLiteral("http://127.0.0.1:8123") + TestReport;
    window->MTestMessage->trigger();
    EXPECT_EQ(dialogs.Asked,
              (QStringList{QStringLiteral("Url: ") + address,
                           QStringLiteral("Information: Es konnte kein Webbrowser gestartet "
                                          "werden. Bitte diese Adresse von Hand in einem "
                                          "Browser öffnen:\n") +
                               address}));
    EXPECT_EQ(Log(), QStringList{"Test-Message Menüpunkt"});
}

TEST_F(ProgramWindowsTest, StartOnAPortInUseGoesToTheProgramWideHandler) {
    const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-initialised, so the port to bind is 0 and the system picks a free one. getsockname then
    // writes the chosen port back into this structure, from where the setting takes it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);

    // Create() is not used here because it deletes the log after the start, and the entry written
    // during the start is what this test looks for.
    window = std::make_unique<TFLarkwireServer>(dialogs, QString());
    State().Settings.WebServerPort = ntohs(address.sin_port);
    // The constructor tries to start the service on the occupied port. The failure does not leave
    // it as an exception: the window exists afterwards, and the error went to the dialogs and the
    // log.
    settings = std::make_unique<TFEinstellungen>(window->Engine(), *window, dialogs, window.get());
    ::close(blocker);
    EXPECT_FALSE(Service().IsActive());
    ASSERT_EQ(dialogs.Asked.size(), 1);
    EXPECT_TRUE(dialogs.Asked[0].startsWith(QStringLiteral("ProgramError: ")))
        << dialogs.Asked[0].toStdString();
    // The newest entry. value(0) gives an empty string for an empty log, so a missing entry fails
    // the check below instead of reading past the end.
    const QString logged = Log().value(0);
    EXPECT_TRUE(logged.startsWith(QStringLiteral("Programmfehler aufgetreten: ")) &&
                logged.endsWith(u' '))
        << logged.toStdString();
    // The operator can try again once the port is free, without restarting the program.
    EXPECT_TRUE(settings->BServerdiensStarten->isEnabled());
}

TEST_F(ProgramWindowsTest, SavePromptPathsDecideWhetherClosingGoesOn) {
    Create();
    Activate();
    State().DatenBank.Append(MakeDevice(QStringLiteral("A"), {{"a1"}}));
    window->BuildDeviceTree();
    // Set by hand, since appending directly to the register does not mark it as changed and
    // closing would then skip the save question.
    State().Changed = true;

    // Yes, but "Speichern unter" cancelled: the program stays, nothing else is asked.
    dialogs.ConfirmAnswers = {true};
    dialogs.SaveAnswers = {QString()};
    EXPECT_FALSE(window->close());
    EXPECT_EQ(dialogs.Asked,
              (QStringList{"Confirm: Die Daten wurde geändert, soll diese gespeichert werden?",
                           "Save: Datie speichern unter ..."}));
    EXPECT_EQ(State().DatenBank.Count(), 1);

    // Yes and a name, then No to closing: saved, still running.
    const QString file = RegisterPath(QStringLiteral("Daten.lkf"));
    dialogs.Asked.clear();
    // Saving and closing are separate decisions: the file is written and becomes the current one
    // even though the program then stays open.
    dialogs.ConfirmAnswers = {true, false};
    dialogs.SaveAnswers = {file};
    EXPECT_FALSE(window->close());
    EXPECT_EQ(dialogs.Asked.last(), QStringLiteral("Confirm: Programm schließen?"));
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_FALSE(State().Changed);
    EXPECT_EQ(State().CurrentFile, file);
    EXPECT_TRUE(Service().IsActive());

    // No to saving, Yes to closing: the program ends and the service is stopped.
    State().Changed = true;
    dialogs.ConfirmAnswers = {false, true};
    QSignalSpy closed(window.get(), &TFLarkwireServer::Closed);
    EXPECT_TRUE(window->close());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(Service().IsActive());
    EXPECT_TRUE(QFileInfo::exists(dataDir.filePath(QStringLiteral("Larkwire.ini"))));
}

TEST_F(ProgramWindowsTest, FileCommandsReplaceAndStoreTheRegister) {
    Create();
    Activate();
    State().DatenBank.Append(MakeDevice(QStringLiteral("A"), {{"a1"}}));
    State().DatenBank.Append(MakeDevice(QStringLiteral("B"), {{"b1"}}));
    window->BuildDeviceTree();
    State().Changed = true;

    // Save as, then "Speichern" is offered only while there are changes.
    const QString file = RegisterPath(QStringLiteral("Zwei.lkf"));
    dialogs.SaveAnswers = {file};
    window->ASaveFileAs->trigger();
    // The pass that updates the commands and the status panels, run directly instead of waiting
    // for the program to be idle.
    window->Engine().Cycle().IdlePass();
    EXPECT_FALSE(window->ASavefile->isEnabled());
    State().Changed = true;
    window->Engine().Cycle().IdlePass();
    EXPECT_TRUE(window->ASavefile->isEnabled());
    EXPECT_EQ(window->ChangedPanel->text(), QStringLiteral("Geändert"));
    EXPECT_EQ(window->FilePanel->text(), QStringLiteral(" ") + file);
    // No file name is scripted: "Speichern" writes to the current file set by "Speichern unter"
    // just before.
    window->ASavefile->trigger();
    EXPECT_FALSE(State().Changed);

    // New file: the tree holds the root alone.
    window->TreeView1->setCurrentItem(Root());
    // Nothing is unsaved at this point, so the command runs without a question and no answer is
    // scripted.
    window->ANewFile->trigger();
    EXPECT_EQ(State().DatenBank.Count(), 0);
    EXPECT_EQ(Root()->childCount(), 0);
    EXPECT_TRUE(Listed().isEmpty());
    EXPECT_TRUE(State().CurrentFile.isEmpty());

    // Open brings both modules back into the tree.
    State().Changed = true;
    dialogs.ConfirmAnswers = {false};  // give up the changes
    dialogs.OpenAnswers = {file};
    window->AOpenfile->trigger();
    ASSERT_EQ(Root()->childCount(), 2);
    EXPECT_EQ(Root()->child(1)->text(0), QStringLiteral("B"));
    // The node must lead to the very object in the new register, not to a module of the one that
    // was replaced.
    EXPECT_EQ(window->DeviceOfNode(Root()->child(1)), &State().DatenBank[1]);
    // "Alle Einträge" is selected and the list shows what it stands for, without a click.
    EXPECT_EQ(window->TreeView1->selectedItems(), QList<QTreeWidgetItem*>{Root()});
    const QStringList listed = Listed();
    // Compared as sets, because the order of reports from different modules is not what this test
    // is about.
    EXPECT_EQ(QSet<QString>(listed.begin(), listed.end()),
              (QSet<QString>{QStringLiteral("a1"), QStringLiteral("b1")}));
    EXPECT_EQ(State().Settings.CurrentDir, dataDir.path());
    EXPECT_TRUE(Log().contains(QStringLiteral("Neue Datei erstellt")));
    EXPECT_TRUE(Log().contains(QStringLiteral("Datei %1 geöffnet").arg(file)));
}

TEST_F(ProgramWindowsTest, NewAndOpenStopWhenTheChangesCouldNotBeSaved) {
    Create();
    Activate();
    State().DatenBank.Append(MakeDevice(QStringLiteral("A"), {{"a1"}}));
    window->BuildDeviceTree();
    State().Changed = true;

    // Yes to saving, then "Speichern unter" cancelled: neither command goes on.
    dialogs.ConfirmAnswers = {true, true};
    dialogs.SaveAnswers = {QString(), QString()};
    window->ANewFile->trigger();
    window->AOpenfile->trigger();
    EXPECT_EQ(dialogs.Asked.filter(QStringLiteral("Open: ")).size(), 0) << "no open dialog";
    EXPECT_EQ(State().DatenBank.Count(), 1);
    EXPECT_EQ(Root()->childCount(), 1);
    EXPECT_TRUE(State().Changed);

    // A save that fails (the folder is a file) also stops the command.
    const QString blocker = RegisterPath(QStringLiteral("kein-ordner"));
    WriteFileBytes(blocker, "x");
    // A path below a regular file cannot be created whatever rights the user has, so the save
    // fails reliably. Because a current file is set, no file dialog comes before the failure.
    State().CurrentFile = blocker + QStringLiteral("/Daten.lkf");
    dialogs.ConfirmAnswers = {true};
    window->ANewFile->trigger();
    EXPECT_TRUE(dialogs.Asked.last().startsWith(
        QStringLiteral("Warning: Fehler beim speichern der Daten ")))
        << dialogs.Asked.last().toStdString();
    EXPECT_EQ(State().DatenBank.Count(), 1);
    EXPECT_FALSE(Log().contains(QStringLiteral("Neue Datei erstellt")));
}

// However the program ended, the next start shows the modules and reports it showed:
// "Beenden" with either answer to saving, a register never saved, and a termination signal.
TEST_F(ProgramWindowsTest, TheRegisterComesBackAfterEveryEnd) {
    enum class TEnd { Beenden, Signal };
    // The answers belong to the first run of a case. They are empty for the signal, which must ask
    // nothing. Just the case that saves on leaving finds its register unchanged at the next start;
    // in the others the last report is not in the file yet.
    const struct {
        const char* name;
        bool saveFirst;  // saved as Haus.lkf before the last report
        TEnd end;
        std::deque<bool> answers;  // to the save question and to "Programm schließen?"
        bool changedAfter;         // the next start marks the register changed
    } cases[] = {
        {"never saved, Beenden, not saved", false, TEnd::Beenden, {false, true}, true},
        {"saved, changed, Beenden, not saved", true, TEnd::Beenden, {false, true}, true},
        {"saved, changed, Beenden, saved", true, TEnd::Beenden, {true, true}, false},
        {"never saved, SIGTERM", false, TEnd::Signal, {}, true},
        {"saved, changed, SIGTERM", true, TEnd::Signal, {}, true},
    };
    const QString file = RegisterPath(QStringLiteral("Haus.lkf"));
    const QString unsaved = TLarkwireEngine::UnsavedRegisterFile(dataDir.path() + u'/');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed while no window is open. Otherwise the modules of the previous case would come
        // back in this one and spoil the counts.
        QFile::remove(file);
        QFile::remove(dataDir.filePath(QStringLiteral("Journal.sqlite")));
        QFile::remove(unsaved);
        Create();
        Activate();
        const int port = Service().Port();
        ASSERT_TRUE(Request(port, QStringLiteral("/?deviceid=tuer&devicename=Haustuer&message=auf"))
                        .startsWith("HTTP/1.1 200"));
        ASSERT_TRUE(
            Request(port, QStringLiteral("/?deviceid=wasser&devicename=Keller&message=nass"))
                .startsWith("HTTP/1.1 200"));
        if (c.saveFirst) {
            dialogs.SaveAnswers = {file};
            window->ASaveFileAs->trigger();
            ASSERT_EQ(State().CurrentFile, file);
        }
        // Sent after the save on purpose: this third report makes a saved register differ from its
        // file, so the next start has to recover it from elsewhere unless the operator saves on
        // leaving.
        ASSERT_TRUE(Request(port, QStringLiteral("/?deviceid=tuer&devicename=Haustuer&message=zu"))
                        .startsWith("HTTP/1.1 200"));
        // What the operator sees: the modules and every report under "Alle Einträge".
        window->TreeView1->setCurrentItem(Root());
        RunUntil([&] { return Listed().size() == 3; });
        const QStringList listed = Listed();
        ASSERT_EQ(listed.size(), 3);

        dialogs.ConfirmAnswers = c.answers;
        if (c.end == TEnd::Beenden) {
            // The current file is known in this case, so saving on exit needs no name from the
            // file dialog.
            if (!c.answers.empty() && c.answers.front())
                dialogs.SaveAnswers.clear();
            window->AClose->trigger();
            ASSERT_FALSE(Service().IsActive());
        } else {
            // Takes the place of the termination signal: the program's own way of ending without
            // asking the operator.
            window->CloseWithoutQuestions();
        }
        // Both windows have to be gone before the next Create(). Assigning new ones directly would
        // build the second main window while the first still exists, on the same data folder.
        settings.reset();
        window.reset();

        Create();
        Activate();
        ASSERT_EQ(Root()->childCount(), 2);
        EXPECT_EQ(Root()->child(0)->text(0), QStringLiteral("Haustuer"));
        EXPECT_EQ(Root()->child(1)->text(0), QStringLiteral("Keller"));
        EXPECT_EQ(State().CurrentFile, c.saveFirst ? file : QString());
        EXPECT_EQ(State().Changed, c.changedAfter);
        window->TreeView1->setCurrentItem(Root());
        RunUntil([&] { return Listed().size() == 3; });
        // Same texts in the same order as before the end, not merely the same number.
        EXPECT_EQ(Listed(), listed);
        // Only a register that is not in its file needs keeping.
        EXPECT_EQ(QFileInfo::exists(unsaved), c.changedAfter);
        // The second run has to be closed as well. A changed register brings the save question
        // first, so no and yes are needed; an unchanged one brings just the closing question.
        dialogs.ConfirmAnswers = {false, true};
        if (!c.changedAfter)
            dialogs.ConfirmAnswers = {true};
        window->AClose->trigger();
        settings.reset();
        window.reset();
    }
}

TEST_F(ProgramWindowsTest, FirstActivationLoadsTheCommandLineFileOnce) {
    TDatenBank stored;
    stored.Append(MakeDevice(QStringLiteral("Gespeichert"), {{"s2"}, {"s1"}}));
    const QString file = RegisterPath(QStringLiteral("Start.lkf"));
    ASSERT_TRUE(WriteRegisterFile(file, stored));

    // The file is merely remembered here. It is read at the first activation, which leaves time
    // for a report to come in first.
    Create(file);
    // A report before the first activation is replaced by the file's register, after a
    // backup of it was written.

    ASSERT_TRUE(Request(Service().Port(), TestReport).startsWith("HTTP/1.1 200"));
    ASSERT_EQ(State().DatenBank.Count(), 1);
    Activate();
    const QStringList backups = QDir(dataDir.filePath(QStringLiteral("Backup")))
                                    .entryList({QStringLiteral("*.lkfb")}, QDir::Files);
    ASSERT_EQ(backups.size(), 1);
    // Reading the backup back, instead of checking that it exists, shows that the early report
    // really is in it.
    const TRegisterReadResult kept =
        ReadRegisterFile(dataDir.filePath(QStringLiteral("Backup/") + backups[0]));
    ASSERT_EQ(kept.Devices.size(), 1u);
    EXPECT_EQ(kept.Devices[0]->GetData[0].Message.Text(),
              QStringLiteral("Test Message send from Webbrowser"));
    ASSERT_EQ(State().DatenBank.Count(), 1);
    EXPECT_EQ(State().DatenBank[0].DeviceName, QStringLiteral("Gespeichert"));
    EXPECT_EQ(Root()->childCount(), 1);
    EXPECT_EQ(window->TreeView1->selectedItems(), QList<QTreeWidgetItem*>{Root()});
    EXPECT_EQ(Listed(), (QStringList{QStringLiteral("s2"), QStringLiteral("s1")}));
    EXPECT_EQ(State().CurrentFile, file);
    EXPECT_EQ(State().Settings.CurrentDir, dataDir.path());
    EXPECT_TRUE(State().Ready);
    EXPECT_TRUE(
        Log().contains(QStringLiteral("Programm wurde direkt über Datei %1 geöffnet").arg(file)));

    // Activating again loads nothing again.
    State().DatenBank.Append(MakeDevice(QStringLiteral("Neu"), {}));
    // The register now holds the loaded module and the one just appended. Loading the file again
    // would bring the count back to 1.
    window->FormActivate();
    EXPECT_EQ(State().DatenBank.Count(), 2);
}

TEST_F(ProgramWindowsTest, EveryAnsweredReportIsInABackupBeforeNewOrOpenReplacesTheRegister) {
    // No automatic backups: what is found was written for the replacement.
    WriteFileBytes(dataDir.filePath(QStringLiteral("Larkwire.ini")),
                   "[General]\r\nAutoBackup=0\r\n");
    TDatenBank stored;
    stored.Append(MakeDevice(QStringLiteral("Gespeichert"), {{"s1"}}));
    const QString file = RegisterPath(QStringLiteral("Andere.lkf"));
    ASSERT_TRUE(WriteRegisterFile(file, stored));
    Create();
    Activate();
    const int port = Service().Port();
    QDir backupFolder(dataDir.filePath(QStringLiteral("Backup")));

    // Holds just the messages answered with 200. A report that got no such answer was not promised
    // to the module and may be missing from the backup.
    QSet<QString> answered;
    int number = 0;
    auto report = [&] {
        // The number runs on across both commands, so a message found in a backup can be matched
        // to one particular report.
        const QString message = QStringLiteral("meldung%1").arg(++number);
        if (Request(port, QStringLiteral("/?deviceid=tor&wifi=60&message=") + message)
                .startsWith("HTTP/1.1 200"))
            answered.insert(message);
    };
    const struct {
        const char* name;
        QAction* command;
        int devicesAfter;
    } cases[] = {{"New", window->ANewFile, 0}, {"Open", window->AOpenfile, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answered.clear();
        // Leaves no backup from the previous round, so the single file expected below must come
        // from this command. A folder that does not exist yet counts as removed.
        ASSERT_TRUE(backupFolder.removeRecursively());
        report();
        report();
        // More come while the operator is asked, right up to the replacement.
        dialogs.WhileAsking = report;
        dialogs.ConfirmAnswers = {false};  // the changes are not saved
        if (c.command == window->AOpenfile)
            dialogs.OpenAnswers = {file};
        c.command->trigger();
        dialogs.WhileAsking = nullptr;

        // Two reports came before the command and one during the save question. "Open" adds a
        // fourth during its file dialog: 3 for New, 4 for Open.
        EXPECT_EQ(answered.size(), c.command == window->AOpenfile ? 4 : 3);
        const QStringList backups = backupFolder.entryList({QStringLiteral("*.lkfb")}, QDir::Files);
        ASSERT_EQ(backups.size(), 1);
        QSet<QString> kept;
        for (const auto& device : ReadRegisterFile(backupFolder.filePath(backups[0])).Devices)
            for (const TGetData& report : device->GetData)
                kept.insert(report.Message.Text());
        EXPECT_TRUE(kept.contains(answered)) << "answered 200 but in no backup";
        // The reports sent during the dialogs belong to the old register. Their module must not
        // appear in the new one, which is empty after New and holds the file's single module after
        // Open.
        EXPECT_EQ(State().DatenBank.Count(), c.devicesAfter);
    }
}

TEST_F(ProgramWindowsTest, ClosingWhileModulesSendDoesNotHang) {
    Create();
    Activate();
    const int port = Service().Port();
    // Atomic because eight sender threads read the flag and raise the counter while this thread
    // uses both.
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> modules;
    // The loop variable is captured by value: by reference, a thread could see a later number or a
    // variable that no longer exists.
    for (int i = 0; i < 8; ++i)
        modules.emplace_back([&, i] {
            while (!stop) {
                if (HttpGetBytes(port, QStringLiteral("/?deviceid=m%1&wifi=1&message=x").arg(i))
                        .startsWith("HTTP/1.1 200"))
                    ++answered;
            }
        });
    // Closing starts once the traffic is really flowing; closing before the first reports would
    // not test anything.
    RunUntil([&] { return answered > 20; });

    dialogs.ConfirmAnswers = {false, true};  // do not save; close
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(window->close());
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_FALSE(Service().IsActive());
    // Set after the window has closed, so the modules keep sending during the whole shutdown. The
    // threads have to be joined before the vector goes away, since destroying a joinable
    // std::thread ends the process.
    stop = true;
    for (std::thread& module : modules)
        module.join();
    EXPECT_GT(answered.load(), 20);
}

TEST_F(ProgramWindowsTest, AutomaticBackupsHoldEveryAnsweredReportUpToTheEnd) {
    WriteFileBytes(dataDir.filePath(QStringLiteral("Larkwire.ini")),
                   "[General]\r\nAutoBackup=1\r\n");
    Create();
    Activate();
    const int port = Service().Port();
    TAutoBackup& backups = window->AutoBackup();
    QStringList started;
    QObject::connect(&backups, &TAutoBackup::Started,
                     [&](const QString& name) { started << name; });
    // Quiet means that no backup is due, being written or waiting. Checking one of the three alone
    // could stop the wait between two backups, with the last reports still missing.
    auto settled = [&] { return !State().BackupDue && !backups.Writing() && !backups.Waiting(); };
    // Sorted by name, so the last entry counts as the newest; this relies on the backup names
    // sorting in the order of their creation.
    auto newestBackup = [&] {
        QStringList names = QDir(dataDir.filePath(QStringLiteral("Backup")))
                                .entryList({QStringLiteral("*.lkfb")}, QDir::Files, QDir::Name);
        return names.isEmpty() ? QString()
                               : dataDir.filePath(QStringLiteral("Backup/") + names.last());
    };
    auto backedUpMessages = [&](const QString& file) {
        QSet<QString> messages;
        for (const auto& device : ReadRegisterFile(file).Devices)
            for (const TGetData& report : device->GetData)
                messages.insert(report.Message.Text());
        return messages;
    };

    // A burst from four modules at once.
    std::vector<std::future<QStringList>> modules;
    for (int m = 0; m < 4; ++m)
        modules.push_back(std::async(std::launch::async, [port, m] {
            QStringList answered;
            for (int i = 0; i < 25; ++i) {
                const QString message = QStringLiteral("m%1_%2").arg(m).arg(i);
                if (HttpGetBytes(
                        port,
                        QStringLiteral("/?deviceid=burst%1&wifi=60&message=%2").arg(m).arg(message))
                        .startsWith("HTTP/1.1 200"))
                    answered << message;
            }
            return answered;
        }));
    // The senders run on their own threads while this thread keeps its event loop going to apply
    // their reports. Collecting the results first would block it, as in Request.
    ASSERT_TRUE(RunUntil([&] {
        for (auto& module : modules)
            if (module.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return false;
        return true;
    }));
    QSet<QString> answered;
    for (auto& module : modules)
        for (const QString& message : module.get())
            answered.insert(message);
    // Four modules with 25 reports each. Had one been refused, the comparison with the backup
    // below would cover fewer than the full burst.
    EXPECT_EQ(answered.size(), 100);
    ASSERT_TRUE(RunUntil(settled, 30000));
    // Reports that arrive close together share a backup, so there must be fewer than 100 starts.
    EXPECT_LT(started.size(), 100) << "not one backup per report";
    // The newest file alone has to hold the whole burst: a backup contains the complete register,
    // not just what was added since the last one.
    EXPECT_EQ(backedUpMessages(newestBackup()), answered);

    // A report whose backup has not been written when the program ends is in the last one.
    ASSERT_TRUE(Request(port, QStringLiteral("/?deviceid=burst0&wifi=60&message=zuletzt"))
                    .startsWith("HTTP/1.1 200"));
    // Called directly after the answer, without waiting for the backups to settle, so the end of
    // the program itself has to see to the last report.
    window->CloseWithoutQuestions();
    EXPECT_TRUE(backedUpMessages(newestBackup()).contains(QStringLiteral("zuletzt")));
    EXPECT_TRUE(State().Changed) << "a backup is no save";
}

}  // namespace

TEST_F(ProgramWindowsTest, TelefonVerbindenShowsACodeThatSignsInAPhoneOnce) {
    Create();
    // Has to be set before the operator access starts, or it would use the configured port and
    // could collide with another program.
    State().Settings.OperatorPort = 0;  // any free port
    Activate();
    TOperatorAccess& access = window->Engine().OperatorAccess();
    ASSERT_TRUE(window->Engine().StartOperatorAccess());

    window->MIPhone->trigger();
    auto* dialog = window->findChild<TPhonePairingDialog*>();
    ASSERT_NE(dialog, nullptr);
    // Two groups of four characters. The set leaves out 0, 1, I, L and O, which are easily
    // mistaken for one another when the code is typed into a phone.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[2-9A-HJKMNP-Z]{4} [2-9A-HJKMNP-Z]{4}$"))
                    .match(dialog->LCode->text())
                    .hasMatch())
        << dialog->LCode->text().toStdString();
    EXPECT_EQ(dialog->LAddress->text(), access.LinkBase() + QStringLiteral("/m/"));
    EXPECT_TRUE(dialog->LAddress->text().endsWith(QStringLiteral(":%1/m/").arg(access.Port())));
    // The picture depends on whether QR codes can be made on this machine. Without them the label
    // is hidden, and the typed code and address remain.
    EXPECT_EQ(dialog->LQrCode->isVisibleTo(dialog), QrCodesAvailable());
    if (QrCodesAvailable()) {
        EXPECT_FALSE(dialog->LQrCode->pixmap().isNull());
    }
    // Only this machine reaches the port: the window says what a phone needs.
    EXPECT_TRUE(dialog->LHint->text().contains(QStringLiteral("Remote=1")));

    // The code shown signs in one phone, as bedienen, once.
    const QString shown = dialog->LCode->text();
    // Passes the text as the window shows it, with the blank in the middle, so pairing has to
    // accept what an operator reads out. Further down the code comes from Code() instead.
    const TOperatorClients::TPaired paired = access.Clients().Pair(shown, QStringLiteral("Handy"));
    ASSERT_TRUE(paired.Paired);
    EXPECT_EQ(paired.Client.Role, TOperatorRole::Bedienen);
    // A different phone name does not help: the code was used up by the first pairing.
    EXPECT_FALSE(access.Clients().Pair(shown, QStringLiteral("Zweites")).Paired);
    dialog->BNewCode->click();
    EXPECT_NE(dialog->LCode->text(), shown);
    EXPECT_TRUE(access.Clients().Pair(dialog->Code(), QStringLiteral("Zweites")).Paired);
    EXPECT_TRUE(Log().contains(QStringLiteral("Kopplungscode für ein Telefon erzeugt")));
    dialog->BClose->click();

    // Without the port there is no code, and the window says why.
    access.Stop();
    window->MIPhone->trigger();
    QCoreApplication::processEvents();
    TPhonePairingDialog* closed = nullptr;
    // The first dialog may still be a child of the window after it was closed, so the one just
    // opened is picked by its visibility.
    for (TPhonePairingDialog* found : window->findChildren<TPhonePairingDialog*>())
        if (found->isVisible())
            closed = found;
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(closed->LCode->text(), QStringLiteral("–"));
    // A new code would be of no use without the port, so the button is disabled as well.
    EXPECT_FALSE(closed->BNewCode->isEnabled());
    EXPECT_TRUE(closed->LHint->text().contains(QStringLiteral("nicht aktiv")));
    closed->BClose->click();
}
