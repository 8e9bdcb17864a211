#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class TDeviceData;
struct TGetData;

// How the operator API writes modules and reports. A report's identity is its module's
// serial and its identity in that module, "serial-id": stable while the program runs.

QString ReportIdentity(quint64 serial, quint64 reportId);
bool ParseReportIdentity(const QString& text, quint64& serial, quint64& reportId);

// A stored date-time (days since 30.12.1899, local time) as ISO 8601 with the offset.
QString IsoTime(double days);

// A report of the list: id, module, moduleName, received, message, status, state, hidden,
// vdd, voltageState, wifi; `delivery` what became of its notifications.
QJsonObject ReportJson(const TDeviceData& device, int position, const QString& delivery);

// A module of the list (at register `position`): serial, id, name, location, its last values,
// its mail and push switches, its open reports and its state.
QJsonObject ModuleJson(const TDeviceData& device, int position, bool overdue);
// The same with every field the editor has, and the module's version.
QJsonObject ModuleDetailJson(const TDeviceData& device, int position, bool overdue);

// Changes with every field the editor writes: what If-Match compares. Quoted, as an ETag.
QByteArray ModuleVersion(const TDeviceData& device);
