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

using namespace std::chrono_literals;

// How often a new base is asked for while none comes.
constexpr auto kAskForBaseAgain = 5s;

const QString kDamagedSuffix = QStringLiteral(".unlesbar");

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
    : QObject(parent),
      m_file(std::move(file)),
      m_store(std::make_unique<TJournalStore>()),
      m_writer([this] {
          TWriter::THandlers handlers;
          handlers.Commit = [this](std::vector<TWriter::TEntry>& batch) { return Commit(batch); };
          handlers.Probe = [this] {
              std::vector<TWriter::TEntry> none;
              return Commit(none);
          };
          handlers.Dropped = [this](std::vector<TWriter::TEntry>& dropped) {
              TakeDropped(dropped);
          };
          handlers.Failed = [this](const QString& reason) { emit Failed(reason); };
          handlers.Restored = [this] { emit Restored(); };
          handlers.AfterCommit = [this] { AfterCommit(); };
          return handlers;
      }()) {}

TJournal::~TJournal() {
    Close(false);
}

void TJournal::Start(const TJournalBase& base, const QString& currentFile) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_started || m_closed)
            return;
        m_started = true;
        m_basePath = base.Path;
    }
    TItem item;
    item.Type = TItem::TType::Start;
    item.Base = base;
    item.Path = currentFile;
    Post(std::move(item));
    m_writer.Start();
    m_maintenance = std::thread([this] { MaintenanceLoop(); });
}

TJournal::TTicket TJournal::Post(TItem item, bool perishable) {
    return m_writer.Post(std::move(item), perishable);
}

TJournal::TTicket TJournal::Append(TJournalEntry entry) {
    m_appendedBytes.fetch_add(static_cast<quint64>(entry.Payload.size()));
    TItem item;
    item.Type = TItem::TType::Entry;
    const bool report = entry.Kind == TJournalKind::ReportStored;
    item.Entry = std::move(entry);
    item.TimeMs = QDateTime::currentMSecsSinceEpoch();
    return Post(std::move(item), report);
}

bool TJournal::WaitDurable(TTicket ticket) {
    {
        const std::lock_guard lock(m_mutex);
        if (!m_started)
            return false;
    }
    return m_writer.Wait(ticket);
}

bool TJournal::WaitDurableFor(TTicket ticket, std::chrono::milliseconds limit) {
    {
        const std::lock_guard lock(m_mutex);
        if (!m_started)
            return false;
    }
    return m_writer.WaitFor(ticket, limit);
}

bool TJournal::IsCommitted(TTicket ticket) const {
    return m_writer.IsCommitted(ticket);
}

bool TJournal::IsRefused(TTicket ticket) const {
    return m_writer.IsDropped(ticket);
}

TJournal::TTicket TJournal::LastTicket() const {
    return m_writer.LastTicket();
}

void TJournal::BeginReport() {
    m_writer.BeginGroup(true);
}

void TJournal::EndReport() {
    m_writer.EndGroup();
}

void TJournal::SetTakeBack(TTicket ticket, std::function<void()> takeBack) {
    m_writer.Amend(ticket, [&](TItem& item) { item.TakeBack = std::move(takeBack); });
}

std::vector<std::function<void()>> TJournal::TakeRefused() {
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_refused, {});
}

void TJournal::TakenBack() {
    TItem mark;
    mark.Type = TItem::TType::Mark;
    const TTicket ticket = Post(std::move(mark));
    {
        const std::lock_guard lock(m_mutex);
        // Reports refused meanwhile have a call of their own to come.
        if (m_refused.empty() && m_baseFrom == kNoBaseYet) {
            m_baseFrom = ticket;
            m_askNow = true;
        }
    }
    m_writer.Nudge();
}

TJournal::TTicket TJournal::PostDelivery(TDeliveryWrite write) {
    TItem item;
    item.Type = TItem::TType::Delivery;
    item.Write = std::move(write);
    return Post(std::move(item));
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
            ++m_describing[base.Path];
            m_toDescribe.push_back(std::move(item));
            m_wakeMaintenance.notify_one();
            return;
        }
    }
    Post(std::move(item));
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
    return WaitDurable(Post(std::move(item)));
}

