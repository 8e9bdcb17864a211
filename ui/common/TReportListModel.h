#pragma once

#include <QAbstractTableModel>
#include <QColor>

#include <functional>

#include <vector>

class TDeviceData;
struct TGetData;

// The main window's report list: for each module listed, one row per report that passed
// the filter, newest first. A row names its report by the report's identity in the module
// (TDeviceData::ReportId), not by its position, so a row keeps showing its record when
// reports arrive in front of it, and a row whose record was removed shows nothing. The
// records stay in their modules: the rows must be emptied before modules are freed
// (ClearReportList in the main window).
//
// A change of filter or selection rebuilds the rows whole under the update lock (one model
// reset). Reports that arrived since are added with InsertArrivedReports, as inserted rows,
// which keeps the view's selection and scroll position.
class TReportListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        StatusColumn,
        TimeColumn,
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
    // Inserts, at the top of each module's rows, the reports that arrived in that module
    // since its rows were made and that pass `filterIndex`. Returns the number of rows added.
    int InsertArrivedReports(int filterIndex);

    // The modules whose rows are listed, in list order.
    int ModuleCount() const { return static_cast<int>(m_groups.size()); }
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
    // The report with identity `reportId` of `device` changed its state: its row shows the
    // change, leaves the list when the filter no longer lets it through, or comes back in
    // its place when it does again. Reports that arrived since the rows were made are left
    // to InsertArrivedReports.
    void UpdateReport(const TDeviceData* device, quint64 reportId, int filterIndex);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    static int ColumnWidth(int column);

private:
    // The rows of one module.
    struct TGroup {
        TDeviceData* Device = nullptr;
        // Oldest first, so ascending: arrivals are appended. The group's first row is the
        // last entry.
        std::vector<quint64> ReportIds;
        quint64 NewestSeen = 0;  // every report up to this identity was considered
    };
    // The group holding `row`, or -1.
    int GroupOf(int row) const;
    // Row of the entry at `position` of the group's ReportIds.
    int RowOf(size_t group, size_t position) const;
    void RecountStarts(size_t fromGroup);
    static void FillGroup(TGroup& group, int filterIndex);

    std::vector<TGroup> m_groups;
    std::vector<int> m_starts;  // first row of each group
    int m_rowCount = 0;
    int m_updateDepth = 0;
    int m_powerSupplyView = 0;
    TDeliveryFailed m_deliveryFailed;
};
