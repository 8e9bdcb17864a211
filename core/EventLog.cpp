#include "core/EventLog.h"

#include "core/AtomicFile.h"
#include "core/Clock.h"
#include "core/GermanFormat.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using TSteady = std::chrono::steady_clock;

// The writer rewrites a log at most this often, and syncs its journal at most this often.
constexpr auto kRewriteSpacing = std::chrono::seconds(1);
constexpr auto kJournalSyncSpacing = std::chrono::milliseconds(100);
// Lines kept in memory while the disk refuses them; beyond that they are counted instead.
constexpr qsizetype kPendingLimit = 64 * 1024 * 1024;

std::atomic<qint64> maxSize{kDefaultLogMaxSize};
std::atomic<bool> echoToStderr{false};

// "14.12.2024 09:05:03: " of the current second. Formatting the local time costs far more
// than a line, so it is done once a second (per thread).
QByteArray StampOfNow() {
    if (TClock::IsFixed())
        return (FormatDateTimeShort(TClock::Now()) + QStringLiteral(": ")).toUtf8();
    thread_local std::time_t second = -1;
    thread_local QByteArray stamp;
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        second = now;
        stamp = (FormatDateTimeShort(QDateTime::fromSecsSinceEpoch(now)) + QStringLiteral(": "))
                    .toUtf8();
    }
    return stamp;
}

QByteArray StampedLine(const QString& message) {
    QByteArray line = StampOfNow();
    line.append(LogLineText(message).toUtf8());
    line.append("\r\n");
    return line;
}

void Echo(const QByteArray& text) {
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
}

// The text of a stamped line as it goes to standard error: without stamp and CR.
QByteArray EchoText(const QByteArray& line) {
    const qsizetype start = line.indexOf(": ");
    QByteArray text = line.mid(start < 0 ? 0 : start + 2);
    if (text.endsWith("\r\n"))
        text.chop(2);
    text.append('\n');
    return text;
}

void EchoAll(const std::vector<QByteArray>& lines) {
    if (lines.empty())
        return;
    QByteArray text;
    for (const QByteArray& line : lines)
        text.append(EchoText(line));
    Echo(text);
}

// The log as it is on disk, every line ending with its line end; false when it cannot be
// read.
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

