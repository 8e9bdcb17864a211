// The windows from the keyboard: mnemonics in every menu, Escape and a close button in the
// windows that are no dialogs.

#include "settings/TRecipientList.h"
#include "tests/fixtures/RunUntil.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/common/THelpWindow.h"
#include "ui/editor/UErfassung.h"
#include "ui/fleet/UUebersicht.h"
#include "ui/fleet/UVerlauf.h"
#include "ui/main/UAbout.h"
#include "ui/main/ULarkwireServer.h"
#include "ui/settings/UEinstellungen.h"
#include "ui/settings/ULog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Builds the main window and the windows that hang on it, wired to each other through the setters,
// on a fresh temporary data directory for each test. Message boxes are replaced by scripted
// dialogs, so a question cannot block a run.
class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dataDir.isValid());
        // Set before the main window is constructed, so that its constructor already sees the
        // temporary directory.
        qputenv("LARKWIRE_DATA_DIR", dataDir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", dataDir.filePath(QStringLiteral("config")).toUtf8());
        // The windows as the program makes them.
        window = std::make_unique<TFLarkwireServer>(dialogs, QString());
        // Port 0 lets the operating system pick a free port, so a web service started with these
        // settings cannot collide with one already running on the default port.
        window->State().Settings.WebServerPort = 0;
        settings =
            std::make_unique<TFEinstellungen>(window->Engine(), *window, dialogs, window.get());
        window->SetSettingsWindow(settings.get());
        editor = std::make_unique<TFErfassung>(window->State(), dialogs, templates, window.get());
        window->SetEditorWindow(editor.get());
        about = std::make_unique<TFAbout>(window->State(), dialogs, window.get());
        window->SetAboutBox(about.get());
        // Kept as a plain pointer: the settings window is passed as the last argument, in the
        // manner of a Qt parent, and TearDown does not delete the viewer itself.
        logViewer = new TFLog(window->State().DataDir, dialogs, settings.get());
        settings->SetLogViewer(logViewer);
    }
    void TearDown() override {
        // The windows go in reverse order of creation. They were built on the engine and state of
        // the main window, so they have to be gone before it is destroyed.
        about.reset();
        editor.reset();
        settings.reset();
        window.reset();
        qunsetenv("LARKWIRE_DATA_DIR");
        qunsetenv("XDG_CONFIG_HOME");
    }

    QTemporaryDir dataDir;
    TScriptedDialogs dialogs;
    TRecipientList templates;
    std::unique_ptr<TFLarkwireServer> window;
    std::unique_ptr<TFEinstellungen> settings;
    std::unique_ptr<TFErfassung> editor;
    std::unique_ptr<TFAbout> about;
    TFLog* logViewer = nullptr;
};

}  // namespace

TEST_F(KeyboardTest, EveryMenuEntryHasAMnemonicOfItsOwnInItsMenu) {
    const struct {
        const char* name;
        // A plain QWidget pointer, because the menu bar and the context menus share no closer base
        // class that offers actions().
        const QWidget* menu;
    } menus[] = {
        {"menu bar", window->menuBar()},
        {"Datei", window->MDatei},
        {"Bearbeiten", window->MBearbeiten},
        {"Ansicht", window->MAnsicht},
        {"Info", window->MInfo},
        {"tree", window->PMTreeView},
        {"report list", window->PMListView},
        {"tray", window->PMTrayIcon},
        {"editor's reports", editor->PMLVEvent},
        {"editor's recipients", editor->PMEmail},
        {"mail templates", settings->PMEMailRecipientList},
        {"push recipients", settings->PMSimplepushRecipientList},
        {"log viewer", logViewer->PMLog},
    };
    for (const auto& menu : menus) {
        SCOPED_TRACE(menu.name);
        ASSERT_NE(menu.menu, nullptr);
        // Starts empty for each menu: a letter may return in another menu, but two entries of one
        // menu must not share it.
        QMap<QChar, QString> taken;
        int entries = 0;
        for (const QAction* action : menu.menu->actions()) {
            // Hidden entries count too: they come back with their menu's state.
            if (action->isSeparator())
                continue;
            ++entries;
            const QChar letter = Mnemonic(action->text());
            EXPECT_FALSE(letter.isNull()) << action->text().toStdString();
            // An entry without a letter has just been reported. Storing it would make the next
            // such entry look like a clash as well.
            if (letter.isNull())
                continue;
            EXPECT_FALSE(taken.contains(letter))
                << action->text().toStdString() << " and " << taken.value(letter).toStdString();
            taken.insert(letter, action->text());
        }
        // With one entry or none the check for clashes would pass without having compared
        // anything.
        EXPECT_GT(entries, 1);
    }
}

