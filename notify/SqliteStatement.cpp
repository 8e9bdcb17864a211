/*
 * Wraps a prepared statement from its preparation to its finalizing. Values are bound first, then
 * Next steps through rows or Run executes once, and the column readers serve the row Next has just
 * reached. A failed preparation leaves m_statement null and m_failed set, which turns binding and
 * stepping into no-ops that report failure.
 */
#include "notify/SqliteStatement.h"

#include "notify/SqliteConnection.h"

#include <sqlite3.h>

TSqliteStatement::TSqliteStatement(const TSqliteConnection& connection, const char* sql) {
    if (connection.Handle() == nullptr ||
        sqlite3_prepare_v2(connection.Handle(), sql, -1, &m_statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        m_failed = true;
    }
}

TSqliteStatement::~TSqliteStatement() {
    sqlite3_finalize(m_statement);
}

void TSqliteStatement::Bind(int position, qint64 value) {
    if (m_statement)
        sqlite3_bind_int64(m_statement, position, value);
}

void TSqliteStatement::Bind(int position, double value) {
    if (m_statement)
        sqlite3_bind_double(m_statement, position, value);
}

void TSqliteStatement::Bind(int position, const QString& value) {
    Bind(position, value.toUtf8());
}

// The length is passed along, so no terminating zero is searched for. SQLITE_TRANSIENT makes
// SQLite copy the bytes at once, which the QString overload needs because its UTF-8 temporary is
// gone before the step.
void TSqliteStatement::Bind(int position, const QByteArray& value) {
    if (m_statement)
        sqlite3_bind_text(m_statement, position, value.constData(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
}

void TSqliteStatement::BindNull(int position) {
    if (m_statement)
        sqlite3_bind_null(m_statement, position);
}

bool TSqliteStatement::Next() {
    if (!m_statement)
        return false;
    const int step = sqlite3_step(m_statement);
    if (step == SQLITE_ROW)
        return true;
    if (step != SQLITE_DONE)
        m_failed = true;
    return false;
}

bool TSqliteStatement::Run() {
    if (!m_statement)
        return false;
    const int step = sqlite3_step(m_statement);
    m_failed = step != SQLITE_DONE && step != SQLITE_ROW;
    // Ends the execution so that the statement holds no lock and can run again; the bound values
    // stay.
    sqlite3_reset(m_statement);
    return !m_failed;
}

// Columns count from 0, bound positions from 1. Ask this first where NULL matters, as Int64 gives
// 0 for it.
bool TSqliteStatement::IsNull(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

qint64 TSqliteStatement::Int64(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

double TSqliteStatement::Double(int column) const {
    return sqlite3_column_double(m_statement, column);
}

QString TSqliteStatement::Text(int column) const {
    return QString::fromUtf8(Bytes(column));
}

QByteArray TSqliteStatement::Bytes(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return QByteArray(text, sqlite3_column_bytes(m_statement, column));
}
