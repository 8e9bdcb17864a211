#include "core/TBatchWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TWriter = TBatchWriter<int>;

// A store the test controls: it records every batch it was given, can hold a commit until
// released, fail while told to, and drop the items the test names.
class TTestStore {
public:
    TWriter::THandlers Handlers() {
        TWriter::THandlers handlers;
        handlers.Commit = [this](std::vector<TWriter::TEntry>& batch) {
            std::unique_lock lock(m_mutex);
            ++m_entered;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return !m_hold; });
            std::vector<int> items;
            for (TWriter::TEntry& entry : batch) {
                items.push_back(entry.Item);
                if (m_refuse.count(entry.Item))
                    entry.Fate = TWriter::TFate::Dropped;
            }
            m_batches.push_back(items);
            if (m_fail)
                return TWriter::TResult::Failure(QStringLiteral("voll"));
            std::vector<int> written;
            for (const TWriter::TEntry& entry : batch)
                if (entry.Fate == TWriter::TFate::Committed)
                    written.push_back(entry.Item);
            m_written.insert(m_written.end(), written.begin(), written.end());
            return TWriter::TResult::Success();
        };
        handlers.Dropped = [this](std::vector<TWriter::TEntry>& dropped) {
            const std::lock_guard lock(m_mutex);
            for (const TWriter::TEntry& entry : dropped)
                m_dropped.push_back(entry.Item);
        };
        handlers.Failed = [this](const QString&) { ++m_failures; };
        handlers.Restored = [this] { ++m_restores; };
        return handlers;
    }
    void Hold(bool hold) {
        {
            const std::lock_guard lock(m_mutex);
            m_hold = hold;
        }
        m_changed.notify_all();
    }
    void Fail(bool fail) {
        const std::lock_guard lock(m_mutex);
        m_fail = fail;
    }
    void Refuse(int item) {
        const std::lock_guard lock(m_mutex);
        m_refuse.insert(item);
    }
    bool WaitEntered(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [&] { return m_entered >= count; });
    }
    std::vector<std::vector<int>> Batches() const {
        const std::lock_guard lock(m_mutex);
        return m_batches;
    }
    std::vector<int> Written() const {
        const std::lock_guard lock(m_mutex);
        return m_written;
    }
    std::vector<int> Dropped() const {
        const std::lock_guard lock(m_mutex);
        return m_dropped;
    }

    std::atomic<int> m_failures{0};
    std::atomic<int> m_restores{0};

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
    bool m_fail = false;
    std::set<int> m_refuse;
    int m_entered = 0;
    std::vector<std::vector<int>> m_batches;
    std::vector<int> m_written;
    std::vector<int> m_dropped;
};

}  // namespace

// What is posted while a commit runs goes to disk together in the next one, in order; a
// waiter learns of its item only once its commit ended.
TEST(BatchWriter, WhatComesDuringACommitGoesInTheNextOneTogether) {
    TTestStore store;
    TWriter writer(store.Handlers());
    writer.Start();
    store.Hold(true);
    const auto first = writer.Post(0);
    ASSERT_TRUE(store.WaitEntered(1));
    std::atomic<bool> firstDone{false};
    std::thread waiter([&] { firstDone = writer.Wait(first); });
    for (int item = 1; item <= 500; ++item)
        writer.Post(item);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(firstDone.load());
    store.Hold(false);
    waiter.join();
    EXPECT_TRUE(firstDone.load());
    EXPECT_TRUE(writer.Wait(writer.LastTicket()));
    ASSERT_EQ(store.Batches().size(), 2u);
    EXPECT_EQ(store.Batches()[1].size(), 500u);
    std::vector<int> expected(501);
    for (int item = 0; item <= 500; ++item)
        expected[size_t(item)] = item;
    EXPECT_EQ(store.Written(), expected);
    EXPECT_EQ(writer.Commits(), 2u);
}

