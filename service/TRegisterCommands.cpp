/*
 * Carries out changes to the register and announces them. A local command finds its module by
 * serial and its report by id, changes the data in memory, appends a journal entry, marks the
 * register changed and emits Published with that entry's ticket, so listeners see a change only
 * once it is in memory and journalled. StoreReport also queues the notifications and hands back a
 * snapshot with which TakeBackReport can undo it. With m_remote set, commands such as DeleteReport
 * or EditModule change nothing here: Forward sends them on, and the outcome comes back through
 * ApplyRemote.
 */
#include "service/TRegisterCommands.h"

#include "core/DateTimeValue.h"
#include "core/GermanFormat.h"
#include "core/TServerState.h"
#include "intake/ReportIntake.h"
#include "service/JournalEntry.h"
#include "service/operator/RemoteRegister.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Leaves Sequence at its default; a command that journalled something fills it in afterwards.
TCommandResult Result(TCommandStatus status, quint64 module = 0, TReportRef report = {}) {
    TCommandResult result;
    result.Status = status;
    result.Module = module;
    result.Report = report;
    return result;
}

}  // namespace

// Text for the operator. Done and Unchanged both give an empty string, so an empty reason does not
// tell whether anything was changed.
QString TCommandResult::Reason() const {
    switch (Status) {
        case TCommandStatus::Done:
        case TCommandStatus::Unchanged:
            return {};
        case TCommandStatus::NoSuchModule:
            return QStringLiteral("Das Modul ist nicht (mehr) im Register");
        case TCommandStatus::NoSuchReport:
            return QStringLiteral("Die Meldung ist nicht (mehr) im Register");
    }
    // Reached only by a Status outside the cases above.
    return {};
}

TRegisterCommands::TRegisterCommands(TServerState& state, QObject* parent)
    : QObject(parent), m_state(state) {}

// Linear search by serial. On a miss `position` is left untouched, which is why callers preset it
// to -1. The pointer refers to the register's own object, so it must not be used once that module
// has been taken out and freed.
TDeviceData* TRegisterCommands::Module(quint64 serial, int* position) const {
    const TDatenBank& datenBank = m_state.DatenBank;
    for (int i = 0; i < datenBank.Count(); ++i) {
        // The method is const because it changes nothing itself, yet its callers need a module
        // they can edit.
        TDeviceData& device = const_cast<TDeviceData&>(datenBank[i]);
        if (device.Serial() == serial) {
            if (position)
                *position = i;
            return &device;
        }
    }
    return nullptr;
}

// An id of 0 stands for no report and gives an empty reference, so that no reference pairs a real
// module with a report that cannot be found.
TReportRef TRegisterCommands::RefOf(const TDeviceData& device, int position) {
    const quint64 id = device.ReportId(position);
    return id == 0 ? TReportRef{} : TReportRef{device.Serial(), id};
}

const TGetData* TRegisterCommands::FindReport(TReportRef report) const {
    const TDeviceData* device = Module(report.Module);
    // A missing module ends up as -1 just like a missing report, so the next line dereferences
    // `device` only when it was found. The result points into the module's list and holds only
    // until that list changes.
    const int position = device ? device->FindReport(report.Report) : -1;
    return position < 0 ? nullptr : &device->GetData[static_cast<size_t>(position)];
}

// Returns the entry's ticket, or 0 when no journal is running. Callers pass the number on as the
// event's sequence without telling the two cases apart.
quint64 TRegisterCommands::Journal(TJournalEntry entry) {
    return m_state.Journal ? m_state.Journal->Append(std::move(entry)) : 0;
}

// For events that write no entry of their own: they carry the newest ticket, which places them
// after every change journalled so far.
quint64 TRegisterCommands::CurrentSequence() const {
    return m_state.Journal ? m_state.Journal->LastTicket() : 0;
}

// Directly connected slots run inside the emit, so whatever the event describes must be in its
// final state before this is called.
void TRegisterCommands::Publish(quint64 sequence, decltype(TChangeEvent::Data) data) {
    const TChangeEvent event{sequence, std::move(data)};
    emit Published(event);
}

