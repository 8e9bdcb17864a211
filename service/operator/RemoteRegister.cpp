/*
 * Keeps a local mirror of the service's module register. ReadRemoteSnapshot builds the whole list
 * from a register file and a JSON list of identities; after that ParseChangeEvent turns a named
 * event into a TChangeEvent and ApplyChangeEvent plays it into the mirror. Modules are found by
 * serial and reports by their identity, so the mirror has to carry the service's own numbers. A
 * false from ApplyChangeEvent means that the event did not fit what the mirror holds.
 */
#include "service/operator/RemoteRegister.h"

#include "core/DateTimeValue.h"
#include "core/TDatenBank.h"
#include "persistence/RegisterFile.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Reads the keys that ModuleDetailJson writes. A missing key gives 0, false or an empty text, and
// -1 for the position and the two version numbers. Since TakeModuleState replaces all fields at
// once, an event has to bring the full module, not just what changed.
TModuleState ModuleStateOf(const QJsonObject& module) {
    TModuleState state;
    state.Serial = quint64(module.value(QStringLiteral("serial")).toInteger());
    state.Position = int(module.value(QStringLiteral("position")).toInt(-1));
    TModuleFields& fields = state.Fields;
    fields.DeviceID = module.value(QStringLiteral("id")).toString();
    fields.DeviceName = module.value(QStringLiteral("name")).toString();
    fields.Description = module.value(QStringLiteral("description")).toString();
    fields.Location = module.value(QStringLiteral("location")).toString();
    fields.DeviceIP = module.value(QStringLiteral("ip")).toString();
    fields.HSVersion = module.value(QStringLiteral("hsversion")).toString();
    fields.VDDText = module.value(QStringLiteral("vdd")).toString();
    fields.WIFIText = module.value(QStringLiteral("wifi")).toString();
    fields.HardwareVersion = module.value(QStringLiteral("hardwareVersion")).toInt(-1);
    fields.FirmwareVersion = module.value(QStringLiteral("firmwareVersion")).toInt(-1);
    // In a module this is the number of reports received; in a report the same key is a time.
    fields.ReceivedCount = module.value(QStringLiteral("received")).toInt();
    fields.EMailAktiv = module.value(QStringLiteral("mail")).toBool();
    for (const QJsonValue& address : module.value(QStringLiteral("mailRecipients")).toArray())
        fields.EmailAdress << address.toString();
    fields.EmailBetreff = module.value(QStringLiteral("mailSubject")).toString();
    fields.FixEmailText = module.value(QStringLiteral("ownMailText")).toBool();
    fields.EmailText = module.value(QStringLiteral("mailText")).toString();
    fields.RecipientType = module.value(QStringLiteral("recipientType")).toInt();
    fields.PushAktiv = module.value(QStringLiteral("push")).toBool();
    fields.PingDeviceIP = module.value(QStringLiteral("ping")).toBool();
    fields.VDDRangeLow = module.value(QStringLiteral("vddRangeLow")).toDouble();
    fields.VDDRangeHigh = module.value(QStringLiteral("vddRangeHigh")).toDouble();
    fields.VDDMin = module.value(QStringLiteral("vddMin")).toDouble();
    fields.VDDWarn = module.value(QStringLiteral("vddWarn")).toDouble();
    fields.VDDMax = module.value(QStringLiteral("vddMax")).toDouble();
    state.PingStatus = module.value(QStringLiteral("pingStatus")).toInt();
    state.PingState = module.value(QStringLiteral("pingState")).toString();
    state.PingTimeMs = module.value(QStringLiteral("pingMs")).toInt();
    state.ReportCount = module.value(QStringLiteral("reports")).toInt();
    state.OpenCount = module.value(QStringLiteral("open")).toInt();
    return state;
}