// A failing store: waits say so at once, the items are kept and written in order once the
// store works again, and the failure and the recovery are each told once. Perishable items
// are dropped instead of kept: those of the failed batch, those queued meanwhile and those
// posted while the writer fails.
TEST(BatchWriter, AFailureKeepsItemsInOrderAndDropsWhatIsPerishable) {
    TTestStore store;
    TWriter writer(store.Handlers());
    writer.SetRetryInterval(10ms);
    writer.Start();
    ASSERT_TRUE(writer.Wait(writer.Post(1)));

    store.Hold(true);
    store.Fail(true);
    const auto kept = writer.Post(2);
    const auto lost = writer.Post(3, true);
    ASSERT_TRUE(store.WaitEntered(2));
    const auto queuedMeanwhile = writer.Post(4, true);
    const auto keptToo = writer.Post(5);
    store.Hold(false);
    EXPECT_FALSE(writer.Wait(kept));
    EXPECT_FALSE(writer.Wait(lost));
    EXPECT_FALSE(writer.Wait(queuedMeanwhile));
    EXPECT_TRUE(writer.IsDropped(lost));
    EXPECT_TRUE(writer.IsDropped(queuedMeanwhile));
    EXPECT_FALSE(writer.IsDropped(kept));
    const auto whileFailing = writer.Post(6, true);
    EXPECT_TRUE(writer.IsDropped(whileFailing));
    EXPECT_TRUE(writer.Failing());
    EXPECT_EQ(writer.FailureText(), QStringLiteral("voll"));

    store.Fail(false);
    while (writer.Failing())
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(writer.Wait(writer.Post(7)));
    EXPECT_TRUE(writer.IsCommitted(kept));
    EXPECT_TRUE(writer.IsCommitted(keptToo));
    EXPECT_FALSE(writer.IsCommitted(lost));
    EXPECT_EQ(store.Written(), (std::vector<int>{1, 2, 5, 7}));
    writer.Stop();
    EXPECT_EQ(store.Dropped(), (std::vector<int>{3, 4, 6}));
    EXPECT_EQ(store.m_failures.load(), 1);
    EXPECT_EQ(store.m_restores.load(), 1);
}

// A group goes into one batch however long its thread takes between its posts, and its items
// share their fate: one of them dropped by the commit drops the others.
TEST(BatchWriter, AGroupIsCommittedWholeOrNotAtAll) {
    TTestStore store;
    TWriter writer(store.Handlers());
    writer.Start();
    writer.BeginGroup(true);
    const auto a = writer.Post(10);
    EXPECT_FALSE(writer.IsCommitted(a));
    std::this_thread::sleep_for(30ms);  // the writer would have taken `a` alone by now
    std::atomic<TWriter::TTicket> other{0};
    std::thread elsewhere([&] { other = writer.Post(99); });
    elsewhere.join();
    const auto b = writer.Post(11);
    EXPECT_TRUE(writer.Amend(b, [](int& item) { item = 12; }));
    writer.EndGroup();
    EXPECT_TRUE(writer.Wait(b));
    EXPECT_TRUE(writer.Wait(other));
    EXPECT_EQ(store.Batches(), (std::vector<std::vector<int>>{{10, 99, 12}}));
    EXPECT_FALSE(writer.Amend(b, [](int& item) { item = 13; }));

    store.Refuse(20);
    writer.BeginGroup(false);
    const auto c = writer.Post(20);
    const auto d = writer.Post(21);
    writer.EndGroup();
    const auto e = writer.Post(22);
    EXPECT_FALSE(writer.Wait(d));
    EXPECT_FALSE(writer.Wait(c));
    EXPECT_TRUE(writer.Wait(e));
    EXPECT_TRUE(writer.IsDropped(d));
    writer.Stop();  // the handler is told after the waiters
    EXPECT_EQ(store.Dropped(), (std::vector<int>{20, 21}));
}

// The end commits whatever is still queued; a store that fails then gets one last try.
TEST(BatchWriter, StopWritesWhatIsQueued) {
    TTestStore store;
    {
        TWriter writer(store.Handlers());
        writer.Start();
        store.Hold(true);
        writer.Post(1);
        ASSERT_TRUE(store.WaitEntered(1));
        writer.Post(2);
        writer.Post(3);
        store.Hold(false);
        writer.Stop();
        EXPECT_TRUE(writer.IsCommitted(3));
    }
    EXPECT_EQ(store.Written(), (std::vector<int>{1, 2, 3}));

    TTestStore failing;
    failing.Fail(true);
    TWriter writer(failing.Handlers());
    writer.Start();
    const auto item = writer.Post(1);
    writer.Stop();
    EXPECT_FALSE(writer.Wait(item));
    EXPECT_LE(failing.Batches().size(), 2u);
}
