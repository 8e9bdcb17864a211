#pragma once

#include <QAbstractTableModel>

class TDeviceData;
struct TGetData;

// The device editor's "Server Log" page: every report of one module, newest first, hidden
// ones included. Rows name records in their module, like the main window's list. While the
// editor is open reports only ever arrive at the front of the module, so a row counts its
// record from the oldest report and keeps naming the record it showed.
class TEventListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        StatusColumn,
        TimeColumn,
        SupplyColumn,
        WifiColumn,
        ReqIPColumn,
        URLColumn,
        ReqCommandColumn,
        ColumnCount
    };

    explicit TEventListModel(QObject* parent = nullptr);

    // One row per report of `device`; the voltage in volts (0) or percent (1).
    void Fill(TDeviceData& device, int powerSupplyView);
    void Clear();

    TDeviceData* Device() const { return m_device; }
    // Position in the module of the record a row shows, or -1 for a row out of range or a
    // record gone.
    int ReportIndexAt(int row) const;
    // The record a row shows, or nullptr for a row out of range or a record gone.
    const TGetData* RecordAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Start width of a column, also its least width.
    static int ColumnWidth(int column);

private:
    TDeviceData* m_device = nullptr;
    int m_rows = 0;  // reports of the module when the rows were made
    int m_powerSupplyView = 0;
};
