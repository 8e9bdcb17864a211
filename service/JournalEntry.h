#pragma once

#include "core/TRegisterJournal.h"

#include <QByteArray>
#include <QString>

class TDatenBank;
class TDeviceData;
struct TGetData;
struct TModuleFields;

// The payloads of the journal's entries. Modules and reports are named by their positions at
// the moment of the change (the register and every module's report list change only through
// journalled changes, so the positions are the same when the entries are applied again);
// each entry also carries a check value (the module id, a report's arrival time) so that an
// entry that does not fit the register it is applied to is noticed instead of applied.
//
// Entries are made only by TRegisterCommands, right at the change it makes: a change that is
// made anywhere else would be missing from the journal, and recovery would give back another
// register than the one that was in memory.
class TJournalEntries {
    friend class TRegisterCommands;

    // After a report was entered into the module at `devicePosition` (`created`: the report
    // created that module).
    static TJournalEntry ReportStored(const TDatenBank& datenBank, int devicePosition,
                                      bool created);
    // After the state (Aktiv, Hidden) of a report changed.
    static TJournalEntry ReportState(int devicePosition, int reportPosition,
                                     const TGetData& report);
    // Before the report at `reportPosition` is removed; `report` is that report.
    static TJournalEntry ReportDeleted(int devicePosition, int reportPosition,
                                       const TGetData& report);
    // Before or after every report of the module was removed.
    static TJournalEntry ReportsCleared(int devicePosition, const TDeviceData& device);
    // After the module's stored fields became `fields`; `previousDeviceID` is the module id
    // it had before.
    static TJournalEntry ModuleEdited(int devicePosition, const QString& previousDeviceID,
                                      const TModuleFields& fields);
    // After a module was appended to the register by hand (with whatever reports it holds).
    static TJournalEntry ModuleCreated(const TDeviceData& device);
    // Before the module at `devicePosition` is removed from the register.
    static TJournalEntry ModuleDeleted(int devicePosition, const TDeviceData& device);
};

// What applying entries did, for the event log.
struct TReplayCounts {
    int Entries = 0;
    int ReportsStored = 0;
    int ModulesCreated = 0;  // by a report or by hand
    int ModulesEdited = 0;
    int ModulesDeleted = 0;
    int ReportsDeleted = 0;  // single reports and the reports of cleared modules
    int StatesChanged = 0;
};

// Applies one entry to `datenBank` (recovery). False, with a German reason in `error`, when
// the payload cannot be read or the entry does not fit the register (a position beyond the
// end, another module id, another report); the register is then left as it was.
bool ApplyJournalEntry(TDatenBank& datenBank, const TJournalEntry& entry,
                       TReplayCounts* counts = nullptr, QString* error = nullptr);
