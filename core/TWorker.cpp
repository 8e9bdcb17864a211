/*
 * Runs queued jobs one at a time, oldest first, on the worker's own thread and posts each outcome
 * as a queued call to the thread of its context object. Queue() and Stop() meet Loop() under
 * m_mutex, while the stop flag and the in-flight count live in a shared block that a posted result
 * can still read once the worker itself is gone.
 */
#include "core/TWorker.h"

#include <QMetaObject>

TWorker::TWorker() : m_thread([this] { Loop(); }) {}

TWorker::~TWorker() {
    Stop();
}

void TWorker::Queue(std::function<void()> work, QObject* context, std::function<void()> done) {
    if (m_shared->stopped.load())
        return;
    m_shared->inFlight.fetch_add(1);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back({std::move(work), context, std::move(done)});
    }
    m_wake.notify_one();
}

void TWorker::Stop() {
    if (m_shared->stopped.exchange(true))
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
        // Dropped jobs do not reach HandBack(), so their share is taken off here: with three
        // queued and one running, 4 becomes 1.
        m_shared->inFlight.fetch_sub(static_cast<int>(m_jobs.size()));
        m_jobs.clear();
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void TWorker::Loop() {
    for (;;) {
        TJob job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_ending || !m_jobs.empty(); });
            if (m_ending)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        std::exception_ptr error;
        try {
            job.work();
        } catch (...) {
            error = std::current_exception();
        }
        HandBack(job, error);
    }
}

void TWorker::HandBack(TJob& job, std::exception_ptr error) {
    // Runs on the context's thread. Stop() there has already happened or happens after;
    // either way the flag read here decides, so nothing is delivered after Stop().
    auto deliver = [shared = m_shared, done = std::move(job.done), error] {
        shared->inFlight.fetch_sub(1);
        if (shared->stopped.load())
            return;
        if (error)
            std::rethrow_exception(error);
        if (done)
            done();
    };
    // Without a posted call nothing else would lower the count for this job.
    if (!job.context ||
        !QMetaObject::invokeMethod(job.context, std::move(deliver), Qt::QueuedConnection))
        m_shared->inFlight.fetch_sub(1);
}
