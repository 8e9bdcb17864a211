#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <utility>

class QMenu;
class QSystemTrayIcon;
class QTimer;
class QToolButton;
class TNoticePopup;

// The program's place in the system tray and its notices: at rest, or notifying (blinking
// picture, a hint saying that new notifications wait, a balloon with the details) until
// the operator acknowledges. Where the desktop has no system tray, a button in the main
// window's status bar takes the tray icon's place (same pictures, hint, menu, clicks) and a
// small pop-up takes the balloon's.
//
// Each notice gets a balloon of its own, up to kBalloonsPerSecond within a second; the
// notices beyond that are summed up in one balloon when the second is over, which says how
// many came (a single one keeps its own balloon, only later).
class TTrayNotice : public QObject {
    Q_OBJECT
public:
    enum class TState { AtRest, Notifying };
    static constexpr int kBalloonsPerSecond = 5;

    // `menu` is the tray menu; `fallbackButton` is shown only without a system tray.
    TTrayNotice(QMenu* menu, QToolButton* fallbackButton, QObject* parent = nullptr);
    ~TTrayNotice() override;

    void Show();
    void ShowNotice(const QString& title, const QString& text, int kind);
    void AcknowledgeNotice();

    TState State() const { return m_state; }
    QString Hint() const { return m_hint; }
    QString PictureName() const { return m_pictureName; }
    // The balloon shown last.
    QString BalloonTitle() const { return m_balloonTitle; }
    QString BalloonText() const { return m_balloonText; }
    int BalloonKind() const { return m_balloonKind; }
    bool UsesSystemTray() const { return m_tray != nullptr; }
    // Notices waiting for the balloon that sums them up.
    int HeldNotices() const { return m_held; }

    // Milliseconds on a steady clock; tests set the time themselves.
    void SetClock(std::function<qint64()> milliseconds) { m_clock = std::move(milliseconds); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void Clicked();
    void DoubleClicked();
    void BalloonShown(const QString& title, const QString& text);
    // The operator clicked the balloon shown last, which had this title.
    void BalloonClicked(const QString& title);

private:
    void SetPicture(const QString& name);
    void SetHint(const QString& hint);
    void NextFrame();
    void ShowBalloon(const QString& title, const QString& text, int kind);
    void ShowHeldNotices();

    TState m_state = TState::AtRest;
    QString m_hint;
    QString m_pictureName;
    QString m_restingPictureName;
    QString m_balloonTitle;
    QString m_balloonText;
    int m_balloonKind = 0;
    int m_frame = 0;
    QElapsedTimer m_uptime;
    std::function<qint64()> m_clock;
    bool m_counting = false;  // a second of balloons is being counted
    qint64 m_secondStart = 0;
    int m_balloonsThisSecond = 0;
    int m_held = 0;  // notices beyond the second's balloons, the last of them below
    QString m_heldTitle;
    QString m_heldText;
    int m_heldKind = 0;

    QSystemTrayIcon* m_tray = nullptr;
    QPointer<QToolButton> m_button;
    QObject* m_buttonObject = nullptr;  // compared only, also while it is being destroyed
    QPointer<TNoticePopup> m_popup;
    QTimer* m_animation;
    QTimer* m_heldDue;
};
