#include "intake/THandOver.h"

#include <QThread>

#include <algorithm>

namespace {
enum TJobState { Pending, Running, Done, Failed, Cancelled };
}

struct THandOver::TJob {
    std::function<void()> Work;
    std::condition_variable Changed;  // one per job, so a finished job wakes only its waiter
    quint64 Generation = 0;
    int State = Pending;
};

THandOver::THandOver(QObject* parent) : QObject(parent) {}

THandOver::~THandOver() {
    Close();
}

void THandOver::Open() {
    std::lock_guard lock(m_mutex);
    m_accepting = true;
}

void THandOver::Close() {
    std::lock_guard lock(m_mutex);
    m_accepting = false;
    ++m_generation;
    for (const auto& job : m_waiting)
        job->Changed.notify_one();
}

void THandOver::SetLimit(std::chrono::milliseconds limit) {
    std::lock_guard lock(m_mutex);
    m_limit = limit;
}

THandOver::TOutcome THandOver::Run(std::function<void()> work) {
    auto job = std::make_shared<TJob>();
    job->Work = std::move(work);
    const bool onGuiThread = QThread::currentThread() == thread();
    std::chrono::steady_clock::time_point posted;
    std::list<std::shared_ptr<TJob>>::iterator registration;
    {
        std::lock_guard lock(m_mutex);
        if (!m_accepting)
            return TOutcome::Refused;
        job->Generation = m_generation;
        posted = std::chrono::steady_clock::now();
        if (!onGuiThread)
            registration = m_waiting.insert(m_waiting.end(), job);
    }

    if (onGuiThread) {
        Execute(job);  // waiting here would wait for ourselves
        return TOutcome::Done;
    }

    QMetaObject::invokeMethod(
        this, [this, job] { Execute(job); }, Qt::QueuedConnection);

    std::unique_lock lock(m_mutex);
    const TOutcome outcome = WaitFor(*job, posted, lock);
    m_waiting.erase(registration);
    return outcome;
}

THandOver::TOutcome THandOver::WaitFor(TJob& job, std::chrono::steady_clock::time_point posted,
                                       std::unique_lock<std::mutex>& lock) {
    for (;;) {
        if (job.State == Done)
            return TOutcome::Done;
        if (job.State == Failed)
            return TOutcome::Failed;
        if (job.Generation != m_generation) {
            if (job.State == Pending)
                job.State = Cancelled;
            return TOutcome::Cancelled;
        }
        if (job.State == Running) {
            job.Changed.wait(lock);
            continue;
        }
        // Every unit the GUI thread takes up moves the deadline on: a long queue is no hang.
        const auto deadline = std::max(posted, m_lastProgress) + m_limit;
        if (std::chrono::steady_clock::now() >= deadline) {
            // Marked under the lock, so the GUI thread cannot start it any more.
            job.State = Cancelled;
            return TOutcome::TimedOut;
        }
        job.Changed.wait_until(lock, deadline);
    }
}

void THandOver::Execute(const std::shared_ptr<TJob>& job) {
    {
        std::lock_guard lock(m_mutex);
        if (job->State != Pending || job->Generation != m_generation)
            return;
        job->State = Running;
        m_lastProgress = std::chrono::steady_clock::now();
    }
    try {
        job->Work();
    } catch (...) {
        Finish(*job, Failed);
        throw;
    }
    Finish(*job, Done);
}

void THandOver::Finish(TJob& job, int state) {
    {
        std::lock_guard lock(m_mutex);
        if (job.State == Running)
            job.State = state;
        m_lastProgress = std::chrono::steady_clock::now();
    }
    // Outside the lock, so the woken thread does not block on it again at once; the job
    // itself is kept alive by our caller.
    job.Changed.notify_one();
}
