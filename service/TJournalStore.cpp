/*
 * Keeps the journal in one SQLite file: numbered changes in register_entry, and the state of the
 * run and its base as key and value rows in register_meta. Open decides whether an existing file
 * may be used before it creates tables and prepares the statements that the writing methods share.
 * Those methods open no transaction themselves, so a caller puts them between Begin and Commit and
 * calls Rollback when one returns false. StillTheOpenFile compares the path with what was noted at
 * opening and after copying the write-ahead file, to tell when the file on disk is no longer the
 * one being written.
 */
#include "service/TJournalStore.h"

#include "service/DeliveryTables.h"

#include <QDateTime>

#include <sqlite3.h>

namespace {

// IF NOT EXISTS leaves the tables of an existing journal as they are; seq is the rowid, so reading
// in order and deleting up to a number need no further index.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS register_meta(key TEXT PRIMARY KEY NOT NULL, value) "
    "WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS register_entry(seq INTEGER PRIMARY KEY, kind INTEGER NOT NULL, "
    "time INTEGER NOT NULL, payload BLOB NOT NULL);";

}  // namespace

bool TJournalStore::Open(const QString& path, TSqliteDatabase::TAccess access) {
    Close();
    // What is there already must be this program's journal, undamaged in its own tables,
    // before anything is written to it (or its journal mode changed).
    TTables tables = TTables::Absent;
    const auto accept = [&](TSqliteDatabase&) {
        tables = Tables();
        // Absent passes as well, so a new file, or one holding only delivery tables, can become a
        // journal; the integrity check runs only where there are journal tables to check.
        return tables != TTables::Foreign && tables != TTables::Damaged &&
               (tables != TTables::Journal || Check(false));
    };
    if (!m_db.Open(path, access, accept))
        return false;
    m_identity = IdentityOf(path);
    m_walIdentity.reset();
    // A reader stops here: no table is created and no writing statement prepared, so the methods
    // that write need the other access.
    if (access == TSqliteDatabase::TAccess::Read)
        return true;
    if (!m_db.Execute(kSchema) || !PrepareDeliveryTables(m_db)) {
        Close();
        return false;
    }
    // Its pages are copied into the database by the writer once a commit's waiters are told,
    // so that no commit waits for that copy; the write-ahead file is cut back to this size
    // when it begins afresh.
    m_db.TrackWal();
    m_db.Execute("PRAGMA journal_size_limit=4194304");
    m_pageSize = m_db.QueryText("PRAGMA page_size").toInt();
    // An empty or unreadable answer turns into 0, which would spoil any size reckoned from pages.
    if (m_pageSize <= 0)
        m_pageSize = 4096;
    m_insert = TSqliteQuery(m_db,
                            "INSERT OR REPLACE INTO register_entry(seq, kind, time, payload) "
                            "VALUES(?1, ?2, ?3, ?4)");
    m_setValue =
        TSqliteQuery(m_db, "INSERT OR REPLACE INTO register_meta(key, value) VALUES(?1, ?2)");
    m_deleteUpTo = TSqliteQuery(m_db, "DELETE FROM register_entry WHERE seq <= ?1");
    // Both rows are cleared together, and only if the new base reaches the noted sequence. With
    // pending_seq 120, a base at 100 leaves the note standing and a base at 120 clears it; a
    // missing row counts as 0.
    m_clearPending = TSqliteQuery(
        m_db,
        "UPDATE register_meta SET value = CASE key WHEN 'pending_path' THEN '' ELSE 0 END "
        "WHERE key IN ('pending_path', 'pending_seq') AND coalesce((SELECT value FROM "
        "register_meta WHERE key = 'pending_seq'), 0) <= ?1");
    // The format is noted last and only for new tables. If that fails, the tables stay empty
    // without a format, which Tables() takes as Absent at the next opening.
    if (!m_insert.IsValid() || !m_setValue.IsValid() || !m_deleteUpTo.IsValid() ||
        !m_clearPending.IsValid() ||
        (tables == TTables::Absent && !SetInteger("format", kFormat))) {
        Close();
        return false;
    }
    NoteFileSize();
    return true;
}

bool TJournalStore::Check(bool wholeFile) {
    // A journal's own tables hold the changes since the last backup; a delivery log of a
    // million rows beside them would cost a third of a second at every start.
    const char* const checks[] = {"PRAGMA quick_check(register_meta)",
                                  "PRAGMA quick_check(register_entry)"};
    if (wholeFile) {
        if (m_db.QueryText("PRAGMA quick_check") == QStringLiteral("ok"))
            return true;
    } else {
        bool fine = true;
        // After the first check that fails the other is not run, so the error code still belongs
        // to the failure.
        for (const char* check : checks)
            fine = fine && m_db.QueryText(check) == QStringLiteral("ok");
        if (fine)
            return true;
    }
    // quick_check reports damage as text rows while the statement itself succeeds, so an error is
    // set here for callers that look only at the error code.
    if (m_db.ErrorCode() == 0 || !IsDamagedResult(m_db.ErrorCode()))
        m_db.SetError(SQLITE_CORRUPT, QStringLiteral("die Prüfung der Datei fand Fehler"));
    return false;
}

