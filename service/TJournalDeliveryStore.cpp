/*
 * Hands each write of the delivery log to the journal as a closure, which the journal's writer
 * runs inside its own transaction. Callers queue and go on; only Flush waits for the disk. A write
 * error crosses back from the writer under m_mutex and stays until TakeWriteError collects it.
 * Reads use m_reader's own connection and so see committed rows only.
 */
#include "service/TJournalDeliveryStore.h"

#include "service/DeliveryTables.h"
#include "service/TJournal.h"
#include "service/TSqliteDatabase.h"

#include <sqlite3.h>

#include <utility>

namespace {

// Failures that doom the whole transaction: the file, the disk or the library itself.
bool FailsTheFile(int code) {
    // Extended codes keep the primary code in their low byte: SQLITE_IOERR_WRITE is 778, and 778 &
    // 0xFF is 10, SQLITE_IOERR.
    switch (code & 0xFF) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_NOMEM:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_PERM:
            return true;
        default:
            return false;
    }
}

}  // namespace

TJournalDeliveryStore::TJournalDeliveryStore(TJournal& journal, QObject* parent)
    : QObject(parent), m_journal(journal), m_reader(journal.File()) {
    connect(&journal, &TJournal::Renewed, this, [this] {
        if (Renewed)
            Renewed();
    });
}

TJournalDeliveryStore::~TJournalDeliveryStore() = default;

QString TJournalDeliveryStore::Path() const {
    return m_journal.File();
}

void TJournalDeliveryStore::Post(std::function<bool(TSqliteDatabase&)> write) {
    m_journal.PostDelivery([this, write = std::move(write)](TSqliteDatabase& db) {
        if (write(db))
            return true;
        // False here fails the whole commit, including register changes that share it, so a
        // statement's own failure is noted instead and true returned.
        if (FailsTheFile(db.ErrorCode()))
            return false;
        const std::lock_guard lock(m_mutex);
        if (m_writeError.isEmpty())
            m_writeError = db.ErrorText();
        return true;
    });
}

void TJournalDeliveryStore::Record(const TDeliveryRecord& record) {
    Post([this, record](TSqliteDatabase& db) {
        if (!InsertDeliveryRecord(db, record))
            return false;
        // Once a day of the records' own time is enough.
        if (!m_lastPrune || m_lastPrune->secsTo(record.Time) >= 24 * 3600 ||
            *m_lastPrune > record.Time) {
            // A record dated before the last prune also prunes, so a clock set back does not hold
            // pruning up.
            m_lastPrune = record.Time;
            return PruneDeliveryRecords(db, record.Time, kKeepDays);
        }
        return true;
    });
}

void TJournalDeliveryStore::Keep(const TPendingDelivery& pending) {
    // The payload is built on the calling thread; the writer only stores it.
    Post([pending, payload = pending.Payload()](TSqliteDatabase& db) {
        return KeepPendingDelivery(db, pending, payload);
    });
}

void TJournalDeliveryStore::Forget(qint64 pendingId) {
    Post([pendingId](TSqliteDatabase& db) { return ForgetPendingDelivery(db, pendingId); });
}

void TJournalDeliveryStore::ForgetAll() {
    Post([](TSqliteDatabase& db) { return ForgetAllPendingDeliveries(db); });
}

bool TJournalDeliveryStore::Flush(std::chrono::milliseconds limit) {
    // The last ticket may belong to a register change, so this waits for those as well.
    return m_journal.WaitDurableFor(m_journal.LastTicket(), limit);
}

QString TJournalDeliveryStore::TakeWriteError() {
    // A journal that cannot be written says so itself.
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_writeError, QString());
}

std::vector<TPendingDelivery> TJournalDeliveryStore::LoadPending(QString* error) {
    return m_reader.Pending(error);
}

std::vector<TDeliveryRecord> TJournalDeliveryStore::Page(const TDeliveryFilter& filter, int limit) {
    return m_reader.Page(filter, 0, limit);
}
