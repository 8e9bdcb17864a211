#include "core/EventLog.h"

#include "core/AtomicFile.h"
#include "core/Clock.h"
#include "core/GermanFormat.h"

#include <QFile>
#include <QFileInfo>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct PendingLine {
    QString path;
    QByteArray line;  // stamped, with CR LF
};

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

bool RemoveLogFile(const QString& path) {
    return !QFileInfo::exists(path) || QFile::remove(path);
}

// Writes lines (oldest first) file by file, each file's newest line on top.
bool WriteLines(std::vector<PendingLine> lines) {
    bool ok = true;
    while (!lines.empty()) {
        const QString path = lines.front().path;
        QByteArray newestFirst;
        std::vector<PendingLine> others;
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->path == path)
                newestFirst.append(it->line);
        for (PendingLine& line : lines)
            if (line.path != path)
                others.push_back(std::move(line));
        ok = PrependToLog(path, newestFirst) && ok;
        lines.swap(others);
    }
    return ok;
}

class TLogWriter {
public:
    ~TLogWriter() { Stop(); }

    bool Batching() {
        std::lock_guard lock(m_mutex);
        return m_running;
    }

    void Start() {
        std::lock_guard lock(m_mutex);
        if (m_running)
            return;
        m_running = true;
        m_thread = std::thread([this] { Run(); });
    }

    void Stop() {
        {
            std::lock_guard lock(m_mutex);
            if (!m_running)
                return;
            m_running = false;
        }
        m_wake.notify_all();
        m_thread.join();  // the thread writes what is still queued before it ends
    }

    // False when batching is off; the caller then writes at once.
    bool Queue(PendingLine line) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_running)
                return false;
            m_pending.push_back(std::move(line));
        }
        m_wake.notify_one();
        return true;
    }

    bool Flush() {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_pending.empty() && !m_writing; });
        return std::exchange(m_allWritten, true);
    }

    bool Delete(const QString& path) {
        std::unique_lock lock(m_mutex);
        // While the lock is held the writer can neither start nor finish a rewrite.
        m_idle.wait(lock, [this] { return !m_writing; });
        std::erase_if(m_pending, [&](const PendingLine& line) { return line.path == path; });
        const bool removed = RemoveLogFile(path);
        if (m_pending.empty())
            m_idle.notify_all();
        return removed;
    }

private:
    void Run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_pending.empty() || !m_running; });
            if (m_pending.empty())
                break;  // stopping with nothing left
            std::vector<PendingLine> lines;
            lines.swap(m_pending);
            m_writing = true;
            lock.unlock();
            const bool ok = WriteLines(std::move(lines));
            lock.lock();
            m_writing = false;
            m_allWritten = m_allWritten && ok;
            // Delete waits for the end of a rewrite even while other lines are queued.
            m_idle.notify_all();
        }
        m_idle.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<PendingLine> m_pending;  // oldest first
    std::thread m_thread;
    bool m_running = false;
    bool m_writing = false;
    bool m_allWritten = true;
};

TLogWriter& Writer() {
    static TLogWriter writer;
    return writer;
}

}  // namespace

bool WriteLog(const QString& path, const QString& message, bool active) {
    if (!active)
        return true;
    PendingLine line{path, StampedLine(message)};
    if (Writer().Queue(line))
        return true;
    return PrependToLog(path, line.line);
}

void SetLogBatching(bool on) {
    if (on)
        Writer().Start();
    else
        Writer().Stop();
}

bool FlushLog() {
    return Writer().Flush();
}

bool DeleteLogFile(const QString& path) {
    return Writer().Delete(path);
}
