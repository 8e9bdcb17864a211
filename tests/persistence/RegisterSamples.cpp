/*
 * Supplies the persistence tests with known register data and with the checks that compare it
 * after a trip through a file. TFileBytes and ReportImage build raw file bytes by hand, without
 * calling the register reader or writer, so a layout mistake there cannot cancel itself out.
 * SampleDevice and FillSampleRegister build modules as objects from the numbers passed in alone,
 * so that repeated calls give identical content. The ExpectSame functions then compare what was
 * read with what was expected, stored doubles by their bits.
 */
#include "tests/persistence/RegisterSamples.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <cstring>

// Returns the object itself, like the other append methods, so that calls chain in file order; the
// value 1 adds the bytes 01 00 on a host of either byte order.
TFileBytes& TFileBytes::U16(quint16 value) {
    char bytes[2];
    qToLittleEndian(value, bytes);
    Bytes.append(bytes, 2);
    return *this;
}

TFileBytes& TFileBytes::I32(qint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    Bytes.append(bytes, 4);
    return *this;
}

TFileBytes& TFileBytes::F64(double value) {
    quint64 bits;
    // Going through the bit pattern keeps NaN payloads and the sign of zero.
    std::memcpy(&bits, &value, 8);
    char bytes[8];
    qToLittleEndian(bits, bytes);
    Bytes.append(bytes, 8);
    return *this;
}

TFileBytes& TFileBytes::Str(const QByteArray& text) {
    // The count is in bytes, not characters, and no terminator follows: an empty text is just four
    // zero bytes, the same as I32(0).
    I32(static_cast<qint32>(text.size()));
    Bytes.append(text);
    return *this;
}

TFileBytes& TFileBytes::Raw(const QByteArray& bytes) {
    Bytes.append(bytes);
    return *this;
}

QByteArray ReportImage(const TReportValues& values, char filler) {
    // The fields are written over the filler, which therefore stays wherever none lies, for
    // instance at 124 to 127 between StatusText and VDD.
    QByteArray image(272, filler);
    // One length byte, then the text. The caller must keep the text within its field: ReqIP starts
    // at 0 and URL at 31, which leaves 30 bytes of text.
    auto shortString = [&](int offset, const QByteArray& text) {
        image[offset] = static_cast<char>(text.size());
        std::memcpy(image.data() + offset + 1, text.constData(), static_cast<size_t>(text.size()));
    };
    auto putDouble = [&](int offset, double value) {
        quint64 bits;
        std::memcpy(&bits, &value, 8);
        qToLittleEndian(bits, image.data() + offset);
    };
    auto putInt = [&](int offset, qint32 value) { qToLittleEndian(value, image.data() + offset); };
    shortString(0, values.ReqIP);
    shortString(31, values.URL);
    shortString(62, values.ReqCommand);
    shortString(93, values.StatusText);
    putDouble(128, values.VDD);
    shortString(136, values.Message);
    putDouble(240, values.Received);
    putInt(248, values.Status);
    putInt(252, values.WIFIQuality);
    putInt(256, values.Aktiv);
    putInt(260, values.Hidden);
    return image;
}

// The formulas differ from field to field so that swapped fields show up: number 2 gives HSVersion
// "3.9", HardwareVersion 3, FirmwareVersion 9 and ReceivedCount 2017. The report count is
// independent of the number and may be 0.
std::unique_ptr<TDeviceData> SampleDevice(int number, int reports) {
    auto device = std::make_unique<TDeviceData>();
    const QString n = QString::number(number);
    device->DeviceID = QStringLiteral("MSG-") + n;
    device->DeviceIP = QStringLiteral("192.168.1.") + n;
    // The umlauts here, the tab in Location and the CRLF in EmailText would reveal a wrong
    // encoding or a line-end conversion.
    device->DeviceName = QStringLiteral("Gerät ") + n;
    device->Description = QStringLiteral("Pumpe Süd ") + n;
    device->Location = QStringLiteral("Keller\tRaum ") + n;
    device->EmailAdress = QStringList{QStringLiteral("a%1@example.org").arg(n),
                                      QStringLiteral("b%1@example.org").arg(n)};
    device->EmailBetreff = QStringLiteral("Meldung von ") + n;
    device->EmailText = QStringLiteral("Zeile 1\r\nZeile 2 ") + n;
    device->HSVersion = QStringLiteral("%1.%2").arg(number % 3 + 1).arg(number + 7);
    device->WIFIText = QStringLiteral("%1 %").arg(60 + number);
    device->VDDText = QStringLiteral("3,%1 V").arg(number);
    device->PingDeviceIP = number % 2 == 1;
    device->EMailAktiv = number % 2 == 0;
    device->FixEmailText = number % 3 != 1;
    device->PushAktiv = number % 2 == 1;
    device->ReceivedCount = 1000 * number + 17;
    device->HardwareVersion = number % 3 + 1;
    device->FirmwareVersion = number + 7;
    device->RecipientType = number % 3;
    // For number 0 this is -0.0, which the bitwise comparison in ExpectSameStoredDevice tells
    // apart from 0.0.
    device->VDDRangeLow = -0.5 * number;
    device->VDDRangeHigh = 30.25 + number;
    device->VDDMin = 11.0 + number / 8.0;
    device->VDDWarn = 11.95 + number / 16.0;
    device->VDDMax = 25.0 + number / 32.0;
    // Not stored: these must come back at their start values.
    device->PingState = QStringLiteral(" online");
    device->PingStatus = 3;
    device->LastPingTime = 45000.5;
    device->PingTimeMs = 12;
    for (int r = 0; r < reports; ++r) {
        TGetData report;
        report.ReqIP.Assign(QStringLiteral("10.0.%1.%2").arg(number).arg(r));
        report.URL.Assign(QStringLiteral("/?n=%1").arg(r));
        report.ReqCommand.Assign(QStringLiteral("GET"));
        // Gives 0, 1, 2, -1, 1 for r = 0 to 4, so the fourth report brings in a negative status.
        report.Status = r % 4 == 3 ? -1 : r % 3;
        report.StatusText.Assign(StatusTextForStatus(report.Status));
        report.VDD = r == 1 ? -1 : 3.0 + r / 100.0;
        report.Message.Assign(QStringLiteral("Tür %1 offen, Gerät %2").arg(r).arg(n));
        report.Received = 45366.6010416667 + number + r / 24.0;
        report.WIFIQuality = 40 + r;
        report.SetAktiv(r % 2 == 0);
        report.SetHidden(r % 3 == 2);
        device->GetData.PushOldest(report);
    }
    return device;
}

