/*
 * Shows a date field whose calendar popup is the way to change the value. Mouse presses and the
 * opening keys end in OpenCalendar, which hands the base class a press placed on its own arrow;
 * the wheel and other keys are kept from it.
 */
#include "ui/settings/TCalendarDateEdit.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QStyle>
#include <QStyleOptionComboBox>

TCalendarDateEdit::TCalendarDateEdit(QWidget* parent) : QDateEdit(parent) {
    setCalendarPopup(true);
    setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    setLocale(QLocale(QLocale::German, QLocale::Germany));
    calendarWidget()->setLocale(locale());
    // Blocks typing into the text, while the popup can still set the date.
    lineEdit()->setReadOnly(true);
}

void TCalendarDateEdit::OpenCalendar(const QPointF& globalPosition) {
    // The date edit opens its calendar for a press on its arrow; send it one there.
    QStyleOptionComboBox option;
    option.initFrom(this);
    // The option must describe an editable combo box, or the style may place the arrow elsewhere
    // and the press would miss it.
    option.editable = true;
    option.subControls = QStyle::SC_All;
    const QPointF arrow =
        style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this)
            .center();
    QMouseEvent press(QEvent::MouseButtonPress, arrow, globalPosition, Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QDateEdit::mousePressEvent(&press);
}

void TCalendarDateEdit::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            QDateEdit::keyPressEvent(event);  // focus moves on, the dialog's keys still work
            return;
        case Qt::Key_Down:
            // Plain Down would step the date, so it leaves the switch and is swallowed below.
            if (!(event->modifiers() & Qt::AltModifier))
                break;
            [[fallthrough]];
        case Qt::Key_F4:
        case Qt::Key_Space:
            OpenCalendar(mapToGlobal(rect().center()).toPointF());
            break;
        default:
            break;
    }
    event->accept();
}

void TCalendarDateEdit::wheelEvent(QWheelEvent* event) {
    // Ignored, the wheel goes to the parent, which can scroll.
    event->ignore();
}

void TCalendarDateEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        OpenCalendar(event->globalPosition());
    else
        event->ignore();
}
