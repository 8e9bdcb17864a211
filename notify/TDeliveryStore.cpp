/*
 * Queues database writes as functions and commits them in batches on a thread of its own. Record,
 * Keep, Forget and ForgetAll wrap their statement in a TWrite; Run takes all that has gathered and
 * lets Commit execute it in one transaction. The mutex guards the queue, its two counters, the
 * ending flag and the write error, while m_writer belongs to the thread once that runs.
 * LoadPending stays outside this path and reads through a connection of its own.
 */
#include "notify/TDeliveryStore.h"

#include "notify/DeliveryTables.h"
#include "notify/SqliteConnection.h"
#include "notify/SqliteStatement.h"

#include <utility>

namespace {

// A batch that meets a lock held longer than the busy time-out is tried again a few times
// before its writes are given up.
constexpr int kCommitTries = 3;

}  // namespace

TDeliveryStore::TDeliveryStore(const QString& path)
    : m_path(path), m_writer(std::make_unique<TSqliteConnection>()) {
    m_open = m_writer->Open(path, &m_openError) && PrepareDeliveryTables(*m_writer, &m_openError);
    // Started last, when the connection and tables are ready, because Run uses m_writer without a
    // lock.
    if (m_open)
        m_thread = std::thread([this] { Run(); });
    else
        m_writer.reset();
}

TDeliveryStore::~TDeliveryStore() {
    {
        // Set under the mutex so that the writer cannot miss it between testing its condition and
        // falling asleep.
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// Without an open database the write is dropped and not counted, so Flush has nothing to wait for
// and returns true at once.
void TDeliveryStore::Queue(TWrite write) {
    if (!m_open)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_writes.push_back(std::move(write));
        ++m_queuedCount;
    }
    m_wake.notify_one();
}

void TDeliveryStore::Record(const TDeliveryRecord& record) {
    // The record is copied because the function runs later, on the writer thread, when the
    // caller's object may be gone. Capturing this is fine, since the destructor joins the thread
    // before the members go.
    Queue([this, record](TSqliteConnection& db) {
        TSqliteStatement insert(
            db,
            "INSERT INTO delivery_log (time, device_id, device_name, report_received, channel, "
            "recipients, attempt, result, answer) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        insert.Bind(1, StoredTime(record.Time));
        insert.Bind(2, record.DeviceID);
        insert.Bind(3, record.DeviceName);
        insert.Bind(4, record.ReportReceived);
        insert.Bind(5, static_cast<int>(record.Channel));
        insert.Bind(6, record.Recipients);
        insert.Bind(7, record.Attempt);
        insert.Bind(8, static_cast<int>(record.Result));
        insert.Bind(9, record.Answer);
        if (!insert.Run())
            return false;
        Prune(record.Time);
        return true;
    });
}

void TDeliveryStore::Keep(const TPendingDelivery& pending) {
    // Built on the caller's thread, so the writer only binds finished bytes.
    const QByteArray payload = pending.Payload();
    Queue([pending, payload](TSqliteConnection& db) {
        TSqliteStatement upsert(
            db,
            "INSERT OR REPLACE INTO delivery_pending (id, queue, kind, device_id, device_name, "
            "report_received, report_message, report_ip, origin, attempts, due, payload) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        upsert.Bind(1, pending.Id);
        upsert.Bind(2, static_cast<int>(pending.Queue));
        upsert.Bind(3, static_cast<int>(pending.Kind));
        upsert.Bind(4, pending.DeviceID);
        upsert.Bind(5, pending.DeviceName);
        if (pending.Report) {
            upsert.Bind(6, pending.Report->Received);
            upsert.Bind(7, pending.Report->Message.Text());
            upsert.Bind(8, pending.Report->ReqIP.Text());
        } else {
            // A NULL report_received marks a delivery without a report. LoadPending tests the same
            // column as number 5, since reading counts from 0 and binding from 1.
            upsert.BindNull(6);
            upsert.BindNull(7);
            upsert.BindNull(8);
        }
        upsert.Bind(9, StoredTime(pending.Origin));
        upsert.Bind(10, pending.Attempts);
        upsert.Bind(11, StoredTime(pending.Due));
        upsert.Bind(12, payload);
        return upsert.Run();
    });
}

void TDeliveryStore::Forget(qint64 pendingId) {
    Queue([pendingId](TSqliteConnection& db) {
        TSqliteStatement remove(db, "DELETE FROM delivery_pending WHERE id = ?");
        remove.Bind(1, pendingId);
        return remove.Run();
    });
}

void TDeliveryStore::ForgetAll() {
    Queue([](TSqliteConnection& db) { return db.Exec("DELETE FROM delivery_pending"); });
}

bool TDeliveryStore::Flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // The target is fixed at the call, so writes queued during the wait do not prolong it. With 7
    // queued and 5 done it waits until m_doneCount reaches 7.
    const quint64 target = m_queuedCount;
    return m_committed.wait_for(lock, limit, [&] { return m_doneCount >= target; });
}

QString TDeliveryStore::TakeWriteError() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_writeError, QString());
}