// Complete lines of `bytes`, each with its line end; an unfinished last line (a kill came
// mid-write) is left out.
std::vector<QByteArray> SplitLines(const QByteArray& bytes) {
    std::vector<QByteArray> lines;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            break;
        lines.push_back(bytes.mid(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

bool RemoveLogFile(const QString& path) {
    return !QFileInfo::exists(path) || QFile::remove(path);
}

QString JournalPath(const QString& logPath) {
    return logPath + QStringLiteral(".journal");
}

// "Larkwire.log" -> ("Larkwire", "log").
std::pair<QString, QString> NameParts(const QString& logPath) {
    const QFileInfo info(logPath);
    return {info.completeBaseName(), info.suffix()};
}

QString ArchiveName(const QString& base, const QString& suffix, const QString& stamp, int number) {
    QString name = base + u'.' + stamp;
    if (number > 1)
        name += u'_' + QString::number(number);
    if (!suffix.isEmpty())
        name += u'.' + suffix;
    return name;
}

// A name for a new archive of `logPath`, stamped with the moment it is made.
QString NewArchivePath(const QString& logPath) {
    const auto [base, suffix] = NameParts(logPath);
    const QString folder = QFileInfo(logPath).absolutePath() + u'/';
    const QString stamp = TClock::Now().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    for (int number = 1;; ++number) {
        const QString path = folder + ArchiveName(base, suffix, stamp, number);
        if (!QFileInfo::exists(path))
            return path;
    }
}

// What the writer knows of one log file between two rewrites: its content as last written,
// so that a rewrite does not read the whole file again, valid as long as the file on disk is
// the one it wrote.
class TLogFile {
public:
    // The log's lines; false when it cannot be read. Lines at its end that a rewrite already
    // put into an archive (before the rewrite itself failed, or a crash came in between) are
    // left out.
    bool Load(const QString& path, QByteArray& content, bool checkArchive) {
        struct stat now {};
        const bool exists = ::stat(QFile::encodeName(path).constData(), &now) == 0;
        if (!m_valid || !exists || !Same(now)) {
            m_valid = false;
            if (!ReadLog(path, m_content))
                return false;
            if (!exists || !Same(now))
                m_archivedTail = 0;  // someone else changed the file: nothing is known of it
            m_identity = now;
            m_valid = exists;
            if (checkArchive && !m_archiveChecked)
                CheckNewestArchive(path);
        }
        m_archiveChecked = true;
        content = m_content.left(m_content.size() - m_archivedTail);
        return true;
    }

    // The last `bytes` of what Load gave are in an archive now.
    void Archived(qsizetype bytes, qsizetype loadedSize) {
        m_archivedTail = m_content.size() - loadedSize + bytes;
    }

    void Written(const QString& path, const QByteArray& content) {
        struct stat now {};
        m_valid = ::stat(QFile::encodeName(path).constData(), &now) == 0;
        m_identity = now;
        m_content = content;
        m_archivedTail = 0;
    }

    void Forget() {
        m_valid = false;
        m_content.clear();
        m_archivedTail = 0;
    }

private:
    bool Same(const struct stat& now) const {
        return m_identity.st_dev == now.st_dev && m_identity.st_ino == now.st_ino &&
               m_identity.st_size == now.st_size &&
               m_identity.st_mtim.tv_sec == now.st_mtim.tv_sec &&
               m_identity.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
    }

    // A run that ended between writing an archive and rewriting the log left the archived
    // lines at the end of the log as well.
    void CheckNewestArchive(const QString& path) {
        const QStringList archives = LogArchives(path);
        if (archives.isEmpty())
            return;
        QFile file(archives.first());
        if (file.size() == 0 || file.size() > m_content.size() || !file.open(QIODevice::ReadOnly))
            return;
        const QByteArray archive = file.readAll();
        if (m_content.endsWith(archive))
            m_archivedTail = archive.size();
    }

    QByteArray m_content;
    struct stat m_identity {};
    bool m_valid = false;
    bool m_archiveChecked = false;
    qsizetype m_archivedTail = 0;
};

// Writes `content` a megabyte at a time, each handed to the disk as soon as it is written and
// the one before waited for. A rewrite of a large log then goes out as a steady trickle the
// journal's own syncs can pass, instead of one burst that holds them up at the final sync.
TFileWriter PacedWriter(const QByteArray& content) {
    return [&content](QFileDevice& file, QString* reason) {
        constexpr qsizetype kChunk = 1024 * 1024;
        const int fd = file.handle();
        for (qsizetype offset = 0; offset < content.size(); offset += kChunk) {
            const qsizetype length = std::min(kChunk, content.size() - offset);
            if (file.write(content.constData() + offset, length) != length) {
                *reason = file.errorString();
                return false;
            }
            if (fd < 0)
                continue;
            ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
            if (offset >= kChunk)
                ::sync_file_range(fd, offset - kChunk, kChunk,
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                      SYNC_FILE_RANGE_WAIT_AFTER);
        }
        return true;
    };
}

// The end of the line that ends at or before `keep` bytes into newest + old, but at least the
// end of the first line.
qsizetype CutPoint(const QByteArray& newest, const QByteArray& old, qsizetype keep) {
    const QByteArray& first = newest.isEmpty() ? old : newest;
    const qsizetype firstLine = first.indexOf('\n') + 1;
    qsizetype cut = 0;
    if (keep <= newest.size()) {
        cut = keep > 0 ? newest.lastIndexOf('\n', keep - 1) + 1 : 0;
    } else {
        const qsizetype inOld = keep - newest.size();
        cut = newest.size() + old.lastIndexOf('\n', inOld - 1) + 1;
    }
    return std::max(cut, firstLine);
}

// Puts `newest` (complete lines, newest first) on top of the log at `path`. When that takes
// the log past LogMaxSize, the oldest lines go into a new archive first and the log keeps
// the newest half. False when the log could not be written; `archivedNewest` then says how
// many bytes at the end of `newest` are in an archive already and must not be written again.
bool PrependToLog(const QString& path, TLogFile& file, const QByteArray& newest,
                  qsizetype* archivedNewest = nullptr, bool checkArchive = true) {
    if (archivedNewest)
        *archivedNewest = 0;
    QByteArray old;
    if (!file.Load(path, old, checkArchive))
        return false;
    QByteArray content;
    const qint64 limit = std::max<qint64>(LogMaxSize(), 2);
    if (newest.size() + old.size() <= limit) {
        content.reserve(newest.size() + old.size());
        content.append(newest);
        content.append(old);
    } else {
        const qsizetype cut = CutPoint(newest, old, static_cast<qsizetype>(limit / 2));
        QByteArray archive;
        qsizetype keptOld = 0;
        if (cut < newest.size()) {
            archive = newest.mid(cut) + old;
        } else {
            keptOld = cut - newest.size();
            archive = old.mid(keptOld);
        }
        // The archive is complete on disk before the log lets its lines go; a crash in
        // between leaves them in both, which the next run notices (CheckNewestArchive).
        if (!archive.isEmpty() && !WriteFileAtomically(NewArchivePath(path), PacedWriter(archive),
                                                       TFileAccess::OwnerOnly))
            return false;
        file.Archived(old.size() - keptOld, old.size());
        if (cut < newest.size() && archivedNewest)
            *archivedNewest = newest.size() - cut;
        content = newest.left(std::min(cut, newest.size()));
        content.append(old.left(keptOld));
    }
    // The log names modules, addresses and recipients: the user's eyes only.
    if (!WriteFileAtomically(path, PacedWriter(content), TFileAccess::OwnerOnly))
        return false;
    file.Written(path, content);
    return true;
}

void SyncFolderOf(const QString& path) {
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// One log file the writer takes care of. Everything but `File` is guarded by the writer's
// mutex; `File` belongs to the one rewrite running at a time for this log.
struct TPathLog {
    struct TSealed {
        QString Path;
        int Fd = -1;
        bool Unsynced = false;
    };

    QString Path;
    std::vector<QByteArray> Pending;  // oldest first, not in the log yet
    qsizetype PendingBytes = 0;
    qint64 Dropped = 0;  // not kept: the memory limit was reached while the disk refused

    // The journal: lines handed over are appended to the current file at once. A rewrite
    // seals it (renames it "<log>.journal.<n>") and starts the next one; once the log holds
    // the sealed files' lines, they go.
    int JournalFd = -1;
    qint64 JournalSize = 0;
    bool JournalCreated = false;  // its folder entry is not synced yet
    bool Unsynced = false;
    bool JournalBroken = false;  // a pending line is in memory only
    std::vector<TSealed> Sealed;
    int NextSeal = 1;

    TSteady::time_point LastRewrite{};
    TSteady::time_point LastSync{};
    bool Writing = false;
    TLogFile File;

    QString Journal() const { return JournalPath(Path); }

    void CloseJournal() {
        if (JournalFd >= 0)
            ::close(JournalFd);
        JournalFd = -1;
        JournalSize = 0;
    }

    void AppendToJournal(const QByteArray& line) {
        if (JournalFd < 0) {
            if (!EnsureParentFolder(Journal())) {
                JournalBroken = true;
                return;
            }
            JournalFd = ::open(QFile::encodeName(Journal()).constData(),
                               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            struct stat info {};
            if (JournalFd < 0 || ::fstat(JournalFd, &info) != 0) {
                CloseJournal();
                JournalBroken = true;
                return;
            }
            JournalSize = info.st_size;
            JournalCreated = true;
        }
        const ssize_t written =
            ::write(JournalFd, line.constData(), static_cast<size_t>(line.size()));
        if (written == line.size()) {
            JournalSize += written;
            Unsynced = true;
            return;
        }
        // A part of a line would run into the next one.
        if (written > 0 && ::ftruncate(JournalFd, JournalSize) != 0)
            CloseJournal();
        JournalBroken = true;
    }

    // Lines a killed run left behind (oldest first) that are not yet in the log. Their files
    // stay until a rewrite has put the lines into the log.
    void TakeOver() {
        const QFileInfo journal(Journal());
        const QString prefix = journal.fileName() + u'.';
        std::vector<std::pair<int, QString>> sealed;
        const QDir folder = journal.absoluteDir();
        for (const QString& name : folder.entryList({prefix + u'*'}, QDir::Files)) {
            bool number = false;
            const int n = name.mid(prefix.size()).toInt(&number);
            if (number && n > 0)
                sealed.emplace_back(n, folder.filePath(name));
            else if (name == prefix + QStringLiteral("tmp"))
                QFile::remove(folder.filePath(name));  // left by an earlier version
        }
        std::sort(sealed.begin(), sealed.end());
        std::vector<QByteArray> lines;
        const auto take = [&lines](const QString& path) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return QByteArray();
            const QByteArray bytes = file.readAll();
            for (QByteArray& line : SplitLines(bytes))
                lines.push_back(std::move(line));
            return bytes;
        };
        for (const auto& [n, path] : sealed) {
            take(path);
            Sealed.push_back({path, -1, false});
            NextSeal = n + 1;
        }
        const QByteArray current = take(journal.filePath());
        // New lines must not run into an unfinished one.
        if (!current.isEmpty() && !current.endsWith('\n'))
            if (!QFile::resize(journal.filePath(), current.lastIndexOf('\n') + 1))
                QFile::remove(journal.filePath());
        if (lines.empty())
            return;

        // A run killed between rewriting the log and removing the journal has its oldest
        // journal lines on top of the log already, newest first.
        qsizetype journalSize = 0;
        for (const QByteArray& line : lines)
            journalSize += line.size();
        const std::vector<QByteArray> top = SplitLines(ReadLogHead(journalSize + 3));
        size_t written = 0;
        for (size_t k = std::min(lines.size(), top.size()); k > 0 && written == 0; --k) {
            bool same = true;
            for (size_t i = 0; i < k && same; ++i)
                same = top[i] == lines[k - 1 - i];
            if (same)
                written = k;
        }
        for (size_t i = written; i < lines.size(); ++i) {
            PendingBytes += lines[i].size();
            Pending.push_back(std::move(lines[i]));
        }
    }

    QByteArray ReadLogHead(qsizetype size) const {
        QFile file(Path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QByteArray head = file.read(size);
        if (head.startsWith("\xEF\xBB\xBF"))
            head.remove(0, 3);
        return head;
    }

    // The current journal file becomes a sealed one: the rewrite about to run holds its
    // lines. False when it cannot be renamed.
    bool SealJournal() {
        if (JournalFd < 0 && !QFileInfo::exists(Journal()))
            return true;
        const QString sealedPath = Journal() + u'.' + QString::number(NextSeal);
        if (::rename(QFile::encodeName(Journal()).constData(),
                     QFile::encodeName(sealedPath).constData()) != 0)
            return false;
        ++NextSeal;
        Sealed.push_back({sealedPath, JournalFd, Unsynced});
        JournalFd = -1;
        JournalSize = 0;
        Unsynced = false;
        return true;
    }

    void RemoveJournal() {
        CloseJournal();
        ::unlink(QFile::encodeName(Journal()).constData());
        for (TSealed& sealed : Sealed) {
            if (sealed.Fd >= 0)
                ::close(sealed.Fd);
            ::unlink(QFile::encodeName(sealed.Path).constData());
        }
        Sealed.clear();
        Unsynced = false;
        JournalBroken = false;
    }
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
        for (auto& [path, log] : m_logs) {
            log->CloseJournal();
            for (TPathLog::TSealed& sealed : log->Sealed)
                if (sealed.Fd >= 0)
                    ::close(sealed.Fd);
        }
        m_logs.clear();
    }

    // False when batching is off; the caller then writes at once.
    bool Queue(const QString& path, QByteArray line) {
        std::lock_guard lock(m_mutex);
        if (!m_running)
            return false;
        TPathLog& log = Log(path);
        if (echoToStderr)
            m_echo.push_back(line);  // shared, not copied; made into text by the writer
        if (log.PendingBytes + line.size() > kPendingLimit) {
            ++log.Dropped;
        } else {
            log.AppendToJournal(line);
            log.PendingBytes += line.size();
            log.Pending.push_back(std::move(line));
        }
        // A writer that sleeps until a rewrite or sync is due takes the line then: waking it
        // for every line would cost the caller more than the line.
        if (m_waitingForLines) {
            m_waitingForLines = false;
            m_wake.notify_one();
        }
        return true;
    }

    bool Delete(const QString& path) {
        std::unique_lock lock(m_mutex);
        if (!m_running)
            return RemoveLogFile(path);
        TPathLog& log = Log(path);
        // While the lock is held the writer can neither start nor finish a rewrite of it.
        m_idle.wait(lock, [&log] { return !log.Writing; });
        log.Pending.clear();
        log.PendingBytes = 0;
        log.Dropped = 0;
        log.RemoveJournal();
        log.File.Forget();
        return RemoveLogFile(path);
    }

    bool Flush() {
        std::unique_lock lock(m_mutex);
        if (!m_running)
            return true;
        const quint64 target = ++m_flushRequested;
        m_wake.notify_one();
        m_idle.wait(lock, [&] { return m_flushDone >= target || !m_running; });
        return std::exchange(m_allWritten, true);
    }

private:
    TPathLog& Log(const QString& path) {
        auto found = m_logs.find(path);
        if (found == m_logs.end()) {
            auto log = std::make_unique<TPathLog>();
            log->Path = path;
            log->TakeOver();
            found = m_logs.emplace(path, std::move(log)).first;
        }
        return *found->second;
    }

    void Run() {
        // The log's disk writes give way to the journal's: a report's answer waits for those.
        ::syscall(SYS_ioprio_set, 1 /* IOPRIO_WHO_PROCESS */, 0, (3 << 13) /* IOPRIO_CLASS_IDLE */);
        std::unique_lock lock(m_mutex);
        for (;;) {
            const bool stopping = !m_running;
            const quint64 flushTarget = m_flushRequested;
            const bool flushing = stopping || flushTarget > m_flushDone;
            const auto now = TSteady::now();
            auto next = TSteady::time_point::max();
            std::vector<TPathLog*> toSync;
            std::vector<TPathLog*> toRewrite;
            for (auto& [path, log] : m_logs) {
                if (log->Writing)
                    continue;
                if (!log->Pending.empty() || log->Dropped > 0) {
                    const auto due = flushing ? now : log->LastRewrite + kRewriteSpacing;
                    if (due <= now)
                        toRewrite.push_back(log.get());
                    else
                        next = std::min(next, due);
                }
                if (log->Unsynced) {
                    const auto due = flushing ? now : log->LastSync + kJournalSyncSpacing;
                    if (due <= now)
                        toSync.push_back(log.get());
                    else
                        next = std::min(next, due);
                }
            }
            if (!m_echo.empty()) {
                const std::vector<QByteArray> lines = std::exchange(m_echo, {});
                lock.unlock();
                EchoAll(lines);
                lock.lock();
            }
            if (toSync.empty() && toRewrite.empty()) {
                if (flushing) {
                    m_flushDone = flushTarget;
                    m_idle.notify_all();
                    if (stopping)
                        break;
                }
                if (next == TSteady::time_point::max()) {
                    m_waitingForLines = true;
                    m_wake.wait(lock);
                    m_waitingForLines = false;
                } else {
                    m_wake.wait_until(lock, next);
                }
                continue;
            }
            for (TPathLog* log : toRewrite)
                Rewrite(*log, lock);
            for (TPathLog* log : toSync)
                SyncJournal(*log, lock);
            if (flushing) {
                // Everything handed over before the flush asked has been tried once.
                m_flushDone = flushTarget;
                m_idle.notify_all();
                // At the end one try is all there is; what failed stays in the journal.
                if (stopping)
                    break;
            }
        }
        EchoAll(std::exchange(m_echo, {}));
        m_idle.notify_all();
    }

    // Makes what was appended to the log's journal so far survive a power cut.
    void SyncJournal(TPathLog& log, std::unique_lock<std::mutex>& lock) {
        if (log.JournalFd < 0) {
            log.Unsynced = false;  // closed after a failed write; the next rewrite holds it
            return;
        }
        const int fd = ::dup(log.JournalFd);
        const bool created = std::exchange(log.JournalCreated, false);
        log.Unsynced = false;
        log.LastSync = TSteady::now();
        if (fd < 0)
            return;
        lock.unlock();
        ::fdatasync(fd);
        ::close(fd);
        if (created)
            SyncFolderOf(log.Path);
        lock.lock();
    }

    void Rewrite(TPathLog& log, std::unique_lock<std::mutex>& lock) {
        log.LastRewrite = TSteady::now();
        if (!log.SealJournal()) {
            m_allWritten = false;
            return;
        }
        std::vector<QByteArray> batch;
        batch.swap(log.Pending);
        const qsizetype batchBytes = std::exchange(log.PendingBytes, 0);
        const qint64 dropped = std::exchange(log.Dropped, 0);
        const bool broken = std::exchange(log.JournalBroken, false);
        std::vector<TPathLog::TSealed> sealed = log.Sealed;
        log.Writing = true;
        lock.unlock();

        QByteArray newest;
        if (dropped > 0)
            newest =
                StampedLine(QStringLiteral("%1 Zeilen des Ereignisprotokolls gingen verloren: der "
                                           "Datenträger nahm sie lange nicht an")
                                .arg(dropped));
        newest.reserve(newest.size() + batchBytes);
        for (auto it = batch.rbegin(); it != batch.rend(); ++it)
            newest.append(*it);
        qsizetype archived = 0;
        const bool ok = PrependToLog(log.Path, log.File, newest, &archived);
        if (ok) {
            for (const TPathLog::TSealed& file : sealed) {
                if (file.Fd >= 0)
                    ::close(file.Fd);
                ::unlink(QFile::encodeName(file.Path).constData());
            }
        } else {
            // Kept for the next try; on disk they must survive a power cut meanwhile.
            for (const TPathLog::TSealed& file : sealed)
                if (file.Fd >= 0 && file.Unsynced)
                    ::fdatasync(file.Fd);
        }

        lock.lock();
        if (ok) {
            log.Sealed.erase(log.Sealed.begin(),
                             log.Sealed.begin() + static_cast<std::ptrdiff_t>(sealed.size()));
        } else {
            for (TPathLog::TSealed& file : log.Sealed)
                file.Unsynced = false;
            // Lines that went into an archive before the log itself failed are written.
            size_t first = 0;
            for (qsizetype bytes = 0; first < batch.size() && bytes < archived; ++first)
                bytes += batch[first].size();
            qsizetype kept = 0;
            for (size_t i = first; i < batch.size(); ++i)
                kept += batch[i].size();
            log.Pending.insert(
                log.Pending.begin(),
                std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(first)),
                std::make_move_iterator(batch.end()));
            log.PendingBytes += kept;
            log.Dropped += dropped;
            log.JournalBroken = log.JournalBroken || broken;
            m_allWritten = false;
        }
        log.Writing = false;
        m_idle.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::map<QString, std::unique_ptr<TPathLog>> m_logs;
    std::vector<QByteArray> m_echo;  // lines for standard error, written by the writer thread
    std::thread m_thread;
    bool m_running = false;
    bool m_waitingForLines = false;  // the writer waits with nothing due
    bool m_allWritten = true;
    quint64 m_flushRequested = 0;
    quint64 m_flushDone = 0;
};

TLogWriter& Writer() {
    static TLogWriter writer;
    return writer;
}

}  // namespace

QString LogLineText(const QString& text) {
    // Most messages hold no control character: no copy for them.
    const auto isControl = [](QChar c) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            return false;
        const QChar::Category category = c.category();
        return category == QChar::Other_Control || category == QChar::Separator_Line ||
               category == QChar::Separator_Paragraph;
    };
    qsizetype first = 0;
    while (first < text.size() && !isControl(text[first]))
        ++first;
    if (first == text.size())
        return text;
    QString line = text;
    for (qsizetype i = first; i < line.size(); ++i)
        if (isControl(line[i]))
            line[i] = u' ';
    return line;
}

void SetLogEcho(bool on) {
    echoToStderr = on;
}

void SetLogMaxSize(qint64 bytes) {
    maxSize = bytes > 0 ? bytes : kDefaultLogMaxSize;
}

qint64 LogMaxSize() {
    return maxSize.load();
}

QStringList LogArchives(const QString& path) {
    const auto [base, suffix] = NameParts(path);
    const QFileInfo info(path);
    const QDir folder = info.absoluteDir();
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}(?:_(\\d+))?$"));
    struct TArchive {
        QString Stamp;
        int Number = 1;
        QString Path;
    };
    std::vector<TArchive> archives;
    const QString start = base + u'.';
    const QString end = suffix.isEmpty() ? QString() : u'.' + suffix;
    for (const QString& name : folder.entryList({start + u'*' + end}, QDir::Files)) {
        if (name.size() <= start.size() + end.size())
            continue;
        const QString middle = name.mid(start.size(), name.size() - start.size() - end.size());
        const QRegularExpressionMatch match = stamp.match(middle);
        if (!match.hasMatch())
            continue;
        const int number = match.hasCaptured(1) ? match.captured(1).toInt() : 1;
        archives.push_back({middle.left(19), number, folder.filePath(name)});
    }
    std::sort(archives.begin(), archives.end(), [](const TArchive& a, const TArchive& b) {
        return a.Stamp != b.Stamp ? a.Stamp > b.Stamp : a.Number > b.Number;
    });
    QStringList paths;
    for (const TArchive& archive : archives)
        paths << archive.Path;
    return paths;
}

bool WriteLog(const QString& path, const QString& message, bool active) {
    if (!active)
        return true;
    QByteArray line = StampedLine(message);
    if (Writer().Queue(path, line))
        return true;
    if (echoToStderr)
        Echo(EchoText(line));
    TLogFile file;
    return PrependToLog(path, file, line, nullptr, false);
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
