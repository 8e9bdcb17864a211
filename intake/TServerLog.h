#pragma once

#include <QObject>
#include <QStringList>

// The server log the settings window shows (MLog): lines kept in memory only, emptied at
// each start of the web service and otherwise only growing. Control characters in a line
// are kept as blanks, so request text cannot start a line of its own. Lives on the GUI
// thread.
class TServerLog : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QStringList& Lines() const { return m_lines; }
    void Add(const QString& line);
    void Add(const QStringList& lines);
    void Clear();

signals:
    void LinesAdded(const QStringList& lines);
    void Cleared();

private:
    QStringList m_lines;
};