// ---- reports ------------------------------------------------------------------------------

TStoredReport TRegisterCommands::StoreReport(const TReportRequest& request,
                                             const TReportValues& values,
                                             const QDateTime& received) {
    // A new module is appended at the end, so its position is the count before the append: with
    // three modules in the register it gets position 3. The journal entry and the event both use
    // this number.
    const int found = m_state.DatenBank.FindDevice(values.DeviceID);
    const bool isNew = found < 0;
    const int position = isNew ? m_state.DatenBank.Count() : found;
    TDeviceData* device = nullptr;
    QString previousName;
    if (isNew) {
        auto created = std::make_unique<TDeviceData>();
        created->DeviceID = values.DeviceID;
        // Set only when the module is created; later reports leave the choice alone, even when
        // they bring another hardware version.
        created->PingDeviceIP = values.HardwareVersion == 3;
        // A module nobody has set up yet still alarms someone, when the settings say whom.
        const TSettingsData& settings = m_state.Settings;
        if (!settings.NewModuleMailTo.isEmpty()) {
            created->EMailAktiv = true;
            created->EmailAdress = settings.NewModuleMailTo;
        }
        // Independent of the mail setting above: a new module may start with push alone, mail
        // alone, both or neither.
        created->PushAktiv = settings.NewModulePush;
        device = &m_state.DatenBank.Append(std::move(created));
        m_state.Log(
            QStringLiteral("Neuer Geräteeintrag \"%1\" wurde erstellt").arg(values.DeviceName));
    } else {
        device = &m_state.DatenBank[found];
        previousName = device->DeviceName;
        m_state.Log(
            QStringLiteral("Geräteeintrag \"%1\", neue Meldung empfangen").arg(previousName));
    }

    // Snapshot for TakeBackReport. It has to be complete before the counter, the versions and the
    // voltage limits are touched below; a field that StoreReport learns to overwrite needs a line
    // here and one in TakeBackReport, or an undo would leave the new value behind.
    TReportTakeBack before;
    before.DeviceSerial = device->Serial();
    before.Created = isNew;
    before.DeviceName = device->DeviceName;
    before.DeviceIP = device->DeviceIP;
    before.HSVersion = device->HSVersion;
    before.VDDText = device->VDDText;
    before.WIFIText = device->WIFIText;
    before.ReceivedCount = device->ReceivedCount;
    before.HardwareVersion = device->HardwareVersion;
    before.FirmwareVersion = device->FirmwareVersion;
    before.VDDRangeLow = device->VDDRangeLow;
    before.VDDRangeHigh = device->VDDRangeHigh;
    before.VDDMin = device->VDDMin;
    before.VDDWarn = device->VDDWarn;
    before.VDDMax = device->VDDMax;

    ++device->ReceivedCount;
    device->HardwareVersion = values.HardwareVersion;
    device->FirmwareVersion = values.FirmwareVersion;
    device->ApplyVoltageProfile();
    // A report without this version keeps the one already known instead of blanking it.
    if (!values.HSVersion.isEmpty())
        device->HSVersion = values.HSVersion;

    TGetData report;
    report.ReqIP.Assign(request.RemoteIP);
    report.URL.Assign(request.Document);
    report.ReqCommand.Assign(request.Command);
    report.Received = DateTimeToDays(received);
    // A new report starts open and visible, whatever state the module's earlier reports are in.
    report.SetAktiv(true);
    report.SetHidden(false);
    report.WIFIQuality = values.WifiNumber;
    report.Message.Assign(values.Message);
    report.Status = values.StatusNumber;
    // The text is derived from the status number, so the two cannot disagree within a report.
    report.StatusText.Assign(StatusTextForStatus(report.Status));
    report.VDD = values.VddNumber;

    // The module holds display text while the report holds the numbers: a Wifi value of "78"
    // becomes "78 %" here and goes into WIFIQuality as WifiNumber.
    device->WIFIText = values.Wifi + QStringLiteral(" %");
    device->DeviceIP = report.ReqIP.Text();
    device->VDDText = values.Vdd + QStringLiteral(" V");
    device->DeviceName = values.DeviceName;

    // The newest report sits at position 0, and its id can be read only after the insertion. The
    // queue entries, the snapshot and the returned reference all depend on this id.
    device->InsertReport(report);
    before.ReportId = device->ReportId(0);

    // After the report is in its module, so that the entries name it; with retries on, their
    // kept deliveries go to the journal with the report.
    const bool mailed = device->EMailAktiv && !device->EmailAdressText().isEmpty();
    // Decided once and kept in `mailed`, because the ticket is stamped further down on the last
    // queue entry. Were the two conditions to differ, that stamp would hit an older report's
    // entry, or the end of an empty queue.
    if (mailed)
        m_state.EmailQueue.Append(report.Message.Text(), *device, before.ReportId);
    if (device->PushAktiv)
        m_state.PushQueue.Append(report.Message.Text(), *device, before.ReportId);

    const quint64 ticket =
        Journal(TJournalEntries::ReportStored(m_state.DatenBank, position, isNew));
    // `ticket` stays that of the report, while `sequence` moves on to the last entry written. If
    // the report gets 41 and the edit of a new module 42, the notifications wait for 41 but the
    // event carries 42. Without a journal both are 0.
    quint64 sequence = ticket;
    if (m_state.Journal) {
        // The stored report keeps only the module's reported values; what a new module was
        // set up with follows as an edit.
        if (isNew && (device->EMailAktiv || device->PushAktiv))
            sequence = Journal(TJournalEntries::ModuleEdited(position, device->DeviceID, *device));
        // Their notifications wait until the report is on disk.
        if (mailed)
            m_state.EmailQueue.Entries().back().JournalTicket = ticket;
        if (device->PushAktiv)
            m_state.PushQueue.Entries().back().JournalTicket = ticket;
    }
    // Only marks a backup as due; nothing is written while the report is being taken in.
    if (m_state.Settings.AutoBackup)
        m_state.BackupDue = true;
    m_state.Changed = true;
    ++m_state.ReportsTaken;

    const TReportRef ref = RefOf(*device, 0);
    TReportEvent event;
    // Built after all changes, so listeners get the module with its new name, counter and report.
    // The name it had before travels separately and is empty for a new module.
    event.Module = TModuleState::Of(*device, position);
    event.Report = {ref, device->GetData.front()};
    event.ModuleCreated = isNew;
    event.PreviousDeviceName = previousName;
    event.Message = values.Message;
    Publish(sequence, std::move(event));
    TStoredReport stored;
    stored.Status = TCommandStatus::Done;
    stored.Module = device->Serial();
    stored.Report = ref;
    stored.Sequence = sequence;
    stored.Created = isNew;
    stored.Ticket = ticket;
    stored.TakeBack = std::move(before);
    return stored;
}