TEST_F(KeyboardTest, AltAndTheLetterOrF10OpenTheMenu) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Qt matches menu mnemonics against the active window, so the key presses below need the
    // window to be active.
    window->activateWindow();
    const struct {
        Qt::Key key;
        QMenu* menu;
    } cases[] = {
        {Qt::Key_D, window->MDatei},
        {Qt::Key_B, window->MBearbeiten},
        {Qt::Key_A, window->MAnsicht},
        {Qt::Key_I, window->MInfo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Caption(c.menu->title()).toStdString());
        QTest::keyClick(window.get(), c.key, Qt::AltModifier);
        EXPECT_TRUE(RunUntil([&] { return c.menu->isVisible(); }));
        // The menu has to be gone before the next round: an open popup takes the keyboard, and the
        // next Alt combination would go to it instead of the window.
        c.menu->hide();
        RunUntil([&] { return !c.menu->isVisible(); });
    }
    // F10 opens the first menu.
    QTest::keyClick(window.get(), Qt::Key_F10);
    EXPECT_TRUE(RunUntil([&] { return window->MDatei->isVisible(); }));
    window->MDatei->hide();
}

TEST_F(KeyboardTest, EscapeAndTheCloseButtonCloseTheWindowsThatHadNeither) {
    // Both windows are opened once up front, because the table below takes their pointers while it
    // is being built. Their cases then open them again, which must leave them visible.
    window->MIOverviewClick();
    window->MIHistoryClick();
    THelpWindow help(nullptr);
    const struct {
        const char* name;
        QWidget* window;
        std::function<void()> open;
    } cases[] = {
        {"log viewer", logViewer, [&] { logViewer->show(); }},
        {"overview", window->OverviewWindow(), [&] { window->MIOverviewClick(); }},
        {"history", window->HistoryWindow(), [&] { window->MIHistoryClick(); }},
        {"handbook", &help, [&] { help.ShowSection(THelpWindow::ContentsSection); }},
        // A modal dialog: its own loop runs while it is open.
        {"about box", about.get(), [&] { about->open(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.window, nullptr);
        QPushButton* close = nullptr;
        // The button is looked for before the window is opened by its case, so it has to exist
        // from construction on. Caption() makes the comparison independent of the mnemonic in the
        // button's text.
        for (QPushButton* button : c.window->findChildren<QPushButton*>())
            if (Caption(button->text()) == QStringLiteral("Schließen"))
                close = button;
        ASSERT_NE(close, nullptr) << "no button \"Schließen\"";

        c.open();
        ASSERT_TRUE(RunUntil([&] { return c.window->isVisible(); }));
        EXPECT_TRUE(close->isVisible());
        close->click();
        EXPECT_TRUE(RunUntil([&] { return !c.window->isVisible(); })) << "the button";

        // The same window pointer is used a second time, so closing by the button may hide the
        // window but must not delete it.
        c.open();
        // Being visible is not enough for the key press: the window is first exposed and then
        // activated, so that Escape reaches it as it would reach a window in use.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c.window));
        c.window->activateWindow();
        QTest::keyClick(c.window, Qt::Key_Escape);
        EXPECT_TRUE(RunUntil([&] { return !c.window->isVisible(); })) << "Escape";
    }
}
