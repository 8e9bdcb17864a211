#pragma once

#include <QAbstractTableModel>

#include <vector>

class TDeviceData;
struct TGetData;

// The main window's report list: one row per (module, report position) that passed the
// filter when the rows were built. Rows are never updated one by one: every change
// rebuilds them whole. The records stay in their modules; a row only names them, so the
// rows must be emptied before records are freed (ClearReportList in the main window).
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
    };

    explicit TReportListModel(QObject* parent = nullptr);

    // The list's update lock: between BeginUpdate and the matching EndUpdate the views
    // see one model reset, whatever is cleared and appended in between. Nests.
    void BeginUpdate();
    void EndUpdate();

    void Clear();
    // Room for `rows` rows, so that a large rebuild does not copy the rows while it grows.
    // Room for at least `rows` rows. Grows with headroom: the list of the whole register is
    // rebuilt for every arriving report, one row longer each time, and a fresh allocation of
    // that size per report would cost more than the rebuild itself.
    void Reserve(size_t rows) {
        if (rows > m_rows.capacity())
            m_rows.reserve(rows + rows / 4);
    }
    // Appends the reports of `device` that pass `filterIndex`, newest first.
    void Append(TDeviceData& device, int filterIndex);
    // Voltage column in volts (0) or percent (1).
    void SetPowerSupplyView(int view);

    TDeviceData* DeviceAt(int row) const;
    int ReportIndexAt(int row) const;
    // The record a row shows, or nullptr for a row out of range or a record gone.
    TGetData* RecordAt(int row) const;
    // The row showing position `reportIndex` of `device`, or -1.
    int FindRow(const TDeviceData* device, int reportIndex) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    static int ColumnWidth(int column);

private:
    struct Row {
        TDeviceData* Device;
        int ReportIndex;
    };
    std::vector<Row> m_rows;
    int m_updateDepth = 0;
    int m_powerSupplyView = 0;
};
