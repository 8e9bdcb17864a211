#pragma once

#include <QObject>
#include <QStringList>

// The server log the settings window shows (MLog): lines kept in memory only, emptied at
// each start of the web service. Only the newest kMaxLines lines are kept, so a service that
// runs for months does not grow without bound. Control characters in a line are kept as
// blanks, so request text cannot start a line of its own. Lives on the GUI thread.
class TServerLog : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 10000;

    using QObject::QObject;

    const QStringList& Lines() const { return m_lines; }
    void Add(const QString& line);
    void Add(const QStringList& lines);
    // Lines already passed through LogLineText (the web service does it on its own threads,
    // so that the GUI thread only files them).
    void AddClean(QStringList lines);
    void Clear();

signals:
    // The lines just added, all of them, also when older ones were dropped for them.
    void LinesAdded(const QStringList& lines);
    void Cleared();

private:
    QStringList m_lines;
};
