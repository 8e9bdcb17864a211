#pragma once

#include "core/TDatenBank.h"

#include <QByteArray>
#include <QString>

// Little-endian file bytes put together field by field, as the register file tables
// give them, independently of the code under test.
class TFileBytes {
public:
    TFileBytes& U16(quint16 value);
    TFileBytes& I32(qint32 value);
    TFileBytes& F64(double value);
    TFileBytes& Str(const QByteArray& text);  // int32 count, then the bytes
    TFileBytes& Raw(const QByteArray& bytes);
    qint64 Size() const { return Bytes.size(); }

    QByteArray Bytes;
};

// The values of one stored report.
struct TReportValues {
    QByteArray ReqIP, URL, ReqCommand, StatusText;
    double VDD = 0;
    QByteArray Message;
    double Received = 0;
    qint32 Status = 0, WIFIQuality = 0, Aktiv = 0, Hidden = 0;
};

// The 272-byte image of a report, laid out at the offsets of the table. `filler` goes into
// the filler bytes, the reserved tail and the unused bytes behind every short string.
QByteArray ReportImage(const TReportValues& values, char filler = 0);

// A register with a few devices whose stored fields all differ from their defaults and
// from each other; device n carries n reports (the first none).
void FillSampleRegister(TDatenBank& datenBank, int devices = 3);
std::unique_ptr<TDeviceData> SampleDevice(int number, int reports);

// Every stored field and report equal; the fields the file does not hold at their
// start values.
void ExpectSameStoredDevice(const TDeviceData& actual, const TDeviceData& expected);
void ExpectSameStoredRegister(const TDatenBank& actual, const TDatenBank& expected);
