#pragma once

#include <QtGlobal>

#include <vector>

class TDeviceData;
struct TGetData;

// The reports of one module that a list shows, named by their identities in the module
// (TDeviceData::ReportId), not by their positions: a row keeps showing its record when
// reports arrive in front of it or others are removed, and a row whose record went shows
// nothing. The main window's report list keeps one of these per module it lists, the
// editor's "Server Log" page one. The records stay in their module; the rows must let go of
// the module before it is freed.
//
// Rows count from the newest listed report (row 0). Changes are worked out first (so that a
// model can announce them) and then applied.
class TReportRows {
public:
    // The filter of the report list (ReportPassesFilter); kAllReports lets every report pass.
    static constexpr int kAllReports = 1;

    TDeviceData* Device() const { return m_device; }
    int Count() const { return static_cast<int>(m_ids.size()); }

    // The reports of `device` that pass `filterIndex`.
    void Fill(TDeviceData& device, int filterIndex);
    // No module, no rows.
    void Clear();
    // Keeps the module, drops its rows (every report of it is gone).
    void ClearRows();

    quint64 IdAt(int row) const;  // 0 for a row out of range
    // Position of the row's record in its module now, or -1 for a row out of range or a
    // record gone.
    int PositionAt(int row) const;
    const TGetData* RecordAt(int row) const;
    int RowOf(quint64 id) const;  // -1 when the report is not listed

    // The reports that arrived since the rows were made (or last brought up to date) and
    // pass `filterIndex`, oldest first; they go on top, rows 0 to size - 1. TakeArrived
    // lists them and marks every arrival as seen.
    std::vector<quint64> TakeArrived(int filterIndex);
    void AddArrived(const std::vector<quint64>& oldestFirst);

    // What a report's change (of its state, or its deletion) does to the rows.
    struct TChange {
        enum TKind { None, Update, Remove, Insert } Kind = None;
        int Row = -1;  // the row that changes, goes, or comes
        quint64 Id = 0;
    };
    TChange ChangeFor(quint64 id, int filterIndex) const;
    // Carries out a Remove or an Insert worked out by ChangeFor.
    void Apply(const TChange& change);

private:
    TDeviceData* m_device = nullptr;
    // Oldest first, so ascending: arrivals are appended. Row 0 is the last entry.
    std::vector<quint64> m_ids;
    quint64 m_newestSeen = 0;  // every report up to this identity was considered
};
