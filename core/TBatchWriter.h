#pragma once

#include <QString>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

// A writer thread of its own that commits, in one go, whatever was posted since it last looked
// (group commit): posting never waits for the disk, and whoever must know that an item is on
// disk waits for its ticket. The caller supplies the commit; the loop, the order, the waits,
// the retries and the groups are here.
//
// - Items are committed in the order of their tickets. A commit that fails leaves its items
//   queued, in order, ahead of what came meanwhile; the writer tries again after the retry
//   interval, or at once when new work comes. While it fails, every wait reports failure.
// - A perishable item is never kept waiting through a failure: when a commit fails, every
//   perishable item not committed is dropped, and one posted while the writer fails is
//   dropped at once. Its waiter learns it (false), and the Dropped handler gets it.
// - A group: what one thread posts between BeginGroup and EndGroup goes into one batch, so
//   that the commit writes it in one transaction.
// - The commit decides each item's fate: committed (the default), kept for another try, or
//   dropped. Items of one group share their fate; a commit must not commit a part of one.
template <typename TItem>
class TBatchWriter {
public:
    using TTicket = quint64;

    enum class TFate { Committed, Retry, Dropped };
    struct TEntry {
        TTicket Ticket = 0;
        TItem Item;
        bool Perishable = false;
        quint64 Group = 0;  // 0: none
        TFate Fate = TFate::Committed;
    };
    // What a commit or a probe says about the store: Ok, or failing with a reason to show.
    // After a Failure nothing of the batch counts as written (what the commit did not drop is
    // kept for the next try); Partial fails as well, but the fates say what was written.
    struct TResult {
        bool Ok = true;
        QString Reason;
        bool FatesExact = true;
        static TResult Success() { return {}; }
        static TResult Failure(QString reason) { return {false, std::move(reason), false}; }
        static TResult Partial(QString reason) { return {false, std::move(reason), true}; }
    };

    struct THandlers {
        // Writes the batch (in ticket order) and sets each entry's Fate. Writer thread.
        std::function<TResult(std::vector<TEntry>& batch)> Commit;
        // While the writer fails and nothing is queued, tried at every retry: can the store
        // be written again? Without it the writer waits for new work.
        std::function<TResult()> Probe;
        // Items dropped, in ticket order. Writer thread, outside the writer's lock.
        std::function<void(std::vector<TEntry>& dropped)> Dropped;
        // The writer begins to fail, or fails for another reason. Writer thread.
        std::function<void(const QString& reason)> Failed;
        // A commit or a probe succeeded after a failure. Writer thread.
        std::function<void()> Restored;
        // After each commit that succeeded, once its waiters are told. Writer thread.
        std::function<void()> AfterCommit;
    };

    explicit TBatchWriter(THandlers handlers) : m_handlers(std::move(handlers)) {}
    ~TBatchWriter() { Stop(); }
    TBatchWriter(const TBatchWriter&) = delete;
    TBatchWriter& operator=(const TBatchWriter&) = delete;

    void Start() {
        const std::lock_guard lock(m_mutex);
        if (m_thread.joinable() || m_ended)
            return;
        m_thread = std::thread([this] { Loop(); });
    }

    // Any thread. Queues `item` and returns its ticket; never waits for the disk.
    TTicket Post(TItem item, bool perishable = false) {
        TTicket ticket = 0;
        {
            const std::lock_guard lock(m_mutex);
            ticket = m_nextTicket++;
            TEntry entry{ticket, std::move(item), perishable, 0, TFate::Committed};
            if (m_groupOpen && m_groupThread == std::this_thread::get_id()) {
                entry.Group = m_group;
                entry.Perishable = entry.Perishable || m_groupPerishable;
            }
            if (entry.Perishable && m_failing) {
                entry.Fate = TFate::Dropped;  // flows through the writer to the Dropped handler
                NoteDropped(ticket);
            } else {
                m_unsettled.insert(ticket);
            }
            m_queue.push_back(std::move(entry));
            m_newWork = true;
        }
        m_wake.notify_one();
        return ticket;
    }

    // Changes an item that is still queued (within the open group of this thread, it always
    // is). False when it has been taken already.
    bool Amend(TTicket ticket, const std::function<void(TItem&)>& change) {
        const std::lock_guard lock(m_mutex);
        for (auto entry = m_queue.rbegin(); entry != m_queue.rend(); ++entry) {
            if (entry->Ticket == ticket) {
                change(entry->Item);
                return true;
            }
            if (entry->Ticket < ticket)
                break;
        }
        return false;
    }

    // What this thread posts until EndGroup() goes into one batch; `perishable` makes all of
    // it perishable. One group at a time, kept short: the writer waits for its end.
    void BeginGroup(bool perishable) {
        const std::lock_guard lock(m_mutex);
        m_groupOpen = true;
        m_groupThread = std::this_thread::get_id();
        m_groupPerishable = perishable;
        ++m_group;
    }
    void EndGroup() {
        {
            const std::lock_guard lock(m_mutex);
            m_groupOpen = false;
        }
        m_wake.notify_one();
    }

