#include "intake/TServerLog.h"

void TServerLog::Add(const QString& line) {
    Add(QStringList{line});
}

void TServerLog::Add(const QStringList& lines) {
    if (lines.isEmpty())
        return;
    m_lines += lines;
    emit LinesAdded(lines);
}

void TServerLog::Clear() {
    m_lines.clear();
    emit Cleared();
}
