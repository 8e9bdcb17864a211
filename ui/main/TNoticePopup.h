#pragma once

#include <QFrame>

class QLabel;
class QTimer;

// A balloon notice for desktops without a system tray: a small frame in the bottom right
// corner of the screen that shows a picture, a title and a text, and goes away by itself
// or on a click.
class TNoticePopup : public QFrame {
    Q_OBJECT
public:
    explicit TNoticePopup(QWidget* parent = nullptr);

    void ShowMessage(const QString& title, const QString& text, const QIcon& icon,
                     int milliseconds);
    QString Title() const;
    QString Text() const;

signals:
    // The operator clicked it (it then goes away).
    void Clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* m_picture;
    QLabel* m_title;
    QLabel* m_text;
    QTimer* m_timer;
};
