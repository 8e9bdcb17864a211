#pragma once

#include "core/TDeviceData.h"
#include "core/TGetData.h"

#include <QString>

// 1 normal, 2 at or below the warning level, 3 outside the range, 4 no valid range known.
int VoltageState(const TGetData& report, const TDeviceData& device);

// The voltage as a percentage of the device's range (not limited to 0 … 100), or -1.
double SupplyPercent(const TDeviceData& device, double voltage);

// The voltage column text: view 0 "3,23 V", view 1 "57,14 %", otherwise "-unknown-".
QString FormatSupplyValue(const TGetData& report, const TDeviceData& device, int view);
