#include "service/TJournal.h"

#include "service/TJournalStore.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Why nothing can be written in the folder of `file`, as far as the system tells; empty when
// it could be.
QString FolderProblem(const QString& file) {
    const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    if (::access(folder.constData(), W_OK) == 0)
        return {};
    switch (errno) {
        case EROFS:
            return QStringLiteral("der Ordner ist schreibgeschützt (Dateisystem nur lesbar)");
        case EACCES:
        case EPERM:
            return QStringLiteral("der Ordner ist schreibgeschützt");
        case ENOENT:
        case ENOTDIR:
            return QStringLiteral("der Ordner fehlt");
        default:
            return QString::fromLocal8Bit(std::strerror(errno));
    }
}

}  // namespace

TJournal::TJournal(QString file, QObject* parent)
    : QObject(parent), m_file(std::move(file)), m_store(std::make_unique<TJournalStore>()) {}

TJournal::~TJournal() {
    Close(false);
}

void TJournal::Start(const TJournalBase& base, const QString& currentFile) {
    TItem item;
    item.Type = TItem::TType::Start;
    item.Base = base;
    item.Path = currentFile;
    {
        const std::lock_guard lock(m_mutex);
        if (m_started || m_closed)
            return;
        m_started = true;
        m_basePath = base.Path;
    }
    Queue(std::move(item));
    m_writer = std::thread([this] { Loop(); });
    m_maintenance = std::thread([this] { MaintenanceLoop(); });
}

TJournal::TTicket TJournal::Queue(TItem item) {
    TTicket ticket = 0;
    {
        const std::lock_guard lock(m_mutex);
        ticket = m_nextTicket++;
        item.Ticket = ticket;
        if (item.Type == TItem::TType::Start)
            item.UpTo = ticket - 1;
        m_pending.push_back(std::move(item));
        m_newWork = true;
    }
    m_wakeWriter.notify_one();
    return ticket;
}

TJournal::TTicket TJournal::Append(TJournalEntry entry) {
    m_appendedBytes.fetch_add(static_cast<quint64>(entry.Payload.size()));
    TItem item;
    item.Type = TItem::TType::Entry;
    item.Entry = std::move(entry);
    item.TimeMs = QDateTime::currentMSecsSinceEpoch();
    return Queue(std::move(item));
}

bool TJournal::WaitDurable(TTicket ticket) {
    std::unique_lock lock(m_mutex);
    m_durableChanged.wait(
        lock, [&] { return m_durable >= ticket || m_failing || m_closed || !m_started; });
    return m_durable >= ticket;
}

TJournal::TTicket TJournal::LastTicket() const {
    const std::lock_guard lock(m_mutex);
    return m_nextTicket - 1;
}

void TJournal::Checkpoint(const TJournalBase& base, TTicket upTo) {
    TItem item;
    item.Type = TItem::TType::Checkpoint;
    item.Base = base;
    item.UpTo = upTo;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_started || m_closed)
            return;
        m_basePath = base.Path;
        // A checkpoint may come after changes made since its snapshot: they build on it as
        // well as on the base before, so it need not keep its place among them.
        if (!base.IsEmptyRegister() && base.Digest.isEmpty()) {
            m_toDescribe.push_back(std::move(item));
            m_wakeMaintenance.notify_one();
            return;
        }
    }
    Queue(std::move(item));
}

bool TJournal::CheckpointNow(const TJournalBase& base, TTicket upTo) {
    TItem item;
    item.Type = TItem::TType::Checkpoint;
    item.Base = base;
    item.UpTo = upTo;
    if (!DescribeBaseFile(item.Base))
        return false;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_started || m_closed)
            return false;
        m_basePath = base.Path;
    }
    return WaitDurable(Queue(std::move(item)));
}

void TJournal::ReplaceRegister(const TJournalBase& base) {
    // In its place among the changes: those after it build on `base` only.
    TItem item;
    item.Type = TItem::TType::Checkpoint;
    item.Base = base;
    {
        const std::lock_guard lock(m_mutex);
        m_basePath = base.Path;
        item.Ticket = m_nextTicket++;
        item.UpTo = item.Ticket - 1;
        m_pending.push_back(std::move(item));
        m_newWork = true;
    }
    m_wakeWriter.notify_one();
}

QString TJournal::BasePath() const {
    const std::lock_guard lock(m_mutex);
    return m_basePath;
}

