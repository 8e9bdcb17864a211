#pragma once

#include <QByteArray>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

class TSqliteDatabase;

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
    TSqliteQuery& Bind(int position, double value);
    TSqliteQuery& Bind(int position, const QString& value);
    TSqliteQuery& BindBlob(int position, const QByteArray& value);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    // Step() for a statement without rows, then Reset(); true when it ran to its end.
    bool Run();
    void Reset();

    qint64 Int64(int column) const;
    double Double(int column) const;
    QString Text(int column) const;
    QByteArray Blob(int column) const;
    bool IsNull(int column) const;

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_prepareResult = 0;
};

// One connection to a database file, used by one thread at a time.
class TSqliteDatabase {
public:
    TSqliteDatabase() = default;
    ~TSqliteDatabase();  // Close()
    TSqliteDatabase(const TSqliteDatabase&) = delete;
    TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

    // Opens (and, with `create`, creates) the file. False with ErrorCode()/ErrorText() set.
    bool Open(const QString& path, bool create);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }

    // Runs statements without parameters (schema, pragmas, BEGIN/COMMIT).
    bool Execute(const char* sql);
    // A single text value of a statement without parameters ("PRAGMA quick_check").
    QString QueryText(const char* sql);

    // The extended result code and the library's message of the last failure on this
    // connection. A failing statement records its own code here.
    int ErrorCode() const { return m_errorCode; }
    QString ErrorText() const { return m_errorText; }
    void NoteError(int code);
    void SetError(int code, const QString& text) { m_errorCode = code, m_errorText = text; }
    void ClearError() { m_errorCode = 0, m_errorText.clear(); }

    sqlite3* Handle() const { return m_db; }

    // Pages in the write-ahead file after the last commit on this connection.
    int WalPages() const { return m_walPages; }
    // Copies what the write-ahead file holds into the database as far as no reader needs it,
    // without holding up writers on other connections.
    bool CheckpointPassive();

private:
    static int WalCommitted(void* self, sqlite3*, const char*, int pages);

    sqlite3* m_db = nullptr;
    int m_walPages = 0;
    int m_errorCode = 0;
    QString m_errorText;
};

// Whether a result code says that the file is not a database or is damaged.
bool IsDamagedResult(int code);
