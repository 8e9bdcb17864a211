#pragma once

#include "notify/Push.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class QEvent;
class TDeviceData;
class TDialogs;
class TMainView;
class TMessageQueue;
class TServerState;

// Applies the AfterSend setting to the device's newest report: 1 marks it done, 2 done and
// hidden, 0 changes nothing. Returns whether the report changed.
bool ApplyAfterSend(TDeviceData& device, int afterSend);

// Drains EmailQueue and PushQueue on the GUI thread and runs the idle pass.
//
// The dispatch tick is a 1000 ms timer; every keyboard or mouse input restarts it, so the
// next tick comes one second after input stops. The idle pass runs when the event loop is
// about to wait for new events, once per wake-up and at most every 100 ms, so an idle pass
// whose work posts events cannot keep the loop spinning.
class TNotifyDispatcher : public QObject {
    Q_OBJECT

public:
    static constexpr int kTickIntervalMs = 1000;
    static constexpr int kMinIdleSpacingMs = 100;

    TNotifyDispatcher(TServerState& state, TMainView& view, TDialogs& dialogs,
                      QObject* parent = nullptr);
    ~TNotifyDispatcher() override;

    // Set by the program before Start().
    std::function<void()> CreateBackup;                           // the automatic backup
    std::function<bool()> WebServiceActive;                       // the report server runs
    std::function<std::vector<TPushRecipient>()> PushRecipients;  // push list, list order

    // The senders of one queue entry. They default to ReportMail and SendPushMessages.
    std::function<int(const QString& text, TDeviceData& device)> MailSender;
    std::function<bool(const QString& text, TDeviceData& device)> PushSender;

    // Hooks the event loop and the application's input events and starts the tick.
    void Start();
    void Stop();
    bool IsStarted() const { return m_started; }

    // One dispatch tick: unless a module connection is open, one push entry, one mail entry
    // and a due backup.
    void Tick();
    // One idle pass: tool bar states, a due backup, the online monitor and the status bar.
    void IdlePass();

    // Milliseconds until the next tick, -1 when the tick is not running.
    int TickRemainingMs() const;

signals:
    void TickDone();
    void IdlePassDone();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnAboutToBlock();
    void RunIdlePass();
    void MailStep();
    void PushStep();
    void BackupStep();
    // Takes the newest entry whose device is still registered, dropping the others on the way.
    bool TakeNewest(TMessageQueue& queue, QString& text, quint64& serial);
    // Sends the newest entry whose device is still registered and applies AfterSend when
    // `send` reports success; the entry is gone afterwards whatever happened.
    void DeliverNewest(TMessageQueue& queue,
                       const std::function<bool(const QString&, TDeviceData&)>& send);
    void ReportError(const QString& message);
    template <typename Step>
    void Guarded(Step step);

    TServerState& m_state;
    TMainView& m_view;
    TDialogs& m_dialogs;
    QTimer m_tick;
    QTimer m_idleDelay;
    QElapsedTimer m_sinceIdlePass;
    QMetaObject::Connection m_aboutToBlock;
    bool m_started = false;
    bool m_idleArmed = true;
    bool m_busy = false;  // inside a tick or a pass; a dialog's own event loop must not nest them
};
