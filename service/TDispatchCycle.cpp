/*
 * Drives the program's recurring work from the event loop. m_tick calls Tick; the idle pass is
 * armed by eventFilter and started by OnAboutToBlock, or by m_idleDelay when the last pass was too
 * recent. Both share m_busy, so neither runs inside the other, even when a step opens a nested
 * event loop.
 */
#include "service/TDispatchCycle.h"

#include "core/ProgramError.h"
#include "core/TDialogs.h"
#include "core/TMainView.h"
#include "core/TServerState.h"
#include "notify/TNotifyDispatcher.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>

namespace {

// Selects the events that put off the tick. The NonClientArea types are mouse events on a window's
// frame and title bar.
bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::NonClientAreaMouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
            return true;
        default:
            return false;
    }
}

// Clears the flag on leaving the block, also through an exception. It sets false instead of the
// former value, so it must not be nested; callers test m_busy first.
class BusyScope {
public:
    explicit BusyScope(bool& busy) : m_busy(busy) { m_busy = true; }
    ~BusyScope() { m_busy = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& m_busy;
};

}  // namespace

TDispatchCycle::TDispatchCycle(TServerState& state, TMainView& view, TDialogs& dialogs,
                               TNotifyDispatcher& dispatcher, QObject* parent)
    : QObject(parent),
      m_state(state),
      m_view(view),
      m_dialogs(dialogs),
      m_dispatcher(dispatcher),
      m_tickWait(state),
      m_idleWait(state) {
    m_tick.setInterval(kTickIntervalMs);
    connect(&m_tick, &QTimer::timeout, this, &TDispatchCycle::Tick);
    m_idleDelay.setSingleShot(true);
    // Tests again because things may have changed during the delay. If a tick is still busy, the
    // pass stays armed for a later aboutToBlock.
    connect(&m_idleDelay, &QTimer::timeout, this, [this] {
        if (m_idleArmed && !m_busy)
            RunIdlePass();
    });
}

TDispatchCycle::~TDispatchCycle() {
    Stop();
}

void TDispatchCycle::Start() {
    if (m_started)
        return;
    QCoreApplication::instance()->installEventFilter(this);
    m_aboutToBlock =
        connect(QAbstractEventDispatcher::instance(thread()),
                &QAbstractEventDispatcher::aboutToBlock, this, &TDispatchCycle::OnAboutToBlock);
    m_tick.start();
    m_started = true;
}

void TDispatchCycle::Stop() {
    if (!m_started)
        return;
    // The application object may be gone already when the destructor gets here.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    disconnect(m_aboutToBlock);
    m_tick.stop();
    m_idleDelay.stop();
    m_started = false;
}

void TDispatchCycle::SetClock(const TConnectionWait::TClock& clock) {
    m_tickWait.SetClock(clock);
    m_idleWait.SetClock(clock);
}

int TDispatchCycle::TickRemainingMs() const {
    return m_tick.remainingTime();
}

bool TDispatchCycle::eventFilter(QObject* watched, QEvent* event) {
    // Anything the loop delivers may have changed what the idle pass shows; what the pass
    // itself sends while it runs does not count.
    if (!m_busy)
        m_idleArmed = true;
    // Starting a running timer begins its interval anew: a key pressed 900 ms into it moves the
    // tick to 1900 ms.
    if (m_started && IsUserInput(event->type()))
        m_tick.start();
    return QObject::eventFilter(watched, event);
}

void TDispatchCycle::OnAboutToBlock() {
    if (m_busy || !m_idleArmed)
        return;
    // Before the first pass the spacing counts as met. If the last pass ended 30 ms ago, the timer
    // is set to the remaining 70 ms.
    const qint64 since = m_sinceIdlePass.isValid() ? m_sinceIdlePass.elapsed() : kMinIdleSpacingMs;
    if (since >= kMinIdleSpacingMs)
        RunIdlePass();
    else if (!m_idleDelay.isActive())
        m_idleDelay.start(static_cast<int>(kMinIdleSpacingMs - since));
}

void TDispatchCycle::RunIdlePass() {
    // Disarmed before the pass, so that events delivered by slots of IdlePassDone, when m_busy is
    // free again, can arm the next one.
    m_idleArmed = false;
    IdlePass();
    m_sinceIdlePass.start();
}

// Each step has its own guard, so an exception ends that step only and does not travel into Qt's
// event loop.
template <typename Step>
void TDispatchCycle::Guarded(Step step) {
    try {
        step();
    } catch (...) {
        HandleProgramError(CurrentErrorMessage(), m_state.LogFile(), m_state.Settings.LogAktiv,
                           m_dialogs);
    }
}

void TDispatchCycle::Tick() {
    if (m_busy)
        return;
    {
        const BusyScope busy(m_busy);
        // Runs on each tick that gets this far, even while a request holds back the delivery and
        // backup below.
        m_dispatcher.CheckStore();
        if (!m_tickWait.Wait()) {
            m_dispatcher.DeliverNext();
            Guarded([this] { BackupStep(); });
        }
    }
    emit TickDone();
}

void TDispatchCycle::IdlePass() {
    if (m_busy)
        return;
    {
        const BusyScope busy(m_busy);
        if (m_state.Ready) {
            Guarded([this] {
                m_view.SetSaveEnabled(!m_state.CurrentFile.isEmpty() && m_state.Changed);
                m_view.SetWebServerButtonDown(WebServiceActive && WebServiceActive());
            });
            // Stands outside the wait, unlike in Tick, so a due backup is made here even while a
            // request is being served.
            Guarded([this] { BackupStep(); });
            if (!m_idleWait.Wait()) {
                m_dispatcher.MonitorNext();
                Guarded([this] { m_view.UpdateStatusBar(); });
            }
        }
    }
    emit IdlePassDone();
}

void TDispatchCycle::BackupStep() {
    if (!m_state.BackupDue)
        return;
    // Cleared before the call, so a backup that throws is not tried again on every pass, but only
    // once BackupDue is set anew.
    m_state.BackupDue = false;
    if (CreateBackup)
        CreateBackup();
}
