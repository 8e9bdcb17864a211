/*
 * Keeps delivery attempts and waiting deliveries in two SQLite tables and turns their rows into
 * records and back. PrepareDeliveryTables() has to succeed first, since the other statements name
 * its tables. A waiting delivery is written by KeepPendingDelivery(), replaced under the same id
 * when kept again, and removed by its id or with all the others; ReadPendingDeliveries() rebuilds
 * the list from what remains. Nothing here begins or commits a transaction, so the caller decides
 * what is committed together. Parameters are bound from 1 while columns are read from 0, both in
 * the column order of the SQL text.
 */
#include "service/DeliveryTables.h"

#include "service/TSqliteDatabase.h"

// IF NOT EXISTS allows repeated calls, but it also leaves an existing table as it is: a column
// added to this text does not reach a file that already has the table. The report columns of
// delivery_pending allow NULL because a waiting delivery may have no report.
bool PrepareDeliveryTables(TSqliteDatabase& db) {
    return db.Execute(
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
        "  payload TEXT NOT NULL);");
}

TDeliveryRecord ReadDeliveryRecord(const TSqliteQuery& row) {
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

// The result is in local time: the instant survives the round trip, the time zone of the stored
// value does not.
QDateTime TimeFromStore(qint64 milliseconds) {
    return QDateTime::fromMSecsSinceEpoch(milliseconds);
}

// record.Id is not written: SQLite assigns the id, and the caller is not told it.
bool InsertDeliveryRecord(TSqliteDatabase& db, const TDeliveryRecord& record) {
    TSqliteQuery insert(
        db,
        "INSERT INTO delivery_log (time, device_id, device_name, report_received, channel, "
        "recipients, attempt, result, answer) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.Bind(1, StoredTime(record.Time))
        .Bind(2, record.DeviceID)
        .Bind(3, record.DeviceName)
        .Bind(4, record.ReportReceived)
        .Bind(5, static_cast<int>(record.Channel))
        .Bind(6, record.Recipients)
        .Bind(7, record.Attempt)
        .Bind(8, static_cast<int>(record.Result))
        .Bind(9, record.Answer);
    return insert.Run();
}

// The age is measured from `newest`, not from the clock. With `newest` at noon on 31 March and
// keepDays 30 the limit is noon on 1 March; a row of exactly that time stays, because the
// comparison is strict.
bool PruneDeliveryRecords(TSqliteDatabase& db, const QDateTime& newest, int keepDays) {
    TSqliteQuery prune(db, "DELETE FROM delivery_log WHERE time < ?");
    prune.Bind(1, StoredTime(newest.addDays(-keepDays)));
    return prune.Run();
}

bool KeepPendingDelivery(TSqliteDatabase& db, const TPendingDelivery& pending,
                         const QByteArray& payload) {
    TSqliteQuery upsert(
        db,
        "INSERT OR REPLACE INTO delivery_pending (id, queue, kind, device_id, device_name, "
        "report_received, report_message, report_ip, origin, attempts, due, payload) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    upsert.Bind(1, pending.Id)
        .Bind(2, static_cast<int>(pending.Queue))
        .Bind(3, static_cast<int>(pending.Kind))
        .Bind(4, pending.DeviceID)
        .Bind(5, pending.DeviceName);
    // The three columns are set or NULL together. Column 5 alone tells ReadPendingDeliveries()
    // whether to rebuild a report, so a report whose Received is 0 still counts as one.
    if (pending.Report) {
        upsert.Bind(6, pending.Report->Received)
            .Bind(7, pending.Report->Message.Text())
            .Bind(8, pending.Report->ReqIP.Text());
    } else {
        upsert.BindNull(6).BindNull(7).BindNull(8);
    }
    upsert.Bind(9, StoredTime(pending.Origin))
        .Bind(10, pending.Attempts)
        .Bind(11, StoredTime(pending.Due))
        .Bind(12, QString::fromUtf8(payload));
    return upsert.Run();
}

bool ForgetPendingDelivery(TSqliteDatabase& db, qint64 id) {
    TSqliteQuery remove(db, "DELETE FROM delivery_pending WHERE id = ?");
    remove.Bind(1, id);
    return remove.Run();
}

bool ForgetAllPendingDeliveries(TSqliteDatabase& db) {
    return db.Execute("DELETE FROM delivery_pending");
}

bool ReadPendingDeliveries(TSqliteDatabase& db, std::vector<TPendingDelivery>& pending) {
    TSqliteQuery select(
        db,
        "SELECT id, queue, kind, device_id, device_name, report_received, report_message, "
        "report_ip, origin, attempts, due, payload FROM delivery_pending ORDER BY id");
    while (select.Next()) {
        TPendingDelivery entry;
        entry.Id = select.Int64(0);
        const qint64 queue = select.Int64(1);
        const qint64 kind = select.Int64(2);
        // Checked as 64-bit numbers before the casts, so a queue of 2, for example, does not
        // become an enum value.
        if (queue < 0 || queue > 1 || kind < 0 || kind > static_cast<int>(TNoticeKind::Reminder))
            continue;  // not of this program's making
        entry.Queue = static_cast<TDeliveryQueue>(queue);
        entry.Kind = static_cast<TNoticeKind>(kind);
        entry.DeviceID = select.Text(3);
        entry.DeviceName = select.Text(4);
        if (!select.IsNull(5)) {
            TGetData report;
            report.Received = select.Double(5);
            report.Message.Assign(select.Text(6));
            report.ReqIP.Assign(select.Text(7));
            entry.Report = report;
        }
        entry.Origin = TimeFromStore(select.Int64(8));
        entry.Attempts = static_cast<int>(select.Int64(9));
        entry.Due = TimeFromStore(select.Int64(10));
        // A row whose payload is refused is left out of the list but stays in the table.
        if (entry.TakePayload(select.Blob(11)))
            pending.push_back(std::move(entry));
    }
    // Next() ends the loop after the last row and on an error alike; Failed() tells the two apart.
    return !select.Failed();
}
