#include "intake/THandOver.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <condition_variable>

namespace {
// One posted event takes up the queue for at most this long, so that a flood of reports
// does not keep the window's own events (painting, timers, input) waiting.
constexpr auto kDrainSlice = std::chrono::milliseconds(20);
}  // namespace

THandOver::THandOver(QObject* parent) : QObject(parent) {}

THandOver::~THandOver() {
    Close();
}

void THandOver::Open() {
    std::lock_guard lock(m_mutex);
    m_accepting = true;
}

void THandOver::Close() {
    TJob* first = nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_accepting = false;
        first = std::exchange(m_first, nullptr);
        m_last = nullptr;
    }
    for (TJob* job = first; job;) {
        TJob* next = std::exchange(job->m_next, nullptr);
        job->Ended(TOutcome::Cancelled);
        job = next;
    }
}

void THandOver::SetLimit(std::chrono::milliseconds limit) {
    std::lock_guard lock(m_mutex);
    m_limit = limit;
}

bool THandOver::Submit(TJob& job) {
    bool post = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_accepting)
            return false;
        job.m_next = nullptr;
        job.m_submitted = std::chrono::steady_clock::now();
        if (m_last)
            m_last->m_next = &job;
        else
            m_first = &job;
        m_last = &job;
        post = !std::exchange(m_drainPosted, true);
    }
    // One event for every job that comes before the GUI thread gets to it.
    if (post)
        QMetaObject::invokeMethod(this, &THandOver::Drain, Qt::QueuedConnection);
    return true;
}

THandOver::TJob* THandOver::Pop(std::unique_lock<std::mutex>&) {
    TJob* job = m_first;
    if (!job)
        return nullptr;
    m_first = std::exchange(job->m_next, nullptr);
    if (!m_first)
        m_last = nullptr;
    return job;
}

void THandOver::Drain() {
    const auto sliceEnd = std::chrono::steady_clock::now() + kDrainSlice;
    std::unique_lock lock(m_mutex);
    m_drainPosted = false;
    // One job at a time: a job whose work runs a nested event loop lets a nested drain take
    // the next ones, in order.
    while (TJob* job = Pop(lock)) {
        m_lastProgress = std::chrono::steady_clock::now();
        lock.unlock();
        try {
            job->Work();
        } catch (...) {
            job->Ended(TOutcome::Failed);
            lock.lock();
            m_lastProgress = std::chrono::steady_clock::now();
            if (m_first && !std::exchange(m_drainPosted, true))
                QMetaObject::invokeMethod(this, &THandOver::Drain, Qt::QueuedConnection);
            throw;
        }
        job->Ended(TOutcome::Done);
        lock.lock();
        m_lastProgress = std::chrono::steady_clock::now();
        if (m_first && m_lastProgress >= sliceEnd) {
            if (!std::exchange(m_drainPosted, true))
                QMetaObject::invokeMethod(this, &THandOver::Drain, Qt::QueuedConnection);
            return;
        }
    }
}

void THandOver::ExpireStale() {
    TJob* expired = nullptr;
    TJob** tail = &expired;
    {
        std::lock_guard lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        // Every unit the GUI thread takes up moves the deadline on: a long queue is no hang.
        while (m_first && now >= std::max(m_first->m_submitted, m_lastProgress) + m_limit) {
            TJob* job = m_first;
            m_first = std::exchange(job->m_next, nullptr);
            *tail = job;
            tail = &job->m_next;
        }
        if (!m_first)
            m_last = nullptr;
    }
    for (TJob* job = expired; job;) {
        TJob* next = std::exchange(job->m_next, nullptr);
        job->Ended(TOutcome::TimedOut);
        job = next;
    }
}

THandOver::TOutcome THandOver::Run(std::function<void()> work) {
    if (QThread::currentThread() == thread()) {
        work();  // waiting here would wait for ourselves
        return TOutcome::Done;
    }
    struct TWaiting final : TJob {
        std::function<void()> Task;
        std::mutex Mutex;
        std::condition_variable Changed;
        bool Over = false;
        TOutcome Outcome = TOutcome::Done;
        void Work() override { Task(); }
        void Ended(TOutcome outcome) override {
            // Notified under the lock: the waiter, and with it this job, may be gone once it
            // is released.
            std::lock_guard lock(Mutex);
            Outcome = outcome;
            Over = true;
            Changed.notify_one();
        }
    } job;
    job.Task = std::move(work);
    if (!Submit(job))
        return TOutcome::Refused;
    std::unique_lock lock(job.Mutex);
    // This thread watches the limit itself while it waits.
    while (
        !job.Changed.wait_for(lock, std::chrono::milliseconds(100), [&job] { return job.Over; })) {
        lock.unlock();
        ExpireStale();
        lock.lock();
    }
    return job.Outcome;
}