std::optional<TReportData> ReportDataOf(const QJsonObject& report) {
    TReportData data;
    data.Ref = TReportRef::FromString(report.value(QStringLiteral("id")).toString());
    // Without a valid identity the report could not be found again, so it is refused. The other
    // values fall back to defaults.
    if (!data.Ref.IsValid())
        return std::nullopt;
    TGetData& record = data.Record;
    const QDateTime received = QDateTime::fromString(
        report.value(QStringLiteral("received")).toString(), Qt::ISODateWithMs);
    // The text carries an offset, but stored date-times count local days, so it is converted
    // first: 12:00+00:00 is kept as 14:00 on a machine at +02:00. An unreadable time becomes 0.
    record.Received = received.isValid() ? DateTimeToDays(received.toLocalTime()) : 0;
    record.Message.Assign(report.value(QStringLiteral("message")).toString());
    record.Status = report.value(QStringLiteral("status")).toInt();
    // The report JSON has the status number alone, so the text is derived from it here.
    record.StatusText.Assign(StatusTextForStatus(record.Status));
    // Anything other than "open" counts as done, a missing state included.
    record.SetAktiv(report.value(QStringLiteral("state")).toString() == QLatin1String("open"));
    record.SetHidden(report.value(QStringLiteral("hidden")).toBool());
    record.VDD = report.value(QStringLiteral("vdd")).toDouble(-1);
    record.WIFIQuality = report.value(QStringLiteral("wifi")).toInt();
    return data;
}

// Takes what an event says of a module.
void TakeModuleState(TDeviceData& device, const TModuleState& state) {
    // ReportCount and OpenCount are not copied; the device holds its own reports.
    device.Fields() = state.Fields;
    device.PingStatus = state.PingStatus;
    device.PingState = state.PingState;
    device.PingTimeMs = state.PingTimeMs;
}

}  // namespace

// Builds the complete list aside and moves it into modules at the very end, so a failure leaves
// the caller's list as it was. The error pointer may be null.
bool ReadRemoteSnapshot(const QByteArray& registerFile, const QByteArray& identities,
                        std::vector<std::unique_ptr<TDeviceData>>& modules, QString* error) {
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    // QBuffer wants a pointer to a non-const array, which the parameter is not; copying a
    // QByteArray shares the data.
    QByteArray bytes = registerFile;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    TRegisterReadResult read = ReadRegister(buffer);
    if (!read.IsComplete())
        return fail(read.ErrorText);
    // Unreadable JSON ends up as an empty list and then fails the count test against a register
    // that has modules.
    const QJsonArray identityList =
        QJsonDocument::fromJson(identities).object().value(QStringLiteral("modules")).toArray();
    // Register and identities are paired by index alone, so differing counts would give modules
    // the wrong serials.
    if (identityList.size() != qsizetype(read.Devices.size()))
        return fail(QStringLiteral("Das Register des Dienstes passt nicht zu seinen Kennungen"));
    std::vector<std::unique_ptr<TDeviceData>> loaded;
    for (size_t i = 0; i < read.Devices.size(); ++i) {
        const QJsonObject ids = identityList[qsizetype(i)].toObject();
        // Each module is rebuilt as a new device under the service's serial; fields, stored bytes
        // and reports are then copied from the one just read.
        auto device =
            std::make_unique<TDeviceData>(quint64(ids.value(QStringLiteral("serial")).toInteger()));
        TDeviceData& source = *read.Devices[i];
        device->Fields() = source.Fields();
        device->CopyStoredBytes(source);
        device->GetData = source.GetData;
        std::vector<std::pair<quint64, quint64>> runs;
        // Each run is a pair of numbers. A malformed entry reads as 0 and 0 and is left to
        // AdoptReportIds to judge.
        for (const QJsonValue& run : ids.value(QStringLiteral("runs")).toArray())
            runs.emplace_back(quint64(run.toArray().at(0).toInteger()),
                              quint64(run.toArray().at(1).toInteger()));
        // A serial of 0 means that it was missing or unreadable. One bad module rejects the whole
        // snapshot, as later events would miss their targets in a half-matching mirror.
        if (device->Serial() == 0 || !device->AdoptReportIds(runs))
            return fail(
                QStringLiteral("Das Register des Dienstes passt nicht zu seinen Kennungen"));
        loaded.push_back(std::move(device));
    }
    modules = std::move(loaded);
    return true;
}

