/*
 * Creates the delivery log's tables and converts rows of delivery_log into records. Rows are read
 * by position, so the column list in the header and the indexes in ReadDeliveryRecord() have to
 * change together. Times pass through one pair of conversions, which keeps what is written and
 * what is read on the same scale.
 */
#include "notify/DeliveryTables.h"

#include "notify/SqliteConnection.h"
#include "notify/SqliteStatement.h"

// IF NOT EXISTS lets this run on a database that already has the tables, but it also leaves an
// existing table as it is: a column added here does not reach it.
bool PrepareDeliveryTables(TSqliteConnection& db, QString* error) {
    return db.Exec(
        "CREATE TABLE IF NOT EXISTS delivery_log ("
        "  id INTEGER PRIMARY KEY,"
        "  time INTEGER NOT NULL,"
        "  device_id TEXT NOT NULL,"
        "  device_name TEXT NOT NULL,"
        "  report_received REAL NOT NULL,"
        "  channel INTEGER NOT NULL,"
        "  recipients TEXT NOT NULL,"
        "  attempt INTEGER NOT NULL,"
        "  result INTEGER NOT NULL,"
        "  answer TEXT NOT NULL);"
        "CREATE INDEX IF NOT EXISTS delivery_log_by_device ON delivery_log (device_id, id);"
        "CREATE INDEX IF NOT EXISTS delivery_log_by_report"
        "  ON delivery_log (device_id, report_received);"
        "CREATE INDEX IF NOT EXISTS delivery_log_by_result ON delivery_log (result, id);"
        "CREATE TABLE IF NOT EXISTS delivery_pending ("
        "  id INTEGER PRIMARY KEY,"
        "  queue INTEGER NOT NULL,"
        "  kind INTEGER NOT NULL,"
        "  device_id TEXT NOT NULL,"
        "  device_name TEXT NOT NULL,"
        "  report_received REAL,"
        "  report_message TEXT,"
        "  report_ip TEXT,"
        "  origin INTEGER NOT NULL,"
        "  attempts INTEGER NOT NULL,"
        "  due INTEGER NOT NULL,"
        "  payload TEXT NOT NULL);",
        error);
}

// Channel and Result are stored as the enums' numbers, so renumbering either enum changes the
// meaning of rows already written.
TDeliveryRecord ReadDeliveryRecord(const TSqliteStatement& row) {
    TDeliveryRecord record;
    record.Id = row.Int64(0);
    record.Time = TimeFromStore(row.Int64(1));
    record.DeviceID = row.Text(2);
    record.DeviceName = row.Text(3);
    record.ReportReceived = row.Double(4);
    record.Channel = static_cast<TDeliveryChannel>(row.Int64(5));
    record.Recipients = row.Text(6);
    record.Attempt = static_cast<int>(row.Int64(7));
    record.Result = static_cast<TDeliveryResult>(row.Int64(8));
    record.Answer = row.Text(9);
    return record;
}

qint64 StoredTime(const QDateTime& time) {
    return time.toMSecsSinceEpoch();
}

// Gives the same instant back, expressed in local time.
QDateTime TimeFromStore(qint64 milliseconds) {
    return QDateTime::fromMSecsSinceEpoch(milliseconds);
}
