#pragma once

#include "core/TModuleFields.h"
#include "core/TRegisterReplacement.h"
#include "core/TReportRef.h"
#include "service/ChangeEvents.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

class TDeviceData;
class TServerState;
struct TReportRequest;
struct TReportValues;

// How a command ended. Done and Unchanged count as success: a command asked for twice (two
// operators mark the same report done) finds the second time nothing to do.
enum class TCommandStatus {
    Done,
    Unchanged,     // the register already was as asked; nothing journalled, no event
    NoSuchModule,  // the module is not (or no longer) in the register
    NoSuchReport,  // the report is not (or no longer) in its module
};

struct TCommandResult {
    TCommandStatus Status = TCommandStatus::Done;
    quint64 Sequence = 0;  // the change's journal sequence (its event's), 0 when unchanged
    quint64 Module = 0;    // the module the command changed or created
    TReportRef Report;     // the report it changed or stored, when it names one

    bool Succeeded() const {
        return Status == TCommandStatus::Done || Status == TCommandStatus::Unchanged;
    }
    // Why not, in German for the operator; empty when the command succeeded.
    QString Reason() const;
};

// What a stored report changed in its module, to take it out again when its change could not
// be made durable.
struct TReportTakeBack {
    quint64 DeviceSerial = 0;
    quint64 ReportId = 0;  // the report's identity in its module
    bool Created = false;  // the report created its module
    // The module's fields the report changed, as they were before it.
    QString DeviceName, DeviceIP, HSVersion, VDDText, WIFIText;
    qint32 ReceivedCount = 0, HardwareVersion = -1, FirmwareVersion = -1;
    double VDDRangeLow = 0, VDDRangeHigh = 0, VDDMin = 0, VDDWarn = 0, VDDMax = 0;
};

// A stored report: the command's result and what the journal needs of it.
struct TStoredReport : TCommandResult {
    bool Created = false;  // the report created its module
    quint64 Ticket = 0;    // the report's own entry in the journal (0 without a journal)
    TReportTakeBack TakeBack;
};

// The one place where the register changes. Every operator command and every automatic
// change is a method here that takes identities, checks them, changes the register, journals
// the change (through the state's journal, when one runs), sets Changed and publishes one
// change event. It shows nothing and asks nothing: the caller shows the result. The window,
// the device editor, the dispatcher (AfterSend), the report intake and the file commands call
// it; nothing else writes the register. GUI thread only.
// Where the commands go while the window is attached to another program (the operator port
// of a running service): that program carries them out, and its change events come back
// through TRegisterCommands::ApplyRemote.
class TRemoteCommandSink {
public:
    enum class TAction {
        Done,
        Open,
        Hide,
        Show,
        DeleteReport,
        DeleteAllReports,
        DeleteModule,
        EditModule,
    };
    virtual ~TRemoteCommandSink() = default;
    virtual void Send(TAction action, TReportRef report, quint64 module,
                      const TModuleFields& fields) = 0;
};

class TRegisterCommands : public QObject, public TRegisterReplacement {
    Q_OBJECT
public:
    explicit TRegisterCommands(TServerState& state, QObject* parent = nullptr);

    TServerState& State() const { return m_state; }

    // Report intake: enters an accepted report, received at `received`, into its module (made
    // when it is new, with the settings for new modules), the queues and the event log, and
    // marks a backup due.
    TStoredReport StoreReport(const TReportRequest& request, const TReportValues& values,
                              const QDateTime& received);
    // Takes a report whose change could not be stored out of the register and the queues
    // again: its module as it was before (a module it created goes). The journal never holds
    // its change, so nothing is journalled; the views follow. A report no longer in its
    // module, or a module no longer in the register, is left as it is.
    void TakeBackReport(const TReportTakeBack& takeBack);

    // "Status ändern": an open report becomes done (and hidden with the setting AutoHide), a
    // done one open and shown again.
    TCommandResult ChangeState(TReportRef report);
    // Done, and hidden as well with `hide` (a done report stays as hidden as it was without).
    TCommandResult MarkDone(TReportRef report, bool hide = false);
    // Open and shown.
    TCommandResult MarkOpen(TReportRef report);
    TCommandResult SetHidden(TReportRef report, bool hidden);
    // "Eintrag ausblenden" / "Eintrag einblenden".
    TCommandResult ToggleHidden(TReportRef report);
    // The setting AfterSend, after the report's notification went out: 1 done, 2 done and
    // hidden, anything else nothing.
    TCommandResult AfterSend(TReportRef report, int afterSend);

    TCommandResult DeleteReport(TReportRef report);
    TCommandResult DeleteAllReports(quint64 module);
    TCommandResult DeleteModule(quint64 module);
    // A module entered by hand, appended to the register; the result names it.
    TCommandResult CreateModule(const TModuleFields& fields);
    // The same with the module the editor filled (it becomes the register's, as it is).
    TCommandResult CreateModule(std::unique_ptr<TDeviceData> device);
    // The module's stored fields become `fields` (the editor's OK).
    TCommandResult EditModule(quint64 module, const TModuleFields& fields);

    // TRegisterReplacement: New, Open, the command-line file, the recovered register.
    void ReleaseRegister() override;
    void ReplaceRegister(TRegisterContent content) override;

    // Changes that the journal does not keep, published for the views: what views show of a
    // module changed (its online check, the silence watch); the settings changed; a delivery
    // attempt was recorded.
    void PublishModuleState(quint64 module);
    void PublishSettings();
    void PublishDelivery(TReportRef report, quint64 module, const TDeliveryRecord& record);

    // Attached to another program: the commands go to `sink` (the register here is that
    // program's copy and changes only through ApplyRemote); nullptr: back to this register.
    // While attached, a command answers Done once it is sent; its event tells what became of
    // it.
    void SetRemote(TRemoteCommandSink* sink) { m_remote = sink; }
    bool IsRemote() const { return m_remote != nullptr; }
    // A change the other program made, applied to the copy here as it was made there, and
    // published to the views. False when it does not fit the copy (which must be reloaded).
    bool ApplyRemote(const TChangeEvent& event);

    // The report a reference names, or nullptr.
    const TGetData* FindReport(TReportRef report) const;
    // The identity of the report at `position` of `device`; invalid for a position out of range.
    static TReportRef RefOf(const TDeviceData& device, int position);

signals:
    // Every change, right after it was made (the register shows it already). Connected
    // views update from here; a receiver must not change the register.
    void Published(const TChangeEvent& event);

private:
    // The module with this serial and its register position, or nullptr.
    TDeviceData* Module(quint64 serial, int* position = nullptr) const;
    // Sets the report's state flags as `change` says; journals and publishes the change.
    template <typename Change>
    TCommandResult ChangeReport(TReportRef report, Change change);
    quint64 Journal(TJournalEntry entry);
    quint64 CurrentSequence() const;
    void Publish(quint64 sequence, decltype(TChangeEvent::Data) data);

    // The command sent to the other program while attached.
    TCommandResult Forward(TRemoteCommandSink::TAction action, TReportRef report,
                           quint64 module = 0, const TModuleFields& fields = {});

    TServerState& m_state;
    TRemoteCommandSink* m_remote = nullptr;
};
