#include "core/EventLog.h"

#include "core/AtomicFile.h"
#include "core/Clock.h"
#include "core/GermanFormat.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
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
        (FormatDateTimeShort(TClock::Now()) + QStringLiteral(": ") + LogLineText(message)).toUtf8();
    line.append("\r\n");
    return line;
}

// The log as it is on disk, every line ending with CR LF; false when it cannot be read.
bool ReadLog(const QString& path, QByteArray& content) {
    content.clear();
    if (!QFileInfo::exists(path))
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    if (content.startsWith("\xEF\xBB\xBF"))
        content.remove(0, 3);
    if (!content.isEmpty() && !content.endsWith('\n'))
        content.append("\r\n");
    return true;
}

// `newLines` holds complete lines, newest first.
bool PrependToLog(const QString& path, const QByteArray& newLines) {
    QByteArray old;
    if (!ReadLog(path, old))
        return false;
    QByteArray content;
    content.reserve(newLines.size() + old.size());
    content.append(newLines);
    content.append(old);
    // The log names modules, addresses and recipients: the user's eyes only.
    return WriteFileAtomically(path, content, TFileAccess::OwnerOnly);
}

// Complete lines of `bytes`, each with its line end.
std::vector<QByteArray> SplitLines(const QByteArray& bytes) {
    std::vector<QByteArray> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size() - 1;  // an unfinished last line: the kill came mid-write
        lines.push_back(bytes.mid(start, end + 1 - start));
        start = end + 1;
    }
    if (!lines.empty() && !lines.back().endsWith('\n'))
        lines.pop_back();
    return lines;
}

bool RemoveLogFile(const QString& path) {
    return !QFileInfo::exists(path) || QFile::remove(path);
}

QString JournalPath(const QString& logPath) {
    return logPath + QStringLiteral(".journal");
}

// While batching, every line is also appended to a journal next to its log the moment it
// is handed over; a rewrite that has put lines into the log takes them out of the journal
// again. A program that is killed leaves its unwritten lines in the journal, and the next
// run puts them into the log before its own. Appending costs one write, whatever the size
// of the log, so a kill loses at most the line being handed over.
class TJournal {
public:
    explicit TJournal(const QString& logPath) : m_path(JournalPath(logPath)) {}
    ~TJournal() { CloseFile(); }
    TJournal(const TJournal&) = delete;
    TJournal& operator=(const TJournal&) = delete;

