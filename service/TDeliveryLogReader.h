#pragma once

#include "notify/DeliveryRecord.h"
#include "service/TSqliteDatabase.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

// Reads the delivery log with a connection of its own that only reads, page by page from the
// newest record down, so that a window over a million records reads only what it shows. When
// the journal's file was begun afresh (the old one set aside), the next read follows it to the
// new file. One thread at a time.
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
    // The kept deliveries (retries on), in the order of their ids.
    std::vector<TPendingDelivery> Pending(QString* error = nullptr);

private:
    // Opens the file, or opens it again when the path names another file now.
    bool Reach();
    std::vector<TDeliveryRecord> Select(const TDeliveryFilter& filter, const char* idCondition,
                                        qint64 id, int limit);

    QString m_path;
    TSqliteDatabase m_db;
    std::optional<TFileIdentity> m_identity;
    QString m_error;
};
