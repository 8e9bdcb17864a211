/*
 * Keeps register changes as numbered entries in a SQLite table, beside a key/value table that
 * describes the run and the base file those entries build on. A writer opens with `create`, which
 * prepares the three statements the setters share, and then brackets its changes with Begin and
 * Commit, or Rollback after a failure. A reader opens without it and goes through Check, ReadMeta
 * and ReadEntries, replaying what lies after the base's sequence number. Methods that fail leave
 * their SQLite code in m_db, where the caller picks it up through ErrorCode().
 */
#include "service/TJournalStore.h"

#include <sqlite3.h>

namespace {

// `value` has no declared type, so SQLite stores text, integers and blobs as they are bound,
// without converting them. `seq` is the table's row id: reading in order and deleting up to a
// number both follow the table's own order.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS entry(seq INTEGER PRIMARY KEY, kind INTEGER NOT NULL, "
    "time INTEGER NOT NULL, payload BLOB NOT NULL);";

}  // namespace

// Statements belong to the connection they were prepared on, so those of an earlier Open go before
// m_db is opened again.
bool TJournalStore::Open(const QString& path, bool create) {
    m_insert = {};
    m_setValue = {};
    m_deleteUpTo = {};
    if (!m_db.Open(path, create))
        return false;
    // A reader gets no prepared statements: InsertEntry and the setters need a file opened with
    // `create`. The contents are not judged here; that is left to Check().
    if (!create)
        return true;
    // The first statements read the file's header: a file that is no database fails here.
    // journal_mode answers with the mode it is in, "wal" when the switch took.
    if (m_db.QueryText("PRAGMA journal_mode=WAL")
            .compare(QStringLiteral("wal"), Qt::CaseInsensitive) != 0) {
        // SQLite can refuse the switch without an error by simply answering with the old mode. A
        // code is noted then, so that false never comes with ErrorCode() 0.
        if (m_db.ErrorCode() == 0)
            m_db.NoteError(SQLITE_CANTOPEN);
        Close();
        return false;
    }
    // Keep the write-ahead file from staying large after a burst of changes. Its pages are
    // copied into the database by another connection (TJournal's maintenance thread), so
    // that no commit waits for that copy.
    if (!m_db.Execute("PRAGMA synchronous=FULL; PRAGMA journal_size_limit=4194304; "
                      "PRAGMA wal_autocheckpoint=0;") ||
        !m_db.Execute(kSchema)) {
        Close();
        return false;
    }
    m_pageSize = m_db.QueryText("PRAGMA page_size").toInt();
    // An unreadable answer converts to 0; the fallback keeps the page size positive for whoever
    // turns pages into bytes.
    if (m_pageSize <= 0)
        m_pageSize = 4096;
    m_insert = TSqliteQuery(m_db,
                            "INSERT OR REPLACE INTO entry(seq, kind, time, payload) "
                            "VALUES(?1, ?2, ?3, ?4)");
    m_setValue = TSqliteQuery(m_db, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)");
    m_deleteUpTo = TSqliteQuery(m_db, "DELETE FROM entry WHERE seq <= ?1");
    if (!m_insert.IsValid() || !m_setValue.IsValid() || !m_deleteUpTo.IsValid()) {
        Close();
        return false;
    }
    TSqliteQuery format(m_db, "SELECT value FROM meta WHERE key = 'format'");
    const int result = format.Step();
    // Finalizes the query before the check, the write or the Close() below, since a statement
    // still open would keep the connection from closing.
    format = {};
    if (result == SQLITE_ROW || result == SQLITE_DONE) {
        // No row means the tables hold no format yet, as in a new file: kFormat is written and
        // there is nothing to check. A row means an existing journal, which must pass the whole
        // Check() and is not written to.
        const bool known = result == SQLITE_DONE || Check();
        if (known && (result == SQLITE_ROW || SetInteger("format", kFormat)))
            return true;
    } else {
        m_db.NoteError(result);
    }
    Close();
    return false;
}

