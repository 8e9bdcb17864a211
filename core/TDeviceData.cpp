#include "core/TDeviceData.h"

#include "core/TextLines.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<quint64> nextSerial{1};
}

TDeviceData::TDeviceData() : PingState(QStringLiteral(" -unknown-")), m_serial(nextSerial++) {}

QString TDeviceData::EmailAdressText() const {
    return JoinTextLines(EmailAdress);
}

void TDeviceData::InsertReport(const TGetData& report) {
    SyncReportIds();
    GetData.PushNewest(report);
    m_reportIds.push_back(m_nextReportId++);
}

void TDeviceData::RemoveReport(int position) {
    if (position < 0 || position >= GetDataCount())
        return;
    SyncReportIds();
    m_reportIds.erase(m_reportIds.end() - 1 - position);
    GetData.Erase(static_cast<size_t>(position));
}

void TDeviceData::RemoveAllReports() {
    GetData.clear();
    m_reportIds.clear();
    m_reportIds.shrink_to_fit();
}

void TDeviceData::SyncReportIds() const {
    if (m_reportIds.size() == GetData.size())
        return;
    // The reports were replaced behind our back: none of the old identities holds any more.
    m_reportIds.resize(GetData.size());
    for (quint64& id : m_reportIds)
        id = m_nextReportId++;
}

quint64 TDeviceData::ReportId(int position) const {
    if (position < 0 || position >= GetDataCount())
        return 0;
    SyncReportIds();
    return m_reportIds[m_reportIds.size() - 1 - static_cast<size_t>(position)];
}

int TDeviceData::FindReport(quint64 id) const {
    SyncReportIds();
    const auto found = std::lower_bound(m_reportIds.begin(), m_reportIds.end(), id);
    if (found == m_reportIds.end() || *found != id)
        return -1;
    return static_cast<int>(m_reportIds.end() - 1 - found);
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

int TDeviceData::ReportsNewerThan(quint64 id) const {
    SyncReportIds();
    return static_cast<int>(m_reportIds.end() -
                            std::upper_bound(m_reportIds.begin(), m_reportIds.end(), id));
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
