#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

class TSqliteDatabase;

// The program's one way to SQLite: the journal's file (`Journal.sqlite`, with the delivery
// log) is opened only through here, with one policy for every connection: the file is the
// user's only (0600, and so are SQLite's "-wal" and "-shm" beside it), WAL mode with
// synchronous=FULL for the connection that writes, and one busy time-out for all.

// One prepared statement. Values only ever enter through the bind functions; no text from
// outside becomes part of a statement.
class TSqliteQuery {
public:
    TSqliteQuery() = default;
    TSqliteQuery(TSqliteDatabase& database, const char* sql);
    ~TSqliteQuery();
    TSqliteQuery(TSqliteQuery&& other) noexcept;
    TSqliteQuery& operator=(TSqliteQuery&& other) noexcept;
    TSqliteQuery(const TSqliteQuery&) = delete;
    TSqliteQuery& operator=(const TSqliteQuery&) = delete;

    bool IsValid() const { return m_statement != nullptr; }

    // Positions count from 1, as in SQL.
    TSqliteQuery& Bind(int position, qint64 value);
    TSqliteQuery& Bind(int position, int value) { return Bind(position, qint64(value)); }
    TSqliteQuery& Bind(int position, double value);
    TSqliteQuery& Bind(int position, const QString& value);
    TSqliteQuery& BindBlob(int position, const QByteArray& value);
    TSqliteQuery& BindNull(int position);

    // SQLITE_ROW, SQLITE_DONE or an error code (also noted on the connection).
    int Step();
    // The next row: true while there is one. A failure ends the rows; Failed() tells.
    bool Next();
    // Step() for a statement without rows, then Reset(); true when it ran to its end.
    bool Run();
    void Reset();
    bool Failed() const { return m_failed; }

    qint64 Int64(int column) const;
    double Double(int column) const;
    QString Text(int column) const;
    QByteArray Blob(int column) const;
    bool IsNull(int column) const;

private:
    TSqliteDatabase* m_database = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    int m_prepareResult = 0;
    bool m_failed = false;
};

// One connection to a database file, used by one thread at a time.
class TSqliteDatabase {
public:
    // Another connection of this program never holds the file for long (the writer commits in
    // milliseconds, readers read a page of rows): wait this long rather than fail at once.
    static constexpr int kBusyTimeoutMs = 5000;

    enum class TAccess {
        Write,  // reads and writes; a missing file is created (0600)
        Read,   // reads only; never creates or changes the file
    };

    TSqliteDatabase() = default;
    ~TSqliteDatabase();  // Close()
    TSqliteDatabase(const TSqliteDatabase&) = delete;
    TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

    // Opens the file; the first statement reads the file's header, so a file that is no
    // database fails here. With Write, `accept` may look at what the file holds first (false
    // refuses it, and it is left as found); then the connection is switched to WAL mode with
    // synchronous=FULL. False with ErrorCode()/ErrorText() set.
    bool Open(const QString& path, TAccess access,
              const std::function<bool(TSqliteDatabase&)>& accept = {});
    // Closes the connection. After KeepFilesAtClose() it leaves the files as they are, instead
    // of copying the write-ahead file into the database and removing it.
    void Close();
    void KeepFilesAtClose();
    bool IsOpen() const { return m_db != nullptr; }
    QString Path() const { return m_path; }

    // Runs statements without parameters (schema, pragmas, BEGIN/COMMIT).
    bool Execute(const char* sql);
    // A single text value of a statement without parameters ("PRAGMA quick_check").
    QString QueryText(const char* sql);
    bool InTransaction() const;
    // Rolls back an open transaction; the failure that led here stays the one reported.
    void Rollback();

    // The extended result code and the library's message of the last failure on this
    // connection. A failing statement records its own code here.
    int ErrorCode() const { return m_errorCode; }
    QString ErrorText() const { return m_errorText; }
    void NoteError(int code);
    void SetError(int code, const QString& text) { m_errorCode = code, m_errorText = text; }
    void ClearError() { m_errorCode = 0, m_errorText.clear(); }

    sqlite3* Handle() const { return m_db; }

    // Counts the pages in the write-ahead file after each commit on this connection. This
    // takes the place of SQLite's own copying into the database after a commit, which the
    // connection then leaves to its owner (Checkpoint), once the commit's waiters are told.
    void TrackWal();
    // Pages in the write-ahead file after the last commit on this connection (TrackWal).
    int WalPages() const { return m_walPages; }
    // Copies what the write-ahead file holds into the database as far as no reader needs it
    // (PASSIVE). True when all of it was copied: the next write then begins the write-ahead
    // file afresh. False, with the error noted, when it failed or a reader held pages back.
    bool Checkpoint();

private:
    static int WalCommitted(void* self, sqlite3*, const char*, int pages);

    sqlite3* m_db = nullptr;
    QString m_path;
    int m_walPages = 0;
    int m_errorCode = 0;
    QString m_errorText;
};

// Whether a result code says that the file is not a database or is damaged.
bool IsDamagedResult(int code);

// Which file a path names (device and inode), to tell whether it is still the one a
// connection has open; nothing when there is no file there.
struct TFileIdentity {
    quint64 Device = 0;
    quint64 Inode = 0;
    qint64 Size = 0;
    bool operator==(const TFileIdentity& other) const {
        return Device == other.Device && Inode == other.Inode;
    }
};
std::optional<TFileIdentity> IdentityOf(const QString& path);
