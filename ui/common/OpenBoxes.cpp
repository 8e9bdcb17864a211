#include "ui/common/OpenBoxes.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <atomic>

namespace {
std::atomic<bool> ending{false};
}

void BeginProgramEnd() {
    ending = true;
}

bool ProgramEnding() {
    return ending;
}

void CloseOpenBoxes() {
    QList<QPointer<QDialog>> dialogs;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            dialogs << dialog;
    // Rejecting one box may close or delete another.
    for (const QPointer<QDialog>& dialog : dialogs)
        if (dialog && dialog->isVisible())
            dialog->reject();
    // A popup menu runs its own loop as well; each close makes the next one active.
    for (int guard = 0; guard < 16; ++guard) {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup)
            break;
        popup->close();
    }
}
