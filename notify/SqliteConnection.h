#pragma once

#include <QString>

struct sqlite3;

// One connection to an SQLite database, used on one thread at a time. Every statement with
// values binds them (TSqliteStatement); no value is ever put into the text of a statement.
class TSqliteConnection {
public:
    TSqliteConnection() = default;
    ~TSqliteConnection();
    TSqliteConnection(const TSqliteConnection&) = delete;
    TSqliteConnection& operator=(const TSqliteConnection&) = delete;

    // Opens (and makes) the database in WAL mode with a busy time-out, so that it can be
    // shared with the program's other connections to the same file. False with the reason.
    bool Open(const QString& path, QString* error);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }
    sqlite3* Handle() const { return m_db; }

    // Runs statements without values; false with the reason.
    bool Exec(const char* sql, QString* error = nullptr);
    QString LastError() const;

    static constexpr int kBusyTimeoutMs = 5000;

private:
    sqlite3* m_db = nullptr;
};
