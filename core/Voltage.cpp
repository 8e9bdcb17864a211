/*
 * Rates a report's voltage against the device's limits and formats it as volts or as a percentage
 * of their span.
 */
#include "core/Voltage.h"

#include "core/GermanFormat.h"

#include <cmath>

int VoltageState(const TGetData& report, const TDeviceData& device) {
    // Written as a negation so that a NaN limit ends here too.
    if (!(device.VDDMax > device.VDDMin) || device.HardwareVersion == -1)
        return 4;
    const double v = report.VDD;
    // The limits themselves count as outside, so a reading equal to VDDMax gives 3.
    if (v <= device.VDDMin || v >= device.VDDMax)
        return 3;
    if (v <= device.VDDWarn)
        return 2;
    return 1;
}

double SupplyPercent(const TDeviceData& device, double voltage) {
    if (!(device.VDDMax > device.VDDMin))
        return -1;
    // With limits 2.0 and 4.0, a reading of 3.5 gives 1.5 * 100 / 2.0 = 75.
    const double percent = (voltage - device.VDDMin) * 100.0 / (device.VDDMax - device.VDDMin);
    return std::isfinite(percent) ? percent : -1;
}

QString FormatSupplyValue(const TGetData& report, const TDeviceData& device, int view) {
    if (view == 0)
        return FormatFixed(report.VDD, 2) + QStringLiteral(" V");
    if (view == 1) {
        const double percent = SupplyPercent(device, report.VDD);
        if (percent == -1)
            return QStringLiteral("-unknown-");
        return FormatFixed(percent, 2) + QStringLiteral(" %");
    }
    return QStringLiteral("-unknown-");
}
