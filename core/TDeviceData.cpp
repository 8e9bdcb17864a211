/*
 * Keeps a module's reports newest first and gives each an identity that survives inserts and
 * removals, stored as runs of consecutive numbers counted from the oldest report. Positions count
 * from the newest, so both directions convert with m_idCount - 1 - position. Inserting, looking up
 * or removing a single report first calls SyncReportIds, because GetData is public and can be
 * filled directly. The remaining methods derive the voltage limits and keep file bytes that a text
 * would not reproduce.
 */
#include "core/TDeviceData.h"

#include "core/TextLines.h"

#include <algorithm>
#include <atomic>

namespace {
// Starts at 1, so the default constructor does not hand out 0, the value a queue entry holds
// before it has a device.
std::atomic<quint64> nextSerial{1};
}

TDeviceData::TDeviceData() : PingState(QStringLiteral(" -unknown-")), m_serial(nextSerial++) {}

TDeviceData::TDeviceData(quint64 serial)
    : PingState(QStringLiteral(" -unknown-")), m_serial(serial) {}

QString TDeviceData::EmailAdressText() const {
    return JoinTextLines(EmailAdress);
}

void TDeviceData::InsertReport(const TGetData& report) {
    // Must run before the push: afterwards the counts would differ and every existing identity
    // would be replaced.
    SyncReportIds();
    GetData.PushNewest(report);
    const quint64 id = m_nextReportId++;
    // With the run {1, 3, 0}, id 4 extends it to Count 4, while id 9 after a gap starts {9, 1, 3}.
    if (!m_idRuns.empty() && m_idRuns.back().First + m_idRuns.back().Count == id)
        ++m_idRuns.back().Count;
    else
        m_idRuns.push_back({id, 1, m_idCount});
    ++m_idCount;
}

bool TDeviceData::InsertReport(const TGetData& report, quint64 id) {
    SyncReportIds();
    // 0 means no report, and a smaller id would break the ascending order the binary searches rely
    // on.
    if (id == 0 || id < m_nextReportId)
        return false;
    m_nextReportId = id;
    InsertReport(report);
    return true;
}

bool TDeviceData::AdoptReportIds(const std::vector<std::pair<quint64, quint64>>& runsFromOldest) {
    std::vector<TIdRun> runs;
    size_t before = 0;
    quint64 next = 1;
    for (const auto& [first, count] : runsFromOldest) {
        // next starts at 1, so this also rejects identity 0. The runs (1, 3) and (7, 2) get Before
        // 0 and 3 and fit exactly five reports.
        if (count == 0 || first < next)
            return false;
        runs.push_back({first, size_t(count), before});
        before += size_t(count);
        next = first + count;
    }
    if (before != GetData.size())
        return false;
    m_idRuns = std::move(runs);
    m_idCount = before;
    m_nextReportId = next;
    return true;
}

void TDeviceData::RemoveReport(int position) {
    if (position < 0 || position >= GetDataCount())
        return;
    SyncReportIds();
    const size_t fromOldest = m_idCount - 1 - static_cast<size_t>(position);
    auto run = RunAt(fromOldest);
    const size_t offset = fromOldest - run->Before;
    if (run->Count == 1) {
        run = m_idRuns.erase(run);
    } else if (offset == 0) {
        ++run->First;
        --run->Count;
        ++run;
    } else if (offset == run->Count - 1) {
        --run->Count;
        ++run;
    } else {
        // Split: the part behind the removed report becomes a run of its own.
        const TIdRun newer{run->First + offset + 1, run->Count - offset - 1,
                           run->Before + offset + 1};
        // Removing identity 12 from {10, 5, 0} leaves {10, 2, 0} and inserts {13, 2, 3}, whose
        // Before the loop below lowers to 2.
        run->Count = offset;
        run = m_idRuns.insert(run + 1, newer);
    }
    // Every branch leaves run at the first run newer than the removed report; from there on, one
    // report fewer lies before each.
    for (; run != m_idRuns.end(); ++run)
        --run->Before;
    --m_idCount;
    GetData.Erase(static_cast<size_t>(position));
}

void TDeviceData::RemoveAllReports() {
    GetData.clear();
    m_idRuns.clear();
    m_idRuns.shrink_to_fit();
    // m_nextReportId stays as it is, so identities of cleared reports are not given out again.
    m_idCount = 0;
}

void TDeviceData::SyncReportIds() const {
    if (m_idCount == GetData.size())
        return;
    // The reports were replaced behind our back: none of the old identities holds any more.
    m_idRuns.clear();
    m_idCount = GetData.size();
    if (m_idCount > 0)
        m_idRuns.push_back({m_nextReportId, m_idCount, 0});
    m_nextReportId += m_idCount;
}

std::vector<TDeviceData::TIdRun>::iterator TDeviceData::RunAt(size_t fromOldest) const {
    auto run = std::upper_bound(m_idRuns.begin(), m_idRuns.end(), fromOldest,
                                [](size_t value, const TIdRun& r) { return value < r.Before; });
    // Needs fromOldest below m_idCount: the first run has Before 0, so upper_bound never returns
    // begin().
    return run - 1;
}

std::vector<TDeviceData::TIdRun>::const_iterator TDeviceData::RunUpTo(quint64 id) const {
    auto run = std::upper_bound(m_idRuns.cbegin(), m_idRuns.cend(), id,
                                [](quint64 value, const TIdRun& r) { return value < r.First; });
    return run == m_idRuns.cbegin() ? m_idRuns.cend() : run - 1;
}

quint64 TDeviceData::ReportId(int position) const {
    if (position < 0 || position >= GetDataCount())
        return 0;
    SyncReportIds();
    const size_t fromOldest = m_idCount - 1 - static_cast<size_t>(position);
    const auto run = RunAt(fromOldest);
    return run->First + (fromOldest - run->Before);
}

int TDeviceData::FindReport(quint64 id) const {
    SyncReportIds();
    const auto run = RunUpTo(id);
    // RunUpTo compares first identities only, so an id in the gap left by a removed report is
    // caught here.
    if (run == m_idRuns.cend() || id >= run->First + run->Count)
        return -1;
    return static_cast<int>(m_idCount - 1 - (run->Before + (id - run->First)));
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
    const auto run = RunUpTo(id);
    if (run == m_idRuns.cend())
        return static_cast<int>(m_idCount);
    // The minimum covers an id in a gap: with {1, 3, 0} and {7, 2, 3}, id 5 counts the whole first
    // run, and 5 - 3 = 2 reports are newer.
    const size_t upToId = run->Before + std::min<size_t>(run->Count, id - run->First + 1);
    return static_cast<int>(m_idCount - upToId);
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
    // A kept entry for a text edited since then no longer matches, so the new text is encoded
    // instead.
    for (const TKeptBytes& kept : m_keptBytes)
        if (kept.Field == field && kept.Text == text)
            return kept.Bytes;
    return text.toUtf8();
}