    // Waits until the item is committed (true), dropped (false), the writer fails (false) or
    // has ended (false).
    bool Wait(TTicket ticket) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_unsettled.count(ticket) || m_failing || m_ended; });
        return CommittedLocked(ticket);
    }
    // The same, for `limit` at most.
    bool WaitFor(TTicket ticket, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, limit,
                           [&] { return !m_unsettled.count(ticket) || m_failing || m_ended; });
        return CommittedLocked(ticket);
    }
    bool IsCommitted(TTicket ticket) const {
        const std::lock_guard lock(m_mutex);
        return CommittedLocked(ticket);
    }
    bool IsDropped(TTicket ticket) const {
        const std::lock_guard lock(m_mutex);
        return m_dropped.count(ticket) > 0;
    }
    // The ticket of the last item posted.
    TTicket LastTicket() const {
        const std::lock_guard lock(m_mutex);
        return m_nextTicket - 1;
    }
    bool Failing() const {
        const std::lock_guard lock(m_mutex);
        return m_failing;
    }
    QString FailureText() const {
        const std::lock_guard lock(m_mutex);
        return m_failureText;
    }
    quint64 Commits() const {
        const std::lock_guard lock(m_mutex);
        return m_commits;
    }
    bool Ended() const {
        const std::lock_guard lock(m_mutex);
        return m_ended;
    }

    // How long the writer waits before it tries a failed commit again (default 1 s).
    void SetRetryInterval(std::chrono::milliseconds interval) {
        const std::lock_guard lock(m_mutex);
        m_retryInterval = interval;
    }
    // Wakes the writer for another try now (the store may be writable again).
    void Nudge() {
        {
            const std::lock_guard lock(m_mutex);
            m_newWork = true;
        }
        m_wake.notify_one();
    }

    // Commits what is queued (a failing commit gets one last try) and ends the thread.
    void Stop() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_groupOpen = false;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
        {
            const std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
    }