// Undoes one StoreReport from its snapshot. It writes no journal entry, so its events carry the
// current ticket, and it leaves Changed, BackupDue and ReportsTaken as they are.
void TRegisterCommands::TakeBackReport(const TReportTakeBack& takeBack) {
    // The queues come first, before the early return below: the notifications of this report are
    // dropped even when the report or its module has already left the register.
    for (TMessageQueue* queue : {&m_state.EmailQueue, &m_state.PushQueue}) {
        std::vector<TMessageQueueEntry>& entries = queue->Entries();
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const TMessageQueueEntry& entry) {
                                         // Serial and report id must both match, and only notices
                                         // of kind Report go; entries of other kinds stay queued
                                         // even if they name the same report.
                                         return entry.DeviceSerial == takeBack.DeviceSerial &&
                                                entry.ReportId == takeBack.ReportId &&
                                                entry.Kind == TNoticeKind::Report;
                                     }),
                      entries.end());
    }
    int position = -1;
    TDeviceData* device = Module(takeBack.DeviceSerial, &position);
    const int reportPosition = device ? device->FindReport(takeBack.ReportId) : -1;
    // Covers a missing module and a missing report alike. Past this line `device` is not null and
    // `position` is valid.
    if (reportPosition < 0)
        return;
    // The module goes too if this report created it and is still its only one. If a second report
    // has arrived meanwhile, the module stays and only the one report is removed.
    if (takeBack.Created && device->GetDataCount() == 1) {
        const std::unique_ptr<TDeviceData> removed = m_state.DatenBank.Take(position);
        TModuleDeletedEvent event;
        event.Serial = takeBack.DeviceSerial;
        event.Position = position;
        event.DeviceID = removed->DeviceID;
        event.DeviceName = removed->DeviceName;
        Publish(CurrentSequence(), std::move(event));
        return;
    }
    // The report is looked up by id above, not assumed to be at position 0, since newer ones may
    // have been inserted in front of it.
    device->RemoveReport(reportPosition);
    device->DeviceName = takeBack.DeviceName;
    device->DeviceIP = takeBack.DeviceIP;
    device->HSVersion = takeBack.HSVersion;
    device->VDDText = takeBack.VDDText;
    device->WIFIText = takeBack.WIFIText;
    device->ReceivedCount = takeBack.ReceivedCount;
    device->HardwareVersion = takeBack.HardwareVersion;
    device->FirmwareVersion = takeBack.FirmwareVersion;
    device->VDDRangeLow = takeBack.VDDRangeLow;
    device->VDDRangeHigh = takeBack.VDDRangeHigh;
    device->VDDMin = takeBack.VDDMin;
    device->VDDWarn = takeBack.VDDWarn;
    device->VDDMax = takeBack.VDDMax;
    TReportDeletedEvent event;
    event.Module = TModuleState::Of(*device, position);
    event.Report = {takeBack.DeviceSerial, takeBack.ReportId};
    Publish(CurrentSequence(), std::move(event));
}

