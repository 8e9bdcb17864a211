#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// A thread of its own that runs jobs one after another, away from the GUI thread, so that
// network work (mail, push, ping, downloads) never holds up the window. What a job produces
// is handed back to the thread of a context object (the GUI thread), where `done` runs. A
// job that throws hands its error back instead: it is raised again on the context's thread,
// where the program-wide handler takes it like any other error of that thread.
//
// Results are dropped when the context is gone or the worker was stopped.
class TWorker {
public:
    TWorker();
    ~TWorker();  // Stop()
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

    // Queues `job`; `done(result)` runs later on `context`'s thread.
    template <typename Result>
    void Run(std::function<Result()> job, QObject* context, std::function<void(Result)> done) {
        auto result = std::make_shared<std::optional<Result>>();
        Queue([job = std::move(job), result] { result->emplace(job()); }, context,
              [result, done = std::move(done)] {
                  if (done)
                      done(std::move(**result));
              });
    }
    void Run(std::function<void()> job, QObject* context, std::function<void()> done = {}) {
        Queue(std::move(job), context, std::move(done));
    }

    // Jobs queued, running, or whose result has not been handed back yet. Read it on the
    // context's thread: there it only drops when `done` has run.
    int InFlight() const { return m_shared->inFlight.load(); }
    bool Busy() const { return InFlight() > 0; }

    // Drops the queued jobs, waits for the running one to end (it is bounded by its own
    // time-outs) and ends the thread. No `done` runs after Stop() returns; Run() afterwards
    // does nothing. Call it on the context's thread. Safe to call twice.
    void Stop();
    bool Stopped() const { return m_shared->stopped.load(); }

private:
    struct TShared {
        std::atomic<bool> stopped{false};
        std::atomic<int> inFlight{0};
    };
    struct TJob {
        std::function<void()> work;
        QObject* context;
        std::function<void()> done;
    };

    void Queue(std::function<void()> work, QObject* context, std::function<void()> done);
    void Loop();
    void HandBack(TJob& job, std::exception_ptr error);

    std::shared_ptr<TShared> m_shared = std::make_shared<TShared>();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<TJob> m_jobs;
    bool m_ending = false;
    std::thread m_thread;
};
