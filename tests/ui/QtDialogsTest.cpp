// The message boxes of the running program that do not wait for the operator.

#include "ui/common/TQtDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <memory>

namespace {

QList<QMessageBox*> OpenBoxes() {
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

// Closes a box as the operator's OK does and lets it go.
void ClickOk(QMessageBox* box) {
    box->button(QMessageBox::Ok)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(QtBoxes, OpenWithoutWaitingAndOnlyOncePerTextWhileOpen) {
    TQtDialogs dialogs;
    dialogs.ShowBox(TBoxKind::Warning, QStringLiteral("Fehler beim speichern der Daten x"));
    dialogs.ShowBox(TBoxKind::Warning, QStringLiteral("Fehler beim speichern der Daten x"));
    dialogs.ShowBox(TBoxKind::ProgramError, QStringLiteral("Address already in use."));

    // Back here without a click: nothing is modal, and the window's events go on.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    QList<QMessageBox*> boxes = OpenBoxes();
    ASSERT_EQ(boxes.size(), 2);
    std::sort(boxes.begin(), boxes.end(),
              [](QMessageBox* a, QMessageBox* b) { return a->windowTitle() < b->windowTitle(); });
    EXPECT_EQ(boxes[0]->windowTitle(), QStringLiteral("Larkwire Server"));
    EXPECT_EQ(boxes[0]->text(), QStringLiteral("Address already in use."));
    EXPECT_EQ(boxes[0]->icon(), QMessageBox::Critical);
    EXPECT_EQ(boxes[1]->windowTitle(), QStringLiteral("Warnung"));
    EXPECT_EQ(boxes[1]->text(), QStringLiteral("Fehler beim speichern der Daten x"));
    for (QMessageBox* box : boxes)
        EXPECT_EQ(box->windowModality(), Qt::NonModal);

    // Once the operator clicked OK, the same text opens a box again.
    ClickOk(boxes[1]);
    EXPECT_EQ(OpenBoxes().size(), 1);
    EXPECT_EQ(dialogs.OpenBoxCount(), 1);
    dialogs.ShowBox(TBoxKind::Warning, QStringLiteral("Fehler beim speichern der Daten x"));
    EXPECT_EQ(OpenBoxes().size(), 2);

    for (QMessageBox* box : OpenBoxes())
        ClickOk(box);
    EXPECT_EQ(dialogs.OpenBoxCount(), 0);
}

TEST(QtBoxes, ABoxMayOutliveItsDialogs) {
    auto dialogs = std::make_unique<TQtDialogs>();
    dialogs->Unattended().Error(QStringLiteral("kaputt"));
    ASSERT_EQ(OpenBoxes().size(), 1);
    QMessageBox* box = OpenBoxes().first();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Fehler"));
    dialogs.reset();
    ClickOk(box);  // the sanitizer sees any use of the gone dialogs
    EXPECT_TRUE(OpenBoxes().isEmpty());
}

}  // namespace
