#include "intake/TServerLog.h"

void TServerLog::Add(const QString& line) {
    Add(QStringList{line});
}

void TServerLog::Add(const QStringList& lines) {
    if (lines.isEmpty())
        return;
    m_lines += lines;
    // Dropping from the front of a QList moves no lines in Qt 6.
    if (m_lines.size() > kMaxLines)
        m_lines.remove(0, m_lines.size() - kMaxLines);
    emit LinesAdded(lines);
}

void TServerLog::Clear() {
    m_lines.clear();
    emit Cleared();
}