// The name selects which keys are read from data. An unknown name, broken JSON or an invalid
// report identity gives nothing, so the caller has to cope with a skipped event.
std::optional<TChangeEvent> ParseChangeEvent(const QByteArray& name, const QByteArray& data) {
    QJsonParseError parseError;
    const QJsonObject json = QJsonDocument::fromJson(data, &parseError).object();
    if (parseError.error != QJsonParseError::NoError)
        return std::nullopt;
    TChangeEvent event;
    event.Sequence = quint64(json.value(QStringLiteral("sequence")).toInteger());
    const QJsonObject module = json.value(QStringLiteral("module")).toObject();
    // Both events carry a module and a report; "report" adds what is known at arrival alone.
    if (name == "report" || name == "report-state") {
        const std::optional<TReportData> report =
            ReportDataOf(json.value(QStringLiteral("report")).toObject());
        if (!report)
            return std::nullopt;
        if (name == "report") {
            TReportEvent arrived;
            arrived.Module = ModuleStateOf(module);
            arrived.Report = *report;
            arrived.ModuleCreated = json.value(QStringLiteral("moduleCreated")).toBool();
            // Without the key the name counts as unchanged: the fallback is the module's present
            // name.
            arrived.PreviousDeviceName = json.value(QStringLiteral("previousName"))
                                             .toString(arrived.Module.Fields.DeviceName);
            // Falls back to the text of the report itself when no separate sent message came
            // along.
            arrived.Message =
                json.value(QStringLiteral("sentMessage")).toString(report->Record.Message.Text());
            event.Data = arrived;
        } else {
            event.Data = TReportStateEvent{ModuleStateOf(module), *report};
        }
    } else if (name == "report-deleted") {
        TReportDeletedEvent deleted;
        deleted.Module = ModuleStateOf(module);
        // With "all" set no single report is named and Report stays as constructed;
        // ApplyChangeEvent tells the two cases apart through AllReports().
        if (!json.value(QStringLiteral("all")).toBool()) {
            deleted.Report = TReportRef::FromString(json.value(QStringLiteral("id")).toString());
            if (!deleted.Report.IsValid())
                return std::nullopt;
        }
        event.Data = deleted;
    } else if (name == "module") {
        event.Data =
            TModuleEvent{ModuleStateOf(module), json.value(QStringLiteral("created")).toBool()};
    } else if (name == "module-deleted") {
        // The keys lie at the top level here, not inside "module". "id" is the module's DeviceID,
        // whereas in "report-deleted" it is a report identity.
        TModuleDeletedEvent deleted;
        deleted.Serial = quint64(json.value(QStringLiteral("serial")).toInteger());
        deleted.Position = json.value(QStringLiteral("position")).toInt(-1);
        deleted.DeviceID = json.value(QStringLiteral("id")).toString();
        deleted.DeviceName = json.value(QStringLiteral("name")).toString();
        event.Data = deleted;
    } else if (name == "settings") {
        // Carries nothing but the sequence number; it says that settings changed, not which.
        event.Data = TSettingsEvent{};
    } else if (name == "delivery") {
        TDeliveryEvent delivery;
        // "report" is an identity text here, not an object as in the report events, and it is not
        // tested for validity.
        delivery.Report = TReportRef::FromString(json.value(QStringLiteral("report")).toString());
        delivery.Module = quint64(json.value(QStringLiteral("module")).toInteger());
        delivery.Record.DeviceID = json.value(QStringLiteral("deviceId")).toString();
        delivery.Record.Recipients = json.value(QStringLiteral("recipients")).toString();
        delivery.Record.Attempt = json.value(QStringLiteral("attempt")).toInt(1);
        delivery.Record.Answer = json.value(QStringLiteral("answer")).toString();
        delivery.Record.Time =
            QDateTime::fromString(json.value(QStringLiteral("time")).toString(), Qt::ISODate);
        event.Data = delivery;
    } else if (name == "resync") {
        event.Data = TResyncEvent{json.value(QStringLiteral("modules")).toInt()};
    } else {
        return std::nullopt;
    }
    return event;
}

