#pragma once

#include "ui/common/TReportRows.h"

#include <QAbstractTableModel>

class TDeviceData;
struct TGetData;

// The device editor's "Server Log" page: every report of one module, newest first, hidden
// ones included. Rows name their reports by identity, like the main window's list
// (TReportRows), and follow the module's changes as the editor is told of them.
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

    TDeviceData* Device() const { return m_rows.Device(); }
    // The identity of the row's report, 0 for a row out of range.
    quint64 ReportIdAt(int row) const { return m_rows.IdAt(row); }
    int FindReportRow(quint64 id) const { return m_rows.RowOf(id); }
    // Reports of the module that arrived since the rows were made go on top; the report
    // with identity `id`, when it changed or was deleted, shows that (0: none).
    void Follow(quint64 id);
    // Every report of the module was deleted.
    void ClearRows();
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
    TReportRows m_rows;
    int m_powerSupplyView = 0;
};
