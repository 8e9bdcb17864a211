/*
 * Turns a device and its reports into JSON objects whose keys come out in the order they are
 * assigned, because ordered_json keeps insertion order. DeviceToJson writes the device's fields
 * and nests one ReportToJson object per report; DeviceStatsToJson takes its figures from
 * SummarizeModule instead and leaves the reports out. The device passed in is only read.
 */
#include "app/register/RegisterJson.h"

#include "core/DateTimeValue.h"
#include "core/ModuleSummary.h"
#include "core/TDeviceData.h"

#include <QDateTime>

#include <string>

namespace {

std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// Hands the stored bytes on undecoded, unlike Utf8, so a report text that is not valid UTF-8
// enters the JSON as it is and makes dump throw under its default strict handler.
template <int N>
std::string Bytes(const TShortString<N>& text) {
    return text.Bytes().toStdString();
}

// A missing day count becomes an invalid QDateTime, so the one validity check yields null both for
// it and for a count that converts to no valid time.
nlohmann::ordered_json TimeOrNull(const std::optional<double>& days, const QString& format) {
    const QDateTime value = days ? DaysToDateTime(*days) : QDateTime();
    if (!value.isValid())
        return nullptr;
    return Utf8(value.toString(format));
}

}  // namespace

nlohmann::ordered_json ReportToJson(const TGetData& report) {
    nlohmann::ordered_json json;
    json["ReqIP"] = Bytes(report.ReqIP);
    json["URL"] = Bytes(report.URL);
    json["ReqCommand"] = Bytes(report.ReqCommand);
    json["StatusText"] = Bytes(report.StatusText);
    json["VDD"] = report.VDD;
    json["Message"] = Bytes(report.Message);
    json["Received"] = report.Received;
    json["Status"] = report.Status;
    json["WIFIQuality"] = report.WIFIQuality;
    json["Aktiv"] = report.IsAktiv();
    json["Hidden"] = report.IsHidden();
    return json;
}

nlohmann::ordered_json DeviceToJson(const TDeviceData& device) {
    nlohmann::ordered_json json;
    json["DeviceID"] = Utf8(device.DeviceID);
    json["DeviceIP"] = Utf8(device.DeviceIP);
    json["DeviceName"] = Utf8(device.DeviceName);
    json["Description"] = Utf8(device.Description);
    json["Location"] = Utf8(device.Location);
    // The reference points into the object's own storage, which adding another key may move: fill
    // the array before the next key is assigned.
    auto& adresses = json["EmailAdress"] = nlohmann::ordered_json::array();
    for (const QString& line : device.EmailAdress)
        adresses.push_back(Utf8(line));
    json["EmailBetreff"] = Utf8(device.EmailBetreff);
    json["EmailText"] = Utf8(device.EmailText);
    json["HSVersion"] = Utf8(device.HSVersion);
    json["WIFIText"] = Utf8(device.WIFIText);
    json["VDDText"] = Utf8(device.VDDText);
    json["PingDeviceIP"] = device.PingDeviceIP;
    json["EMailAktiv"] = device.EMailAktiv;
    json["ReceivedCount"] = device.ReceivedCount;
    json["HardwareVersion"] = device.HardwareVersion;
    json["FirmwareVersion"] = device.FirmwareVersion;
    json["VDDRangeLow"] = device.VDDRangeLow;
    json["VDDRangeHigh"] = device.VDDRangeHigh;
    json["VDDMin"] = device.VDDMin;
    json["VDDWarn"] = device.VDDWarn;
    json["VDDMax"] = device.VDDMax;
    json["FixEmailText"] = device.FixEmailText;
    json["PushAktiv"] = device.PushAktiv;
    json["RecipientType"] = device.RecipientType;
    json["GetDataCount"] = device.GetDataCount();
    // Filled through a reference as well, so a new key belongs before this line or after the loop.
    auto& reports = json["GetData"] = nlohmann::ordered_json::array();
    for (const TGetData& report : device.GetData)
        reports.push_back(ReportToJson(report));
    return json;
}

nlohmann::ordered_json DeviceStatsToJson(const TDeviceData& device) {
    const TModuleSummary summary = SummarizeModule(device);
    const QString time = QStringLiteral("yyyy-MM-ddTHH:mm:ss");
    nlohmann::ordered_json json;
    json["DeviceID"] = Utf8(device.DeviceID);
    json["DeviceName"] = Utf8(device.DeviceName);
    json["ReportCount"] = summary.ReportCount;
    json["FirstReport"] = TimeOrNull(summary.FirstReport, time);
    json["LastReport"] = TimeOrNull(summary.LastReport, time);
    // Null goes in first so that the key exists and keeps its place without a reading; a voltage
    // of -1 stays null, while 0 is written as a number.
    json["LastVDD"] = nullptr;
    if (summary.LastVolts && *summary.LastVolts >= 0)
        json["LastVDD"] = *summary.LastVolts;
    json["LastWIFIQuality"] = nullptr;
    if (summary.LastWifi)
        json["LastWIFIQuality"] = *summary.LastWifi;
    json["BatteryForecast"] = TimeOrNull(summary.Forecast, QStringLiteral("yyyy-MM-dd"));
    return json;
}