    // Lines a killed run left behind (oldest first) that are not yet in the log.
    std::vector<QByteArray> TakeOver(const QString& logPath) const {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        std::vector<QByteArray> lines = SplitLines(file.readAll());
        if (lines.empty())
            return lines;
        // A run killed between rewriting the log and emptying the journal has the oldest
        // journal lines already on top of the log, newest first.
        qsizetype journalSize = 0;
        for (const QByteArray& line : lines)
            journalSize += line.size();
        const std::vector<QByteArray> top = SplitLines(ReadLogHead(logPath, journalSize + 3));
        size_t written = 0;
        for (size_t k = std::min(lines.size(), top.size()); k > 0 && written == 0; --k) {
            bool same = true;
            for (size_t i = 0; i < k && same; ++i)
                same = top[i] == lines[k - 1 - i];
            if (same)
                written = k;
        }
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(written));
        return lines;
    }

    void Append(const QByteArray& line) {
        if (m_fd < 0 && EnsureParentFolder(m_path))
            m_fd = ::open(QFile::encodeName(m_path).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (m_fd >= 0 &&
            ::write(m_fd, line.constData(), static_cast<size_t>(line.size())) != line.size())
            CloseFile();  // opened again for the next line
    }

    // Only `remaining` (oldest first) still waits for the log. Replaced by renaming, so a
    // kill leaves either the old or the new journal, never a part of one.
    void Keep(const std::vector<QByteArray>& remaining) {
        CloseFile();
        const QByteArray path = QFile::encodeName(m_path);
        if (remaining.empty()) {
            ::unlink(path.constData());
            return;
        }
        const QByteArray temporary = path + ".tmp";
        const int fd =
            ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        bool ok = true;
        for (const QByteArray& line : remaining)
            ok = ok &&
                 ::write(fd, line.constData(), static_cast<size_t>(line.size())) == line.size();
        ::close(fd);
        if (!ok || ::rename(temporary.constData(), path.constData()) != 0)
            ::unlink(temporary.constData());
    }

private:
    static QByteArray ReadLogHead(const QString& logPath, qsizetype size) {
        QFile file(logPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QByteArray head = file.read(size);
        if (head.startsWith("\xEF\xBB\xBF"))
            head.remove(0, 3);
        return head;
    }

    void CloseFile() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    QString m_path;
    int m_fd = -1;
};

class TLogWriter {
public:
    ~TLogWriter() { Stop(); }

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
        std::lock_guard lock(m_mutex);
        m_journals.clear();
    }

    // False when batching is off; the caller then writes at once.
    bool Queue(PendingLine line) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_running)
                return false;
            auto journal = m_journals.find(line.path);
            if (journal == m_journals.end()) {
                journal = m_journals.try_emplace(line.path, line.path).first;
                for (QByteArray& left : journal->second.TakeOver(line.path))
                    m_pending.push_back({line.path, std::move(left)});
            }
            journal->second.Append(line.line);
            m_pending.push_back(std::move(line));
        }
        m_wake.notify_one();
        return true;
    }

    // Lines still queued for `path` go with the file: they belong to the log being deleted,
    // and writing them afterwards would start a new file holding only old lines.
    bool Delete(const QString& path) {
        std::unique_lock lock(m_mutex);
        // While the lock is held the writer can neither start nor finish a rewrite.
        m_idle.wait(lock, [this] { return !m_writing; });
        std::erase_if(m_pending, [&](const PendingLine& line) { return line.path == path; });
        if (const auto journal = m_journals.find(path); journal != m_journals.end())
            journal->second.Keep({});
        const bool removed = RemoveLogFile(path);
        if (m_pending.empty())
            m_idle.notify_all();
        return removed;
    }

    bool Flush() {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_pending.empty() && !m_writing; });
        return std::exchange(m_allWritten, true);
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
            const bool ok = WriteLines(lines);
            lock.lock();
            // What was written, or failed for good, leaves the journals; what arrived
            // meanwhile stays there.
            for (auto& [path, journal] : m_journals) {
                std::vector<QByteArray> remaining;
                for (const PendingLine& line : m_pending)
                    if (line.path == path)
                        remaining.push_back(line.line);
                journal.Keep(remaining);
            }
            m_writing = false;
            m_allWritten = m_allWritten && ok;
            // Delete waits for the end of a rewrite even while other lines are queued.
            m_idle.notify_all();
        }
        m_idle.notify_all();
    }

    // Writes lines (oldest first) file by file, each file's newest line on top.
    static bool WriteLines(const std::vector<PendingLine>& lines) {
        bool ok = true;
        std::vector<QString> paths;
        for (const PendingLine& line : lines)
            if (std::find(paths.begin(), paths.end(), line.path) == paths.end())
                paths.push_back(line.path);
        for (const QString& path : paths) {
            QByteArray newestFirst;
            for (auto it = lines.rbegin(); it != lines.rend(); ++it)
                if (it->path == path)
                    newestFirst.append(it->line);
            ok = PrependToLog(path, newestFirst) && ok;
        }
        return ok;
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<PendingLine> m_pending;  // oldest first
    std::map<QString, TJournal> m_journals;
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

QString LogLineText(const QString& text) {
    QString line = text;
    for (QChar& c : line) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            c = u' ';
    }
    return line;
}

namespace {
std::atomic<bool> echoToStderr{false};
}  // namespace

void SetLogEcho(bool on) {
    echoToStderr = on;
}

bool WriteLog(const QString& path, const QString& message, bool active) {
    if (!active)
        return true;
    if (echoToStderr) {
        const QByteArray line = LogLineText(message).toUtf8() + '\n';
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    }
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
