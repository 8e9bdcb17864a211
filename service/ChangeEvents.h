#pragma once

#include "core/TGetData.h"
#include "core/TModuleFields.h"
#include "core/TReportRef.h"
#include "notify/DeliveryRecord.h"

#include <QByteArray>
#include <QString>

#include <variant>
#include <vector>

class TDeviceData;

// What changed in the engine, as data: every view (the window's tree, lists and overview,
// the headless program's log, a viewer in another process) learns of every change from these
// events alone, whoever made it. Each event carries what a view needs to show the change
// without reading the register, so it can be sent as it is (ChangeEventJson).

// A module as views show it, at the moment of the event.
struct TModuleState {
    quint64 Serial = 0;
    int Position = -1;  // register position; its tree node is position + 1
    TModuleFields Fields;
    QString PingState;
    qint32 PingStatus = 0;
    qint32 PingTimeMs = 0;
    int ReportCount = 0;
    int OpenCount = 0;

    static TModuleState Of(const TDeviceData& device, int position);
};

// A report and its identity.
struct TReportData {
    TReportRef Ref;
    TGetData Record;
};

// "report": a report arrived (and created its module, or changed its last values).
struct TReportEvent {
    TModuleState Module;
    TReportData Report;
    bool ModuleCreated = false;
    QString PreviousDeviceName;  // the module's name before the report (the notice names it)
    QString Message;             // as the module sent it; the record keeps its first 100 bytes
};

// The tray notice of an arrived report: "Neue Nachricht von "<name>"" (the name the module
// had before the report; a new module's reported name; the identifier without a name) and
// "Nachrichtentext: <message>".
QString ReportNoticeTitle(const TReportEvent& event);
QString ReportNoticeText(const TReportEvent& event);

// "report-state": a report was marked done or open, hidden or shown (AfterSend too).
struct TReportStateEvent {
    TModuleState Module;
    TReportData Report;
};

// "report-deleted": one report, or every report of a module, was deleted.
struct TReportDeletedEvent {
    TModuleState Module;
    TReportRef Report;  // invalid when every report of the module went
    bool AllReports() const { return !Report.IsValid(); }
};

// "module": a module was created by hand, edited, or changed what views show of it without
// a change of the register (its online check, the silence watch).
struct TModuleEvent {
    TModuleState Module;
    bool Created = false;
};

// "module-deleted": a module left the register with all its reports.
struct TModuleDeletedEvent {
    quint64 Serial = 0;
    int Position = -1;  // where it was
    QString DeviceID;
    QString DeviceName;
};

// "settings": the settings were changed (the settings window, a reload).
struct TSettingsEvent {};

// "delivery": one attempt to deliver a notification was made.
struct TDeliveryEvent {
    TReportRef Report;  // the report it was about; invalid for a notice about a module
    quint64 Module = 0;
    TDeliveryRecord Record;
};

// "resync": the register was replaced as a whole (a file opened, a new register, the
// recovered register): whatever a view shows of the old one is gone.
struct TResyncEvent {
    int ModuleCount = 0;
};

enum class TChangeKind {
    Report,
    ReportState,
    ReportDeleted,
    Module,
    ModuleDeleted,
    Settings,
    Delivery,
    Resync,
};

struct TChangeEvent {
    // The journal's sequence number of the change; for an event that changes nothing the
    // journal keeps (an online check, a delivery, the settings) the number of the last change
    // before it. 0 before the journal runs.
    quint64 Sequence = 0;
    // In the order of TChangeKind.
    std::variant<TReportEvent, TReportStateEvent, TReportDeletedEvent, TModuleEvent,
                 TModuleDeletedEvent, TSettingsEvent, TDeliveryEvent, TResyncEvent>
        Data;

    TChangeKind Kind() const { return static_cast<TChangeKind>(Data.index()); }
    template <typename T>
    const T* As() const {
        return std::get_if<T>(&Data);
    }
};

// "report", "report-state", "report-deleted", "module", "module-deleted", "settings",
// "delivery", "resync": the names the operator port streams the events under.
QString ChangeKindName(TChangeKind kind);

// The event's data as a JSON object (UTF-8, one line). Reports are named by the text form of
// their identity, modules by their serial; times are ISO 8601 with the local offset.
QByteArray ChangeEventJson(const TChangeEvent& event);
