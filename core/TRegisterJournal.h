#pragma once

#include <QByteArray>
#include <QString>

// One change of the register as the journal keeps it: what changed (the kind) and a compact
// payload that, applied in order to the register the journal builds on, gives back the
// register that was in memory (service/JournalEntry.h reads and writes the payloads).
enum class TJournalKind : quint8 {
    ReportStored = 1,   // a report arrived: what it changed in its module, or the module it created
    ReportState = 2,    // a report was marked done or open, hidden or shown (AfterSend too)
    ReportDeleted = 3,  // one report deleted
    ReportsCleared = 4,  // all reports of a module deleted
    ModuleEdited = 5,    // the stored fields of a module after the editor's OK
    ModuleCreated = 6,   // a module entered by hand
    ModuleDeleted = 7,   // a module with all its reports deleted
};

struct TJournalEntry {
    TJournalKind Kind = TJournalKind::ReportStored;
    QByteArray Payload;
};

// The register file a journal's entries build on: a complete register file (an automatic
// backup, a saved or opened register file, a recovered backup) or, with an empty path, the
// empty register of a new file or a first start.
struct TJournalBase {
    QString Path;
    qint64 Size = -1;
    QByteArray Digest;  // SHA-256 of the whole file; empty while not known yet

    bool IsEmptyRegister() const { return Path.isEmpty(); }
    static TJournalBase EmptyRegister() { return {}; }
    static TJournalBase File(const QString& path) { return {path, -1, {}}; }
};

// Where the register's changes are journalled, as the rooms that change the register see it.
// Every change is appended on the GUI thread right where it is made, in the order it is
// made; whatever writes a complete register file tells the journal, so that the changes the
// file holds can go.
class TRegisterJournal {
public:
    using TTicket = quint64;

    virtual ~TRegisterJournal() = default;

    // Queues a change; never waits for the disk. Returns its ticket.
    virtual TTicket Append(TJournalEntry entry) = 0;
    // The ticket of the last change appended: a snapshot taken now holds every change up to it.
    virtual TTicket LastTicket() const = 0;

    // The complete register file `base` holds every change up to `upTo`.
    virtual void Checkpoint(const TJournalBase& base, TTicket upTo) = 0;
    // The same from a thread that may wait (not the GUI thread): reads the file back and
    // waits until the journal builds on it on disk. True then.
    virtual bool CheckpointNow(const TJournalBase& base, TTicket upTo) = 0;
    // The register was replaced by the content of `base` (a file opened, a new empty register).
    virtual void ReplaceRegister(const TJournalBase& base) = 0;
    // Before a register file is written over the journal's base file itself: notes durably
    // that `path` may soon hold every change up to `upTo`. Waits for the disk; false when that
    // could not be noted.
    virtual bool PrepareOverwrite(const QString& path, TTicket upTo) = 0;
    // The register file in use (CurrentFile) changed.
    virtual void SetCurrentFile(const QString& path) = 0;
    // The file the changes build on, as far as it has been named (empty: the empty register).
    virtual QString BasePath() const = 0;
};
