/*
 * Keeps a bounded list of log lines and announces changes by signal; both Add overloads clean
 * their text and pass it to AddClean, which stores it.
 */
#include "intake/TServerLog.h"

#include "core/EventLog.h"

void TServerLog::Add(const QString& line) {
    Add(QStringList{line});
}

void TServerLog::Add(const QStringList& lines) {
    if (lines.isEmpty())
        return;
    QStringList clean;
    clean.reserve(lines.size());
    for (const QString& line : lines)
        clean << LogLineText(line);
    AddClean(std::move(clean));
}

void TServerLog::AddClean(QStringList clean) {
    if (clean.isEmpty())
        return;
    // With 9,998 lines kept, adding 5 drops the oldest 3.
    m_lines += clean;
    // Dropping from the front of a QList moves no lines in Qt 6.
    if (m_lines.size() > kMaxLines)
        m_lines.remove(0, m_lines.size() - kMaxLines);
    emit LinesAdded(clean);
}

void TServerLog::Clear() {
    m_lines.clear();
    emit Cleared();
}
