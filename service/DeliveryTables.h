#pragma once

#include "notify/DeliveryRecord.h"

#include <QDateTime>
#include <QString>

class TSqliteDatabase;
class TSqliteQuery;

// The delivery log's tables in the journal's file: the kept delivery of a report is committed
// in the same transaction as the report itself. Every table of theirs is named "delivery_…".
//
//   delivery_log      one row per attempt, kept 90 days
//   delivery_pending  deliveries waiting for their first or next attempt (retries on)

// Makes the tables and their indexes where they are missing (the journal's writer does, when
// it opens the file); false with the reason noted on the connection.
bool PrepareDeliveryTables(TSqliteDatabase& db);

// The columns of delivery_log in the order ReadDeliveryRecord() takes them.
inline constexpr char kDeliveryLogColumns[] =
    "id, time, device_id, device_name, report_received, channel, recipients, attempt, result, "
    "answer";
TDeliveryRecord ReadDeliveryRecord(const TSqliteQuery& row);

// Times are kept as milliseconds since 1970 (UTC).
qint64 StoredTime(const QDateTime& time);
QDateTime TimeFromStore(qint64 milliseconds);

// The writes of the delivery store, each a part of the writer's transaction.
bool InsertDeliveryRecord(TSqliteDatabase& db, const TDeliveryRecord& record);
// Removes the records older than `keepDays` before `newest`.
bool PruneDeliveryRecords(TSqliteDatabase& db, const QDateTime& newest, int keepDays);
// Adds the delivery or replaces the row of its Id; `payload` is pending.Payload().
bool KeepPendingDelivery(TSqliteDatabase& db, const TPendingDelivery& pending,
                         const QByteArray& payload);
bool ForgetPendingDelivery(TSqliteDatabase& db, qint64 id);
bool ForgetAllPendingDeliveries(TSqliteDatabase& db);
// Every kept delivery, in the order of their ids; rows not of this program's making are left
// out. False when they could not be read (what was read is in `pending`).
bool ReadPendingDeliveries(TSqliteDatabase& db, std::vector<TPendingDelivery>& pending);