void TJournal::ReplaceRegister(const TJournalBase& base) {
    // In its place among the changes: those after it build on `base` only.
    TItem item;
    item.Type = TItem::TType::Checkpoint;
    item.Base = base;
    item.InPlace = true;
    {
        const std::lock_guard lock(m_mutex);
        m_basePath = base.Path;
    }
    Post(std::move(item));
}

QString TJournal::BasePath() const {
    const std::lock_guard lock(m_mutex);
    return m_basePath;
}

void TJournal::MaintenanceLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_toDescribe.empty()) {
            if (m_maintenanceStopping)
                break;
            m_wakeMaintenance.wait(lock);
            continue;
        }
        TItem item = std::move(m_toDescribe.front());
        m_toDescribe.pop_front();
        const auto hook = m_describeHook;
        lock.unlock();
        if (hook)
            hook(item.Base.Path);
        // A file that cannot be read back is no base: the entries stay on the one before.
        const QString path = item.Base.Path;
        if (DescribeBaseFile(item.Base))
            Post(std::move(item));
        lock.lock();
        if (--m_describing[path] <= 0)
            m_describing.erase(path);
        m_described.notify_all();
    }
}

bool TJournal::PrepareOverwrite(const QString& path, TTicket upTo) {
    {
        // The checkpoint of an earlier save of the same file must read what that save wrote,
        // not what this one is about to write.
        std::unique_lock lock(m_mutex);
        m_described.wait(lock, [&] { return !m_describing.count(path) || m_maintenanceStopping; });
    }
    TItem item;
    item.Type = TItem::TType::Pending;
    item.Path = path;
    item.UpTo = upTo;
    return WaitDurable(Post(std::move(item)));
}

void TJournal::SetCurrentFile(const QString& path) {
    TItem item;
    item.Type = TItem::TType::CurrentFile;
    item.Path = path;
    Post(std::move(item));
}

bool TJournal::Close(bool clean) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        // Checkpoints still being read back go first.
        m_maintenanceStopping = true;
    }
    m_wakeMaintenance.notify_one();
    m_described.notify_all();
    if (m_maintenance.joinable())
        m_maintenance.join();
    bool started = false;
    {
        const std::lock_guard lock(m_mutex);
        started = m_started;
    }
    if (clean && started) {
        TItem item;
        item.Type = TItem::TType::Clean;
        Post(std::move(item));
    }
    const TTicket last = LastTicket();
    m_writer.Stop();
    // The writer has ended: its connection may be closed from here.
    m_store->Close();
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    return started && m_writer.IsCommitted(last);
}

void TJournal::SetRetryInterval(std::chrono::milliseconds interval) {
    m_writer.SetRetryInterval(interval);
}

void TJournal::SetCommitHook(TCommitHook hook) {
    const std::lock_guard lock(m_mutex);
    m_commitHook = std::move(hook);
}

void TJournal::SetDescribeHook(std::function<void(const QString&)> hook) {
    const std::lock_guard lock(m_mutex);
    m_describeHook = std::move(hook);
}

bool TJournal::Failing() const {
    return m_writer.Failing();
}

QString TJournal::FailureText() const {
    return m_writer.FailureText();
}

void TJournal::TakeDropped(std::vector<TWriter::TEntry>& dropped) {
    bool reports = false;
    {
        const std::lock_guard lock(m_mutex);
        for (TWriter::TEntry& entry : dropped) {
            if (entry.Item.Type != TItem::TType::Entry ||
                entry.Item.Entry.Kind != TJournalKind::ReportStored)
                continue;
            reports = true;
            if (entry.Item.TakeBack)
                m_refused.push_back(std::move(entry.Item.TakeBack));
        }
        // Changes made after a refused report may have counted on it being there: the journal
        // goes on from a base written once the reports are out of the register.
        if (reports)
            m_baseFrom = kNoBaseYet;
    }
    if (!reports)
        return;
    m_needsBase = true;
    emit Refused();
}

