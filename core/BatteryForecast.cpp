/*
 * Estimates when a module's battery runs empty by fitting a straight line to voltage over time.
 * BatteryForecast picks the usable measurements from a module's reports and passes them to
 * ForecastEmptyDay, which does the fitting. An empty result means that no date can be given.
 */
#include "core/BatteryForecast.h"

#include "core/TDeviceData.h"

#include <cmath>
#include <vector>

std::optional<double> ForecastEmptyDay(std::span<const TVoltagePoint> points, double emptyVolts) {
    if (points.size() < static_cast<size_t>(kForecastMinPoints) || !std::isfinite(emptyVolts))
        return std::nullopt;
    // Centred sums: day counts are large, their squares would swallow the variation.
    double sumDays = 0;
    double sumVolts = 0;
    double newest = points.front().Days;
    for (const TVoltagePoint& point : points) {
        sumDays += point.Days;
        sumVolts += point.Volts;
        newest = std::max(newest, point.Days);
    }
    const double count = static_cast<double>(points.size());
    const double meanDays = sumDays / count;
    const double meanVolts = sumVolts / count;
    double covariance = 0;
    double variance = 0;
    for (const TVoltagePoint& point : points) {
        const double dx = point.Days - meanDays;
        covariance += dx * (point.Volts - meanVolts);
        variance += dx * dx;
    }
    // Written as a negation so that NaN is turned away too; the same holds for the slope check
    // below.
    if (!(variance > 0))
        return std::nullopt;  // all on one moment: no trend
    const double slope = covariance / variance;
    if (!(slope < 0))
        return std::nullopt;
    // The fitted line passes through both means. With means of day 100 and 3.0 V, a slope of -0.01
    // V per day and 2.7 V as empty, the result is 100 + (-0.3 / -0.01) = day 130. The day may lie
    // before the newest point if the line has already crossed the level.
    const double day = meanDays + (emptyVolts - meanVolts) / slope;
    if (!std::isfinite(day) || day > newest + kForecastHorizonDays)
        return std::nullopt;
    return day;
}

std::optional<double> BatteryForecast(const TDeviceData& device) {
    if (!(device.VDDMax > device.VDDMin) || device.HardwareVersion == -1 || device.GetData.empty())
        return std::nullopt;
    const double newest = device.GetData.front().Received;
    std::vector<TVoltagePoint> points;
    // Newest first: stop at the first report older than the window.
    for (const TGetData& report : device.GetData) {
        if (report.Received < newest - kForecastWindowDays)
            break;
        // A single NaN would spoil both sums and with them the whole fit.
        if (report.VDD >= 0 && std::isfinite(report.VDD))
            points.push_back({report.Received, report.VDD});
    }
    return ForecastEmptyDay(points, device.VDDMin);
}