void TJournal::MaintenanceLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_walCopyDue) {
            m_walCopyDue = false;
            lock.unlock();
            // A connection of its own, opened each time, so that it never holds on to a file
            // the writer has set aside. A failure leaves the pages for the next time.
            TJournalStore copier;
            if (copier.Open(m_file, false))
                copier.CheckpointWal();
            copier.Close();
            lock.lock();
            continue;
        }
        if (m_toDescribe.empty()) {
            if (m_maintenanceStopping)
                break;
            m_wakeMaintenance.wait(lock);
            continue;
        }
        TItem item = std::move(m_toDescribe.front());
        m_toDescribe.pop_front();
        lock.unlock();
        // A file that cannot be read back is no base: the entries stay on the one before.
        if (DescribeBaseFile(item.Base))
            Queue(std::move(item));
        lock.lock();
    }
}

bool TJournal::PrepareOverwrite(const QString& path, TTicket upTo) {
    TItem item;
    item.Type = TItem::TType::Pending;
    item.Path = path;
    item.UpTo = upTo;
    return WaitDurable(Queue(std::move(item)));
}

void TJournal::SetCurrentFile(const QString& path) {
    TItem item;
    item.Type = TItem::TType::CurrentFile;
    item.Path = path;
    Queue(std::move(item));
}

bool TJournal::Close(bool clean) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
    }
    // Checkpoints still being read back go first; the last connection to close copies the
    // write-ahead file into the database.
    {
        const std::lock_guard lock(m_mutex);
        m_maintenanceStopping = true;
    }
    m_wakeMaintenance.notify_one();
    if (m_maintenance.joinable())
        m_maintenance.join();
    if (clean) {
        TItem item;
        item.Type = TItem::TType::Clean;
        Queue(std::move(item));
    }
    const TTicket last = LastTicket();
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wakeWriter.notify_one();
    if (m_writer.joinable())
        m_writer.join();
    // The writer has ended: its connection may be closed from here.
    m_store->Close();
    bool done = false;
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        done = m_durable >= last;
    }
    m_durableChanged.notify_all();
    return done;
}

void TJournal::SetRetryInterval(std::chrono::milliseconds interval) {
    const std::lock_guard lock(m_mutex);
    m_retryInterval = interval;
}

void TJournal::SetCommitHook(TCommitHook hook) {
    const std::lock_guard lock(m_mutex);
    m_commitHook = std::move(hook);
}

bool TJournal::Failing() const {
    const std::lock_guard lock(m_mutex);
    return m_failing;
}

QString TJournal::FailureText() const {
    const std::lock_guard lock(m_mutex);
    return m_failureText;
}

void TJournal::Loop() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point retryAt;
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_pending.empty()) {
            if (m_stopping)
                return;
            m_wakeWriter.wait(lock);
            continue;
        }
        // While failing, wait for the next try unless new work or the end comes first.
        if (m_failing && !m_stopping && !m_newWork && Clock::now() < retryAt) {
            m_wakeWriter.wait_until(lock, retryAt);
            continue;
        }
        m_newWork = false;
        std::deque<TItem> batch;
        batch.swap(m_pending);
        const TCommitHook hook = m_commitHook;
        lock.unlock();

        QString reason;
        const bool committed = CommitBatch(batch, hook, reason);

        lock.lock();
        bool failedNow = false, restoredNow = false;
        if (committed) {
            m_durable = batch.back().Ticket;
            m_commits.fetch_add(1);
            // A smaller write-ahead file than before was begun afresh after a copy.
            const int walPages = m_store->WalPages();
            const int frames =
                walPages >= m_walPagesBefore ? walPages - m_walPagesBefore : walPages;
            m_walPagesBefore = walPages;
            m_writtenBytes.fetch_add(quint64(frames) * quint64(m_store->PageSize() + 24));
            if (walPages >= kWalCopyPages && !m_walCopyDue) {
                m_walCopyDue = true;
                m_wakeMaintenance.notify_one();
            }
            restoredNow = std::exchange(m_failing, false);
            m_failureText.clear();
        } else {
            // Everything stays queued, in order, ahead of what came meanwhile.
            for (TItem& item : m_pending)
                batch.push_back(std::move(item));
            m_pending.swap(batch);
            failedNow = !m_failing || m_failureText != reason;
            m_failing = true;
            m_failureText = reason;
            retryAt = Clock::now() + m_retryInterval;
        }
        m_durableChanged.notify_all();
        const bool giveUp = !committed && m_stopping;  // one last try at the end, no more
        lock.unlock();
        if (failedNow)
            emit Failed(reason);
        if (restoredNow)
            emit Restored();
        lock.lock();
        if (giveUp)
            return;
    }
}