void TJournal::AskForBase() {
    TTicket baseFrom = 0;
    {
        const std::lock_guard lock(m_mutex);
        baseFrom = m_baseFrom;
    }
    if (baseFrom == kNoBaseYet)
        return;  // not before the refused reports are out of the register
    const auto now = std::chrono::steady_clock::now();
    const bool atOnce = m_askNow.exchange(false);
    if (m_baseAsked && now - m_baseAskedAt < kAskForBaseAgain && !atOnce)
        return;
    m_baseAsked = true;
    m_baseAskedAt = now;
    emit BaseWanted();
}

void TJournal::LoseFile(const QString& why) {
    m_store->CloseAsFound();
    // Whatever is left at the path (the file cut short, another file, the "-wal" of the old
    // one) is kept for a closer look; nothing writes into it again.
    const bool anything = QFileInfo::exists(m_file) ||
                          QFileInfo::exists(m_file + QStringLiteral("-wal")) ||
                          QFileInfo::exists(m_file + QStringLiteral("-shm"));
    const QString kept = anything ? SetJournalAside(m_file, kDamagedSuffix) : QString();
    m_lostNote = QStringLiteral("Das Journal \"%1\" %2").arg(m_file, why);
    m_lostNote += kept.isEmpty() ? QStringLiteral("; ein neues wurde begonnen.")
                                 : QStringLiteral(
                                       "; es wurde als \"%1\" beiseitegelegt und ein "
                                       "neues begonnen.")
                                       .arg(kept);
    m_expected.reset();
    m_baseSequence = -1;
    m_needsBase = true;
    m_baseAsked = false;
    m_renewDue = true;
    {
        const std::lock_guard lock(m_mutex);
        // A snapshot taken from now on holds everything the lost file held.
        if (m_baseFrom != kNoBaseYet)
            m_baseFrom = m_writer.LastTicket();
    }
}

bool TJournal::EnsureStore(QString& reason) {
    if (m_store->IsOpen())
        return true;
    // Opened again after a failure: the path must still name the file of this run.
    if (m_expected) {
        const std::optional<TFileIdentity> now = IdentityOf(m_file);
        if (!now || !(*now == *m_expected))
            LoseFile(now ? QStringLiteral("wurde durch eine andere Datei ersetzt")
                         : QStringLiteral("wurde gelöscht"));
    }
    if (!m_store->Open(m_file, TSqliteDatabase::TAccess::Write)) {
        if (!IsDamagedResult(m_store->ErrorCode())) {
            reason = Reason(QStringLiteral("kann nicht geöffnet werden"));
            return false;
        }
        // A file that is no journal or is damaged is kept for a closer look, and a new one
        // is begun. Its entries are gone with it, so the new file waits for a base.
        LoseFile(QStringLiteral("ist beschädigt (%1)").arg(m_store->ErrorText()));
        if (!m_store->Open(m_file, TSqliteDatabase::TAccess::Write)) {
            reason = Reason(QStringLiteral("ist beschädigt und kann nicht ersetzt werden"));
            return false;
        }
    }
    m_expected = IdentityOf(m_file);
    // This run's sequence numbers come after whatever an earlier run left in the file, so that
    // its entries never count as this run's; they go as the first base's are pruned.
    if (m_sequenceOffset < 0)
        m_sequenceOffset = std::max<qint64>(0, m_store->LastSequence());
    m_prunedUpTo = 0;
    if (std::exchange(m_renewDue, false))
        emit Renewed();
    return true;
}

