#pragma once

#include <QString>
#include <QStringList>

// The fields of a module that the register file and the journal store, without its reports.
// A module is these fields plus what lives only in memory (ping results, reports); the file,
// the journal and every snapshot copy them as one, so a new stored field is added here and
// in the two formats that write it.
struct TModuleFields {
    QString DeviceID;
    QString DeviceIP;
    QString DeviceName;
    QString Description;
    QString Location;
    QString EmailBetreff;
    QString EmailText;
    QString HSVersion;
    QString VDDText;
    QString WIFIText;
    QStringList EmailAdress;
    bool PingDeviceIP = false;
    bool EMailAktiv = false;
    bool FixEmailText = false;
    bool PushAktiv = false;
    qint32 ReceivedCount = 0;
    qint32 HardwareVersion = -1;
    qint32 FirmwareVersion = -1;
    qint32 RecipientType = 0;
    double VDDRangeLow = 0;
    double VDDRangeHigh = 0;
    double VDDMin = 0;
    double VDDWarn = 0;
    double VDDMax = 0;

    bool operator==(const TModuleFields&) const = default;
};
