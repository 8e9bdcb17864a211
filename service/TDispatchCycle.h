#pragma once

#include "core/TConnectionWait.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class QEvent;
class TDialogs;
class TMainView;
class TNotifyDispatcher;
class TServerState;

// The program's scheduler: the dispatch tick and the idle pass.
//
// The dispatch tick is a 1000 ms timer; every keyboard or mouse input restarts it, so the
// next tick comes one second after input stops. Each tick starts the delivery of one push
// entry and one mail entry (TNotifyDispatcher) and makes a due backup. The idle pass runs
// when the event loop is about to wait for new events, once per wake-up and at most every
// 100 ms, so an idle pass whose work posts events cannot keep the loop spinning: it keeps
// the save command and the web service button up to date, makes a due backup, lets the
// online monitor examine one module and refreshes the status bar.
//
// While a module's request is being served the tick, the monitor and the status bar step
// aside, but for TConnectionWait::kLongestWait at most: no client traffic holds an alarm
// back. An error in a step goes to the program-wide handler; the next step goes on.
class TDispatchCycle : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickIntervalMs = 1000;
    static constexpr int kMinIdleSpacingMs = 100;

    TDispatchCycle(TServerState& state, TMainView& view, TDialogs& dialogs,
                   TNotifyDispatcher& dispatcher, QObject* parent = nullptr);
    ~TDispatchCycle() override;

    // Set by the program before Start().
    std::function<void()> CreateBackup;      // the automatic backup
    std::function<bool()> WebServiceActive;  // the report server runs

    // Hooks the event loop and the application's input events and starts the tick.
    void Start();
    // Unhooks; no tick and no pass runs afterwards.
    void Stop();
    bool IsStarted() const { return m_started; }

    // One dispatch tick and one idle pass, as the timers run them.
    void Tick();
    void IdlePass();
    // The clock the waits for requests being served go by; tests count the seconds.
    void SetClock(const TConnectionWait::TClock& clock);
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
    void BackupStep();
    template <typename Step>
    void Guarded(Step step);

    TServerState& m_state;
    TMainView& m_view;
    TDialogs& m_dialogs;
    TNotifyDispatcher& m_dispatcher;
    QTimer m_tick;
    QTimer m_idleDelay;
    QElapsedTimer m_sinceIdlePass;
    QMetaObject::Connection m_aboutToBlock;
    bool m_started = false;
    bool m_idleArmed = true;
    bool m_busy = false;  // inside a tick or a pass; a dialog's own event loop must not nest them
    TConnectionWait m_tickWait;
    TConnectionWait m_idleWait;
};
