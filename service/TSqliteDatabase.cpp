/*
 * Wraps SQLite's C interface in a connection and a prepared statement that reports to it. A
 * statement that fails to prepare or to step notes its code on the connection, whose error text
 * then explains the failure. Opening runs in a fixed order: create the file, open it, read its
 * header, let the caller judge the content, and only then switch the journal mode. Statements keep
 * a plain pointer to their connection object, so that object must outlive their use and stay in
 * place.
 */
#include "service/TSqliteDatabase.h"

#include <QFile>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

TSqliteQuery::TSqliteQuery(TSqliteDatabase& database, const char* sql) : m_database(&database) {
    if (!database.IsOpen()) {
        m_prepareResult = SQLITE_MISUSE;
        m_failed = true;
        return;
    }
    // Only the first statement in `sql` is compiled, since no tail pointer is taken.
    m_prepareResult = sqlite3_prepare_v2(database.Handle(), sql, -1, &m_statement, nullptr);
    if (m_prepareResult != SQLITE_OK) {
        // Noted before anything else touches the connection, because the message text is that of
        // its latest call.
        database.NoteError(m_prepareResult);
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        m_failed = true;
    }
}

TSqliteQuery::~TSqliteQuery() {
    sqlite3_finalize(m_statement);
}

TSqliteQuery::TSqliteQuery(TSqliteQuery&& other) noexcept
    : m_database(other.m_database),
      m_statement(std::exchange(other.m_statement, nullptr)),
      m_prepareResult(other.m_prepareResult),
      m_failed(other.m_failed) {}

