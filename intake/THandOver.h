#pragma once

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

// Runs work from connection threads on the GUI thread, one unit after another, while the
// connection thread waits for it. The wait can be given up without deadlock: Close() from
// the GUI thread releases every waiting thread at once, and work that has not started by
// then never runs. Lives on the GUI thread.
class THandOver : public QObject {
    Q_OBJECT
public:
    enum class TOutcome {
        Done,       // the work ran to its end
        Failed,     // the work threw; the error went on to the GUI thread's handler
        Refused,    // closed: the work was not even posted
        Cancelled,  // Close() came first; the work will not run (or, when it had already
                    // started inside a nested event loop, finishes without anyone waiting)
        TimedOut,   // the GUI thread took up no work at all for the limit; it will not run
    };

    explicit THandOver(QObject* parent = nullptr);
    ~THandOver() override;

    void Open();
    void Close();
    // How long the GUI thread may go without taking up any handed-over work before the
    // waiting connection threads give up. It guards against a hung thread, not a busy one:
    // work waits as long as the GUI thread keeps taking up work, however much is ahead of it.
    // Once started, the work is waited for until it ends.
    void SetLimit(std::chrono::milliseconds limit);

    // Connection threads: posts `work` to the GUI thread and waits for it. On the GUI
    // thread itself the work runs at once.
    TOutcome Run(std::function<void()> work);

private:
    struct TJob;
    void Execute(const std::shared_ptr<TJob>& job);
    void Finish(TJob& job, int state);
    TOutcome WaitFor(TJob& job, std::chrono::steady_clock::time_point posted,
                     std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    std::list<std::shared_ptr<TJob>> m_waiting;  // jobs whose connection thread still waits
    bool m_accepting = false;
    quint64 m_generation = 0;  // grows with every Close(); older jobs are cancelled
    std::chrono::milliseconds m_limit{30000};
    // When the GUI thread last started or ended a unit of work.
    std::chrono::steady_clock::time_point m_lastProgress;
};
