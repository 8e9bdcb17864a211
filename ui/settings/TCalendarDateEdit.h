#pragma once

#include <QDateEdit>

// A date that is picked from the calendar only: typing, the arrow keys and the mouse wheel
// change nothing, so no half-typed date ever reaches the owner. A click anywhere on the
// field, F4, Alt+Down or the space bar opens the calendar.
class TCalendarDateEdit : public QDateEdit {
    Q_OBJECT
public:
    explicit TCalendarDateEdit(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void OpenCalendar(const QPointF& globalPosition);
};
