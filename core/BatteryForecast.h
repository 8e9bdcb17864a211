#pragma once

#include <optional>
#include <span>

class TDeviceData;

// One supply voltage measurement: when (days since 30.12.1899, local time) and how much.
struct TVoltagePoint {
    double Days = 0;
    double Volts = 0;
};

// How far back from the newest report the trend looks, and how many measurements it needs.
inline constexpr double kForecastWindowDays = 28;
inline constexpr int kForecastMinPoints = 10;
// A trend that reaches the empty level only this long after the last measurement is no
// trend worth a date.
inline constexpr double kForecastHorizonDays = 3650;

// The day on which the least-squares line through `points` falls to `emptyVolts`; nothing
// with fewer than kForecastMinPoints points, a line that does not fall, or a day beyond
// kForecastHorizonDays after the newest point. The points may come in any order.
std::optional<double> ForecastEmptyDay(std::span<const TVoltagePoint> points, double emptyVolts);

// The forecast of a module: its reports of the last kForecastWindowDays before its newest one
// (readable voltages only) against VDDMin. Nothing for a module without a valid voltage range.
std::optional<double> BatteryForecast(const TDeviceData& device);
