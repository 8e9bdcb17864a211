/*
 * Reads delivery records and pending deliveries from an SQLite file. The reading methods go
 * through Reach, which keeps the connection on the file that the path names at that moment.
 * Failures come back as text, not as a return code: Page and Newer leave it in m_error, Pending in
 * its error argument, so an empty list alone does not tell whether reading failed.
 */
#include "service/TDeliveryLogReader.h"

#include "service/DeliveryTables.h"

#include <algorithm>

TDeliveryLogReader::TDeliveryLogReader(const QString& path) : m_path(path) {
    Reach();
}

TDeliveryLogReader::~TDeliveryLogReader() = default;

bool TDeliveryLogReader::IsOpen() const {
    return m_db.IsOpen();
}

bool TDeliveryLogReader::Reach() {
    const std::optional<TFileIdentity> now = IdentityOf(m_path);
    // Compares the file's identity, not its path: after a replacement under the same name the open
    // connection would go on reading the old file.
    if (m_db.IsOpen() && now && m_identity && *now == *m_identity)
        return true;
    m_db.Close();
    m_identity = now;
    if (!now) {
        m_error = QStringLiteral("Datei \"%1\" fehlt").arg(m_path);
        return false;
    }
    if (!m_db.Open(m_path, TSqliteDatabase::TAccess::Read)) {
        m_error = m_db.ErrorText();
        return false;
    }
    m_error.clear();
    return true;
}

std::vector<TDeliveryRecord> TDeliveryLogReader::Page(const TDeliveryFilter& filter,
                                                      qint64 beforeId, int limit) {
    // For beforeId 500 and limit 50 this gives the 50 newest matching records with ids below 500.
    // At 0 or less the condition is empty and Select binds no id.
    return beforeId > 0 ? Select(filter, " AND id < ?", beforeId, limit)
                        : Select(filter, "", 0, limit);
}

std::vector<TDeliveryRecord> TDeliveryLogReader::Newer(const TDeliveryFilter& filter,
                                                       qint64 afterId, int limit) {
    return Select(filter, " AND id > ?", afterId, limit);
}

std::vector<TDeliveryRecord> TDeliveryLogReader::Select(const TDeliveryFilter& filter,
                                                        const char* idCondition, qint64 id,
                                                        int limit) {
    std::vector<TDeliveryRecord> records;
    if (!Reach())
        return records;
    // The statement is put together from fixed pieces only; every value is bound.
    QByteArray sql = QByteArray("SELECT ") + kDeliveryLogColumns + " FROM delivery_log WHERE 1";
    const bool byDevice = !filter.DeviceID.isEmpty();
    // The report time narrows the selection only together with a device; without a DeviceID it is
    // ignored.
    const bool byReport = byDevice && filter.ReportReceived.has_value();
    if (byDevice)
        sql += " AND device_id = ?";
    if (byReport)
        sql += " AND report_received = ?";
    if (filter.Result)
        sql += " AND result = ?";
    sql += idCondition;
    sql += " ORDER BY id DESC LIMIT ?";

    TSqliteQuery select(m_db, sql.constData());
    // The values must be bound in the order in which their conditions were appended. With a
    // device, a result and an id, but no report time, they take positions 1, 2 and 3, and the
    // limit takes 4.
    int position = 1;
    if (byDevice)
        select.Bind(position++, filter.DeviceID);
    if (byReport)
        select.Bind(position++, *filter.ReportReceived);
    if (filter.Result)
        select.Bind(position++, static_cast<int>(*filter.Result));
    if (*idCondition != '\0')
        select.Bind(position++, id);
    select.Bind(position, limit);
    // A negative limit reserves nothing here, while SQLite reads it as no limit.
    records.reserve(static_cast<size_t>(std::max(0, limit)));
    while (select.Next())
        records.push_back(ReadDeliveryRecord(select));
    // A file the writer has not given its tables yet holds no records.
    if (select.Failed())
        m_error = m_db.ErrorText();
    return records;
}

std::vector<TPendingDelivery> TDeliveryLogReader::Pending(QString* error) {
    std::vector<TPendingDelivery> pending;
    // A journal not made yet, or not given the delivery log's tables yet, keeps nothing.
    if (!IdentityOf(m_path))
        return pending;
    if (!Reach()) {
        if (error)
            *error = m_error;
        return pending;
    }
    // Asking the schema first keeps a missing table, which means nothing is pending, apart from a
    // real read error.
    TSqliteQuery table(m_db,
                       "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND "
                       "name = 'delivery_pending'");
    if (!table.Next()) {
        if (table.Failed() && error)
            *error = m_db.ErrorText();
        return pending;
    }
    if (!ReadPendingDeliveries(m_db, pending) && error)
        *error = m_db.ErrorText();
    return pending;
}