// Tells from table names and the format row whose file this is. Delivery and sqlite_ tables do not
// count either way, one unknown table makes the file Foreign, and just one of the two register
// tables is Foreign too.
TJournalStore::TTables TJournalStore::Tables() {
    TSqliteQuery tables(m_db, "SELECT name FROM sqlite_schema WHERE type = 'table'");
    int ours = 0;
    bool foreign = false;
    while (tables.Next()) {
        const QString name = tables.Text(0);
        if (name == QStringLiteral("register_meta") || name == QStringLiteral("register_entry"))
            ++ours;
        else if (!name.startsWith(QStringLiteral("delivery_")) &&
                 !name.startsWith(QStringLiteral("sqlite_")))
            foreign = true;
    }
    if (tables.Failed()) {
        if (!IsDamagedResult(m_db.ErrorCode()))
            m_db.NoteError(SQLITE_NOTADB);
        return TTables::Damaged;
    }
    if (foreign) {
        m_db.SetError(SQLITE_NOTADB,
                      QStringLiteral("die Datei enthält Tabellen eines anderen Programms"));
        return TTables::Foreign;
    }
    if (ours == 0)
        return TTables::Absent;
    TSqliteQuery format(m_db, "SELECT value FROM register_meta WHERE key = 'format'");
    // With only one of the two tables the format is not queried; SQLITE_DONE then falls through to
    // the error at the end.
    const int result = ours == 2 ? format.Step() : SQLITE_DONE;
    if (result == SQLITE_ROW && format.Int64(0) == kFormat)
        return TTables::Journal;
    if (result != SQLITE_ROW && result != SQLITE_DONE)
        return IsDamagedResult(result) ? TTables::Damaged : TTables::Foreign;
    if (result == SQLITE_DONE && ours == 2) {
        // Made, but the format never noted: nothing was ever written to them.
        TSqliteQuery entries(m_db, "SELECT count(*) FROM register_entry");
        const int counted = entries.Step();
        if (counted == SQLITE_ROW && entries.Int64(0) == 0)
            return TTables::Absent;
        if (IsDamagedResult(counted))
            return TTables::Damaged;
    }
    m_db.SetError(SQLITE_NOTADB, QStringLiteral("das Journal hat ein anderes Format"));
    return TTables::Foreign;
}

