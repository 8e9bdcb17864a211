#pragma once

#include "core/ModuleSummary.h"

#include <QAbstractTableModel>
#include <QString>

#include <vector>

class TDatenBank;
class TSilenceWatch;

// The overview "Übersicht": one row per module with what the operator checks first. The
// rows hold what was computed when they were made (modules are found again by serial), so
// nothing here refers to a record that may go. Rows come with the modules needing attention
// first; SortRole gives every column a value to sort by.
class TOverviewModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        StateColumn,
        ModuleColumn,
        LocationColumn,
        LastReportColumn,
        VoltageColumn,
        ForecastColumn,
        WifiColumn,
        OnlineColumn,
        OverdueColumn,
        ColumnCount
    };
    static constexpr int SortRole = Qt::UserRole + 1;
    static constexpr int SerialRole = Qt::UserRole + 2;
    // The name of the picture a cell shows, for tests.
    static constexpr int PictureNameRole = Qt::UserRole + 3;

    struct TRow {
        quint64 Serial = 0;
        QString Name;  // DeviceName, or the identifier when it has none
        QString Location;
        TModuleSummary Summary;
        bool Attention = false;
    };

    explicit TOverviewModel(QObject* parent = nullptr);

    // Rebuilds the rows for every module of `datenBank`, as of `today` (days since
    // 30.12.1899). `watch` may be null: nothing is watched then.
    void Fill(const TDatenBank& datenBank, const TSilenceWatch* watch, double today);
    const TRow& Row(int row) const { return m_rows.at(static_cast<size_t>(row)); }
    int AttentionCount() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    static int ColumnWidth(int column);

    // The texts of the cells, shared with the history window.
    static QString OnlineText(TOnlineState state);
    static QString OverdueText(TOverdueState state);
    static QString ForecastText(const std::optional<double>& forecast);

private:
    std::vector<TRow> m_rows;
};
