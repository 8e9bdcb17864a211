#pragma once

#include <QString>

class TDeviceData;
struct TGetData;

// The tooltips of the device tree and the report list, rebuilt for what is under the mouse.
// Lines are separated by CR LF, as the texts are kept; ToolTipText turns them into the
// line breaks a tooltip shows.

// For a device node; no device (no node or the root) gives the general hint.
QString TreeNodeHint(const TDeviceData* device);
// For a report row; no record gives the general hint.
QString ReportRowHint(const TGetData* report);

QString ToolTipText(const QString& hint);
