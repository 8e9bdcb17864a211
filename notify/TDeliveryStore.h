#pragma once

#include "notify/DeliveryRecord.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class TSqliteConnection;

// The delivery log and the waiting deliveries in the database (by default DataDir +
// "Journal.sqlite", shared with the register journal). Every write is handed to a thread of
// the store's own, which commits what has gathered in one transaction: the caller (the GUI
// thread) never waits for the disk. Records older than kKeepDays are removed as new ones
// come in.
class TDeliveryStore {
public:
    static constexpr int kKeepDays = 90;

    // Opens the database and starts the writer; IsOpen() tells whether it worked.
    explicit TDeliveryStore(const QString& path);
    ~TDeliveryStore();  // commits what is queued, then ends the writer
    TDeliveryStore(const TDeliveryStore&) = delete;
    TDeliveryStore& operator=(const TDeliveryStore&) = delete;

    QString Path() const { return m_path; }
    bool IsOpen() const { return m_open; }
    QString OpenError() const { return m_openError; }

    // Queued writes.
    void Record(const TDeliveryRecord& record);
    void Keep(const TPendingDelivery& pending);  // adds it or replaces the row of its Id
    void Forget(qint64 pendingId);
    void ForgetAll();

    // Waits until every write queued so far is committed (or failed); false on time-out.
    bool Flush(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The first write failure since the last call, empty when there was none.
    QString TakeWriteError();

    // Read on the caller's thread: what was kept, and an id above all of them.
    std::vector<TPendingDelivery> LoadPending(QString* error = nullptr);

private:
    using TWrite = std::function<bool(TSqliteConnection&)>;
    void Queue(TWrite write);
    void Run();
    bool Commit(std::deque<TWrite>& writes);
    void Prune(const QDateTime& newest);

    QString m_path;
    std::unique_ptr<TSqliteConnection> m_writer;  // the writer thread's own, once it runs
    bool m_open = false;
    QString m_openError;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_committed;
    std::deque<TWrite> m_writes;
    quint64 m_queuedCount = 0;
    quint64 m_doneCount = 0;
    bool m_ending = false;
    QString m_writeError;
    std::optional<QDateTime> m_lastPrune;  // writer thread only
    std::thread m_thread;
};
