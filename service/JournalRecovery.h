#pragma once

#include "core/TDatenBank.h"
#include "service/JournalEntry.h"

#include <QString>

#include <memory>

// What the start found in the journal of the last run and did with it.
struct TJournalRecovery {
    enum class TOutcome {
        Nothing,         // no journal, an orderly end, or no change past an empty register
        Recovered,       // RecoveredFile holds the base with the journal's changes applied
        AlreadyCovered,  // base and changes give exactly RecoveredFile, an existing file
        Unreadable,      // the journal could not be opened (left where it is); see ErrorText
        Damaged,         // the journal is damaged; it was kept as KeptAs
        Foreign,         // what was there is no journal of this program's; kept as KeptAs
        BaseMissing,     // the file the changes build on is gone or was changed; journal kept
        WriteFailed,     // the recovered register could not be written; journal kept
    };

    TOutcome Outcome = TOutcome::Nothing;
    bool CleanEnd = true;  // the last run ended in order (or there was none)
    QString CurrentFile;   // the register file in use at the end of the last run
    QString BaseFile;      // what the changes build on; empty for the empty register
    // Recovered: the recovered backup; AlreadyCovered: the file that holds the register as it
    // was at the end (the newest backup or the journal's base)
    QString RecoveredFile;
    QString KeptAs;  // where the journal was set aside
    // German reason for Unreadable, Damaged, Foreign, BaseMissing and WriteFailed
    QString ErrorText;
    TReplayCounts Counts;    // the changes applied
    int EntriesLeftOut = 0;  // changes after the first one that did not fit the register
    // Recovered and AlreadyCovered: the register as it was at the end (the content of
    // RecoveredFile), to open it without reading the file again.
    std::unique_ptr<TDatenBank> Register;
    // StartJournal opened the recovered register.
    bool Opened = false;

    // The event-log line; empty for Nothing.
    QString LogLine() const;
};

// At start, before the journal is started for the new run: when the last run did not end in
// order and its journal holds changes past its base, loads the base, applies the changes and
// writes the result as a recovered backup (RecoveredBackupFileName) into DataDir + "Backup/".
// The journal itself stays as it is (the new run's TJournal::Start clears it), except that a
// journal that is damaged, has no base any more, does not fit it, or whose changes could not
// be written is set aside, so that the start loses nothing of it.
TJournalRecovery RecoverJournal(const QString& dataDir);
