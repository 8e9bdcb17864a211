/*
 * Reads delivery records through a connection opened and prepared in the constructor. Page and
 * Newer only choose a condition on the id and leave the query to Select, which builds the text,
 * binds the values and collects the rows. Without an open database the result is empty.
 */
#include "notify/TDeliveryLogReader.h"

#include "notify/DeliveryTables.h"
#include "notify/SqliteConnection.h"
#include "notify/SqliteStatement.h"

TDeliveryLogReader::TDeliveryLogReader(const QString& path)
    : m_db(std::make_unique<TSqliteConnection>()) {
    if (!m_db->Open(path, &m_error) || !PrepareDeliveryTables(*m_db, &m_error))
        m_db->Close();
}

TDeliveryLogReader::~TDeliveryLogReader() = default;

bool TDeliveryLogReader::IsOpen() const {
    return m_db->IsOpen();
}

// Continues from the smallest id shown so far. With ids 1 to 250 and a limit of 100, beforeId 0
// gives 250 to 151, and beforeId 151 then gives 150 to 51.
std::vector<TDeliveryRecord> TDeliveryLogReader::Page(const TDeliveryFilter& filter,
                                                      qint64 beforeId, int limit) {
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
    if (!IsOpen())
        return records;
    // The statement is put together from fixed pieces only; every value is bound.
    QByteArray sql = QByteArray("SELECT ") + kDeliveryLogColumns + " FROM delivery_log WHERE 1";
    const bool byDevice = !filter.DeviceID.isEmpty();
    // A report time narrows the search only together with a device; without one it is ignored.
    const bool byReport = byDevice && filter.ReportReceived.has_value();
    if (byDevice)
        sql += " AND device_id = ?";
    if (byReport)
        sql += " AND report_received = ?";
    if (filter.Result)
        sql += " AND result = ?";
    sql += idCondition;
    sql += " ORDER BY id DESC LIMIT ?";

    TSqliteStatement select(*m_db, sql.constData());
    // Binding must follow the order in which the conditions were appended. With a device, a result
    // and an id condition but no report, the positions are 1, 2 and 3, and the limit gets 4.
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
    // A negative limit would become a huge size_t here, hence the floor of 0.
    records.reserve(static_cast<size_t>(std::max(0, limit)));
    while (select.Next())
        records.push_back(ReadDeliveryRecord(select));
    if (select.Failed())
        m_error = m_db->LastError();
    return records;
}
