#pragma once

#include <QtGlobal>

#include <optional>

class TDeviceData;

// The online monitor's verdict on a module, as the overview shows it.
enum class TOnlineState { NotWatched, Unknown, Online, Offline };
// The silence watch's verdict on a module.
enum class TOverdueState { NotWatched, OnTime, Overdue };

// A forecast this close (in days) or already past asks for attention.
inline constexpr double kForecastAttentionDays = 14;

// What the overview, the history and the register tool tell about one module. Times are
// days since 30.12.1899, local time.
struct TModuleSummary {
    int ReportCount = 0;
    std::optional<double> FirstReport;
    std::optional<double> LastReport;
    std::optional<double> LastVolts;  // the newest report's VDD as stored (-1: unreadable)
    int LastVoltageState = 4;         // VoltageState of the newest report; 4 without reports
    std::optional<qint32> LastWifi;
    std::optional<double> Forecast;  // BatteryForecast
    TOnlineState Online = TOnlineState::NotWatched;
    TOverdueState Overdue = TOverdueState::NotWatched;

    // Overdue, offline, the last voltage low or outside the range, or the forecast within
    // kForecastAttentionDays of `today`.
    bool NeedsAttention(double today) const;
};

// Everything but Overdue, which the silence watch knows.
TModuleSummary SummarizeModule(const TDeviceData& device);

TOnlineState OnlineStateOf(const TDeviceData& device);
