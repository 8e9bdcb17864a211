/*
 * Gives a window two ways to close, a button and the Escape key, both through QWidget::close so
 * that the window's close handling runs for either.
 */
#include "ui/common/WindowKeys.h"

#include <QPushButton>
#include <QShortcut>
#include <QWidget>

QPushButton* NewCloseButton(QWidget* window) {
    auto* button = new QPushButton(QStringLiteral("&Schließen"), window);
    button->setObjectName(QStringLiteral("BClose"));
    // Keeps Enter in a dialog from pressing it.
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, window, &QWidget::close);
    return button;
}

void InstallEscapeKey(QWidget* window) {
    auto* key = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    key->setContext(Qt::WindowShortcut);
    QObject::connect(key, &QShortcut::activated, window, &QWidget::close);
}
