/*
 * Copies a module's fields into the editor's values and back, and supplies the editor's hints
 * about module type and voltage. Shown takes the copy and WriteBack stores it whole, so fields
 * changed in the module between the two calls are replaced by the copied values. The recipient
 * list travels as one text and is split into lines again on the way back.
 */
#include "core/TDeviceEditorValues.h"

#include "core/GermanFormat.h"
#include "core/TDeviceData.h"
#include "core/TextLines.h"
#include "core/Voltage.h"

TDeviceEditorValues TDeviceEditorValues::Shown(const TDeviceData& device) {
    TDeviceEditorValues values;
    values.DeviceID = device.DeviceID;
    values.DeviceIP = device.DeviceIP;
    // Without reports both texts stay empty, and WriteBack then stores them empty as well.
    if (device.GetDataCount() > 0) {
        values.VDDText = device.VDDText;
        values.WIFIText = device.WIFIText;
    }
    values.DeviceName = device.DeviceName;
    values.Description = device.Description;
    values.Location = device.Location;
    values.HSVersion = device.HSVersion.isEmpty() ? QStringLiteral(" -unknown-") : device.HSVersion;
    values.PingDeviceIP = device.PingDeviceIP;
    values.EmailAdressText = device.EmailAdressText();
    values.EmailBetreff = device.EmailBetreff;
    values.EmailText = device.EmailText;
    values.EMailAktiv = device.EMailAktiv;
    values.FixEmailText = device.FixEmailText;
    values.PushAktiv = device.PushAktiv;
    values.RecipientType = device.RecipientType;
    return values;
}

void TDeviceEditorValues::WriteBack(TModuleFields& device) const {
    device.DeviceID = DeviceID;
    device.WIFIText = WIFIText;
    device.DeviceIP = DeviceIP;
    device.VDDText = VDDText;
    device.DeviceName = DeviceName;
    device.Description = Description;
    device.Location = Location;
    device.HSVersion = HSVersion;
    device.PingDeviceIP = PingDeviceIP;
    // Reverses the joining done by EmailAdressText, since the module stores a list and the editor
    // a single text.
    device.EmailAdress = SplitTextLines(EmailAdressText);
    device.EmailBetreff = EmailBetreff;
    device.EmailText = EmailText;
    device.EMailAktiv = EMailAktiv;
    device.FixEmailText = FixEmailText;
    device.PushAktiv = PushAktiv;
    device.RecipientType = RecipientType;
}

// Version 2 also yields 0 here, although ApplyVoltageProfile gives it the same limits as version
// 1.
int ModuleType(qint32 hardwareVersion) {
    return hardwareVersion == 1 || hardwareVersion == 3 ? hardwareVersion : 0;
}

QString ModuleTypeHint(int moduleType) {
    switch (moduleType) {
        case 1:
            return QStringLiteral("Larkwire Modul");
        case 3:
            return QStringLiteral("Larkwire Rail Modul");
        default:
            return QStringLiteral("Unbekanntes Modul");
    }
}

QString ModuleDocumentationPath(int moduleType, const QString& programDir) {
    if (moduleType != 1 && moduleType != 3)
        return {};
    // No separator is inserted, so programDir has to end with one.
    return programDir +
           QStringLiteral("Dokumentation/Techniche Beschreibung Larkwire HV%1.pdf").arg(moduleType);
}

QString VoltageRangeHint(const TDeviceData& device) {
    return QStringLiteral(
               "Letze vom Modul übertragene Spannung%1Erlaubter Spannungsbereich "
               "(%2V - %3V)")
        .arg(QStringLiteral("\r\n"), FormatFixed(device.VDDMin, 2), FormatFixed(device.VDDMax, 2));
}

bool NewestVoltageOutOfRange(const TDeviceData& device) {
    // The empty check must come first, as front() needs a report; index 0 is the newest one.
    return !device.GetData.empty() && VoltageState(device.GetData.front(), device) == 3;
}