// Keys not listed here, such as format and alive, are skipped, and a missing key leaves its field
// at the default. False means that the read broke off, so meta may be half filled.
bool TJournalStore::ReadMeta(TJournalMeta& meta) {
    meta = {};
    TSqliteQuery select(m_db, "SELECT key, value FROM register_meta");
    while (select.Next()) {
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
    return !select.Failed();
}

// Hands over the entries in ascending sequence, starting after the given one. When `take` returns
// false the reading ends early and still counts as success; false from here means that the
// database failed.
bool TJournalStore::ReadEntries(
    qint64 afterSequence,
    const std::function<bool(qint64 sequence, const TJournalEntry& entry)>& take) {
    TSqliteQuery select(
        m_db, "SELECT seq, kind, payload FROM register_entry WHERE seq > ?1 ORDER BY seq");
    select.Bind(1, afterSequence);
    while (select.Next()) {
        const qint64 kind = select.Int64(1);
        // A kind outside 0 to 255, say 300, is handed on as 0 instead of being cast to some other
        // kind.
        TJournalEntry entry{static_cast<TJournalKind>(kind >= 0 && kind <= 255 ? kind : 0),
                            select.Blob(2)};
        if (!take(select.Int64(0), entry))
            return true;
    }
    return !select.Failed();
}

qint64 TJournalStore::CountEntries(qint64 afterSequence) {
    TSqliteQuery count(m_db, "SELECT count(*) FROM register_entry WHERE seq > ?1");
    count.Bind(1, afterSequence);
    // -1 sets a failed count apart from 0, which means no entries.
    if (count.Step() != SQLITE_ROW)
        return -1;
    return count.Int64(0);
}

bool TJournalStore::Begin() {
    // IMMEDIATE takes the write lock at once, so a conflict with another writer shows here and not
    // halfway through the batch.
    return m_db.Execute("BEGIN IMMEDIATE");
}

bool TJournalStore::Commit() {
    return m_db.Execute("COMMIT");
}

void TJournalStore::Rollback() {
    m_db.Rollback();
}

// Runs a shared statement once. The reset makes it ready to be bound again and ends its hold on
// the database, and the result is taken before it. Old bindings survive a reset, so each caller
// binds every parameter anew.
bool TJournalStore::Done(TSqliteQuery& statement) {
    const int result = statement.Step();
    statement.Reset();
    return result == SQLITE_DONE;
}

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

// Drops any pending note unconditionally, since it belongs to an earlier run, and sets the started
// mark last. The first failure stops the chain with some rows already written, which the caller's
// rollback must undo. Entries are not touched here; Prune removes them.
bool TJournalStore::StartRun(const TJournalBase& base, qint64 baseSequence,
                             const QString& currentFile) {
    return SetText("pending_path", QString()) && SetInteger("pending_seq", 0) &&
           SetBase(base, baseSequence) && SetCurrentFile(currentFile) && SetClean(false) &&
           SetInteger("started", 1);
}

// Unlike StartRun it leaves the pending note to SetBase, which clears it only if the base covers
// it.
bool TJournalStore::GoOnWithRun(const TJournalBase& base, qint64 baseSequence,
                                const QString& currentFile) {
    return SetBase(base, baseSequence) && SetCurrentFile(currentFile) && SetClean(false) &&
           SetInteger("started", 1);
}

bool TJournalStore::Prune(qint64 sequence) {
    m_deleteUpTo.Bind(1, sequence);
    return Done(m_deleteUpTo);
}

qint64 TJournalStore::LastSequence() {
    // max() over an empty table is NULL, which coalesce turns into 0, so numbering can go on from
    // 1.
    TSqliteQuery last(m_db, "SELECT coalesce(max(seq), 0) FROM register_entry");
    return last.Step() == SQLITE_ROW ? last.Int64(0) : 0;
}

// Path, size, digest and sequence describe one base and mean something only together, so they must
// be written in the same transaction.
bool TJournalStore::SetBase(const TJournalBase& base, qint64 baseSequence) {
    // A base file written over again after this snapshot keeps its note.
    m_clearPending.Bind(1, baseSequence);
    return Done(m_clearPending) && SetText("base_path", base.Path) &&
           SetInteger("base_size", base.Size) && SetBlob("base_digest", base.Digest) &&
           SetInteger("base_seq", baseSequence);
}

bool TJournalStore::SetPending(const QString& path, qint64 sequence) {
    return SetText("pending_path", path) && SetInteger("pending_seq", sequence);
}

bool TJournalStore::SetCurrentFile(const QString& path) {
    return SetText("current_file", path);
}

bool TJournalStore::SetClean(bool clean) {
    return SetInteger("clean", clean ? 1 : 0);
}

// ReadMeta skips this key, so writing it changes nothing in the state of the run.
bool TJournalStore::Touch() {
    return SetInteger("alive", QDateTime::currentMSecsSinceEpoch());
}

bool TJournalStore::CheckpointWal() {
    const bool copied = m_db.Checkpoint();
    // Copying pages can make the database file grow, so its size is noted even when the copy did
    // not succeed.
    NoteFileSize();
    return copied;
}

// Raises the size below which the file counts as cut short. It never falls while the file is open:
// after 40960, a reading of 36864 leaves 40960. A file that has taken over the path is not
// measured.
void TJournalStore::NoteFileSize() {
    if (const std::optional<TFileIdentity> now = IdentityOf(m_db.Path()))
        if (m_identity && *now == *m_identity)
            m_leastSize = std::max(m_leastSize, now->Size);
}

// An open handle can go on working after its file was deleted or replaced, so commits could
// succeed in a file that no path names. That is why the path is looked up again here. With no file
// open there is nothing to lose, and the answer is true.
bool TJournalStore::StillTheOpenFile(QString& reason) {
    if (!m_db.IsOpen() || !m_identity)
        return true;
    const QString path = m_db.Path();
    const std::optional<TFileIdentity> now = IdentityOf(path);
    if (!now) {
        reason = QStringLiteral("wurde gelöscht");
        return false;
    }
    if (!(*now == *m_identity)) {
        reason = QStringLiteral("wurde durch eine andere Datei ersetzt");
        return false;
    }
    // Growth is normal and passes; with 40960 noted, only a smaller size such as 36864 fails.
    if (now->Size < m_leastSize) {
        reason = QStringLiteral("wurde gekürzt");
        return false;
    }
    const std::optional<TFileIdentity> wal = IdentityOf(path + QStringLiteral("-wal"));
    // The write-ahead file may not exist yet at opening, so the first one seen is adopted below;
    // from then on it must stay the same file, as it can hold commits not yet copied into the
    // database.
    if (m_walIdentity && (!wal || !(*wal == *m_walIdentity))) {
        reason = wal ? QStringLiteral("hat eine fremde Datei \"-wal\" bekommen")
                     : QStringLiteral("hat seine Datei \"-wal\" verloren");
        return false;
    }
    if (!m_walIdentity && wal)
        m_walIdentity = wal;
    return true;
}

// The request must come before Close: SQLite's last connection otherwise copies the write-ahead
// file into the database and deletes it, which would change a file meant to be set aside as it is.
void TJournalStore::CloseAsFound() {
    m_db.KeepFilesAtClose();
    Close();
}

void TJournalStore::Close() {
    // Statements first: a connection with statements left open cannot close.
    m_insert = {};
    m_setValue = {};
    m_deleteUpTo = {};
    m_clearPending = {};
    m_db.Close();
    // Without an identity StillTheOpenFile has nothing to compare, and the next Open starts with
    // no size or write-ahead file carried over from this one.
    m_identity.reset();
    m_walIdentity.reset();
    m_leastSize = 0;
}
