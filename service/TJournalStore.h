#pragma once

#include "core/TRegisterJournal.h"
#include "service/JournalFiles.h"
#include "service/TSqliteDatabase.h"

#include <QString>

#include <functional>
#include <optional>

// What the journal file says about the run that wrote it.
struct TJournalMeta {
    bool Started = false;  // a run was started on this file
    bool Clean = true;     // that run ended in order
    TJournalBase Base;
    qint64 BaseSequence = 0;  // the base holds every change up to this sequence number
    // A register file about to be written over the base file itself: when the base no longer
    // matches its digest, it is this file, holding the changes up to PendingSequence.
    QString PendingPath;
    qint64 PendingSequence = 0;
    QString CurrentFile;  // the register file in use
};

// The journal's SQLite file: its schema and every statement on it. The register's tables
// ("register_…") and the delivery log's ("delivery_…") share it. Used by one thread at a time.
class TJournalStore {
public:
    static constexpr int kFormat = 1;

    // Opens the file. For writing, a missing file is created and the schema set up, and a file
    // that is not this program's journal fails (IsDamagedResult(ErrorCode())); reading leaves
    // the file as it is.
    bool Open(const QString& path, TSqliteDatabase::TAccess access);
    void Close();
    // Closes without touching the files (a file about to be set aside stays as it was found).
    void CloseAsFound();
    bool IsOpen() const { return m_db.IsOpen(); }

    // SQLite's quick check: of the register's own tables, or of the whole file (which may hold
    // a large delivery log). False for a damaged file.
    bool Check(bool wholeFile);
    // Whether the file holds the journal's tables: Absent in a new file or one holding only the
    // delivery log, Foreign when it holds tables of another program or the register's of
    // another format, Damaged when they cannot be read (ErrorCode() says why).
    enum class TTables { Absent, Journal, Foreign, Damaged };
    TTables Tables();
    bool ReadMeta(TJournalMeta& meta);
    // Calls `take` for every entry after `afterSequence`, in order, until it returns false.
    bool ReadEntries(qint64 afterSequence,
                     const std::function<bool(qint64 sequence, const TJournalEntry& entry)>& take);
    qint64 CountEntries(qint64 afterSequence);

    bool Begin();
    bool Commit();
    void Rollback();

    bool InsertEntry(qint64 sequence, qint64 timeMs, const TJournalEntry& entry);
    // A new run on `base`: every entry up to `baseSequence` counts as held by it (they are
    // removed with Prune), the end is unclean until SetClean(true).
    bool StartRun(const TJournalBase& base, qint64 baseSequence, const QString& currentFile);
    // A run goes on in a new file from `base`: as SetBase, with the run's notes (not ended
    // in order, `currentFile` in use).
    bool GoOnWithRun(const TJournalBase& base, qint64 baseSequence, const QString& currentFile);
    // The base now holds everything up to `baseSequence`: the entries it covers no longer
    // count (Prune removes them), and a note of an overwrite that it covers goes (a newer one
    // stays).
    bool SetBase(const TJournalBase& base, qint64 baseSequence);
    // Removes the entries up to `sequence`.
    bool Prune(qint64 sequence);
    // The highest sequence number of an entry in the file, 0 for none.
    qint64 LastSequence();
    bool SetPending(const QString& path, qint64 sequence);
    bool SetCurrentFile(const QString& path);
    bool SetClean(bool clean);
    // A write that changes nothing of the register: whether the file can be written.
    bool Touch();

    // The connection, for the delivery log's writes inside the same transaction.
    TSqliteDatabase& Database() { return m_db; }

    // Pages in the write-ahead file after the last commit, and the size of one.
    int WalPages() const { return m_db.WalPages(); }
    int PageSize() const { return m_pageSize; }
    // Copies the write-ahead file into the database; the next commit begins it afresh.
    bool CheckpointWal();

    // Whether the path still names the file this connection writes (and its write-ahead file
    // the one it writes to): false, with the German reason, when it was deleted, replaced or
    // cut short while open.
    bool StillTheOpenFile(QString& reason);

    int ErrorCode() const { return m_db.ErrorCode(); }
    QString ErrorText() const { return m_db.ErrorText(); }

private:
    bool SetText(const char* key, const QString& value);
    bool SetInteger(const char* key, qint64 value);
    bool SetBlob(const char* key, const QByteArray& value);
    bool Done(TSqliteQuery& statement);
    void NoteFileSize();

    TSqliteDatabase m_db;
    TSqliteQuery m_insert;
    TSqliteQuery m_setValue;
    TSqliteQuery m_deleteUpTo;
    TSqliteQuery m_clearPending;
    int m_pageSize = 4096;
    std::optional<TFileIdentity> m_identity;     // the file opened
    std::optional<TFileIdentity> m_walIdentity;  // its write-ahead file, once there is one
    qint64 m_leastSize = 0;  // the database file never gets smaller than this while open
};
