#pragma once

#include <QByteArray>
#include <QString>

class TDatenBank;
class TDeviceData;
class TServerState;
struct TGetData;

// One change of the register as the journal keeps it: what changed, in a compact payload
// that, applied in order to the register the journal builds on, gives back the register
// that was in memory. Modules and reports are named by their positions at the moment of the
// change (the register and every module's report list change only through journalled
// changes, so the positions are the same when the entries are applied again); each entry
// also carries a check value (the module id, a report's arrival time) so that an entry that
// does not fit the register it is applied to is noticed instead of applied.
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

// Entries, built on the GUI thread right at the change.

// After a report was entered into the module at `devicePosition` (`created`: the report
// created that module).
TJournalEntry ReportStoredEntry(const TDatenBank& datenBank, int devicePosition, bool created);
// After the state (Aktiv, Hidden) of a report changed.
TJournalEntry ReportStateEntry(int devicePosition, int reportPosition, const TGetData& report);
// Before the report at `reportPosition` is removed; `report` is that report.
TJournalEntry ReportDeletedEntry(int devicePosition, int reportPosition, const TGetData& report);
// Before or after every report of the module was removed.
TJournalEntry ReportsClearedEntry(int devicePosition, const TDeviceData& device);
// After the editor wrote its values back; `previousDeviceID` is the module id it had before.
TJournalEntry ModuleEditedEntry(int devicePosition, const QString& previousDeviceID,
                                const TDeviceData& device);
// After a module was appended to the register by hand (with whatever reports it holds).
TJournalEntry ModuleCreatedEntry(const TDeviceData& device);
// Before the module at `devicePosition` is removed from the register.
TJournalEntry ModuleDeletedEntry(int devicePosition, const TDeviceData& device);

// At the places the operator changes the register: appends the change to the state's journal
// when one runs; nothing otherwise.
void Journal(TServerState& state, TJournalEntry entry);
// After the state of `device`'s report at `reportPosition` changed; nothing when `device` is
// not in the register (a module the editor creates is journalled whole when it is entered).
void JournalReportState(TServerState& state, const TDeviceData& device, int reportPosition);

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

// Applies one entry to `datenBank`. False, with a German reason in `error`, when the payload
// cannot be read or the entry does not fit the register (a position beyond the end, another
// module id, another report); the register is then left as it was.
bool ApplyJournalEntry(TDatenBank& datenBank, const TJournalEntry& entry,
                       TReplayCounts* counts = nullptr, QString* error = nullptr);
