#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Ends the program in order on SIGTERM and SIGINT, from any state. Created right after the
// application object, before the first window or box can appear.
//
// The first signal closes every open box (their event loops end and the code that opened
// them goes on; no new box is shown), then, once the stack is back in the main event loop,
// runs the end set with SetEnd. A signal that arrives while the windows are still being
// created leaves Requested() set for the program entry to act on. A second signal does not
// wait for the boxes' callers any more; one that comes when the window's thread has left the
// first untouched for seconds (it hangs) ends the process the system's way.
class TTerminationSignal : public QObject {
    Q_OBJECT
public:
    explicit TTerminationSignal(QObject* parent = nullptr);
    ~TTerminationSignal() override;

    // What ends the program; runs once, on the GUI thread.
    void SetEnd(std::function<void()> end) { m_end = std::move(end); }
    bool Requested() const { return m_received > 0; }

private:
    static void Handler(int signalNumber);
    void Read();
    void TryEnd();

    QSocketNotifier* m_notifier = nullptr;
    std::function<void()> m_end;
    int m_received = 0;
    int m_waits = 0;
    bool m_ended = false;
};