TJournal::TWriter::TResult TJournal::Commit(std::vector<TWriter::TEntry>& batch) {
    using TFate = TWriter::TFate;
    using TType = TItem::TType;
    // Bases taken in order (a start, a replaced register) are read back here, before the
    // transaction. One that cannot be read is noted without its digest, and nothing will
    // be built on it.
    for (TWriter::TEntry& entry : batch) {
        TItem& item = entry.Item;
        if ((item.Type == TType::Checkpoint || item.Type == TType::Start) &&
            !item.Base.IsEmptyRegister() && item.Base.Digest.isEmpty())
            DescribeBaseFile(item.Base);
        if (item.Type == TType::Checkpoint && item.InPlace) {
            item.UpTo = entry.Ticket - 1;
            item.InPlace = false;
        }
    }
    QString reason;
    if (!EnsureStore(reason))
        return TWriter::TResult::Failure(reason);
    QString why;
    if (!m_store->StillTheOpenFile(why)) {
        LoseFile(why);
        if (!EnsureStore(reason))
            return TWriter::TResult::Failure(reason);
    }

    // A journal that lost what came before takes changes only with a base holding them.
    const bool needsBase = m_needsBase.load();
    TTicket baseFrom = 0;
    TCommitHook hook;
    {
        const std::lock_guard lock(m_mutex);
        baseFrom = m_baseFrom;
        hook = m_commitHook;
    }
    const auto upToOf = [](const TWriter::TEntry& entry) { return entry.Item.UpTo; };
    int based = -1;  // the entry of the new base
    if (needsBase) {
        for (size_t i = 0; i < batch.size(); ++i) {
            const TItem& item = batch[i].Item;
            const bool describable = item.Base.IsEmptyRegister() || !item.Base.Digest.isEmpty();
            if (item.Type == TType::Start ||
                (item.Type == TType::Checkpoint && baseFrom != kNoBaseYet &&
                 upToOf(batch[i]) >= baseFrom && describable))
                based = int(i);
        }
    }
    const TTicket coveredUpTo = based >= 0 && batch[size_t(based)].Item.Type == TType::Checkpoint
                                    ? upToOf(batch[size_t(based)])
                                    : 0;

    int entries = 0;
    bool refusing = false;  // reports of this batch are refused: their take-back comes first
    int registerWrites = 0, deliveryWrites = 0;  // for the register's share of the frames
    bool wrote = false;                          // anything but the probe
    qint64 baseSequence = m_baseSequence;
    QString currentFile = m_currentFile;
    bool written = m_store->Begin();
    for (size_t i = 0; written && i < batch.size(); ++i) {
        TWriter::TEntry& entry = batch[i];
        TItem& item = entry.Item;
        const bool waiting = needsBase && based < 0;
        switch (item.Type) {
            case TType::Mark:
                break;
            case TType::Delivery:
                if (waiting && entry.Perishable) {
                    entry.Fate = TFate::Dropped;  // kept for a report that is refused
                    break;
                }
                written = item.Write(m_store->Database());
                wrote = true;
                ++deliveryWrites;
                break;
            case TType::Entry:
                if (waiting) {
                    entry.Fate = entry.Perishable ? TFate::Dropped : TFate::Retry;
                    refusing = refusing || entry.Perishable;
                    break;
                }
                if (needsBase && entry.Ticket <= coveredUpTo)
                    break;  // the new base holds it
                ++entries;
                written = m_store->InsertEntry(SequenceOf(entry.Ticket), item.TimeMs, item.Entry);
                wrote = true;
                break;
            case TType::Start:
                baseSequence = static_cast<qint64>(entry.Ticket - 1);
                written = m_store->StartRun(item.Base, SequenceOf(baseSequence), item.Path);
                currentFile = item.Path;
                wrote = true;
                break;
            case TType::Checkpoint:
                if (needsBase && int(i) != based) {
                    // A snapshot from before the loss or the refusal is no base now.
                    if (based < 0 || upToOf(entry) < coveredUpTo)
                        entry.Fate = TFate::Dropped;
                    break;
                }
                if (static_cast<qint64>(item.UpTo) <= baseSequence && !needsBase)
                    break;  // an older snapshot than the base already noted
                baseSequence = static_cast<qint64>(item.UpTo);
                // A journal begun afresh carries the run on from its first base.
                written =
                    m_baseSequence < 0 && needsBase
                        ? m_store->GoOnWithRun(item.Base, SequenceOf(baseSequence), currentFile)
                        : m_store->SetBase(item.Base, SequenceOf(baseSequence));
                wrote = true;
                break;
            case TType::Pending:
                written = m_store->SetPending(item.Path, SequenceOf(item.UpTo));
                wrote = true;
                break;
            case TType::CurrentFile:
                written = m_store->SetCurrentFile(item.Path);
                currentFile = item.Path;
                wrote = true;
                break;
            case TType::Clean:
                if (waiting) {
                    entry.Fate = TFate::Retry;  // not clean without a base
                    break;
                }
                written = m_store->SetClean(true);
                wrote = true;
                break;
        }
    }
    // The entries a base holds go a part at a time, so that a base holding a long burst does
    // not make one commit (and the write-ahead file) as large as all of it.
    qint64 prunedUpTo = m_prunedUpTo;
    if (written && baseSequence >= 0 && m_prunedUpTo < SequenceOf(baseSequence)) {
        prunedUpTo = std::min(SequenceOf(baseSequence), m_prunedUpTo + kPruneStep);
        written = m_store->Prune(prunedUpTo);
        wrote = true;
    }
    // Nothing else to write: whether the file can be written at all.
    if (written && !wrote)
        written = m_store->Touch();
    if (written && hook) {
        QString hookError;
        if (!hook(entries, hookError)) {
            m_store->Rollback();  // the file itself is fine: it stays open
            return TWriter::TResult::Failure(
                QStringLiteral("Das Journal \"%1\" kann nicht geschrieben werden: %2")
                    .arg(m_file, hookError));
        }
    }
    if (written)
        written = m_store->Commit();
    if (!written) {
        m_store->Rollback();
        // Opened afresh, a damaged file would fail the same way at every try until a
        // restart: it is set aside now, and the next try begins a new one.
        if (IsDamagedResult(m_store->ErrorCode())) {
            LoseFile(QStringLiteral("ist beschädigt (%1)").arg(m_store->ErrorText()));
            return TWriter::TResult::Failure(std::exchange(m_lostNote, {}));
        }
        reason = Reason(QStringLiteral("kann nicht geschrieben werden"));
        // The next try opens the file afresh: a file system that was read-only may be
        // writable again, and a damaged file is then set aside and a new one begun.
        m_store->Close();
        return TWriter::TResult::Failure(reason);
    }
    // Written into the file the path names, or into one already gone?
    if (!m_store->StillTheOpenFile(why)) {
        LoseFile(why);
        return TWriter::TResult::Failure(std::exchange(m_lostNote, {}));
    }
    m_baseSequence = baseSequence;
    m_prunedUpTo = prunedUpTo;
    m_currentFile = currentFile;
    // A smaller write-ahead file than before was begun afresh after a copy.
    const int walPages = m_store->WalPages();
    const int frames = walPages >= m_walPagesBefore ? walPages - m_walPagesBefore : walPages;
    m_walPagesBefore = walPages;
    const quint64 bytes = quint64(frames) * quint64(m_store->PageSize() + 24);
    m_writtenBytes.fetch_add(bytes);
    registerWrites = int(batch.size()) - deliveryWrites;
    if (registerWrites > 0 && wrote)
        m_registerBytes.fetch_add(bytes * quint64(registerWrites) /
                                  quint64(registerWrites + deliveryWrites));
    if (based >= 0) {
        m_needsBase = false;
        m_baseAsked = false;
    }
    if (refusing) {
        const std::lock_guard lock(m_mutex);
        m_baseFrom = kNoBaseYet;
    }
    if (m_needsBase) {
        AskForBase();
        QString waiting = std::exchange(m_lostNote, {});
        if (!waiting.isEmpty())
            waiting += u' ';
        waiting += QStringLiteral(
                       "Das Journal \"%1\" wartet auf eine Sicherung des Registers, auf der es "
                       "neu aufbauen kann; bis dahin werden keine Meldungen angenommen.")
                       .arg(m_file);
        return TWriter::TResult::Partial(waiting);
    }
    return TWriter::TResult::Success();
}

qint64 TJournal::SequenceOf(TTicket ticket) const {
    return static_cast<qint64>(ticket) + std::max<qint64>(0, m_sequenceOffset);
}

qint64 TJournal::SequenceOf(qint64 ticket) const {
    return ticket + std::max<qint64>(0, m_sequenceOffset);
}

void TJournal::AfterCommit() {
    // Once the commit's waiters are told: copied now, the write-ahead file begins afresh
    // with the next commit instead of growing without end.
    if (m_store->IsOpen() && m_store->WalPages() >= kWalCopyPages && m_store->CheckpointWal())
        m_walPagesBefore = 0;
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