// Appends without clearing, so positions match module numbers only if the register starts empty.
void FillSampleRegister(TDatenBank& datenBank, int devices) {
    for (int number = 0; number < devices; ++number)
        datenBank.Append(SampleDevice(number, number));
}

namespace {
// Bit for bit, so that a NaN read from a damaged file compares equal to itself.
quint64 Bits(double value) {
    quint64 bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}
}  // namespace

void ExpectSameStoredDevice(const TDeviceData& actual, const TDeviceData& expected) {
    SCOPED_TRACE(expected.DeviceID.toStdString());
    EXPECT_EQ(actual.DeviceID, expected.DeviceID);
    EXPECT_EQ(actual.DeviceIP, expected.DeviceIP);
    EXPECT_EQ(actual.DeviceName, expected.DeviceName);
    EXPECT_EQ(actual.Description, expected.Description);
    EXPECT_EQ(actual.Location, expected.Location);
    EXPECT_EQ(actual.EmailAdress, expected.EmailAdress);
    EXPECT_EQ(actual.EmailBetreff, expected.EmailBetreff);
    EXPECT_EQ(actual.EmailText, expected.EmailText);
    EXPECT_EQ(actual.HSVersion, expected.HSVersion);
    EXPECT_EQ(actual.WIFIText, expected.WIFIText);
    EXPECT_EQ(actual.VDDText, expected.VDDText);
    EXPECT_EQ(actual.PingDeviceIP, expected.PingDeviceIP);
    EXPECT_EQ(actual.EMailAktiv, expected.EMailAktiv);
    EXPECT_EQ(actual.FixEmailText, expected.FixEmailText);
    EXPECT_EQ(actual.PushAktiv, expected.PushAktiv);
    EXPECT_EQ(actual.ReceivedCount, expected.ReceivedCount);
    EXPECT_EQ(actual.HardwareVersion, expected.HardwareVersion);
    EXPECT_EQ(actual.FirmwareVersion, expected.FirmwareVersion);
    EXPECT_EQ(actual.RecipientType, expected.RecipientType);
    EXPECT_EQ(Bits(actual.VDDRangeLow), Bits(expected.VDDRangeLow));
    EXPECT_EQ(Bits(actual.VDDRangeHigh), Bits(expected.VDDRangeHigh));
    EXPECT_EQ(Bits(actual.VDDMin), Bits(expected.VDDMin));
    EXPECT_EQ(Bits(actual.VDDWarn), Bits(expected.VDDWarn));
    EXPECT_EQ(Bits(actual.VDDMax), Bits(expected.VDDMax));

    // SampleDevice gives these four fields other values, so a reader that restored them would fail
    // here; comparing a sample with itself fails too.
    const TDeviceData fresh;
    EXPECT_EQ(actual.PingState, fresh.PingState);
    EXPECT_EQ(actual.PingStatus, fresh.PingStatus);
    EXPECT_EQ(actual.LastPingTime, fresh.LastPingTime);
    EXPECT_EQ(actual.PingTimeMs, fresh.PingTimeMs);

    // Fatal, because the loop below indexes both lists up to the expected size. ASSERT leaves only
    // this function; the caller goes on.
    ASSERT_EQ(actual.GetDataCount(), expected.GetDataCount());
    ASSERT_EQ(actual.GetData.size(), static_cast<size_t>(actual.GetDataCount()));
    for (size_t r = 0; r < expected.GetData.size(); ++r) {
        SCOPED_TRACE(r);
        const TGetData& a = actual.GetData[r];
        const TGetData& e = expected.GetData[r];
        // Comparing bytes instead of decoded text keeps different invalid sequences apart even if
        // they would decode alike.
        EXPECT_EQ(a.ReqIP.Bytes(), e.ReqIP.Bytes());
        EXPECT_EQ(a.URL.Bytes(), e.URL.Bytes());
        EXPECT_EQ(a.ReqCommand.Bytes(), e.ReqCommand.Bytes());
        EXPECT_EQ(a.StatusText.Bytes(), e.StatusText.Bytes());
        EXPECT_EQ(Bits(a.VDD), Bits(e.VDD));
        EXPECT_EQ(a.Message.Bytes(), e.Message.Bytes());
        EXPECT_EQ(Bits(a.Received), Bits(e.Received));
        EXPECT_EQ(a.Status, e.Status);
        EXPECT_EQ(a.WIFIQuality, e.WIFIQuality);
        EXPECT_EQ(a.Aktiv, e.Aktiv);
        EXPECT_EQ(a.Hidden, e.Hidden);
    }
}

void ExpectSameStoredRegister(const TDatenBank& actual, const TDatenBank& expected) {
    ASSERT_EQ(actual.Count(), expected.Count());
    for (int i = 0; i < expected.Count(); ++i)
        ExpectSameStoredDevice(actual[i], expected[i]);
}