private:
    static constexpr size_t kDroppedKept = 100000;

    bool CommittedLocked(TTicket ticket) const {
        return ticket < m_nextTicket && !m_unsettled.count(ticket) && !m_dropped.count(ticket);
    }
    void NoteDropped(TTicket ticket) {
        m_dropped.insert(ticket);
        // A waiter asks right after posting; the oldest drops need not be remembered forever.
        while (m_dropped.size() > kDroppedKept)
            m_dropped.erase(m_dropped.begin());
    }
    // The entries the writer may take now: everything before the first one of a group that is
    // still open.
    size_t Takeable() const {
        if (!m_groupOpen)
            return m_queue.size();
        size_t count = 0;
        while (count < m_queue.size() && m_queue[count].Group != m_group)
            ++count;
        return count;
    }

    void Loop() {
        using Clock = std::chrono::steady_clock;
        Clock::time_point retryAt;
        std::unique_lock lock(m_mutex);
        for (;;) {
            const size_t takeable = Takeable();
            if (takeable == 0) {
                if (m_stopping && m_queue.empty())
                    return;
                if (m_failing && m_handlers.Probe && !m_stopping) {
                    if (!m_newWork && Clock::now() < retryAt) {
                        m_wake.wait_until(lock, retryAt);
                        continue;
                    }
                    m_newWork = false;
                    lock.unlock();
                    const TResult probed = m_handlers.Probe();
                    lock.lock();
                    Settle(probed, lock, retryAt);
                    continue;
                }
                m_wake.wait(lock);
                continue;
            }
            // While failing, wait for the next try unless new work or the end comes first.
            if (m_failing && !m_stopping && !m_newWork && Clock::now() < retryAt) {
                m_wake.wait_until(lock, retryAt);
                continue;
            }
            m_newWork = false;
            std::vector<TEntry> batch;
            batch.reserve(takeable);
            for (size_t i = 0; i < takeable; ++i) {
                batch.push_back(std::move(m_queue.front()));
                m_queue.pop_front();
            }
            lock.unlock();

            // Dropped before they were taken (posted while failing): not the commit's.
            std::vector<TEntry> dropped, work;
            work.reserve(batch.size());
            for (TEntry& entry : batch) {
                if (entry.Fate != TFate::Dropped)
                    entry.Fate = TFate::Committed;  // a kept one is tried afresh
                (entry.Fate == TFate::Dropped ? dropped : work).push_back(std::move(entry));
            }
            TResult result = TResult::Success();
            if (!work.empty())
                result = m_handlers.Commit(work);

            lock.lock();
            if (!result.FatesExact)
                for (TEntry& entry : work)
                    if (entry.Fate == TFate::Committed)
                        entry.Fate = TFate::Retry;
            ShareGroupFates(work);
            std::vector<TEntry> retry;
            for (TEntry& entry : work) {
                if (entry.Fate == TFate::Retry && !result.Ok && entry.Perishable)
                    entry.Fate = TFate::Dropped;
                switch (entry.Fate) {
                    case TFate::Committed:
                        m_unsettled.erase(entry.Ticket);
                        break;
                    case TFate::Dropped:
                        m_unsettled.erase(entry.Ticket);
                        NoteDropped(entry.Ticket);
                        dropped.push_back(std::move(entry));
                        break;
                    case TFate::Retry:
                        retry.push_back(std::move(entry));
                        break;
                }
            }
            // Kept items go first again, in their order.
            for (auto entry = retry.rbegin(); entry != retry.rend(); ++entry)
                m_queue.push_front(std::move(*entry));
            if (!result.Ok) {
                // Nothing perishable waits through a failure, queued meanwhile or not.
                for (TEntry& entry : m_queue) {
                    if (entry.Perishable && entry.Fate != TFate::Dropped) {
                        entry.Fate = TFate::Dropped;
                        m_unsettled.erase(entry.Ticket);
                        NoteDropped(entry.Ticket);
                    }
                }
            }
            const bool committedSome = result.Ok && !work.empty();
            if (committedSome)
                ++m_commits;
            const bool stopping = m_stopping;
            Settle(result, lock, retryAt, &dropped);
            if (committedSome && m_handlers.AfterCommit) {
                lock.unlock();
                m_handlers.AfterCommit();
                lock.lock();
            }
            if (!result.Ok && stopping) {
                // One last try at the end, no more: what is left is not on disk.
                DropRemainingAtEnd(lock);
                return;
            }
        }
    }

    // Notes the outcome of a commit or probe, tells the waiters and the handlers. Called and
    // returns with the lock held.
    void Settle(const TResult& result, std::unique_lock<std::mutex>& lock,
                std::chrono::steady_clock::time_point& retryAt,
                std::vector<TEntry>* dropped = nullptr) {
        bool failedNow = false, restoredNow = false;
        if (result.Ok) {
            restoredNow = std::exchange(m_failing, false);
            m_failureText.clear();
        } else {
            failedNow = !m_failing || m_failureText != result.Reason;
            m_failing = true;
            m_failureText = result.Reason;
            retryAt = std::chrono::steady_clock::now() + m_retryInterval;
        }
        m_changed.notify_all();
        if (!failedNow && !restoredNow && (!dropped || dropped->empty()))
            return;
        lock.unlock();
        if (dropped && !dropped->empty() && m_handlers.Dropped)
            m_handlers.Dropped(*dropped);
        if (failedNow && m_handlers.Failed)
            m_handlers.Failed(result.Reason);
        if (restoredNow && m_handlers.Restored)
            m_handlers.Restored();
        lock.lock();
    }

    // Items of one group share the fate of the one that fared worst.
    static void ShareGroupFates(std::vector<TEntry>& work) {
        std::vector<std::pair<quint64, TFate>> worst;  // few groups in a batch fare badly
        for (const TEntry& entry : work) {
            if (entry.Group == 0 || entry.Fate == TFate::Committed)
                continue;
            auto found = std::find_if(worst.begin(), worst.end(), [&](const auto& group) {
                return group.first == entry.Group;
            });
            if (found == worst.end())
                worst.emplace_back(entry.Group, entry.Fate);
            else if (entry.Fate == TFate::Dropped)
                found->second = TFate::Dropped;
        }
        if (worst.empty())
            return;
        for (TEntry& entry : work)
            for (const auto& [group, fate] : worst)
                if (entry.Group == group)
                    entry.Fate = fate;
    }

    void DropRemainingAtEnd(std::unique_lock<std::mutex>& lock) {
        std::vector<TEntry> dropped;
        for (TEntry& entry : m_queue)
            if (entry.Fate == TFate::Dropped)
                dropped.push_back(std::move(entry));
        m_queue.clear();
        m_changed.notify_all();
        if (!dropped.empty() && m_handlers.Dropped) {
            lock.unlock();
            m_handlers.Dropped(dropped);
            lock.lock();
        }
    }

    THandlers m_handlers;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_changed;
    std::deque<TEntry> m_queue;  // posted, not yet taken; in ticket order
    std::set<TTicket> m_unsettled;
    std::set<TTicket> m_dropped;
    TTicket m_nextTicket = 1;
    bool m_failing = false;
    QString m_failureText;
    bool m_newWork = false;
    bool m_stopping = false;
    bool m_ended = false;
    bool m_groupOpen = false;
    bool m_groupPerishable = false;
    quint64 m_group = 0;
    std::thread::id m_groupThread;
    quint64 m_commits = 0;
    std::chrono::milliseconds m_retryInterval{1000};
    std::thread m_thread;
};
