#pragma once

#include "notify/DeliveryRecord.h"

#include <QString>

#include <memory>
#include <vector>

class TSqliteConnection;

// Reads the delivery log with a connection of its own, page by page from the newest record
// down, so that a window over a million records reads only what it shows.
class TDeliveryLogReader {
public:
    explicit TDeliveryLogReader(const QString& path);
    ~TDeliveryLogReader();
    TDeliveryLogReader(const TDeliveryLogReader&) = delete;
    TDeliveryLogReader& operator=(const TDeliveryLogReader&) = delete;

    bool IsOpen() const;
    QString Error() const { return m_error; }

    // Up to `limit` records matching `filter`, newest first, all older than `beforeId`
    // (0: from the newest).
    std::vector<TDeliveryRecord> Page(const TDeliveryFilter& filter, qint64 beforeId, int limit);
    // Up to `limit` records matching `filter` newer than `afterId`, newest first.
    std::vector<TDeliveryRecord> Newer(const TDeliveryFilter& filter, qint64 afterId, int limit);

private:
    std::vector<TDeliveryRecord> Select(const TDeliveryFilter& filter, const char* idCondition,
                                        qint64 id, int limit);

    std::unique_ptr<TSqliteConnection> m_db;
    QString m_error;
};
