/*
 * Centres a window over its topmost parent, or over the primary screen's available area when that
 * parent is missing or hidden, and leaves it where it is without a screen.
 */
#include "ui/common/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void CentreOnMainWindow(QWidget* window) {
    const QWidget* main = window->parentWidget();
    while (main && main->parentWidget())
        main = main->parentWidget();
    QRect area;
    if (main && main->isVisible())
        area = main->frameGeometry();
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    else
        return;
    // move() places the frame's corner, so the frame is what gets centred.
    QRect frame = window->frameGeometry();
    frame.moveCenter(area.center());
    window->move(frame.topLeft());
}
