#pragma once

#include "notify/DeliveryRecord.h"

#include <QString>

#include <chrono>
#include <functional>
#include <vector>

// Where the dispatcher keeps its delivery log and the deliveries waiting for their next
// attempt (retries on). The program's store lives in the journal's file and hands every write
// to the journal's writer: a delivery kept while a report is stored is committed in the same
// transaction as the report. Writes are queued and never wait for the disk; GUI thread.
class TDeliveryStore {
public:
    static constexpr int kKeepDays = 90;

    virtual ~TDeliveryStore() = default;

    virtual QString Path() const = 0;

    // Queued writes. Records older than kKeepDays are removed as new ones come in.
    virtual void Record(const TDeliveryRecord& record) = 0;
    virtual void Keep(const TPendingDelivery& pending) = 0;  // adds it or replaces its row
    virtual void Forget(qint64 pendingId) = 0;
    virtual void ForgetAll() = 0;

    // Waits until every write queued so far is committed (or failed); false otherwise.
    virtual bool Flush(std::chrono::milliseconds limit = std::chrono::seconds(10)) = 0;
    // The first write failure since the last call, empty when there was none.
    virtual QString TakeWriteError() = 0;

    // Read on the caller's thread: what was kept.
    virtual std::vector<TPendingDelivery> LoadPending(QString* error = nullptr) = 0;
    // Up to `limit` records matching `filter`, newest first (a report's tooltip).
    virtual std::vector<TDeliveryRecord> Page(const TDeliveryFilter& filter, int limit) = 0;

    // Called on the GUI thread when the store's file was begun afresh (the old one could not
    // be used any more and was set aside): what is kept must be kept again.
    std::function<void()> Renewed;
};
