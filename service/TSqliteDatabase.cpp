/*
 * Wraps an SQLite connection and its prepared statements. A query is prepared against an open
 * database, bound, stepped, read column by column, and reset before its next use. Failures of
 * preparing, Open(), Execute(), QueryText() and CheckpointPassive() are kept on the connection
 * through NoteError(). Step() and Run() hand their result to the caller without recording it, so a
 * caller that wants it kept passes it on itself.
 */
#include "service/TSqliteDatabase.h"

#include <sqlite3.h>

#include <utility>

TSqliteQuery::TSqliteQuery(TSqliteDatabase& database, const char* sql) {
    if (!database.IsOpen())
        return;
    m_prepareResult = sqlite3_prepare_v2(database.Handle(), sql, -1, &m_statement, nullptr);
    if (m_prepareResult != SQLITE_OK) {
        database.NoteError(m_prepareResult);
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

TSqliteQuery::~TSqliteQuery() {
    sqlite3_finalize(m_statement);
}

// The source is left without a statement, so one statement is finalized once; finalizing null does
// nothing.
TSqliteQuery::TSqliteQuery(TSqliteQuery&& other) noexcept
    : m_statement(std::exchange(other.m_statement, nullptr)),
      m_prepareResult(other.m_prepareResult) {}

TSqliteQuery& TSqliteQuery::operator=(TSqliteQuery&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(m_statement);
        m_statement = std::exchange(other.m_statement, nullptr);
        m_prepareResult = other.m_prepareResult;
    }
    return *this;
}

TSqliteQuery& TSqliteQuery::Bind(int position, qint64 value) {
    sqlite3_bind_int64(m_statement, position, value);
    return *this;
}

TSqliteQuery& TSqliteQuery::Bind(int position, double value) {
    sqlite3_bind_double(m_statement, position, value);
    return *this;
}

TSqliteQuery& TSqliteQuery::Bind(int position, const QString& value) {
    const QByteArray bytes = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the text at once; `bytes` is gone when this function
    // returns.
    sqlite3_bind_text(m_statement, position, bytes.constData(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
    return *this;
}

TSqliteQuery& TSqliteQuery::BindBlob(int position, const QByteArray& value) {
    // An empty array still binds a blob, not NULL.
    sqlite3_bind_blob(m_statement, position, value.isEmpty() ? "" : value.constData(),
                      static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
}

int TSqliteQuery::Step() {
    // Without a statement the preparation's error comes back. When the database was not open
    // nothing was prepared, m_prepareResult is still 0, and the caller gets SQLITE_MISUSE.
    if (!m_statement)
        return m_prepareResult != SQLITE_OK ? m_prepareResult : SQLITE_MISUSE;
    return sqlite3_step(m_statement);
}

// A statement that yields a row counts as failed here, since SQLITE_ROW is not SQLITE_DONE. The
// reset also clears the bindings, so every value has to be bound again before the next run.
bool TSqliteQuery::Run() {
    const int result = Step();
    Reset();
    return result == SQLITE_DONE;
}

void TSqliteQuery::Reset() {
    if (!m_statement)
        return;
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

qint64 TSqliteQuery::Int64(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

double TSqliteQuery::Double(int column) const {
    return sqlite3_column_double(m_statement, column);
}

QString TSqliteQuery::Text(int column) const {
    // The text is fetched before its size, because the conversion to UTF-8 can change the byte
    // count. NULL gives an empty string; IsNull() tells the two apart and is to be asked first, as
    // a conversion leaves the column's type undefined. Columns count from 0, unlike bind
    // positions.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(m_statement, column));
}

QByteArray TSqliteQuery::Blob(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
    return QByteArray(data, sqlite3_column_bytes(m_statement, column));
}

bool TSqliteQuery::IsNull(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

TSqliteDatabase::~TSqliteDatabase() {
    Close();
}

bool TSqliteDatabase::Open(const QString& path, bool create) {
    Close();
    ClearError();
    // NOMUTEX drops the library's own locking of the connection, which is why one thread at a time
    // may use it.
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int result = sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr);
    if (result != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. The message is read from it
        // before Close() releases it.
        NoteError(result);
        Close();
        return false;
    }
    sqlite3_extended_result_codes(m_db, 1);
    // SQLite's automatic checkpoint is itself such a hook, and a connection has room for one.
    // Registering this one switches the automatic checkpoint off, so the write-ahead file is
    // copied back when CheckpointPassive() is called; WalPages() tells how far it has grown.
    sqlite3_wal_hook(m_db, &TSqliteDatabase::WalCommitted, this);
    // Another connection of this program (a second start refused by the lock is not one)
    // never holds the file long; wait a little rather than fail at once.
    sqlite3_busy_timeout(m_db, 2000);
    return true;
}

void TSqliteDatabase::Close() {
    if (!m_db)
        return;
    // With statements still unfinalized, close_v2 defers the real closing until the last of them
    // is finalized, so a TSqliteQuery may be destroyed after its database was closed.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

bool TSqliteDatabase::Execute(const char* sql) {
    if (!m_db)
        return false;
    // Execution stops at the first statement that fails; those before it have already run.
    const int result = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        NoteError(result);
        return false;
    }
    return true;
}

QString TSqliteDatabase::QueryText(const char* sql) {
    TSqliteQuery statement(*this, sql);
    const int result = statement.Step();
    if (result == SQLITE_ROW)
        return statement.Text(0);
    if (result != SQLITE_DONE)
        NoteError(result);
    // Empty stands for no row as well as for a failure; ErrorCode() tells them apart if it was
    // cleared beforehand, as a success does not reset it.
    return {};
}

int TSqliteDatabase::WalCommitted(void* self, sqlite3*, const char*, int pages) {
    static_cast<TSqliteDatabase*>(self)->m_walPages = pages;
    // Any other value would make the statement that committed report an error, although its commit
    // stands.
    return SQLITE_OK;
}

bool TSqliteDatabase::CheckpointPassive() {
    if (!m_db)
        return false;
    const int result =
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (result != SQLITE_OK) {
        NoteError(result);
        return false;
    }
    return true;
}

void TSqliteDatabase::NoteError(int code) {
    m_errorCode = code;
    // The connection's message belongs to its latest call, so NoteError() has to follow the
    // failing call directly. Without a connection, the general text for the code is used.
    const char* message = m_db ? sqlite3_errmsg(m_db) : nullptr;
    m_errorText = QString::fromUtf8(message && *message ? message : sqlite3_errstr(code));
}

bool IsDamagedResult(int code) {
    // An extended code carries its primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and
    // 267 & 0xFF is 11, SQLITE_CORRUPT.
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}
