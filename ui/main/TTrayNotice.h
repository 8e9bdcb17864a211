#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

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
class TTrayNotice : public QObject {
    Q_OBJECT
public:
    enum class TState { AtRest, Notifying };

    // `menu` is the tray menu; `fallbackButton` is shown only without a system tray.
    TTrayNotice(QMenu* menu, QToolButton* fallbackButton, QObject* parent = nullptr);
    ~TTrayNotice() override;

    void Show();
    void ShowNotice(const QString& title, const QString& text, int kind);
    void AcknowledgeNotice();

    TState State() const { return m_state; }
    QString Hint() const { return m_hint; }
    QString PictureName() const { return m_pictureName; }
    QString BalloonTitle() const { return m_balloonTitle; }
    QString BalloonText() const { return m_balloonText; }
    int BalloonKind() const { return m_balloonKind; }
    bool UsesSystemTray() const { return m_tray != nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void Clicked();
    void DoubleClicked();

private:
    void SetPicture(const QString& name);
    void SetHint(const QString& hint);
    void NextFrame();
    void ShowBalloon();

    TState m_state = TState::AtRest;
    QString m_hint;
    QString m_pictureName;
    QString m_restingPictureName;
    QString m_balloonTitle;
    QString m_balloonText;
    int m_balloonKind = 0;
    int m_frame = 0;

    QSystemTrayIcon* m_tray = nullptr;
    QPointer<QToolButton> m_button;
    QObject* m_buttonObject = nullptr;  // compared only, also while it is being destroyed
    QPointer<TNoticePopup> m_popup;
    QTimer* m_animation;
    QTimer* m_balloonDue;
    QElapsedTimer m_sinceBalloon;
};
