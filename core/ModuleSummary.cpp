/*
 * Condenses a module's report list and ping fields into one summary, from which NeedsAttention
 * decides whether the module should be looked at. SummarizeModule leaves Overdue at NotWatched, so
 * silence counts only once that field has been set.
 */
#include "core/ModuleSummary.h"

#include "core/BatteryForecast.h"
#include "core/TDeviceData.h"
#include "core/Voltage.h"

bool TModuleSummary::NeedsAttention(double today) const {
    // With `today` at 45000 a forecast of 45014 still counts and 45014.5 does not.
    return Overdue == TOverdueState::Overdue || Online == TOnlineState::Offline ||
           LastVoltageState == 2 || LastVoltageState == 3 ||
           (Forecast && *Forecast <= today + kForecastAttentionDays);
}

TOnlineState OnlineStateOf(const TDeviceData& device) {
    if (!device.PingDeviceIP)
        return TOnlineState::NotWatched;
    if (device.PingStatus > 0)
        return TOnlineState::Offline;
    // 0 is a reply only once a check was made; -1 means the monitor could not check.
    if (device.PingStatus == 0 && device.LastPingTime > 0)
        return TOnlineState::Online;
    return TOnlineState::Unknown;
}

TModuleSummary SummarizeModule(const TDeviceData& device) {
    TModuleSummary summary;
    summary.ReportCount = device.GetDataCount();
    summary.Online = OnlineStateOf(device);
    // Without reports the optional fields stay empty and the voltage state stays 4, so only Online
    // or Overdue can ask for attention.
    if (device.GetData.empty())
        return summary;
    const TGetData& newest = device.GetData.front();
    summary.LastReport = newest.Received;
    summary.FirstReport = device.GetData.back().Received;
    summary.LastVolts = newest.VDD;
    summary.LastVoltageState = VoltageState(newest, device);
    summary.LastWifi = newest.WIFIQuality;
    summary.Forecast = BatteryForecast(device);
    return summary;
}
