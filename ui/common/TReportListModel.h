#pragma once

#include "core/TReportRef.h"

#include <QAbstractTableModel>
#include <QColor>

#include <functional>

#include <vector>

class TDeviceData;
struct TGetData;

// The main window's report list: for each module listed, one row per report that passed
// the filter. A row names its report by the report's identity in the module
// (TDeviceData::ReportId), not by its position, so a row keeps showing its record when
// reports arrive in front of it, and a row whose record was removed shows nothing. The
// records stay in their modules: the rows must be emptied before modules are freed
// (ClearReportList in the main window).
//
// The rows are sorted by a column, newest first by time unless another column was chosen
// (equal values: the modules in the order they were listed, the newest report first), and
// stay sorted when reports arrive.
//
// A change of filter or selection rebuilds the rows whole under the update lock (one model
// reset). Reports that arrived since are added with InsertArrivedReports, as inserted rows at
// their sorted places, which keeps the view's selection and scroll position.
class TReportListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        StatusColumn,
        TimeColumn,
        ModuleColumn,  // the module's name (its identifier while it has none)
        MessageColumn,
        DescriptionColumn,
        LocationColumn,
        SupplyColumn,
        WifiColumn,
        ColumnCount
    };
    enum Role {
        StatePictureRole = Qt::UserRole + 1,  // QIcon, the voltage state of the row
        PictureNameRole,                      // picture name of Qt::DecorationRole
        StatePictureNameRole,                 // picture name of StatePictureRole
        DeliveryFailedRole,                   // bool: a notification of the report failed
    };

    explicit TReportListModel(QObject* parent = nullptr);

    // The list's update lock: between BeginUpdate and the matching EndUpdate the views
    // see one model reset, whatever is cleared and appended in between. Nests.
    void BeginUpdate();
    void EndUpdate();

    void Clear();
    // Appends the reports of `device` that pass `filterIndex`, newest first. Inside the
    // update lock it is part of the reset; outside it inserts the rows at the end.
    void Append(TDeviceData& device, int filterIndex);
    // Inserts, at their sorted places, the reports that arrived in the listed modules since
    // their rows were made and that pass `filterIndex`. Returns the number of rows added.
    int InsertArrivedReports(int filterIndex);

    // Sorts by `column`; the rows keep their selection. Also the header's click.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int SortColumn() const { return m_sortColumn; }
    Qt::SortOrder SortOrder() const { return m_sortOrder; }

    // The modules whose rows are listed, in list order.
    int ModuleCount() const { return static_cast<int>(m_modules.size()); }
    TDeviceData* ModuleAt(int index) const;
    // Voltage column in volts (0) or percent (1).
    void SetPowerSupplyView(int view);
    // Whether a notification of a report failed: such rows are drawn on a red background.
    using TDeliveryFailed = std::function<bool(const TDeviceData&, const TGetData&)>;
    void SetDeliveryFailed(TDeliveryFailed failed) { m_deliveryFailed = std::move(failed); }
    // The failures changed: every row asks again.
    void RefreshDeliveryMarks();
    // The background of a row whose notification failed.
    static QColor DeliveryFailedColor();

    TDeviceData* DeviceAt(int row) const;
    // Position of the row's record in its module now, or -1 for a row out of range or a
    // record gone.
    int ReportIndexAt(int row) const;
    // Identity of the row's record (TDeviceData::ReportId), 0 for a row out of range.
    quint64 ReportIdAt(int row) const;
    // The record a row shows, or nullptr for a row out of range or a record gone.
    const TGetData* RecordAt(int row) const;
    // The row showing position `reportIndex` of `device`, or -1.
    int FindRow(const TDeviceData* device, int reportIndex) const;
    // The row showing the report with identity `reportId` of `device`, or -1.
    int FindReportRow(const TDeviceData* device, quint64 reportId) const;
    // The report with identity `reportId` of `device` changed its state or was deleted: its
    // row shows the change, leaves the list when the filter no longer lets it through (or the
    // report is gone), or comes back in
    // its place when it does again. Reports that arrived since the rows were made are left
    // to InsertArrivedReports.
    void UpdateReport(const TDeviceData* device, quint64 reportId, int filterIndex);
    // The identity of the row's report; invalid for a row out of range.
    TReportRef ReportRefAt(int row) const;
    // Every report of `device` was deleted: its rows go, the module stays listed.
    void RemoveReportsOf(const TDeviceData* device);
    // `device` leaves the register: its rows go and it is no longer listed.
    void RemoveModule(const TDeviceData* device);
    // What the rows show of `device` itself (name, description, location) changed.
    void ModuleChanged(const TDeviceData* device);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    static int ColumnWidth(int column);

private:
    // One row: a report of a listed module.
    struct TRow {
        TDeviceData* Device = nullptr;
        quint64 ReportId = 0;
        int Module = 0;  // position among the listed modules
    };
    // A listed module.
    struct TModule {
        TDeviceData* Device = nullptr;
        quint64 NewestSeen = 0;  // every report up to this identity was considered
        int Rank = 0;            // its place when sorting by a text of the module
    };

    // What a row is sorted by, read from its record once for a whole sort.
    struct TSortKey {
        double Number = 0;  // the column's value, or the module's rank for its texts
        double Received = 0;
        const char* Text = nullptr;  // the message, for its column
        int TextLength = 0;
        TRow Row;
    };

    const TGetData* Record(const TRow& row) const;
    TSortKey KeyOf(const TRow& row) const;
    bool KeyLess(const TSortKey& a, const TSortKey& b) const;
    // The rows of `module` that pass `filterIndex` among its reports newer than `after`.
    std::vector<TRow> RowsOf(int module, int filterIndex, quint64 after) const;
    // Row order for the sort column: true when `a` comes before `b`.
    bool Less(const TRow& a, const TRow& b) const;
    void SortRows();
    void RankModules();
    // Inserts rows (sorted among themselves) at their places, as blocks of inserted rows.
    void InsertSorted(std::vector<TRow> rows);
    int RowOfReport(const TDeviceData* device, quint64 reportId) const;

    std::vector<TModule> m_modules;
    std::vector<TRow> m_rows;
    int m_updateDepth = 0;
    bool m_sortDue = false;  // rows were appended inside the update lock
    int m_sortColumn = TimeColumn;
    Qt::SortOrder m_sortOrder = Qt::DescendingOrder;
    int m_powerSupplyView = 0;
    TDeliveryFailed m_deliveryFailed;
};