// Common path of the local state commands. `change` works on a copy, so the stored report is
// untouched until it is clear that something differs, and a repeated command neither journals,
// publishes nor marks the register changed.
template <typename Change>
TCommandResult TRegisterCommands::ChangeReport(TReportRef ref, Change change) {
    int devicePosition = -1;
    TDeviceData* device = Module(ref.Module, &devicePosition);
    if (!device)
        return Result(TCommandStatus::NoSuchModule, ref.Module, ref);
    const int position = device->FindReport(ref.Report);
    if (position < 0)
        return Result(TCommandStatus::NoSuchReport, ref.Module, ref);
    const TGetData& before = device->GetData[static_cast<size_t>(position)];
    TGetData report = before;
    change(report);
    // Only these two flags are compared. A `change` that altered nothing but another field would
    // count as Unchanged and be dropped.
    if (report.Aktiv == before.Aktiv && report.Hidden == before.Hidden)
        return Result(TCommandStatus::Unchanged, ref.Module, ref);
    // `before` refers into this list, so it must not be read after the replacement.
    device->GetData.Replace(static_cast<size_t>(position), report);
    const quint64 sequence =
        Journal(TJournalEntries::ReportState(devicePosition, position, report));
    m_state.Changed = true;
    TReportStateEvent event;
    event.Module = TModuleState::Of(*device, devicePosition);
    event.Report = {ref, report};
    Publish(sequence, std::move(event));
    TCommandResult result = Result(TCommandStatus::Done, ref.Module, ref);
    result.Sequence = sequence;
    return result;
}

TCommandResult TRegisterCommands::ChangeState(TReportRef report) {
    // The toggle is resolved against this copy and sent as a definite target, Done for an open
    // report and Open for a done one, so that sending it twice does not flip the state back.
    if (m_remote) {
        const TGetData* record = FindReport(report);
        if (!record)
            return Result(TCommandStatus::NoSuchReport, report.Module, report);
        return Forward(record->IsAktiv() ? TRemoteCommandSink::TAction::Done
                                         : TRemoteCommandSink::TAction::Open,
                       report);
    }
    const bool autoHide = m_state.Settings.AutoHide;
    return ChangeReport(report, [autoHide](TGetData& record) { record.ToggleDone(autoHide); });
}

