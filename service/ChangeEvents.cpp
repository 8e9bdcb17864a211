/*
 * Turns a change of the register into what its listeners receive: a JSON object, a name for the
 * kind of change, and the texts of a notice. TModuleState::Of captures a module's values together
 * with its counts, and the events carry such states, so the JSON is built from the event alone
 * without going back to the register. ChangeEventJson picks the layout by the event's type through
 * TJsonOf, whose overloads share ModuleJson and ReportJson, and then adds the sequence number.
 */
#include "service/ChangeEvents.h"

#include "core/DateTimeValue.h"
#include "core/TDeviceData.h"

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

std::string Utf8(const QString& text) {
    return text.toStdString();
}

// With the offset of the local time, as "2024-12-14T09:05:03+01:00".
std::string IsoTime(const QDateTime& time) {
    // Qt::ISODate writes no offset for a plain local time, so the time is first converted to a
    // fixed offset equal to its own; the clock reading stays the same.
    return Utf8(time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate));
}

json ModuleJson(const TModuleState& module) {
    const TModuleFields& fields = module.Fields;
    // Starts as an array so that a module without recipients yields [] and not null.
    json recipients = json::array();
    for (const QString& address : fields.EmailAdress)
        recipients.push_back(Utf8(address));
    return {
        {"serial", module.Serial},
        {"position", module.Position},
        {"id", Utf8(fields.DeviceID)},
        {"name", Utf8(fields.DeviceName)},
        {"description", Utf8(fields.Description)},
        {"location", Utf8(fields.Location)},
        {"ip", Utf8(fields.DeviceIP)},
        {"hsversion", Utf8(fields.HSVersion)},
        {"vdd", Utf8(fields.VDDText)},
        {"wifi", Utf8(fields.WIFIText)},
        {"hardwareVersion", fields.HardwareVersion},
        {"received", fields.ReceivedCount},
        {"mail", fields.EMailAktiv},
        {"mailRecipients", recipients},
        {"mailSubject", Utf8(fields.EmailBetreff)},
        {"ownMailText", fields.FixEmailText},
        {"mailText", Utf8(fields.EmailText)},
        {"recipientType", fields.RecipientType},
        {"push", fields.PushAktiv},
        {"ping", fields.PingDeviceIP},
        {"pingStatus", module.PingStatus},
        {"pingState", Utf8(module.PingState)},
        {"pingMs", module.PingTimeMs},
        {"reports", module.ReportCount},
        {"open", module.OpenCount},
    };
}

// The module is passed in because the report's JSON also names its module, by serial and device
// name. The raw status number goes out next to "state", which reduces it to "open" or "done"
// through IsAktiv.
json ReportJson(const TModuleState& module, const TReportData& report) {
    const TGetData& record = report.Record;
    return {
        {"id", Utf8(report.Ref.ToString())},
        {"module", module.Serial},
        {"moduleName", Utf8(module.Fields.DeviceName)},
        {"received", IsoTime(DaysToDateTime(record.Received))},
        {"message", Utf8(record.Message.Text())},
        {"status", record.Status},
        {"state", record.IsAktiv() ? "open" : "done"},
        {"hidden", record.IsHidden()},
        {"vdd", record.VDD},
        {"wifi", record.WIFIQuality},
    };
}

