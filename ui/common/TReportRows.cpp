/*
 * Keeps the identities of the listed reports in ascending order and turns them into rows counted
 * from the newest, looking the record up in the module at each access. Fill sets the rows and the
 * mark m_newestSeen; reports above the mark come in through TakeArrived and AddArrived, changes to
 * older ones through ChangeFor and Apply. The first half of each pair leaves the rows as they are,
 * so a model can announce the change in between. The binary searches depend on the ascending
 * order.
 */
#include "ui/common/TReportRows.h"

#include "core/TDeviceData.h"
#include "ui/common/ReportPresentation.h"

#include <algorithm>

void TReportRows::Fill(TDeviceData& device, int filterIndex) {
    m_device = &device;
    m_ids.clear();
    const int count = device.GetDataCount();
    // Position 0 holds the newest report, so counting down yields ascending identities.
    for (int i = count - 1; i >= 0; --i)
        if (ReportPassesFilter(filterIndex, device.GetData[static_cast<size_t>(i)]))
            m_ids.push_back(device.ReportId(i));
    // The newest identity is the mark even if the filter rejected that report; otherwise
    // TakeArrived would consider it again.
    m_newestSeen = count > 0 ? device.ReportId(0) : 0;
}

void TReportRows::Clear() {
    m_device = nullptr;
    m_ids.clear();
    m_newestSeen = 0;
}

void TReportRows::ClearRows() {
    m_ids.clear();
}

quint64 TReportRows::IdAt(int row) const {
    if (row < 0 || row >= Count())
        return 0;
    // With three entries, row 0 reads index 2 and row 2 reads index 0.
    return m_ids[m_ids.size() - 1 - static_cast<size_t>(row)];
}

int TReportRows::PositionAt(int row) const {
    const quint64 id = IdAt(row);
    return id == 0 || !m_device ? -1 : m_device->FindReport(id);
}

const TGetData* TReportRows::RecordAt(int row) const {
    const int position = PositionAt(row);
    return position < 0 ? nullptr : &m_device->GetData[static_cast<size_t>(position)];
}

int TReportRows::RowOf(quint64 id) const {
    const auto found = std::lower_bound(m_ids.begin(), m_ids.end(), id);
    if (found == m_ids.end() || *found != id)
        return -1;
    return Count() - 1 - static_cast<int>(found - m_ids.begin());
}

std::vector<quint64> TReportRows::TakeArrived(int filterIndex) {
    std::vector<quint64> ids;
    if (!m_device)
        return ids;
    const TDeviceData& device = *m_device;
    const int arrived = device.ReportsNewerThan(m_newestSeen);
    if (arrived == 0)
        return ids;
    for (int i = arrived - 1; i >= 0; --i)
        if (ReportPassesFilter(filterIndex, device.GetData[static_cast<size_t>(i)]))
            ids.push_back(device.ReportId(i));
    // Moves past rejected arrivals too; if one of them passes after a later change, ChangeFor
    // reports it as an Insert.
    m_newestSeen = device.ReportId(0);
    return ids;
}

void TReportRows::AddArrived(const std::vector<quint64>& oldestFirst) {
    m_ids.insert(m_ids.end(), oldestFirst.begin(), oldestFirst.end());
}

TReportRows::TChange TReportRows::ChangeFor(quint64 id, int filterIndex) const {
    TChange change;
    change.Id = id;
    // Reports that arrived since are left to TakeArrived.
    if (!m_device || id == 0 || id > m_newestSeen)
        return change;
    // A deleted report has no position, so it cannot pass and is removed if it was listed.
    const int position = m_device->FindReport(id);
    const bool passes =
        position >= 0 &&
        ReportPassesFilter(filterIndex, m_device->GetData[static_cast<size_t>(position)]);
    const auto found = std::lower_bound(m_ids.begin(), m_ids.end(), id);
    const int at = static_cast<int>(found - m_ids.begin());
    const bool listed = found != m_ids.end() && *found == id;
    if (listed) {
        change.Kind = passes ? TChange::Update : TChange::Remove;
        change.Row = Count() - 1 - at;
    } else if (passes) {
        // Its row goes above the next older listed report.
        change.Kind = TChange::Insert;
        // With {3, 5, 9} listed and 7 coming in, at is 2 and the row is 3 - 2 = 1, between 9 in
        // row 0 and 5.
        change.Row = Count() - at;
    }
    return change;
}

void TReportRows::Apply(const TChange& change) {
    const auto found = std::lower_bound(m_ids.begin(), m_ids.end(), change.Id);
    if (change.Kind == TChange::Remove && found != m_ids.end() && *found == change.Id)
        m_ids.erase(found);
    else if (change.Kind == TChange::Insert && (found == m_ids.end() || *found != change.Id))
        m_ids.insert(found, change.Id);
}
