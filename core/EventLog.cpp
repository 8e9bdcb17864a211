#include "core/EventLog.h"

#include "core/AtomicFile.h"
#include "core/Clock.h"
#include "core/GermanFormat.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <utility>
#include <vector>

namespace {

struct PendingLine {
    QString path;
    QByteArray line;  // stamped, with CR LF
};

QMutex mutex;
bool batching = false;
bool flushPosted = false;
std::vector<PendingLine> pending;  // oldest first

QByteArray StampedLine(const QString& message) {
    QByteArray line =
        (FormatDateTimeShort(TClock::Now()) + QStringLiteral(": ") + message).toUtf8();
    line.append("\r\n");
    return line;
}

// `newLines` holds complete lines, newest first.
bool PrependToLog(const QString& path, const QByteArray& newLines) {
    QByteArray old;
    if (QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        old = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return false;
        if (old.startsWith("\xEF\xBB\xBF"))
            old.remove(0, 3);
        // Every line ends with CR LF, the last one included.
        if (!old.isEmpty() && !old.endsWith('\n'))
            old.append("\r\n");
    }
    QByteArray content;
    content.reserve(newLines.size() + old.size());
    content.append(newLines);
    content.append(old);
    return WriteFileAtomically(path, content);
}

}  // namespace

bool WriteLog(const QString& path, const QString& message, bool active) {
    if (!active)
        return true;
    QMutexLocker lock(&mutex);
    if (!batching)
        return PrependToLog(path, StampedLine(message));

    pending.push_back(PendingLine{path, StampedLine(message)});
    if (!flushPosted && QCoreApplication::instance()) {
        flushPosted = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { FlushLog(); }, Qt::QueuedConnection);
    }
    return true;
}

void SetLogBatching(bool on) {
    {
        QMutexLocker lock(&mutex);
        batching = on;
    }
    if (!on)
        FlushLog();
}

bool FlushLog() {
    std::vector<PendingLine> lines;
    {
        QMutexLocker lock(&mutex);
        lines.swap(pending);
        flushPosted = false;
    }
    bool ok = true;
    // Group by file, keeping the order of each file's lines; the newest goes on top.
    while (!lines.empty()) {
        const QString path = lines.front().path;
        QByteArray newestFirst;
        std::vector<PendingLine> others;
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (it->path == path)
                newestFirst.append(it->line);
        }
        for (PendingLine& line : lines)
            if (line.path != path)
                others.push_back(std::move(line));
        ok = PrependToLog(path, newestFirst) && ok;
        lines.swap(others);
    }
    return ok;
}
