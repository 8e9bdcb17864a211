#include "ui/main/TTrayNotice.h"

#include "ui/main/TNoticePopup.h"
#include "ui/common/TPictures.h"

#include <QEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>

namespace {
const QString RestingHint = QStringLiteral("Larkwire Server");
const QString NotifyingHint =
    QStringLiteral("Larkwire Server\r\nEs liegen neue Benachrichtigungen vor!");
constexpr int AnimationInterval = 500;
constexpr int BalloonTime = 10000;
constexpr int BalloonSpacing = 100;
}  // namespace

TTrayNotice::TTrayNotice(QMenu* menu, QToolButton* fallbackButton, QObject* parent)
    : QObject(parent),
      m_button(fallbackButton),
      m_buttonObject(fallbackButton),
      m_animation(new QTimer(this)),
      m_balloonDue(new QTimer(this)) {
    m_animation->setInterval(AnimationInterval);
    m_balloonDue->setSingleShot(true);
    connect(m_balloonDue, &QTimer::timeout, this, &TTrayNotice::ShowBalloon);
    connect(m_animation, &QTimer::timeout, this, &TTrayNotice::NextFrame);

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(this);
        m_tray->setContextMenu(menu);
        connect(m_tray, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger)
                        emit Clicked();
                    else if (reason == QSystemTrayIcon::DoubleClick)
                        emit DoubleClicked();
                });
        if (m_button)
            m_button->hide();
    } else if (m_button) {
        m_button->setMenu(menu);
        m_button->setPopupMode(QToolButton::DelayedPopup);
        m_button->setAutoRaise(true);
        m_button->setIconSize(QSize(16, 16));
        m_button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(m_button, &QToolButton::customContextMenuRequested, this,
                [this, menu](const QPoint& pos) {
                    if (m_button)
                        menu->popup(m_button->mapToGlobal(pos));
                });
        connect(m_button, &QToolButton::clicked, this, &TTrayNotice::Clicked);
        m_button->installEventFilter(this);
        m_popup = new TNoticePopup(m_button->window());
    }
    m_restingPictureName = TPictures::ApplicationPictureName();
    SetPicture(m_restingPictureName);
    SetHint(RestingHint);
}

TTrayNotice::~TTrayNotice() {
    delete m_popup;
}

void TTrayNotice::Show() {
    if (m_tray)
        m_tray->show();
    else if (m_button)
        m_button->show();
}

void TTrayNotice::ShowNotice(const QString& title, const QString& text, int kind) {
    m_state = TState::Notifying;
    SetHint(NotifyingHint);
    if (!m_animation->isActive()) {
        m_frame = 0;
        SetPicture(TPictures::AnimationPictureName(m_frame));
        m_animation->start();
    }
    Show();
    m_balloonTitle = title;
    m_balloonText = text;
    m_balloonKind = kind;
    // The balloon itself comes at the end of the event-loop pass, and at most every
    // BalloonSpacing: of several notices within that time, as in a burst of reports, only
    // the last would be seen anyway.
    if (m_balloonDue->isActive())
        return;
    const qint64 since = m_sinceBalloon.isValid() ? m_sinceBalloon.elapsed() : BalloonSpacing;
    m_balloonDue->start(static_cast<int>(qMax<qint64>(0, BalloonSpacing - since)));
}

void TTrayNotice::ShowBalloon() {
    m_sinceBalloon.start();
    if (m_tray) {
        static const QSystemTrayIcon::MessageIcon icons[] = {
            QSystemTrayIcon::NoIcon, QSystemTrayIcon::Information, QSystemTrayIcon::Warning,
            QSystemTrayIcon::Critical};
        m_tray->showMessage(m_balloonTitle, m_balloonText,
                            icons[m_balloonKind >= 0 && m_balloonKind <= 3 ? m_balloonKind : 1],
                            BalloonTime);
    } else if (m_popup) {
        m_popup->ShowMessage(m_balloonTitle, m_balloonText,
                             TPictures::Picture(TPictures::ApplicationPictureName()), BalloonTime);
    }
}

void TTrayNotice::AcknowledgeNotice() {
    m_animation->stop();
    m_state = TState::AtRest;
    SetHint(RestingHint);
    m_restingPictureName = TPictures::ListPictureName(TPictures::OtherStatus);
    SetPicture(m_restingPictureName);
}

bool TTrayNotice::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_buttonObject && event->type() == QEvent::MouseButtonDblClick) {
        emit DoubleClicked();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TTrayNotice::NextFrame() {
    m_frame = (m_frame + 1) % 2;
    SetPicture(TPictures::AnimationPictureName(m_frame));
}

void TTrayNotice::SetPicture(const QString& name) {
    m_pictureName = name;
    const QIcon icon = TPictures::Picture(name);
    if (m_tray)
        m_tray->setIcon(icon);
    else if (m_button)
        m_button->setIcon(icon);
}

void TTrayNotice::SetHint(const QString& hint) {
    m_hint = hint;
    QString shown = hint;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (m_tray)
        m_tray->setToolTip(shown);
    else if (m_button)
        m_button->setToolTip(shown);
}
