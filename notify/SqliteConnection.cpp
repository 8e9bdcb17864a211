#include "notify/SqliteConnection.h"

#include <QFile>

#include <sqlite3.h>

TSqliteConnection::~TSqliteConnection() {
    Close();
}

bool TSqliteConnection::Open(const QString& path, QString* error) {
    Close();
    // Asked before opening, because SQLITE_OPEN_CREATE makes the file and the answer would then be
    // yes for a new one too.
    const bool existed = QFile::exists(path);
    const QByteArray name = QFile::encodeName(path);
    sqlite3* db = nullptr;
    const int opened =
        sqlite3_open_v2(name.constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
        if (error)
            *error = db ? QString::fromUtf8(sqlite3_errmsg(db))
                        : QString::fromUtf8(sqlite3_errstr(opened));
        // SQLite hands out a handle even when opening fails; it must be closed, and only after its
        // message has been read.
        sqlite3_close(db);
        return false;
    }
    m_db = db;
    // It holds the push keys of waiting deliveries: the user's only, like the recipient lists.
    // SQLite gives its side files the database's own permissions.
    if (!existed)
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(m_db, 1);
    if (!Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;", error)) {
        Close();
        return false;
    }
    return true;
}

void TSqliteConnection::Close() {
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

bool TSqliteConnection::Exec(const char* sql, QString* error) {
    if (!m_db) {
        if (error)
            *error = QStringLiteral("Datenbank nicht geöffnet");
        return false;
    }
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    if (error)
        *error = message ? QString::fromUtf8(message) : LastError();
    sqlite3_free(message);
    return false;
}

QString TSqliteConnection::LastError() const {
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db))
                : QStringLiteral("Datenbank nicht geöffnet");
}