void TDeliveryStore::Run() {
    for (;;) {
        std::deque<TWrite> writes;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_ending || !m_writes.empty(); });
            if (m_writes.empty())
                break;  // ending, and everything is written
            // Takes the whole queue and then releases the mutex, so that callers can go on
            // queueing while the disk is busy.
            writes.swap(m_writes);
        }
        const size_t count = writes.size();
        QString error;
        bool committed = false;
        for (int attempt = 0; attempt < kCommitTries && !committed; ++attempt) {
            committed = Commit(writes);
            if (!committed)
                error = m_writer->LastError();
        }
        {
            std::lock_guard lock(m_mutex);
            // Counted even when the batch was given up; otherwise Flush would wait for it until
            // its time-out.
            m_doneCount += count;
            if (!committed && m_writeError.isEmpty())
                m_writeError = error;
        }
        m_committed.notify_all();
    }
    m_writer->Close();
}

bool TDeliveryStore::Commit(std::deque<TWrite>& writes) {
    TSqliteConnection& db = *m_writer;
    // IMMEDIATE takes the write lock at the start, so the wait for another writer happens here and
    // not halfway through the batch.
    if (!db.Exec("BEGIN IMMEDIATE"))
        return false;
    for (const TWrite& write : writes) {
        if (!write(db)) {
            // Undoes the whole batch, so that another try does not insert the earlier log records
            // twice.
            db.Exec("ROLLBACK");
            return false;
        }
    }
    if (db.Exec("COMMIT"))
        return true;
    // A failed COMMIT can leave the transaction open, and the next BEGIN would then fail.
    db.Exec("ROLLBACK");
    return false;
}

// After a prune on 1 July at 10:00, a record of 2 July 09:00 is skipped, and one of 11:00 removes
// what is older than 3 April 11:00. A record dated before the last prune prunes too and sets the
// mark back, so a clock once far ahead does not hold up later prunes.
void TDeliveryStore::Prune(const QDateTime& newest) {
    // Once a day of the records' own time is enough.
    if (m_lastPrune && m_lastPrune->secsTo(newest) < 24 * 3600 && *m_lastPrune <= newest)
        return;
    m_lastPrune = newest;
    TSqliteStatement prune(*m_writer, "DELETE FROM delivery_log WHERE time < ?");
    prune.Bind(1, StoredTime(newest.addDays(-kKeepDays)));
    prune.Run();
}

// Sees committed rows only; a write still queued is missing unless Flush came first. When reading
// breaks off, the entries read until then are returned along with the error.
std::vector<TPendingDelivery> TDeliveryStore::LoadPending(QString* error) {
    std::vector<TPendingDelivery> pending;
    TSqliteConnection db;
    if (!db.Open(m_path, error))
        return pending;
    TSqliteStatement select(
        db,
        "SELECT id, queue, kind, device_id, device_name, report_received, report_message, "
        "report_ip, origin, attempts, due, payload FROM delivery_pending ORDER BY id");
    while (select.Next()) {
        TPendingDelivery entry;
        entry.Id = select.Int64(0);
        const qint64 queue = select.Int64(1);
        const qint64 kind = select.Int64(2);
        // Checked before the casts, so that no value outside the enumerations gets into an entry.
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
        // An entry whose payload cannot be taken is left out of the result; its row stays in the
        // table.
        if (entry.TakePayload(select.Bytes(11)))
            pending.push_back(std::move(entry));
    }
    if (select.Failed() && error)
        *error = db.LastError();
    return pending;
}