TCommandResult TRegisterCommands::MarkDone(TReportRef report, bool hide) {
    if (m_remote)
        return Forward(TRemoteCommandSink::TAction::Done, report);
    return ChangeReport(report, [hide](TGetData& record) {
        record.SetAktiv(false);
        if (hide)
            record.SetHidden(true);
    });
}

// Reopening also unhides, so an open report does not stay out of sight after having been done with
// hiding.
TCommandResult TRegisterCommands::MarkOpen(TReportRef report) {
    if (m_remote)
        return Forward(TRemoteCommandSink::TAction::Open, report);
    return ChangeReport(report, [](TGetData& record) {
        record.SetAktiv(true);
        record.SetHidden(false);
    });
}

TCommandResult TRegisterCommands::SetHidden(TReportRef report, bool hidden) {
    if (m_remote)
        return Forward(
            hidden ? TRemoteCommandSink::TAction::Hide : TRemoteCommandSink::TAction::Show, report);
    return ChangeReport(report, [hidden](TGetData& record) { record.SetHidden(hidden); });
}

TCommandResult TRegisterCommands::ToggleHidden(TReportRef report) {
    // As in ChangeState, the copy's present flag picks an explicit Show or Hide instead of sending
    // a toggle.
    if (m_remote) {
        const TGetData* record = FindReport(report);
        if (!record)
            return Result(TCommandStatus::NoSuchReport, report.Module, report);
        return Forward(record->IsHidden() ? TRemoteCommandSink::TAction::Show
                                          : TRemoteCommandSink::TAction::Hide,
                       report);
    }
    return ChangeReport(report, [](TGetData& record) { record.SetHidden(!record.IsHidden()); });
}

TCommandResult TRegisterCommands::AfterSend(TReportRef report, int afterSend) {
    // 1 marks the report done, 2 marks it done and hides it; with another value, 0 for instance,
    // nothing changes and the result only says whether the report still exists. On that path a
    // missing module is also answered as NoSuchReport.
    if (afterSend != 1 && afterSend != 2)
        return Result(FindReport(report) ? TCommandStatus::Unchanged : TCommandStatus::NoSuchReport,
                      report.Module, report);
    return MarkDone(report, afterSend == 2);
}

TCommandResult TRegisterCommands::DeleteReport(TReportRef ref) {
    if (m_remote)
        return Forward(TRemoteCommandSink::TAction::DeleteReport, ref);
    int devicePosition = -1;
    TDeviceData* device = Module(ref.Module, &devicePosition);
    if (!device)
        return Result(TCommandStatus::NoSuchModule, ref.Module, ref);
    const int position = device->FindReport(ref.Report);
    if (position < 0)
        return Result(TCommandStatus::NoSuchReport, ref.Module, ref);
    // A reference into the module's list: the log line and the journal entry must be made from it
    // before RemoveReport below invalidates it.
    const TGetData& report = device->GetData[static_cast<size_t>(position)];
    m_state.Log(QStringLiteral("Nachricht \"%1\" gelöscht").arg(report.Message.Text()));
    const quint64 sequence =
        Journal(TJournalEntries::ReportDeleted(devicePosition, position, report));
    device->RemoveReport(position);
    m_state.Changed = true;
    TReportDeletedEvent event;
    event.Module = TModuleState::Of(*device, devicePosition);
    event.Report = ref;
    Publish(sequence, std::move(event));
    TCommandResult result = Result(TCommandStatus::Done, ref.Module, ref);
    result.Sequence = sequence;
    return result;
}

