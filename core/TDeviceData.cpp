#include "core/TDeviceData.h"

#include "core/TextLines.h"

#include <atomic>

namespace {
std::atomic<quint64> nextSerial{1};
}

TDeviceData::TDeviceData() : PingState(QStringLiteral(" -unknown-")), m_serial(nextSerial++) {}

QString TDeviceData::EmailAdressText() const {
    return JoinTextLines(EmailAdress);
}

void TDeviceData::InsertReport(const TGetData& report) {
    GetData.insert(GetData.begin(), report);
}

void TDeviceData::RemoveReport(int position) {
    if (position < 0 || position >= GetDataCount())
        return;
    GetData.erase(GetData.begin() + position);
}

void TDeviceData::RemoveAllReports() {
    GetData.clear();
    GetData.shrink_to_fit();
}

void TDeviceData::ApplyVoltageProfile() {
    struct Profile {
        double rangeLow, rangeHigh, min, warn, max;
    };
    Profile profile{0, 0, 0, 0, 0};
    if (HardwareVersion == 1 || HardwareVersion == 2)
        profile = {0, 3.3, 3.0, 3.1, 3.35};
    else if (HardwareVersion == 3)
        profile = {0, 30.0, 11.0, 11.95, 25.0};
    VDDRangeLow = profile.rangeLow;
    VDDRangeHigh = profile.rangeHigh;
    VDDMin = profile.min;
    VDDWarn = profile.warn;
    VDDMax = profile.max;
}

void TDeviceData::KeepStoredBytes(TStoredText field, const QString& text, const QByteArray& bytes) {
    for (TKeptBytes& kept : m_keptBytes) {
        if (kept.Field == field) {
            kept = {field, text, bytes};
            return;
        }
    }
    m_keptBytes.push_back({field, text, bytes});
}

QByteArray TDeviceData::StoredBytes(TStoredText field, const QString& text) const {
    for (const TKeptBytes& kept : m_keptBytes)
        if (kept.Field == field && kept.Text == text)
            return kept.Bytes;
    return text.toUtf8();
}