// One overload per event type. std::visit needs a call for every alternative of the variant, so a
// new event type without a matching overload does not compile.
struct TJsonOf {
    json operator()(const TReportEvent& event) const {
        return {{"report", ReportJson(event.Module, event.Report)},
                {"module", ModuleJson(event.Module)},
                {"moduleCreated", event.ModuleCreated}};
    }
    json operator()(const TReportStateEvent& event) const {
        return {{"report", ReportJson(event.Module, event.Report)},
                {"module", ModuleJson(event.Module)}};
    }
    json operator()(const TReportDeletedEvent& event) const {
        json data = {{"module", ModuleJson(event.Module)}, {"all", event.AllReports()}};
        // The id is present only when a single report was deleted; with "all" true, a reader must
        // not expect one.
        if (!event.AllReports())
            data["id"] = Utf8(event.Report.ToString());
        return data;
    }
    json operator()(const TModuleEvent& event) const {
        return {{"module", ModuleJson(event.Module)}, {"created", event.Created}};
    }
    json operator()(const TModuleDeletedEvent& event) const {
        // The module is gone, so only what identifies it is sent, not the full module object.
        return {{"serial", event.Serial},
                {"position", event.Position},
                {"id", Utf8(event.DeviceID)},
                {"name", Utf8(event.DeviceName)}};
    }
    // Carries no settings: the event only tells that they changed, and the sequence number is all
    // it holds.
    json operator()(const TSettingsEvent&) const { return json::object(); }
    json operator()(const TDeliveryEvent& event) const {
        const TDeliveryRecord& record = event.Record;
        json data = {{"module", event.Module},
                     {"deviceId", Utf8(record.DeviceID)},
                     {"channel", Utf8(DeliveryChannelText(record.Channel))},
                     {"recipients", Utf8(record.Recipients)},
                     {"attempt", record.Attempt},
                     {"result", Utf8(DeliveryResultText(record.Result))},
                     {"answer", Utf8(record.Answer)},
                     {"time", IsoTime(record.Time)}};
        // A delivery without a valid report reference leaves the key out instead of sending an
        // empty id.
        if (event.Report.IsValid())
            data["report"] = Utf8(event.Report.ToString());
        return data;
    }
    json operator()(const TResyncEvent& event) const { return {{"modules", event.ModuleCount}}; }
};

}  // namespace

// The position comes from the caller; everything else is read from the device. Later changes to
// the ping values or counts do not show in a state already taken, so it describes the module at
// the moment of the call.
TModuleState TModuleState::Of(const TDeviceData& device, int position) {
    TModuleState state;
    state.Serial = device.Serial();
    state.Position = position;
    state.Fields = device.Fields();
    state.PingState = device.PingState;
    state.PingStatus = device.PingStatus;
    state.PingTimeMs = device.PingTimeMs;
    state.ReportCount = device.GetDataCount();
    state.OpenCount = static_cast<int>(device.GetData.OpenCount());
    return state;
}

// A known module goes by PreviousDeviceName even if this report brought another name: one known as
// "Keller" that now reports "Lager" is still announced as "Keller".
QString ReportNoticeTitle(const TReportEvent& event) {
    // A new module has no name yet: the notice names it as it reported; a module without any
    // name by its identifier.
    QString name = event.ModuleCreated ? event.Module.Fields.DeviceName : event.PreviousDeviceName;
    if (name.isEmpty())
        name = event.Module.Fields.DeviceID;
    return QStringLiteral("Neue Nachricht von \"%1\"").arg(name);
}

QString ReportNoticeText(const TReportEvent& event) {
    return QStringLiteral("Nachrichtentext: %1").arg(event.Message);
}

// There is no default branch, so compilers that check enum switches can point out a kind that has
// no name here; a value outside the enum gives an empty string.
QString ChangeKindName(TChangeKind kind) {
    switch (kind) {
        case TChangeKind::Report:
            return QStringLiteral("report");
        case TChangeKind::ReportState:
            return QStringLiteral("report-state");
        case TChangeKind::ReportDeleted:
            return QStringLiteral("report-deleted");
        case TChangeKind::Module:
            return QStringLiteral("module");
        case TChangeKind::ModuleDeleted:
            return QStringLiteral("module-deleted");
        case TChangeKind::Settings:
            return QStringLiteral("settings");
        case TChangeKind::Delivery:
            return QStringLiteral("delivery");
        case TChangeKind::Resync:
            return QStringLiteral("resync");
    }
    return {};
}

// The kind is not part of the object, so a receiver has to learn it separately, by ChangeKindName.
// A resync of 3 modules with sequence 42 becomes {"modules":3,"sequence":42}, on one line because
// dump() is called without an indent.
QByteArray ChangeEventJson(const TChangeEvent& event) {
    json data = std::visit(TJsonOf{}, event.Data);
    data["sequence"] = event.Sequence;
    return QByteArray::fromStdString(data.dump());
}