TCommandResult TRegisterCommands::DeleteAllReports(quint64 serial) {
    if (m_remote)
        return Forward(TRemoteCommandSink::TAction::DeleteAllReports, {}, serial);
    int position = -1;
    TDeviceData* device = Module(serial, &position);
    if (!device)
        return Result(TCommandStatus::NoSuchModule, serial);
    // Here the removal precedes the journal entry, which is built from the emptied module;
    // DeleteReport has to do it the other way round because its entry needs the report.
    device->RemoveAllReports();
    const quint64 sequence = Journal(TJournalEntries::ReportsCleared(position, *device));
    m_state.Changed = true;
    m_state.Log(QStringLiteral("Alle Nachrichten von Modul \"%1\" wurden gelöscht")
                    .arg(device->DeviceName));
    // The event's report reference is left empty, since no single report is meant; the module
    // state it carries already shows the empty list.
    TReportDeletedEvent event;
    event.Module = TModuleState::Of(*device, position);
    Publish(sequence, std::move(event));
    TCommandResult result = Result(TCommandStatus::Done, serial);
    result.Sequence = sequence;
    return result;
}

// ---- modules ------------------------------------------------------------------------------

TCommandResult TRegisterCommands::DeleteModule(quint64 serial) {
    if (m_remote)
        return Forward(TRemoteCommandSink::TAction::DeleteModule, {}, serial);
    int position = -1;
    TDeviceData* device = Module(serial, &position);
    if (!device)
        return Result(TCommandStatus::NoSuchModule, serial);
    m_state.Log(QStringLiteral("Modul \"%1\", mit allen Nachrichten wurde gelöscht")
                    .arg(device->DeviceName));
    // Journalled while the module is still at `position`, as the entry is built from both.
    const quint64 sequence = Journal(TJournalEntries::ModuleDeleted(position, *device));
    // Out of the register, but alive until every view has let go of it.
    const std::unique_ptr<TDeviceData> removed = m_state.DatenBank.Take(position);
    m_state.Changed = true;
    TModuleDeletedEvent event;
    event.Serial = serial;
    // The position the module had before it was taken out, so a listener can find the matching row
    // in its own list.
    event.Position = position;
    event.DeviceID = removed->DeviceID;
    event.DeviceName = removed->DeviceName;
    Publish(sequence, std::move(event));
    TCommandResult result = Result(TCommandStatus::Done, serial);
    result.Sequence = sequence;
    return result;
}

// Puts the given fields into a fresh module and leaves appending, journalling and publishing to
// the other overload.
TCommandResult TRegisterCommands::CreateModule(const TModuleFields& fields) {
    auto created = std::make_unique<TDeviceData>();
    created->Fields() = fields;
    return CreateModule(std::move(created));
}

TCommandResult TRegisterCommands::CreateModule(std::unique_ptr<TDeviceData> created) {
    const int position = m_state.DatenBank.Count();
    // The register owns the module from here. `created` is empty after the move, so everything
    // below uses the returned reference.
    TDeviceData& device = m_state.DatenBank.Append(std::move(created));
    const quint64 sequence = Journal(TJournalEntries::ModuleCreated(device));
    m_state.Changed = true;
    TModuleEvent event;
    event.Module = TModuleState::Of(device, position);
    event.Created = true;
    Publish(sequence, std::move(event));
    TCommandResult result = Result(TCommandStatus::Done, device.Serial());
    result.Sequence = sequence;
    return result;
}

TCommandResult TRegisterCommands::EditModule(quint64 serial, const TModuleFields& fields) {
    if (m_remote)
        return Forward(TRemoteCommandSink::TAction::EditModule, {}, serial, fields);
    int position = -1;
    TDeviceData* device = Module(serial, &position);
    if (!device)
        return Result(TCommandStatus::NoSuchModule, serial);
    // Saved first because `fields` may bring another DeviceID. The journal entry needs the old one
    // beside the new fields: renaming "A1" to "B2" is recorded with "A1" as the previous id.
    const QString previousID = device->DeviceID;
    device->Fields() = fields;
    const quint64 sequence = Journal(TJournalEntries::ModuleEdited(position, previousID, fields));
    m_state.Changed = true;
    TModuleEvent event;
    event.Module = TModuleState::Of(*device, position);
    Publish(sequence, std::move(event));
    TCommandResult result = Result(TCommandStatus::Done, serial);
    result.Sequence = sequence;
    return result;
}

