/*
 * Shows notices through a system tray icon or, without a tray, through a button and TNoticePopup.
 * ShowNotice sets the hint, starts the blinking and either shows a balloon at once or holds the
 * notice; ShowHeldNotices later shows what was held. Picture, hint and balloon text are also kept
 * in members, so the getters answer the same on either path. AcknowledgeNotice ends the blinking
 * and the hint.
 */
#include "ui/main/TTrayNotice.h"

#include "ui/common/TPictures.h"
#include "ui/main/TNoticePopup.h"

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
constexpr qint64 BalloonSecond = 1000;
}  // namespace

TTrayNotice::TTrayNotice(QMenu* menu, QToolButton* fallbackButton, QObject* parent)
    : QObject(parent),
      m_button(fallbackButton),
      m_buttonObject(fallbackButton),
      m_animation(new QTimer(this)),
      m_heldDue(new QTimer(this)) {
    // The default clock counts from here. SetClock replaces just the time ShowNotice and
    // ShowHeldNotices read; m_heldDue still runs on real time.
    m_uptime.start();
    m_clock = [this] { return m_uptime.elapsed(); };
    m_animation->setInterval(AnimationInterval);
    m_heldDue->setSingleShot(true);
    connect(m_heldDue, &QTimer::timeout, this, &TTrayNotice::ShowHeldNotices);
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
        connect(m_tray, &QSystemTrayIcon::messageClicked, this,
                [this] { emit BalloonClicked(m_balloonTitle); });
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
        connect(m_popup, &TNoticePopup::Clicked, this,
                [this] { emit BalloonClicked(m_balloonTitle); });
    }
    m_restingPictureName = TPictures::ApplicationPictureName();
    SetPicture(m_restingPictureName);
    SetHint(RestingHint);
}

// The pop-up has the button's window as its parent and may go with it first; the QPointer is null
// then, and deleting null does nothing.
TTrayNotice::~TTrayNotice() {
    delete m_popup;
}

void TTrayNotice::Show() {
    if (m_tray)
        m_tray->show();
    else if (m_button)
        m_button->show();
}

// Five notices within 400 ms each get a balloon. A sixth at 400 ms is held and m_heldDue started
// with 0 + 1000 - 400 = 600 ms; a seventh just raises m_held and replaces the held text.
void TTrayNotice::ShowNotice(const QString& title, const QString& text, int kind) {
    m_state = TState::Notifying;
    SetHint(NotifyingHint);
    // Blinking already under way goes on, so a burst of notices does not keep setting it back to
    // its first frame.
    if (!m_animation->isActive()) {
        m_frame = 0;
        SetPicture(TPictures::AnimationPictureName(m_frame));
        m_animation->start();
    }
    Show();

    const qint64 now = m_clock();
    if (!m_counting || now - m_secondStart >= BalloonSecond) {
        m_counting = true;
        m_secondStart = now;
        m_balloonsThisSecond = 0;
    }
    // Once notices are held, later ones join them, so the balloons keep their order.
    if (m_held == 0 && m_balloonsThisSecond < kBalloonsPerSecond) {
        ++m_balloonsThisSecond;
        ShowBalloon(title, text, kind);
        return;
    }
    ++m_held;
    m_heldTitle = title;
    m_heldText = text;
    m_heldKind = kind;
    // Started by the first held notice alone, so later ones do not push the summing balloon
    // further away.
    if (!m_heldDue->isActive())
        m_heldDue->start(static_cast<int>(qMax<qint64>(0, m_secondStart + BalloonSecond - now)));
}

void TTrayNotice::ShowHeldNotices() {
    // The count is reset before a balloon is shown: ShowBalloon emits a signal, and a slot that
    // calls ShowNotice must not find old notices still held.
    const int held = std::exchange(m_held, 0);
    if (held == 0)
        return;
    // The summing balloon is the first of a new second.
    m_counting = true;
    m_secondStart = m_clock();
    // Counted as one of the five, so four more notices can have balloons of their own in this
    // second.
    m_balloonsThisSecond = 1;
    if (held == 1)
        ShowBalloon(m_heldTitle, m_heldText, m_heldKind);
    else
        ShowBalloon(QStringLiteral("Neue Nachrichten"),
                    QStringLiteral("%1 weitere Nachrichten sind eingegangen").arg(held),
                    m_heldKind);
}

void TTrayNotice::ShowBalloon(const QString& title, const QString& text, int kind) {
    m_balloonTitle = title;
    m_balloonText = text;
    m_balloonKind = kind;
    if (m_tray) {
        static const QSystemTrayIcon::MessageIcon icons[] = {
            QSystemTrayIcon::NoIcon, QSystemTrayIcon::Information, QSystemTrayIcon::Warning,
            QSystemTrayIcon::Critical};
        // Kinds 0 to 3 choose the icon by position; other numbers are shown as Information.
        m_tray->showMessage(title, text, icons[kind >= 0 && kind <= 3 ? kind : 1], BalloonTime);
    } else if (m_popup) {
        m_popup->ShowMessage(title, text, TPictures::Picture(TPictures::ApplicationPictureName()),
                             BalloonTime);
    }
    emit BalloonShown(title, text);
}

// Leaves the balloon count alone: notices held at this moment still get their balloon. The resting
// picture is from now on the list picture, no longer the application's.
void TTrayNotice::AcknowledgeNotice() {
    m_animation->stop();
    m_state = TState::AtRest;
    SetHint(RestingHint);
    m_restingPictureName = TPictures::ListPictureName(TPictures::OtherStatus);
    SetPicture(m_restingPictureName);
}

bool TTrayNotice::eventFilter(QObject* watched, QEvent* event) {
    // Consumed here, because a widget otherwise treats a double click as another press, and the
    // button would emit a second Clicked.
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
    // The stored hint keeps its "\r\n"; just the tool tip gets plain line ends.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (m_tray)
        m_tray->setToolTip(shown);
    else if (m_button)
        m_button->setToolTip(shown);
}
