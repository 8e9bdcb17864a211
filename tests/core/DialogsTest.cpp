// The boxes that never wait: one mechanism for the failed backup, the program-wide error box
// and the ping error, so that none of them holds up the dispatch cycle.

#include "core/ProgramError.h"
#include "core/TDialogs.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

TEST(Boxes, TheSameBoxOpensOnceWhileItIsOpen) {
    TScriptedDialogs dialogs;
    // Boxes now stay open until CloseBoxes(). The repeats below depend on it, because a box is
    // held back only while an equal one is still open.
    dialogs.KeepBoxesOpen = true;
    struct Step {
        TBoxKind kind;
        QString text;
        bool opens;
    };
    // A box is identified by its kind and its exact text together, so a single trailing blank is
    // enough to make another box.
    const Step steps[] = {
        {TBoxKind::Warning, QStringLiteral("Platte voll"), true},
        {TBoxKind::Warning, QStringLiteral("Platte voll"), false},
        {TBoxKind::Warning, QStringLiteral("Platte voll "), true},      // another text
        {TBoxKind::ProgramError, QStringLiteral("Platte voll"), true},  // another kind
        {TBoxKind::ProgramError, QStringLiteral("Platte voll"), false},
    };
    int expectedBoxes = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text.toStdString());
        // Asked keeps growing over the steps, so each step is measured against the size just
        // before its own call.
        const qsizetype asked = dialogs.Asked.size();
        dialogs.ShowBox(step.kind, step.text);
        // The flag adds 0 or 1, which makes the expected number of open boxes 1, 1, 2, 3, 3 over
        // the five steps.
        expectedBoxes += step.opens;
        EXPECT_EQ(dialogs.Asked.size(), asked + (step.opens ? 1 : 0));
        EXPECT_EQ(dialogs.OpenBoxCount(), expectedBoxes);
    }
    // The boxes are listed in the order they opened, and the repeats that were held back leave no
    // entry.
    EXPECT_EQ(dialogs.OpenBoxes(), QStringList({QStringLiteral("Warning: Platte voll"),
                                                QStringLiteral("Warning: Platte voll "),
                                                QStringLiteral("ProgramError: Platte voll")}));

    // Closed by the operator, the box comes again with the next occurrence.
    dialogs.CloseBoxes();
    EXPECT_EQ(dialogs.OpenBoxCount(), 0);
    dialogs.ShowBox(TBoxKind::Warning, QStringLiteral("Platte voll"));
    EXPECT_EQ(dialogs.OpenBoxes(), QStringList{QStringLiteral("Warning: Platte voll")});
}

TEST(Boxes, UnattendedDialogsShowMessagesAsBoxesAndAskNothing) {
    TScriptedDialogs dialogs;
    dialogs.KeepBoxesOpen = true;
    // The unattended side shares its boxes with the object it came from, which is why the checks
    // below can read them from dialogs.
    TDialogs& unattended = dialogs.Unattended();

    // Questions are answered at once with the declining result, false or an empty name, because
    // waiting for an operator would block the caller.
    EXPECT_FALSE(unattended.Confirm(QStringLiteral("Löschen?")));
    QString value = QStringLiteral("vorher");
    EXPECT_FALSE(unattended.InputQuery(QStringLiteral("Titel"), QStringLiteral("Wert"), value));
    // A declined query must leave the variable alone, so the caller keeps its previous text.
    EXPECT_EQ(value, QStringLiteral("vorher"));
    EXPECT_TRUE(unattended.OpenFileName({}).isEmpty());
    EXPECT_TRUE(unattended.SaveFileName({}).isEmpty());
    EXPECT_FALSE(unattended.OpenUrl(QStringLiteral("http://127.0.0.1/")));
    EXPECT_TRUE(dialogs.Asked.isEmpty()) << "nobody is asked";

    unattended.Warning(QStringLiteral("Fehler beim speichern der Daten x"));
    unattended.Warning(QStringLiteral("Fehler beim speichern der Daten x"));
    unattended.Error(QStringLiteral("kaputt"));
    unattended.Information(QStringLiteral("fertig"));
    // The same box from the attended side is the same box.
    dialogs.ShowBox(TBoxKind::Error, QStringLiteral("kaputt"));
    EXPECT_EQ(
        dialogs.OpenBoxes(),
        QStringList({QStringLiteral("Warning: Fehler beim speichern der Daten x"),
                     QStringLiteral("Error: kaputt"), QStringLiteral("Information: fertig")}));
    // Five calls leave three entries: the second warning and the error repeated from the attended
    // side both meet an open box.
    EXPECT_EQ(dialogs.Asked, dialogs.OpenBoxes());
}

TEST(Boxes, ARepeatingProgramErrorIsLoggedEveryTimeAndShownOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Larkwire.log"));
    TScriptedDialogs dialogs;
    dialogs.KeepBoxesOpen = true;
    for (int i = 0; i < 3; ++i)
        HandleProgramError(QStringLiteral("Backup fehlgeschlagen"), path, true, dialogs);
    // Logging does not depend on whether the box opens: three errors give three equal lines,
    // though the second and third find the box still open.
    EXPECT_EQ(LogMessages(path),
              QStringList(3, QStringLiteral("Programmfehler aufgetreten: Backup fehlgeschlagen ")));
    // The box text gets a full stop where the log line gets a blank.
    EXPECT_EQ(dialogs.Asked, QStringList{QStringLiteral("ProgramError: Backup fehlgeschlagen.")});
}

}  // namespace
