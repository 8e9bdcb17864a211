#pragma once

#include <QString>

class TSqliteConnection;
struct sqlite3_stmt;

// A prepared statement of a TSqliteConnection; values are bound by position (from 1).
class TSqliteStatement {
public:
    TSqliteStatement(const TSqliteConnection& connection, const char* sql);
    ~TSqliteStatement();
    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;

    bool IsValid() const { return m_statement != nullptr; }

    void Bind(int position, int value) { Bind(position, static_cast<qint64>(value)); }
    void Bind(int position, qint64 value);
    void Bind(int position, double value);
    void Bind(int position, const QString& value);
    void Bind(int position, const QByteArray& value);
    void BindNull(int position);

    // The next row: true while there is one. A failure ends the rows; Failed() tells.
    bool Next();
    // Runs a statement that gives no rows; false on failure.
    bool Run();
    bool Failed() const { return m_failed; }

    bool IsNull(int column) const;
    qint64 Int64(int column) const;
    double Double(int column) const;
    QString Text(int column) const;
    QByteArray Bytes(int column) const;

private:
    sqlite3_stmt* m_statement = nullptr;
    bool m_failed = false;
};
