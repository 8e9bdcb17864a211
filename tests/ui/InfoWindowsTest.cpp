// The about box, the help and the update check as the main window starts and offers them.

#include "notify/TUpdateCheck.h"
#include "service/TLarkwireEngine.h"
#include "settings/TRecipientList.h"
#include "tests/fixtures/RunUntil.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/notify/NotifyTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/common/THelpWindow.h"
#include "ui/delivery/UZustellprotokoll.h"
#include "ui/editor/UErfassung.h"
#include "ui/fleet/UUebersicht.h"
#include "ui/fleet/UVerlauf.h"
#include "ui/main/TPhonePairingDialog.h"
#include "ui/main/TTrayNotice.h"
#include "ui/main/UAbout.h"
#include "ui/main/ULarkwireServer.h"
#include "ui/settings/UEditrecipients.h"
#include "ui/settings/UEinstellungen.h"
#include "ui/settings/ULog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

namespace {

// The mouse moving over a widget, without buttons.
void PointAt(QWidget* widget) {
    // One point serves as both the local and the global position, so the event is consistent
    // whichever of the two a handler reads.
    const QPointF inside(2, 2);
    QMouseEvent move(QEvent::MouseMove, inside, widget->mapToGlobal(inside), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers the event before it returns and does not take ownership, so the event can
    // live on the stack and callers can check the effect on the next line.
    QCoreApplication::sendEvent(widget, &move);
}

// Gives each test its own data directory and scripted dialogs. The windows are built in Create()
// and not in SetUp(), so that a test can put its Larkwire.ini in place first.
class InfoWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, but TearDown() still runs,
        // possibly with both windows null.
        ASSERT_TRUE(dataDir.isValid());
        // Environment variables belong to the whole process, so they have to be set before the
        // window is built and removed again for the tests that follow.
        qputenv("LARKWIRE_DATA_DIR", dataDir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", dataDir.filePath(QStringLiteral("config")).toUtf8());
    }
    void TearDown() override {
        // The about box was built on the window's State(), so it goes before the window. Both go
        // while the variables still point at the temporary directory.
        about.reset();
        window.reset();
        qunsetenv("LARKWIRE_DATA_DIR");
        qunsetenv("XDG_CONFIG_HOME");
        // An answer left in the queue means that the code took a path without the question the
        // test had prepared for.
        EXPECT_TRUE(dialogs.ConfirmAnswers.empty()) << "a scripted question was never asked";
    }

    void WriteSettings(const QByteArray& ini) {
        WriteFileBytes(dataDir.filePath(QStringLiteral("Larkwire.ini")), ini);
    }
    void Create() {
        window = std::make_unique<TFLarkwireServer>(dialogs, QString());
        about = std::make_unique<TFAbout>(window->State(), dialogs);
        // The window gets a plain pointer; the fixture keeps ownership of the box.
        window->SetAboutBox(about.get());
    }

    // Members are destroyed in reverse order, so the directory and the dialogs outlive the two
    // windows that use them.
    QTemporaryDir dataDir;
    TScriptedDialogs dialogs;
    std::unique_ptr<TFLarkwireServer> window;
    std::unique_ptr<TFAbout> about;
};

TEST_F(InfoWindowsTest, AboutBoxNamesTheProgramAndTheMakerFromTheSettings) {
    WriteSettings(
        "[About]\nMaker=Funkhaus Müller GmbH\nWebAddress=https://funkhaus.example/\n"
        "ServiceAddress=hilfe@funkhaus.example\n");
    Create();
    bool shown = false;
    // The timer fires only when an event loop runs, and the test starts none itself. The checks
    // therefore run inside the loop that the menu entry enters while the box is open.
    QTimer::singleShot(0, about.get(), [&] {
        shown = about->isVisible();
        EXPECT_EQ(about->windowTitle(), QStringLiteral("Über Larkwire Server"));
        EXPECT_EQ(about->Label1->text(), QStringLiteral("Larkwire Server, Version: 1.0.0.0"));
        EXPECT_EQ(about->Label3->text(), QStringLiteral("Funkhaus Müller GmbH"));
        EXPECT_EQ(about->Label4->text(),
                  QStringLiteral("Weitere Informationen erhalten Sie unter:"));
        EXPECT_EQ(about->Label5->text(), QStringLiteral("https://funkhaus.example/"));
        EXPECT_EQ(about->Label6->text(), QStringLiteral("hilfe@funkhaus.example"));
        EXPECT_EQ(about->Label5->toolTip(),
                  QStringLiteral("Klicken Sie hier um zur Homepage zu gelangen"));
        EXPECT_EQ(about->Label6->toolTip(),
                  QStringLiteral("Klicken Sie hier um eine e-Mail zu schreiben"));
        EXPECT_TRUE(about->Label5->font().underline());
        EXPECT_FALSE(about->ILogo->pixmap().isNull());
        EXPECT_EQ(about->size(), QSize(322, 193));
        EXPECT_TRUE(about->windowFlags() & Qt::WindowStaysOnTopHint);

        // The clicks open nothing for real: the scripted dialogs record each address in Asked,
        // which is compared below in click order.
        QTest::mouseClick(about->Label5, Qt::LeftButton);
        QTest::mouseClick(about->Label6, Qt::LeftButton);
        // Closes the box, so that trigger() below can return.
        about->accept();
    });
    window->MAbout->trigger();
    // Without this flag the test would pass without a single check if the box never came up and
    // the lambda never ran.
    ASSERT_TRUE(shown);
    EXPECT_EQ(dialogs.Asked,
              QStringList({QStringLiteral("Url: https://funkhaus.example/"),
                           QStringLiteral("Url: mailto:hilfe@funkhaus.example?subject= Larkwire "
                                          "Server V 1.0.0.0&body= Geben Sie hier ihre Frage ein "
                                          "...")}));
}

TEST_F(InfoWindowsTest, AboutBoxLinksTurnBlueWhilePointedAt) {
    Create();
    about->show();
    // The resting colour is read from the box's own palette, because it depends on the style and
    // platform the test runs under.
    const QColor highlight = about->palette().color(QPalette::Highlight);
    // Reads both labels afresh on each call. Comparing them as a pair also catches a link that
    // stays blue after the pointer has gone on to the other.
    auto colours = [&] {
        return std::pair(about->Label5->palette().color(QPalette::WindowText),
                         about->Label6->palette().color(QPalette::WindowText));
    };
    const QColor blue(0, 0, 255);
    EXPECT_EQ(colours(), std::pair(highlight, highlight));
    PointAt(about->Label5);
    EXPECT_EQ(colours(), std::pair(blue, highlight));
    // No leave event is sent for Label5, so the move over Label6 alone has to bring Label5 back to
    // the resting colour.
    PointAt(about->Label6);
    EXPECT_EQ(colours(), std::pair(highlight, blue));
    PointAt(about->Panel1);
    EXPECT_EQ(colours(), std::pair(highlight, highlight));
    about->hide();
}

TEST_F(InfoWindowsTest, F1OpensTheHandbookAtTheWindowsSection) {
    Create();
    window->State().Settings.WebServerPort = 0;
    TRecipientList templates;
    TFErfassung editor(window->State(), dialogs, templates);
    TFEinstellungen settings(window->Engine(), *window, dialogs);
    TFLog logViewer(window->State().DataDir, dialogs);
    TFEditRecipients recipientEditor;
    // The handlers run before the three windows are fetched and entered in the table. The windows
    // are then hidden again, so that the loop shows one at a time.
    window->MIOverviewClick();
    window->MIHistoryClick();
    window->MIDeliveryLogClick();
    window->OverviewWindow()->hide();
    window->HistoryWindow()->hide();
    window->DeliveryLogWindow()->hide();
    TPhonePairingDialog phone(window->Engine().OperatorAccess(), window->State());
    THelpWindow handbook(nullptr);
    // The raw HTML is needed for the anchor checks, since the browser's plain text no longer
    // contains the id and name attributes.
    const QString source = QString::fromUtf8(ReadFileBytes(QStringLiteral(":/help/handbuch.html")));
    // The settings window has three rows that differ only in the page, because its help section
    // follows the current tab. A null page means there is no tab to select.
    const struct {
        const char* name;
        QWidget* window;
        QWidget* page;  // the settings window's page shown
        const char* section;
        const char* heading;
    } cases[] = {
        {"main window", window.get(), nullptr, "hauptfenster", "Das Hauptfenster"},
        {"editor", &editor, nullptr, "erfassung", "Die Datenerfassung eines Moduls"},
        {"settings", &settings, settings.TSAlgemeines, "einstellungen", "Die Einstellungen"},
        {"settings, mail page", &settings, settings.TSEMail, "email",
         "Den E-Mail Versand einrichten"},
        {"settings, backup page", &settings, settings.TSBackup, "sicherungen",
         "Sicherungen und ihr Ausdünnen"},
        {"recipient editor", &recipientEditor, nullptr, "empfaenger", "Empfänger Vorlagen"},
        {"log viewer", &logViewer, nullptr, "protokoll", "Die Logdatei"},
        {"about box", about.get(), nullptr, "info", "Info und Updates"},
        {"overview", window->OverviewWindow(), nullptr, "uebersicht", "Die Übersicht"},
        {"history", window->HistoryWindow(), nullptr, "verlauf", "Der Verlauf"},
        {"delivery log", window->DeliveryLogWindow(), nullptr, "zustellprotokoll",
         "Das Zustellprotokoll"},
        {"phone pairing", &phone, nullptr, "telefon", "Vom Telefon aus bestätigen"},
        {"handbook", &handbook, nullptr, "inhalt", "Inhalt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The anchor exists in the handbook, in both forms the browser follows.
        const QString section = QString::fromLatin1(c.section);
        EXPECT_TRUE(source.contains(QStringLiteral("id=\"%1\"").arg(section)));
        EXPECT_TRUE(source.contains(QStringLiteral("name=\"%1\"").arg(section)));
        if (c.page)
            settings.PCEinstellungen->setCurrentWidget(c.page);
        c.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c.window));
        c.window->activateWindow();
        // Fatal on purpose: without an active window the key press and all checks after it would
        // say nothing about this case.
        ASSERT_TRUE(QTest::qWaitForWindowActive(c.window));
        QTest::keyClick(c.window, Qt::Key_F1);
        // F1 inside the handbook is expected to move that same window to its contents, so no
        // separate help window is looked up for that row.
        THelpWindow* help = c.window == &handbook ? &handbook : HelpWindowOf(c.window);
        ASSERT_NE(help, nullptr);
        EXPECT_TRUE(help->isVisible());
        EXPECT_EQ(help->Section(), QString::fromUtf8(c.section));
        EXPECT_TRUE(help->Browser->toPlainText().contains(QString::fromUtf8(c.heading)));
        // The section's heading is on the screen (the contents stand at the top).
        if (c.window != &handbook) {
            // A value of 0 is the top of the document, so anything above it shows that the browser
            // really scrolled to the section.
            EXPECT_GT(help->Browser->verticalScrollBar()->value(), 0);
        }
        help->close();
        c.window->hide();
        QCoreApplication::processEvents();  // the activation moves on before the next one
    }
    // The handbook explains how a module finds the program and where its data lives.
    THelpWindow help(nullptr);
    help.ShowSection(THelpWindow::ModulesSection);
    const QString text = help.Browser->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Ein Modul mit dem Server verbinden")));
    EXPECT_TRUE(text.contains(QStringLiteral("LARKWIRE_DATA_DIR")));
    help.close();
}

