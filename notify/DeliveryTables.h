#pragma once

#include "notify/DeliveryRecord.h"

#include <QString>

class TSqliteConnection;
class TSqliteStatement;

// The delivery log's tables in the database they share with the register journal. Both live
// in one file; every table of ours is named "delivery_…".
//
//   delivery_log      one row per attempt, kept 90 days
//   delivery_pending  deliveries waiting for their first or next attempt (retries on)

// Makes the tables and their indexes where they are missing; false with the reason.
bool PrepareDeliveryTables(TSqliteConnection& db, QString* error);

// The columns of delivery_log in the order ReadDeliveryRecord() takes them.
inline constexpr char kDeliveryLogColumns[] =
    "id, time, device_id, device_name, report_received, channel, recipients, attempt, result, "
    "answer";
TDeliveryRecord ReadDeliveryRecord(const TSqliteStatement& row);

// Times are kept as milliseconds since 1970 (UTC).
qint64 StoredTime(const QDateTime& time);
QDateTime TimeFromStore(qint64 milliseconds);
