#pragma once

#include "core/TGetData.h"

#include <QString>
#include <QStringList>

#include <vector>

// One registered module: its descriptive data, notification settings, voltage profile
// and its reports, newest first (index 0 is the latest).
class TDeviceData {
public:
    TDeviceData();
    TDeviceData(const TDeviceData&) = delete;
    TDeviceData& operator=(const TDeviceData&) = delete;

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
    QString PingState;
    bool PingDeviceIP = false;
    bool EMailAktiv = false;
    bool FixEmailText = false;
    bool PushAktiv = false;
    double LastPingTime = 0;
    // When an echo request last could not be sent at all (not stored). LastPingTime stays
    // as it was then, but the monitor waits a full interval before it tries again, so an
    // unpingable address does not raise an error on every pass.
    double LastFailedPingTime = 0;
    QStringList EmailAdress;
    qint32 ReceivedCount = 0;
    qint32 HardwareVersion = -1;
    qint32 FirmwareVersion = -1;
    qint32 PingStatus = 0;
    qint32 RecipientType = 0;
    double VDDRangeLow = 0;
    double VDDRangeHigh = 0;
    double VDDMin = 0;
    double VDDWarn = 0;
    double VDDMax = 0;
    qint32 PingTimeMs = 0;
    std::vector<TGetData> GetData;

    qint32 GetDataCount() const { return static_cast<qint32>(GetData.size()); }

    // The recipient list as one text, every line followed by CR LF.
    QString EmailAdressText() const;

    void InsertReport(const TGetData& report);  // at the front, as the newest
    void RemoveReport(int position);
    void RemoveAllReports();

    // Sets the voltage profile from HardwareVersion (1 or 2, 3, anything else).
    void ApplyVoltageProfile();

    // Unique for the whole run; a queue entry finds its device again by it, and a
    // device that left the register is never confused with one created later.
    quint64 Serial() const { return m_serial; }

    // The stored texts of the register file, in file order.
    enum class TStoredText {
        DeviceID,
        DeviceIP,
        DeviceName,
        Description,
        Location,
        EmailAdress,
        EmailBetreff,
        EmailText,
        HSVersion,
        WIFIText,
        VDDText,
    };
    // A file may hold text bytes that the text read from them does not give back (not
    // UTF-8, or recipient lines not ended by CR LF). They are kept together with that text,
    // so that saving writes the file's own bytes as long as the text is unchanged.
    void KeepStoredBytes(TStoredText field, const QString& text, const QByteArray& bytes);
    // The bytes to store for `text` in `field`: the kept ones while `text` is still the text
    // they were read as, otherwise its UTF-8.
    QByteArray StoredBytes(TStoredText field, const QString& text) const;

private:
    struct TKeptBytes {
        TStoredText Field;
        QString Text;
        QByteArray Bytes;
    };

    quint64 m_serial;
    std::vector<TKeptBytes> m_keptBytes;  // usually empty
};