TSqliteQuery& TSqliteQuery::operator=(TSqliteQuery&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(m_statement);
        m_database = other.m_database;
        m_statement = std::exchange(other.m_statement, nullptr);
        m_prepareResult = other.m_prepareResult;
        m_failed = other.m_failed;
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

// A null QString binds as empty text; SQL NULL needs BindNull().
TSqliteQuery& TSqliteQuery::Bind(int position, const QString& value) {
    const QByteArray bytes = value.toUtf8();
    // The length is in UTF-8 bytes, not characters: "ü" counts 2. SQLITE_TRANSIENT makes SQLite
    // take its own copy, needed because `bytes` is gone when this returns.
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

TSqliteQuery& TSqliteQuery::BindNull(int position) {
    sqlite3_bind_null(m_statement, position);
    return *this;
}

int TSqliteQuery::Step() {
    // Without a statement the prepare error is repeated. SQL that holds only blanks or a comment
    // prepares as OK but yields no statement, hence the SQLITE_MISUSE.
    if (!m_statement)
        return m_prepareResult != SQLITE_OK ? m_prepareResult : SQLITE_MISUSE;
    const int result = sqlite3_step(m_statement);
    if (result != SQLITE_ROW && result != SQLITE_DONE) {
        m_failed = true;
        if (m_database)
            m_database->NoteError(result);
    }
    return result;
}

bool TSqliteQuery::Next() {
    return Step() == SQLITE_ROW;
}

// A first row counts as success too. The bindings are cleared afterwards, so a reused statement
// needs its values bound again before each run.
bool TSqliteQuery::Run() {
    const int result = Step();
    Reset();
    return result == SQLITE_DONE || result == SQLITE_ROW;
}

void TSqliteQuery::Reset() {
    if (!m_statement)
        return;
    // Ends the run, and with it a read lock that a half-read result would keep. The reset alone
    // leaves the bound values in place, so they are set to NULL separately. Failed() stays true
    // once it was set.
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
    // The text must be fetched before its length: the first call may convert the value to UTF-8,
    // and the byte count then refers to that form. NULL gives an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(m_statement, column));
}

// Copies the bytes, since SQLite's pointer holds only until the next step or reset. NULL and a
// blob of length zero both come back empty; IsNull() tells them apart.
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

bool TSqliteDatabase::Open(const QString& path, TAccess access,
                           const std::function<bool(TSqliteDatabase&)>& accept) {
    Close();
    // The checks below read a non-zero code as a failure of this opening, so an older one must not
    // linger.
    ClearError();
    m_path = path;
    const QByteArray name = QFile::encodeName(path);
    if (access == TAccess::Write) {
        // Made here, so that it is the user's only from its first byte; SQLite gives the
        // files beside it the same permissions.
        const int made = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // A negative result is normal for a file that exists already, because of O_EXCL; a real
        // obstacle shows up when SQLite opens the file.
        if (made >= 0)
            ::close(made);
    }
    // SQLITE_OPEN_CREATE is left out, so SQLite itself never makes the file with other
    // permissions. NOMUTEX relies on one thread at a time using the connection.
    const int flags = (access == TAccess::Write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int result = sqlite3_open_v2(name.constData(), &m_db, flags, nullptr);
    if (result != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails: its message is read first,
        // then the handle is closed.
        NoteError(result);
        Close();
        return false;
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    // Reading the header: a file that is no database says so now.
    const auto refuse = [this] {
        // When `accept` refuses without an SQLite error, or the WAL switch merely answers another
        // mode, the code is still 0; SQLITE_CANTOPEN then stands in, with its standard text.
        const int code = m_errorCode != 0 ? m_errorCode : SQLITE_CANTOPEN;
        const QString text = m_errorText;
        KeepFilesAtClose();
        Close();
        SetError(code, text.isEmpty() ? QString::fromUtf8(sqlite3_errstr(code)) : text);
        return false;
    };
    // A new, empty file answers "0", so an empty answer together with an error code means the
    // header could not be read.
    if (QueryText("PRAGMA schema_version").isEmpty() && m_errorCode != 0)
        return refuse();
    if (access == TAccess::Read) {
        // A reader's close never copies or removes the writer's files.
        KeepFilesAtClose();
        return true;
    }
    // Asked before the WAL switch, because that switch writes to the file's header.
    if (accept && !accept(*this))
        return refuse();
    // journal_mode answers with the mode it is in, "wal" when the switch took.
    if (QueryText("PRAGMA journal_mode=WAL").compare(QStringLiteral("wal"), Qt::CaseInsensitive) !=
            0 ||
        !Execute("PRAGMA synchronous=FULL"))
        return refuse();
    return true;
}

// Applies to the current connection only, so it has to be called after opening and before Close().
void TSqliteDatabase::KeepFilesAtClose() {
    if (m_db)
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void TSqliteDatabase::Close() {
    if (!m_db)
        return;
    // With statements still alive, close_v2 defers the real closing until the last one is
    // finalized. The error and the path are kept, so a failed Open() can still be explained.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_walPages = 0;
}

bool TSqliteDatabase::Execute(const char* sql) {
    if (!m_db)
        return false;
    // Several statements may stand in `sql`; the run stops at the first failure, and what ran
    // before it stays in effect unless a transaction is rolled back.
    const int result = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        NoteError(result);
        return false;
    }
    return true;
}

// Empty can mean a failure, no row, NULL or empty text; a caller that must know looks at
// ErrorCode() too, as Open() does.
QString TSqliteDatabase::QueryText(const char* sql) {
    TSqliteQuery statement(*this, sql);
    const int result = statement.Step();
    if (result == SQLITE_ROW)
        return statement.Text(0);
    return {};
}

bool TSqliteDatabase::InTransaction() const {
    return m_db && !sqlite3_get_autocommit(m_db);
}

void TSqliteDatabase::Rollback() {
    // SQLite ends the transaction itself after some errors, such as a full disk; another ROLLBACK
    // would then only fail.
    if (!InTransaction())
        return;
    const int code = m_errorCode;
    const QString text = m_errorText;
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    SetError(code, text);
}

// `pages` is the total in the write-ahead file, not what this commit added. Any result but
// SQLITE_OK would make the committing statement report an error although its commit stands.
int TSqliteDatabase::WalCommitted(void* self, sqlite3*, const char*, int pages) {
    static_cast<TSqliteDatabase*>(self)->m_walPages = pages;
    return SQLITE_OK;
}

// The hook belongs to the connection, so it must be set again after each Open().
void TSqliteDatabase::TrackWal() {
    if (m_db)
        sqlite3_wal_hook(m_db, &TSqliteDatabase::WalCommitted, this);
}

bool TSqliteDatabase::Checkpoint() {
    if (!m_db)
        return false;
    int inLog = 0, copied = 0;
    const int result =
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &inLog, &copied);
    if (result != SQLITE_OK) {
        NoteError(result);
        return false;
    }
    // With 120 pages in the file and 90 copied because a reader needs the rest, this is false
    // although no error is noted.
    return copied == inLog;
}

void TSqliteDatabase::NoteError(int code) {
    m_errorCode = code;
    const char* message = m_db ? sqlite3_errmsg(m_db) : nullptr;
    m_errorText = QString::fromUtf8(message && *message ? message : sqlite3_errstr(code));
}

bool IsDamagedResult(int code) {
    // Extended codes carry the primary code in their low byte: 267 (SQLITE_CORRUPT_VTAB) & 0xFF is
    // 11, SQLITE_CORRUPT.
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Follows symbolic links. The size is carried along but not compared, so a file that grows keeps
// its identity.
std::optional<TFileIdentity> IdentityOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return TFileIdentity{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size)};
}
