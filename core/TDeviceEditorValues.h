#pragma once

#include <QString>

class TDeviceData;
struct TModuleFields;

// What the device editor shows of a module and writes back on OK. The read-only fields are
// kept as they were shown, so a report arriving while the editor is open is not overwritten
// by newer values the operator never saw, and the shown " -unknown-" version is stored.
struct TDeviceEditorValues {
    QString DeviceID;
    QString DeviceIP;
    QString VDDText;  // empty for a module without reports
    QString WIFIText;
    QString HSVersion;  // " -unknown-" when the module sent none
    QString DeviceName;
    QString Description;
    QString Location;
    bool PingDeviceIP = false;
    QString EmailAdressText;  // the recipient memo: one address a line
    QString EmailBetreff;
    QString EmailText;
    bool EMailAktiv = false;
    bool FixEmailText = false;
    bool PushAktiv = false;
    int RecipientType = 0;  // 0 "An", 1 "CC", 2 "BCC"

    // The values the editor shows for `device` when it opens.
    static TDeviceEditorValues Shown(const TDeviceData& device);

    // Writes every value back, in the editor's order: identifier, Wi-Fi, address, voltage,
    // name, description, location, version, ping switch, recipients, subject, own text and
    // the three switches, addressing. PingState and HardwareVersion are never written.
    void WriteBack(TModuleFields& device) const;
};

// The module types the editor tells apart by HardwareVersion: 1 circuit board module,
// 3 DIN-rail module, 0 for every other value (not recognised).
int ModuleType(qint32 hardwareVersion);
// "Larkwire Modul", "Larkwire Rail Modul" or "Unbekanntes Modul".
QString ModuleTypeHint(int moduleType);
// The module's documentation below the program folder (ending with "/"); empty for type 0.
QString ModuleDocumentationPath(int moduleType, const QString& programDir);

// The voltage field's hint: the last voltage and the allowed range with two decimals.
QString VoltageRangeHint(const TDeviceData& device);
// Whether the newest report's voltage lies outside the module's range (shown on red).
bool NewestVoltageOutOfRange(const TDeviceData& device);