bool TJournalStore::Check() {
    const QString answer = m_db.QueryText("PRAGMA quick_check");
    if (answer != QStringLiteral("ok")) {
        // Faults that quick_check finds come back as ordinary result text with no error code, so
        // SQLITE_CORRUPT is noted for them. A damage code already given by SQLite stays.
        if (m_db.ErrorCode() == 0 || !IsDamagedResult(m_db.ErrorCode()))
            m_db.NoteError(SQLITE_CORRUPT);
        return false;
    }
    // Matters when reading, where Open creates no tables: a sound SQLite file of some other kind
    // passes quick_check but is turned away here.
    TSqliteQuery tables(m_db,
                        "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND "
                        "name IN ('meta', 'entry')");
    if (tables.Step() != SQLITE_ROW || tables.Int64(0) != 2) {
        m_db.NoteError(SQLITE_NOTADB);
        return false;
    }
    TSqliteQuery format(m_db, "SELECT value FROM meta WHERE key = 'format'");
    const int result = format.Step();
    if (result != SQLITE_ROW || format.Int64(0) != kFormat) {
        // Another format number or a missing one means the file is not a journal this code knows;
        // a failed step keeps its own code.
        m_db.NoteError(result == SQLITE_ROW || result == SQLITE_DONE ? SQLITE_NOTADB : result);
        return false;
    }
    return true;
}

// Starts from the defaults, so a key that is absent keeps them: a file on which no run was started
// reads as not started and clean. Unknown keys, `format` among them, are passed over. After false,
// `meta` may be partly filled.
bool TJournalStore::ReadMeta(TJournalMeta& meta) {
    meta = {};
    TSqliteQuery select(m_db, "SELECT key, value FROM meta");
    int result = 0;
    while ((result = select.Step()) == SQLITE_ROW) {
        const QString key = select.Text(0);
        if (key == QStringLiteral("started"))
            meta.Started = select.Int64(1) != 0;
        else if (key == QStringLiteral("clean"))
            meta.Clean = select.Int64(1) != 0;
        else if (key == QStringLiteral("base_path"))
            meta.Base.Path = select.Text(1);
        else if (key == QStringLiteral("base_size"))
            meta.Base.Size = select.Int64(1);
        else if (key == QStringLiteral("base_digest"))
            meta.Base.Digest = select.Blob(1);
        else if (key == QStringLiteral("base_seq"))
            meta.BaseSequence = select.Int64(1);
        else if (key == QStringLiteral("pending_path"))
            meta.PendingPath = select.Text(1);
        else if (key == QStringLiteral("pending_seq"))
            meta.PendingSequence = select.Int64(1);
        else if (key == QStringLiteral("current_file"))
            meta.CurrentFile = select.Text(1);
    }
    if (result != SQLITE_DONE) {
        m_db.NoteError(result);
        return false;
    }
    return true;
}

bool TJournalStore::ReadEntries(
    qint64 afterSequence,
    const std::function<bool(qint64 sequence, const TJournalEntry& entry)>& take) {
    TSqliteQuery select(m_db, "SELECT seq, kind, payload FROM entry WHERE seq > ?1 ORDER BY seq");
    select.Bind(1, afterSequence);
    int result = 0;
    while ((result = select.Step()) == SQLITE_ROW) {
        const qint64 kind = select.Int64(1);
        // A stored kind of 300 or -1 becomes 0, so no number outside one byte is cast to the
        // enumeration. The entry is still handed to `take`.
        TJournalEntry entry{static_cast<TJournalKind>(kind >= 0 && kind <= 255 ? kind : 0),
                            select.Blob(2)};
        // Stopping early is the caller's choice, not an error, hence true. When false is returned,
        // the entries before the failure have already been handed over.
        if (!take(select.Int64(0), entry))
            return true;
    }
    if (result != SQLITE_DONE) {
        m_db.NoteError(result);
        return false;
    }
    return true;
}

// Returns -1 on failure, so that it cannot be mistaken for an empty journal.
qint64 TJournalStore::CountEntries(qint64 afterSequence) {
    TSqliteQuery count(m_db, "SELECT count(*) FROM entry WHERE seq > ?1");
    count.Bind(1, afterSequence);
    const int result = count.Step();
    if (result != SQLITE_ROW) {
        m_db.NoteError(result);
        return -1;
    }
    return count.Int64(0);
}

