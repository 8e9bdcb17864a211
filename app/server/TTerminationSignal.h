#pragma once

#include <QObject>

#include <functional>

class TSignalPipe;

// What the window does on SIGTERM and SIGINT, taken up through the program's signal pipe:
// it ends in order from any state. Created right after the pipe, before the first window or
// box can appear.
//
// The first signal closes every open box (their event loops end and the code that opened
// them goes on; no new box is shown), then, once the stack is back in the main event loop,
// runs the end set with SetEnd. A signal that arrives while the windows are still being
// created leaves Requested() set for the program entry to act on. A second signal does not
// wait for the boxes' callers any more (and one that finds the first untaken for seconds
// ends the process: see TSignalPipe).
class TTerminationSignal : public QObject {
    Q_OBJECT
public:
    explicit TTerminationSignal(TSignalPipe& pipe, QObject* parent = nullptr);

    // What ends the program; runs once, on the GUI thread.
    void SetEnd(std::function<void()> end) { m_end = std::move(end); }
    bool Requested() const { return m_received > 0; }

private:
    void Take(int signalNumber);
    void TryEnd();

    std::function<void()> m_end;
    int m_received = 0;
    int m_waits = 0;
    bool m_ended = false;
};
