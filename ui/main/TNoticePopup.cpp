/*
 * Shows one message at a time in a borderless frame on top of other windows and takes it away
 * after a given time or on a click. ShowMessage fills the same labels and restarts the same
 * single-shot timer, so a newer message replaces the one on screen. A click stops the timer, hides
 * the frame and then emits Clicked.
 */
#include "ui/main/TNoticePopup.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QScreen>
#include <QTimer>

TNoticePopup::TNoticePopup(QWidget* parent)
    : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_picture(new QLabel(this)),
      m_title(new QLabel(this)),
      m_text(new QLabel(this)),
      m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("NoticePopup"));
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_title->setTextFormat(Qt::PlainText);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setMaximumWidth(360);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    // The picture spans both rows, so that title and text stand one above the other beside it.
    layout->addWidget(m_picture, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(m_title, 0, 1);
    layout->addWidget(m_text, 1, 1);

    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QWidget::hide);
}

void TNoticePopup::ShowMessage(const QString& title, const QString& text, const QIcon& icon,
                               int milliseconds) {
    m_title->setText(title);
    m_text->setText(text);
    m_picture->setPixmap(icon.pixmap(32, 32));
    // The frame takes its new size before it is moved, because the corner is worked out from
    // width() and height().
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.right() - width() - 16, area.bottom() - height() - 16);
    }
    show();
    raise();
    // Starting a running timer begins its time anew, so what was left of an earlier message's time
    // does not cut this one short.
    m_timer->start(milliseconds);
}

QString TNoticePopup::Title() const {
    return m_title->text();
}

QString TNoticePopup::Text() const {
    return m_text->text();
}

void TNoticePopup::mousePressEvent(QMouseEvent*) {
    m_timer->stop();
    hide();
    emit Clicked();
}