// ---- the whole register ---------------------------------------------------------------------

void TRegisterCommands::ReleaseRegister() {
    // The views let go of the modules first; then they go.
    auto released = m_state.DatenBank.TakeAll();
    // `released` keeps the modules alive until this returns, so listeners can still drop their
    // pointers to them; they are freed when the method ends.
    Publish(CurrentSequence(), TResyncEvent{});
}

// Takes over the content's modules, file name and changed flag as one step, with a single resync
// event at the end rather than one event per module.
void TRegisterCommands::ReplaceRegister(TRegisterContent content) {
    // Held until the method returns, so the old modules outlive the resync event and the views
    // never point at freed ones.
    auto previous = m_state.DatenBank.TakeAll();
    for (auto& device : content.Devices)
        m_state.DatenBank.Append(std::move(device));
    m_state.CurrentFile = content.CurrentFile;
    m_state.Changed = content.Changed;
    // The journal builds on the new content from here, before anything lets a report in.
    if (m_state.Journal) {
        // The journal takes its new base before the file name and before the resync, so the
        // sequence published below already belongs to the new content.
        m_state.Journal->ReplaceRegister(content.Base);
        m_state.Journal->SetCurrentFile(m_state.CurrentFile);
    }
    Publish(CurrentSequence(), TResyncEvent{m_state.DatenBank.Count()});
}

// ---- attached to another program ----------------------------------------------------------

TCommandResult TRegisterCommands::Forward(TRemoteCommandSink::TAction action, TReportRef report,
                                          quint64 module, const TModuleFields& fields) {
    // A valid report reference brings its own module serial; only commands on a whole module,
    // which pass an empty reference, use the `module` argument.
    const quint64 serial = report.IsValid() ? report.Module : module;
    // Checked against the local copy, so a command for something that has already gone is answered
    // at once and not sent.
    if (!Module(serial))
        return Result(TCommandStatus::NoSuchModule, serial, report);
    if (report.IsValid() && !FindReport(report))
        return Result(TCommandStatus::NoSuchReport, serial, report);
    m_remote->Send(action, report, serial, fields);
    // Done means sent, not applied: the local copy is still unchanged and the result carries no
    // ticket.
    return Result(TCommandStatus::Done, serial, report);
}

// Brings the copy in line with an event from the attached program. An event that does not fit
// changes the answer to false and is not passed on to the listeners.
bool TRegisterCommands::ApplyRemote(const TChangeEvent& event) {
    // A module that leaves goes once the views have let go of it.
    std::unique_ptr<TDeviceData> released;
    if (!ApplyChangeEvent(m_state.DatenBank, event, &released))
        return false;
    // The copy keeps the program's order of modules, so the positions the event names are
    // this register's as well.
    emit Published(event);
    return true;
}

// ---- what the journal does not keep ---------------------------------------------------------

void TRegisterCommands::PublishModuleState(quint64 serial) {
    // Announces a module's present state without journalling it or marking the register changed. A
    // serial that is no longer in the register is ignored without an event.
    int position = -1;
    const TDeviceData* device = Module(serial, &position);
    if (!device)
        return;
    TModuleEvent event;
    event.Module = TModuleState::Of(*device, position);
    Publish(CurrentSequence(), std::move(event));
}

void TRegisterCommands::PublishSettings() {
    Publish(CurrentSequence(), TSettingsEvent{});
}

// Report and module are passed on without a lookup, so a delivery can still be announced after its
// report or module has been deleted.
void TRegisterCommands::PublishDelivery(TReportRef report, quint64 module,
                                        const TDeliveryRecord& record) {
    TDeliveryEvent event;
    event.Report = report;
    event.Module = module;
    event.Record = record;
    Publish(CurrentSequence(), std::move(event));
}
