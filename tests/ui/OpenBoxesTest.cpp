// Closing every open box ends its event loop, whatever kind of box it is, and the code that
// opened it goes on with the box's No or Cancel.

#include "ui/common/OpenBoxes.h"
#include "ui/common/TQtDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace {

// Once a box or menu is on screen (inside its own event loop), closes every open box.
void CloseBoxesOnceShown(int* closings) {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, closings] {
        if (!QApplication::activeModalWidget() && !QApplication::activePopupWidget())
            return;
        ++*closings;
        CloseOpenBoxes();
        poll->deleteLater();
    });
    poll->start(10);
}

TEST(OpenBoxes, ClosingEndsTheEventLoopOfEveryKindOfBox) {
    TQtDialogs dialogs;
    const struct {
        const char* name;
        std::function<bool()> ask;  // true when the box answered what only an operator may
    } boxes[] = {
        {"question", [&] { return dialogs.Confirm(QStringLiteral("Programm schließen?")); }},
        {"message",
         [&] {
             dialogs.Warning(QStringLiteral("Fehler beim speichern der Daten "));
             return false;
         }},
        {"input query",
         [&] {
             QString value = QStringLiteral("vorher");
             return dialogs.InputQuery(QStringLiteral("Titel"), QStringLiteral("Frage"), value) ||
                    value != QStringLiteral("vorher");
         }},
        {"file dialog",
         [&] {
             TFileDialogOptions options;
             options.Title = QStringLiteral("Datei öffnen");
             options.Filter = QStringLiteral("Messenger Datei (*.lkf)|*.lkf");
             return !dialogs.OpenFileName(options).isEmpty();
         }},
        {"popup menu",
         [&] {
             QMenu menu;
             menu.addAction(QStringLiteral("Eintrag löschen"));
             return menu.exec(QPoint(10, 10)) != nullptr;
         }},
    };
    for (const auto& box : boxes) {
        SCOPED_TRACE(box.name);
        int closings = 0;
        CloseBoxesOnceShown(&closings);
        EXPECT_FALSE(box.ask());
        EXPECT_EQ(closings, 1) << "returned only because it was closed";
    }
}

TEST(OpenBoxes, ABoxThatDoesNotHoldItsCallerIsClosedToo) {
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Warnung"), QStringLiteral("offen"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    ASSERT_TRUE(box->isVisible());
    CloseOpenBoxes();
    EXPECT_TRUE(!box || !box->isVisible());
}

}  // namespace
