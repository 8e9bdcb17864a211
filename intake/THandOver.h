#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <mutex>

// Hands work from the web service's threads to the GUI thread without anyone waiting for it:
// a job is queued, the GUI thread takes up every queued job in one posted event, in the
// order they came, and each job is told how it ended. Giving up is free of deadlock: Close()
// from the GUI thread ends every job that has not started yet, and a job the GUI thread does
// not take up in time ends as timed out (see ExpireStale). Lives on the GUI thread.
class THandOver : public QObject {
    Q_OBJECT
public:
    enum class TOutcome {
        Done,       // the work ran to its end
        Failed,     // the work threw; the error went on to the GUI thread's handler
        Cancelled,  // Close() came first; the work will not run
        TimedOut,   // the GUI thread took up no work at all for the limit; it will not run
        Refused,    // closed: the work was not even queued (Run only)
    };

    // One unit of work; it belongs to whoever submits it and must live until Ended.
    class TJob {
    public:
        virtual ~TJob() = default;
        // GUI thread.
        virtual void Work() = 0;
        // Once per submission: on the GUI thread after the work (Done, Failed) or at Close
        // (Cancelled), on the thread that calls ExpireStale (TimedOut).
        virtual void Ended(TOutcome outcome) = 0;

    private:
        friend class THandOver;
        TJob* m_next = nullptr;
        std::chrono::steady_clock::time_point m_submitted;
    };

    explicit THandOver(QObject* parent = nullptr);
    ~THandOver() override;

    void Open();
    // Ends every job not started yet as Cancelled; Submit refuses from here until Open.
    void Close();
    // How long the GUI thread may go without taking up any handed-over work before the
    // waiting jobs are given up. It guards against a hung thread, not a busy one: a job waits
    // as long as the GUI thread keeps taking up work, however much is ahead of it.
    void SetLimit(std::chrono::milliseconds limit);

    // Any thread: queues `job` for the GUI thread. False when closed; the job is not taken.
    bool Submit(TJob& job);
    // Any thread, every now and then: ends the jobs that have waited past the limit as
    // TimedOut.
    void ExpireStale();

    // For callers that have a thread to spare (the operator port's connection threads):
    // queues `work` and waits until it ended. On the GUI thread itself the work runs at once.
    TOutcome Run(std::function<void()> work);

private:
    void Drain();
    TJob* Pop(std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    TJob* m_first = nullptr;  // oldest queued job
    TJob* m_last = nullptr;
    bool m_accepting = false;
    bool m_drainPosted = false;
    std::chrono::milliseconds m_limit{30000};
    // When the GUI thread last started or ended a unit of work.
    std::chrono::steady_clock::time_point m_lastProgress;
};
