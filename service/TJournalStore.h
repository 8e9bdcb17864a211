#pragma once

#include "core/TRegisterJournal.h"
#include "service/JournalFiles.h"
#include "service/TSqliteDatabase.h"

#include <QString>

#include <functional>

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

// The journal's SQLite file: its schema and every statement on it. WAL mode with
// synchronous=FULL, so a committed transaction survives a crash of the program and a
// power cut. Used by one thread at a time.
class TJournalStore {
public:
    static constexpr int kFormat = 1;

    // Opens the file. For writing (`create`), a missing file is created, the pragmas and
    // the schema are set up; reading leaves the file as it is. False with ErrorCode() set;
    // IsDamagedResult(ErrorCode()) tells a file that is not a journal or is damaged.
    bool Open(const QString& path, bool create);
    void Close();
    bool IsOpen() const { return m_db.IsOpen(); }

    // SQLite's quick check of the whole file; false for a damaged file. The file may hold
    // other tables besides the journal's (the delivery log shares it).
    bool Check();
    // Whether the file holds the journal's tables: Absent in a new file or one holding only
    // others, Foreign when they are of another format (ErrorCode() then says "not a
    // database").
    enum class TTables { Absent, Journal, Foreign };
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
    // A new run on `base`: every entry goes, the end is unclean until SetClean(true).
    bool StartRun(const TJournalBase& base, qint64 baseSequence, const QString& currentFile);
    // The base now holds everything up to `baseSequence`: the entries it covers go.
    bool SetBase(const TJournalBase& base, qint64 baseSequence);
    bool SetPending(const QString& path, qint64 sequence);
    bool SetCurrentFile(const QString& path);
    bool SetClean(bool clean);

    // Pages in the write-ahead file after the last commit, and the size of one.
    int WalPages() const { return m_db.WalPages(); }
    int PageSize() const { return m_pageSize; }
    // Copies the write-ahead file into the database as far as it can without waiting.
    bool CheckpointWal() { return m_db.CheckpointPassive(); }

    int ErrorCode() const { return m_db.ErrorCode(); }
    QString ErrorText() const { return m_db.ErrorText(); }

private:
    bool SetText(const char* key, const QString& value);
    bool SetInteger(const char* key, qint64 value);
    bool SetBlob(const char* key, const QByteArray& value);
    bool Done(TSqliteQuery& statement);

    TSqliteDatabase m_db;
    TSqliteQuery m_insert;
    TSqliteQuery m_setValue;
    TSqliteQuery m_deleteUpTo;
    int m_pageSize = 4096;
};
