// The program-wide error handler, in an application object of the program's own kind.

#include "core/ProgramError.h"
#include "notify/TUpdateCheck.h"
#include "tests/fixtures/RunUntil.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/notify/NotifyTestSupport.h"
#include "ui/common/TLarkwireApplication.h"
#include "ui/main/TTrayNotice.h"
#include "ui/main/ULarkwireServer.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <stdexcept>

namespace {

// The cast needs no check because main creates exactly this type before any test runs.
TLarkwireApplication& App() {
    return *static_cast<TLarkwireApplication*>(QCoreApplication::instance());
}

// One call of the error handler: the text it was given and whether a message box was allowed for
// it.
struct Reported {
    QString Message;
    bool ShowBox;
};

TEST(ProgramWideErrorHandler, CatchesWhatReachesTheEventLoopAndTheProgramGoesOn) {
    std::vector<Reported> reported;
    // The handler only records, so no window opens and the test can look at the arguments
    // afterwards.
    App().SetErrorHandler([&reported](const QString& message, bool showBox) {
        reported.push_back({message, showBox});
    });
    // Thrown from timers so that the errors arise inside the event loop, as those of a slot do;
    // thrown in the test body they would never pass through the application object. The three
    // stand for the program's own error type, a standard exception and something that is no
    // exception class.
    QTimer::singleShot(0, [] { throw ELarkwireError(QStringLiteral("Port 80 ist belegt")); });
    QTimer::singleShot(0, [] { throw std::runtime_error("disk full"); });
    QTimer::singleShot(0, [] { throw 42; });
    bool later = false;
    // Fires after the three errors. If one of them had ended the loop, `later` would stay false
    // and RunUntil would give up.
    QTimer::singleShot(20, [&later] { later = true; });
    ASSERT_TRUE(RunUntil([&] { return later; })) << "the event loop went on";
    // An ASSERT, because the lines below index the vector.
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_EQ(reported[0].Message, QStringLiteral("Port 80 ist belegt"));
    EXPECT_EQ(reported[1].Message, QStringLiteral("disk full"));
    // An int carries no text, so a fixed message takes its place.
    EXPECT_EQ(reported[2].Message, QStringLiteral("Unbekannter Fehler"));
    for (const Reported& r : reported)
        EXPECT_TRUE(r.ShowBox);
    // The handler holds a reference to the local `reported` and must be gone before the test
    // returns.
    App().SetErrorHandler({});
}

TEST(ProgramWideErrorHandler, AnErrorWhileTheBoxIsOpenIsNotShownInASecondBox) {
    std::vector<Reported> reported;
    App().SetErrorHandler([&reported](const QString& message, bool showBox) {
        reported.push_back({message, showBox});
        // Only the first call nests. Without this condition the second error would queue a third,
        // and so on.
        if (reported.size() == 1) {
            // The box's own event loop runs the next event, which fails too.
            QTimer::singleShot(0, [] { throw ELarkwireError(QStringLiteral("zweiter")); });
            // Stands in for the event loop of an open message box: the second error arrives while
            // the first call of the handler has not returned yet, which is the situation under
            // test.
            RunUntil([&reported] { return reported.size() == 2; });
        }
    });
    QTimer::singleShot(0, [] { throw ELarkwireError(QStringLiteral("erster")); });
    ASSERT_TRUE(RunUntil([&] { return reported.size() == 2; }));
    EXPECT_EQ(reported[0].Message, QStringLiteral("erster"));
    EXPECT_TRUE(reported[0].ShowBox);
    EXPECT_EQ(reported[1].Message, QStringLiteral("zweiter"));
    // The second error is still reported, only without permission for a box.
    EXPECT_FALSE(reported[1].ShowBox);

    // Afterwards boxes are shown again.
    QTimer::singleShot(0, [] { throw ELarkwireError(QStringLiteral("dritter")); });
    ASSERT_TRUE(RunUntil([&] { return reported.size() == 3; }));
    EXPECT_TRUE(reported[2].ShowBox);
    // As above, the handler refers to a local and has to be removed first.
    App().SetErrorHandler({});
}

TEST(ProgramWideErrorHandler, TheMainWindowLogsTheErrorAndShowsTheStandardBox) {
    QTemporaryDir dataDir;
    // Set before the window is built, so that it works in the temporary folder and leaves the
    // user's own data and configuration alone.
    qputenv("LARKWIRE_DATA_DIR", dataDir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dataDir.filePath(QStringLiteral("config")).toUtf8());
    TScriptedDialogs dialogs;
    {
        // The inner block ends the window's life while the variables and the temporary folder are
        // still there.
        TFLarkwireServer window(dialogs, QString());
        QTimer::singleShot(0,
                           [] { throw ELarkwireError(QStringLiteral("Address already in use")); });
        // The scripted dialogs note each question instead of showing it, so a non-empty list means
        // the error has reached the user.
        ASSERT_TRUE(RunUntil([&] { return !dialogs.Asked.isEmpty(); }));
        // The same message gets a different ending in each place: the box adds a full stop, the
        // log line below a blank.
        EXPECT_EQ(dialogs.Asked,
                  QStringList{QStringLiteral("ProgramError: Address already in use.")});
        EXPECT_EQ(LogMessages(window.State().LogFile()).value(0),
                  QStringLiteral("Programmfehler aufgetreten: Address already in use "));
    }
    // The environment belongs to the whole process; later tests would otherwise inherit a folder
    // that is already deleted.
    qunsetenv("LARKWIRE_DATA_DIR");
    qunsetenv("XDG_CONFIG_HOME");
}

TEST(ProgramWideErrorHandler, AnUpdateVersionThatCannotBeReadReachesIt) {
    TUpdateServer server;
    ASSERT_TRUE(server.Start()) << server.Failure().toStdString();
    // "1.2-beta" is served as the newest version. It cannot be read as a version number, so the
    // check itself raises the error.
    server.WriteFile(QStringLiteral("Update.ini"), "[LarkwireServer]\nVersion=1.2-beta\n");
    QTemporaryDir dataDir;
    qputenv("LARKWIRE_DATA_DIR", dataDir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dataDir.filePath(QStringLiteral("config")).toUtf8());
    // The check at start, as the setting asks for it.
    WriteFileBytes(dataDir.filePath(QStringLiteral("Larkwire.ini")),
                   "[General]\nSearchUpdates=1\n[Update]\nURL=" +
                       server.Url(QStringLiteral("/Update.ini")).toUtf8() + "\n");
    TScriptedDialogs dialogs;
    {
        // Nothing triggers the check by hand here: SearchUpdates=1 in the prepared file makes the
        // window start it.
        TFLarkwireServer window(dialogs, QString());
        ASSERT_TRUE(RunUntil([&] { return !dialogs.Asked.isEmpty(); }));
        EXPECT_EQ(dialogs.Asked,
                  QStringList{QStringLiteral(
                      "ProgramError: \"1.2-beta\" ist keine gültige Versionsnummer.")});
        EXPECT_EQ(
            LogMessages(window.State().LogFile()).value(0),
            QStringLiteral(
                "Programmfehler aufgetreten: \"1.2-beta\" ist keine gültige Versionsnummer "));
        // The failed check must not look like a found update.
        EXPECT_EQ(window.TrayIcon1->BalloonTitle(), QString()) << "no notice";
        // The program goes on: the menu entry checks again and meets the same error.
        dialogs.Asked.clear();
        // The list was emptied before, so what RunUntil finds now can only come from this second
        // check.
        window.MUpdate->trigger();
        ASSERT_TRUE(RunUntil([&] { return !dialogs.Asked.isEmpty(); }));
        EXPECT_TRUE(dialogs.Asked.value(0).startsWith(QStringLiteral("ProgramError: ")));
    }
    qunsetenv("LARKWIRE_DATA_DIR");
    qunsetenv("XDG_CONFIG_HOME");
}

TEST(QtTranslations, StandardButtonsAndMenusSpeakGermanOnceTheApplicationIsSetUp) {
    const QString catalog =
        QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm");
    if (!QFileInfo::exists(catalog))
        GTEST_SKIP() << "Qt's German translations are not installed (" << catalog.toStdString()
                     << "); the package qt6-translations-l10n brings them";
    // The application object of this suite installed them while it was set up.
    QDialogButtonBox buttons(QDialogButtonBox::Yes | QDialogButtonBox::No |
                             QDialogButtonBox::Cancel);
    // The "&" marks the access key and is part of Qt's translated caption.
    EXPECT_EQ(buttons.button(QDialogButtonBox::Yes)->text(), QStringLiteral("&Ja"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::No)->text(), QStringLiteral("&Nein"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
    // The question box the program asks with.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Bestätigung"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Ja"));
    EXPECT_EQ(box.button(QMessageBox::No)->text(), QStringLiteral("&Nein"));
    // A line edit's own context menu.
    QLineEdit edit;
    edit.setText(QStringLiteral("Text"));
    edit.selectAll();
    // createStandardContextMenu hands the menu over to the caller, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList captions;
    for (const QAction* action : menu->actions())
        captions << action->text().section(u'\t', 0, 0);  // without the shortcut
    // Only two captions are looked for, so further entries or another order in the menu do not
    // matter. The whole list is printed if one is missing.
    EXPECT_TRUE(captions.contains(QStringLiteral("&Kopieren")))
        << captions.join(u'|').toStdString();
    EXPECT_TRUE(captions.contains(QStringLiteral("Alles auswählen")))
        << captions.join(u'|').toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while the application object is constructed, so this has to
    // come first. The tests then run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Lives until all tests are done, because App() and every widget in them depend on it.
    // Constructed before the test framework looks at the arguments, so Qt can take out its own
    // first.
    TLarkwireApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
