#include "core/TWorker.h"
#include "tests/fixtures/RunUntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

TEST(WorkerTest, RunsJobsInOrderOffTheCallingThreadAndHandsResultsBack) {
    QObject context;
    TWorker worker;
    std::vector<int> results;
    std::vector<bool> ranOnCallingThread;
    std::vector<bool> doneOnCallingThread;
    QThread* const callingThread = QThread::currentThread();
    for (int i = 0; i < 5; ++i)
        worker.Run<int>(
            [i, callingThread, &ranOnCallingThread] {
                ranOnCallingThread.push_back(QThread::currentThread() == callingThread);
                return i * i;
            },
            &context,
            [&](int value) {
                doneOnCallingThread.push_back(QThread::currentThread() == callingThread);
                results.push_back(value);
            });
    EXPECT_TRUE(worker.Busy());
    RunUntil([&] { return results.size() == 5; });

    EXPECT_EQ(results, (std::vector<int>{0, 1, 4, 9, 16}));
    EXPECT_EQ(ranOnCallingThread, std::vector<bool>(5, false));
    EXPECT_EQ(doneOnCallingThread, std::vector<bool>(5, true));
    EXPECT_EQ(worker.InFlight(), 0);
}

TEST(WorkerTest, StaysBusyUntilTheResultWasHandedBack) {
    QObject context;
    TWorker worker;
    std::atomic<bool> finished{false};
    bool done = false;
    worker.Run([&] { finished = true; }, &context, [&] { done = true; });
    while (!finished)
        QThread::msleep(1);
    // The job has ended on the worker, but its result waits in this thread's queue.
    QThread::msleep(20);
    EXPECT_TRUE(worker.Busy());
    RunUntil([&] { return done; });
    EXPECT_TRUE(done);
    EXPECT_FALSE(worker.Busy());
}

TEST(WorkerTest, RaisesAJobsErrorOnTheContextsThread) {
    QObject context;
    TWorker worker;
    bool doneRan = false;
    // The error must come out of processEvents below, on this thread, in place of the call to the
    // second function.
    worker.Run<int>([]() -> int { throw std::runtime_error("Verbindung abgebrochen"); }, &context,
                    [&](int) { doneRan = true; });
    QString message;
    QElapsedTimer timer;
    timer.start();
    while (message.isEmpty() && timer.elapsed() < 10000) {
        try {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        } catch (const std::runtime_error& error) {
            message = QString::fromUtf8(error.what());
        }
    }
    EXPECT_EQ(message, QStringLiteral("Verbindung abgebrochen"));
    EXPECT_FALSE(doneRan);
    EXPECT_EQ(worker.InFlight(), 0);
}

TEST(WorkerTest, StopWaitsForTheRunningJobAndDropsTheRest) {
    QObject context;
    TWorker worker;
    std::promise<void> started;
    std::atomic<bool> release{false};
    std::atomic<bool> runningJobEnded{false};
    std::atomic<int> queuedJobsRun{0};
    int delivered = 0;
    worker.Run(
        [&] {
            started.set_value();
            while (!release)
                QThread::msleep(1);
            runningJobEnded = true;
        },
        &context, [&] { ++delivered; });
    for (int i = 0; i < 3; ++i)
        worker.Run([&] { ++queuedJobsRun; }, &context, [&] { ++delivered; });
    // Without this wait Stop could come before the first job has begun, and there would be no
    // running job to wait for.
    started.get_future().wait();

    // Stop blocks until the running job ends, and that job waits for `release`. Called on this
    // thread it would hang, so another thread calls it, and the timeout shows that it is still
    // waiting.
    auto stopping = std::async(std::launch::async, [&] { worker.Stop(); });
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release = true;
    stopping.get();

    EXPECT_TRUE(runningJobEnded);
    EXPECT_EQ(queuedJobsRun, 0);
    // A job handed over after the stop must be dropped like the queued ones.
    worker.Run([&] { ++queuedJobsRun; }, &context, [&] { ++delivered; });
    // Gives any posted result its chance to arrive. Even the first job, which ran to its end, must
    // not deliver after the stop.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(queuedJobsRun, 0);
    EXPECT_TRUE(worker.Stopped());
}