bool TJournalStore::Begin() {
    // IMMEDIATE takes the write lock at once: a competing writer is met here, not halfway through
    // the batch.
    return m_db.Execute("BEGIN IMMEDIATE");
}

bool TJournalStore::Commit() {
    return m_db.Execute("COMMIT");
}

void TJournalStore::Rollback() {
    // After some errors, a full disk for example, SQLite may already have rolled back by itself.
    // Autocommit is then on again and a second ROLLBACK would only fail.
    if (m_db.IsOpen() && !sqlite3_get_autocommit(m_db.Handle())) {
        // The failure that led here is the one to report, not the rollback's.
        const int code = m_db.ErrorCode();
        const QString text = m_db.ErrorText();
        sqlite3_exec(m_db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        m_db.SetError(code, text);
    }
}

bool TJournalStore::Done(TSqliteQuery& statement) {
    const int result = statement.Step();
    // Reset before the result is judged, so the shared statement can be bound again after a
    // failure too.
    statement.Reset();
    if (result != SQLITE_DONE) {
        m_db.NoteError(result);
        return false;
    }
    return true;
}

// Writing the same sequence number twice replaces the row instead of failing, so one entry per
// number remains.
bool TJournalStore::InsertEntry(qint64 sequence, qint64 timeMs, const TJournalEntry& entry) {
    m_insert.Bind(1, sequence)
        .Bind(2, static_cast<qint64>(entry.Kind))
        .Bind(3, timeMs)
        .BindBlob(4, entry.Payload);
    return Done(m_insert);
}

bool TJournalStore::SetText(const char* key, const QString& value) {
    m_setValue.Bind(1, QString::fromLatin1(key)).Bind(2, value);
    return Done(m_setValue);
}

bool TJournalStore::SetInteger(const char* key, qint64 value) {
    m_setValue.Bind(1, QString::fromLatin1(key)).Bind(2, value);
    return Done(m_setValue);
}

bool TJournalStore::SetBlob(const char* key, const QByteArray& value) {
    m_setValue.Bind(1, QString::fromLatin1(key)).BindBlob(2, value);
    return Done(m_setValue);
}

// Opens no transaction itself, and the chain stops at the first failure: the caller needs Begin
// and Rollback around it, or a half-started run could stay. All entries are deleted first because
// SetBase removes only those up to `baseSequence`; with 0 and old entries 1 to 500 it would remove
// none.
bool TJournalStore::StartRun(const TJournalBase& base, qint64 baseSequence,
                             const QString& currentFile) {
    return m_db.Execute("DELETE FROM entry") && SetBase(base, baseSequence) &&
           SetCurrentFile(currentFile) && SetClean(false) && SetInteger("started", 1);
}

// With entries 38 to 45 and `baseSequence` 40, 41 to 45 stay and are what ReadEntries(40)
// delivers. The pending note is cleared with it, as it referred to the base being replaced.
// Deletion and new base belong in one transaction, otherwise entries could be gone while the old
// base is still named.
bool TJournalStore::SetBase(const TJournalBase& base, qint64 baseSequence) {
    m_deleteUpTo.Bind(1, baseSequence);
    return Done(m_deleteUpTo) && SetText("base_path", base.Path) &&
           SetInteger("base_size", base.Size) && SetBlob("base_digest", base.Digest) &&
           SetInteger("base_seq", baseSequence) && SetText("pending_path", QString()) &&
           SetInteger("pending_seq", 0);
}

// Deletes no entries and leaves the base alone, since the announced file may never be completed.
bool TJournalStore::SetPending(const QString& path, qint64 sequence) {
    return SetText("pending_path", path) && SetInteger("pending_seq", sequence);
}

bool TJournalStore::SetCurrentFile(const QString& path) {
    return SetText("current_file", path);
}

bool TJournalStore::SetClean(bool clean) {
    return SetInteger("clean", clean ? 1 : 0);
}

void TJournalStore::Close() {
    // Statements first: a connection with statements left open cannot close.
    m_insert = {};
    m_setValue = {};
    m_deleteUpTo = {};
    m_db.Close();
}