// Works on the mirror alone. An event that names a module or report the mirror lacks returns false
// and leaves the mirror unchanged, except that a new module is appended when the event says it was
// created.
bool ApplyChangeEvent(TDatenBank& mirror, const TChangeEvent& event,
                      std::unique_ptr<TDeviceData>* released) {
    if (const auto* arrived = event.As<TReportEvent>()) {
        TDeviceData* device = mirror.FindBySerial(arrived->Module.Serial);
        if (!device) {
            // An unknown module that the event does not call new means the mirror has missed
            // something; adding it would hide that its earlier reports are absent.
            if (!arrived->ModuleCreated)
                return false;
            auto created = std::make_unique<TDeviceData>(arrived->Module.Serial);
            // Goes where Append puts it; the position in the event is not consulted.
            device = &mirror.Append(std::move(created));
        }
        TakeModuleState(*device, arrived->Module);
        // The report is stored under the service's identity, so that later state and delete events
        // can find it.
        return device->InsertReport(arrived->Report.Record, arrived->Report.Ref.Report);
    }
    if (const auto* changed = event.As<TReportStateEvent>()) {
        TDeviceData* device = mirror.FindBySerial(changed->Report.Ref.Module);
        // A missing module and a missing report both end as -1 and share one way out.
        const int position = device ? device->FindReport(changed->Report.Ref.Report) : -1;
        if (position < 0)
            return false;
        // Changes a copy and hands it back through Replace, so that GetData, which also answers
        // OpenCount, takes part in the change. The open and hidden marks are taken over; the other
        // report values and the module state in the event are not.
        TGetData record = device->GetData[size_t(position)];
        record.Aktiv = changed->Report.Record.Aktiv;
        record.Hidden = changed->Report.Record.Hidden;
        device->GetData.Replace(size_t(position), record);
        return true;
    }
    if (const auto* deleted = event.As<TReportDeletedEvent>()) {
        TDeviceData* device = mirror.FindBySerial(deleted->Module.Serial);
        if (!device)
            return false;
        // Succeeds even when the module has no reports left.
        if (deleted->AllReports()) {
            device->RemoveAllReports();
            return true;
        }
        const int position = device->FindReport(deleted->Report.Report);
        if (position < 0)
            return false;
        device->RemoveReport(position);
        return true;
    }
    if (const auto* module = event.As<TModuleEvent>()) {
        TDeviceData* device = mirror.FindBySerial(module->Module.Serial);
        if (!device) {
            // The same rule as for an arriving report: create the module when the event says so,
            // otherwise report the gap. A "created" for a module already present simply updates
            // it.
            if (!module->Created)
                return false;
            device = &mirror.Append(std::make_unique<TDeviceData>(module->Module.Serial));
        }
        TakeModuleState(*device, module->Module);
        return true;
    }
    if (const auto* gone = event.As<TModuleDeletedEvent>()) {
        const TDeviceData* device = mirror.FindBySerial(gone->Serial);
        if (!device)
            return false;
        // Take gives up the mirror's ownership. A caller still holding pointers to the device
        // passes released and decides when it dies; without it the device is destroyed when this
        // block ends.
        std::unique_ptr<TDeviceData> taken = mirror.Take(mirror.IndexOf(device));
        if (released)
            *released = std::move(taken);
        return true;
    }
    // Settings, delivery and resync events touch nothing in the mirror and count as applied.
    // Whatever they call for, such as loading a new snapshot, is up to the caller.
    return true;
}