TEST_F(InfoWindowsTest, UpdateMenuEntriesRunTheInteractiveCheck) {
    TUpdateServer server;
    ASSERT_TRUE(server.Start()) << server.Failure().toStdString();
    server.WriteFile(QStringLiteral("Update.ini"),
                     "[LarkwireServer]\nVersion=1.0.1\nDate=14.12.2024\n"
                     "DownloadURL=https://larkwire.example/download\n");
    // The address comes from the running server, so the order is fixed: start the server, write
    // the settings, then create the window.
    WriteSettings("[Update]\nURL=" + server.Url(QStringLiteral("/Update.ini")).toUtf8() + "\n");
    Create();
    EXPECT_FALSE(window->UpdateCheck().Busy()) << "no check at start with SearchUpdates off";
    for (QAction* entry : {window->MUpdate, window->MISearchUpdate}) {
        SCOPED_TRACE(entry->objectName().toStdString());
        // Asked is compared as a whole list below, so the two entries of the first round must not
        // carry over into the second.
        dialogs.Asked.clear();
        EXPECT_TRUE(entry->isEnabled());
        // The spy is connected before the trigger, so the signal cannot be missed, and it is new
        // in each round, so an earlier signal does not count.
        QSignalSpy finished(&window->UpdateCheck(), &TUpdateCheck::Finished);
        // Agreeing to the question is what leads to the second entry in Asked, the download
        // address.
        dialogs.ConfirmAnswers.push_back(true);
        entry->trigger();
        ASSERT_TRUE(finished.wait(20000));
        EXPECT_EQ(window->TrayIcon1->BalloonTitle(), QStringLiteral("Update Info"));
        EXPECT_EQ(
            window->TrayIcon1->BalloonText(),
            QStringLiteral("Es ist ein neues Update verfügbar.\r\nVersion 1.0.1 [14.12.2024]"));
        EXPECT_EQ(dialogs.Asked,
                  QStringList({QStringLiteral("Confirm: Neues Update verfügbar!\r\nMöchten Sie die "
                                              "Dowwnload Seite öffnen?"),
                               QStringLiteral("Url: https://larkwire.example/download")}));
    }
}

TEST_F(InfoWindowsTest, TheStartUpCheckDoesNotHoldUpTheWindow) {
    // An update server that accepts and never answers.
    TSilentServer silent;
    // SearchUpdates=1 is what makes the check start with the window; the update menu test leaves
    // the key out and expects no check at that point.
    WriteSettings("[General]\nSearchUpdates=1\n[Update]\nURL=http://127.0.0.1:" +
                  QByteArray::number(silent.Port()) + "/Update.ini\n");
    Create();
    EXPECT_TRUE(window->UpdateCheck().Busy()) << "the check started with the window";
    // Connected before show(), so that an activation during the call is recorded too.
    QSignalSpy activated(window.get(), &TFLarkwireServer::Activated);
    window->show();
    ASSERT_TRUE(activated.wait(10000));
    // Still busy after the activation: the window did not wait for the check to end, neither by an
    // answer nor by a timeout.
    EXPECT_TRUE(window->UpdateCheck().Busy()) << "the window came up before the answer";
    EXPECT_TRUE(dialogs.Asked.isEmpty());
}

}  // namespace