bool TJournal::OpenStore(QString& reason) {
    if (m_store->Open(m_file, true))
        return true;
    if (!IsDamagedResult(m_store->ErrorCode())) {
        reason = Reason(QStringLiteral("kann nicht geöffnet werden"));
        return false;
    }
    // A file that is no journal or is damaged is kept for a closer look, and a new one is
    // begun. Its entries are gone with it, so the new file waits for a base holding them.
    const QString kept = SetJournalAside(m_file, QStringLiteral(".unlesbar"));
    {
        const std::lock_guard lock(m_mutex);
        m_lostUpTo = m_durable;
    }
    m_needsBase = true;
    m_baseSequence = -1;
    if (kept.isEmpty() || !m_store->Open(m_file, true)) {
        reason = Reason(QStringLiteral("ist beschädigt und kann nicht ersetzt werden"));
        return false;
    }
    return true;
}

bool TJournal::CommitBatch(std::deque<TItem>& batch, const TCommitHook& hook, QString& reason) {
    // Bases taken in order (a start, a replaced register) are read back here, before the
    // transaction. One that cannot be read is noted without its digest, and nothing will
    // be built on it.
    for (TItem& item : batch) {
        if ((item.Type == TItem::TType::Checkpoint || item.Type == TItem::TType::Start) &&
            !item.Base.IsEmptyRegister() && item.Base.Digest.isEmpty())
            DescribeBaseFile(item.Base);
    }
    if (!m_store->IsOpen() && !OpenStore(reason))
        return false;
    if (m_needsBase) {
        const bool based = std::any_of(batch.begin(), batch.end(), [this](const TItem& item) {
            return item.Type == TItem::TType::Start ||
                   (item.Type == TItem::TType::Checkpoint && item.UpTo >= m_lostUpTo);
        });
        if (!based) {
            reason = QStringLiteral(
                         "Das Journal \"%1\" war beschädigt und wurde beiseitegelegt; es wird "
                         "mit dem nächsten vollständigen Backup neu begonnen.")
                         .arg(m_file);
            return false;
        }
    }

    int entries = 0;
    qint64 baseSequence = m_baseSequence;
    auto write = [&](const TItem& item) {
        switch (item.Type) {
            case TItem::TType::Entry:
                ++entries;
                return m_store->InsertEntry(static_cast<qint64>(item.Ticket), item.TimeMs,
                                            item.Entry);
            case TItem::TType::Start:
                baseSequence = static_cast<qint64>(item.UpTo);
                return m_store->StartRun(item.Base, baseSequence, item.Path);
            case TItem::TType::Checkpoint:
                if (static_cast<qint64>(item.UpTo) <= baseSequence ||
                    (m_needsBase && item.UpTo < m_lostUpTo))
                    return true;  // an older snapshot than the base already noted
                baseSequence = static_cast<qint64>(item.UpTo);
                return m_store->SetBase(item.Base, baseSequence);
            case TItem::TType::Pending:
                return m_store->SetPending(item.Path, static_cast<qint64>(item.UpTo));
            case TItem::TType::CurrentFile:
                return m_store->SetCurrentFile(item.Path);
            case TItem::TType::Clean:
                return m_store->SetClean(true);
        }
        return true;
    };

    bool written = m_store->Begin();
    for (auto item = batch.begin(); written && item != batch.end(); ++item)
        written = write(*item);
    if (written && hook) {
        QString hookError;
        if (!hook(entries, hookError)) {
            m_store->Rollback();  // the file itself is fine: it stays open
            reason = QStringLiteral("Das Journal \"%1\" kann nicht geschrieben werden: %2")
                         .arg(m_file, hookError);
            return false;
        }
    }
    if (written)
        written = m_store->Commit();
    if (!written) {
        m_store->Rollback();
        reason = Reason(QStringLiteral("kann nicht geschrieben werden"));
        // The next try opens the file afresh: a file system that was read-only may be
        // writable again, and a damaged file is then set aside and a new one begun.
        m_store->Close();
        return false;
    }
    if (baseSequence != m_baseSequence)
        m_needsBase = false;
    m_baseSequence = baseSequence;
    return true;
}

QString TJournal::Reason(const QString& action) const {
    const int code = m_store->ErrorCode();
    QString cause;
    switch (code & 0xFF) {
        case SQLITE_FULL:
            cause = QStringLiteral("der Datenträger ist voll");
            break;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            cause = FolderProblem(m_file);
            if (cause.isEmpty())
                cause = QStringLiteral("die Datei ist schreibgeschützt");
            break;
        case SQLITE_CANTOPEN:
            cause = FolderProblem(m_file);
            if (cause.isEmpty())
                cause = QStringLiteral("die Datei lässt sich nicht anlegen oder öffnen");
            break;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            cause = QStringLiteral("die Datei ist beschädigt");
            break;
        case SQLITE_IOERR:
            cause = QStringLiteral("Schreib- oder Lesefehler");
            break;
        default:
            cause = QStringLiteral("Fehler");
            break;
    }
    return QStringLiteral("Das Journal \"%1\" %2: %3 (%4).")
        .arg(m_file, action, cause, m_store->ErrorText());
}
