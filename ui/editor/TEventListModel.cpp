/*
 * Adapts a TReportRows to Qt's table model, so that the rows of one module change with the signals
 * a view expects. Fill and Clear reset the model, while Follow and ClearRows announce the exact
 * rows that come, change or go. Cell texts are not stored: data looks up the record at each call
 * and formats it, so an update needs no more than dataChanged. The model keeps a pointer to the
 * module, so Clear has to run before the module is freed.
 */
#include "ui/editor/TEventListModel.h"

#include "core/TDeviceData.h"
#include "core/Voltage.h"
#include "ui/common/ReportPresentation.h"

TEventListModel::TEventListModel(QObject* parent) : QAbstractTableModel(parent) {}

void TEventListModel::Fill(TDeviceData& device, int powerSupplyView) {
    beginResetModel();
    m_rows.Fill(device, TReportRows::kAllReports);
    // Set inside the reset because the texts of the supply column depend on it.
    m_powerSupplyView = powerSupplyView;
    endResetModel();
}

void TEventListModel::Clear() {
    beginResetModel();
    m_rows.Clear();
    endResetModel();
}

void TEventListModel::Follow(quint64 id) {
    // Arrivals go first, since ChangeFor ignores identities above the mark that TakeArrived
    // raises, and the row it works out must count the arrivals on top. With two arrivals, a report
    // that was in row 4 is announced in row 6. The list must be added afterwards, as TakeArrived
    // does not offer it twice.
    const std::vector<quint64> arrived = m_rows.TakeArrived(TReportRows::kAllReports);
    if (!arrived.empty()) {
        beginInsertRows(QModelIndex(), 0, static_cast<int>(arrived.size()) - 1);
        m_rows.AddArrived(arrived);
        endInsertRows();
    }
    const TReportRows::TChange change = m_rows.ChangeFor(id, TReportRows::kAllReports);
    switch (change.Kind) {
        case TReportRows::TChange::None:
            break;
        case TReportRows::TChange::Update:
            emit dataChanged(index(change.Row, 0), index(change.Row, ColumnCount - 1));
            break;
        case TReportRows::TChange::Remove:
            beginRemoveRows(QModelIndex(), change.Row, change.Row);
            // Apply finds the entry by its identity; the row number serves the announcement alone.
            m_rows.Apply(change);
            endRemoveRows();
            break;
        case TReportRows::TChange::Insert:
            beginInsertRows(QModelIndex(), change.Row, change.Row);
            m_rows.Apply(change);
            endInsertRows();
            break;
    }
}

void TEventListModel::ClearRows() {
    // Without rows the range below would run from 0 to -1, which Qt does not allow.
    if (m_rows.Count() == 0)
        return;
    beginRemoveRows(QModelIndex(), 0, m_rows.Count() - 1);
    m_rows.ClearRows();
    endRemoveRows();
}

int TEventListModel::ReportIndexAt(int row) const {
    return m_rows.PositionAt(row);
}

const TGetData* TEventListModel::RecordAt(int row) const {
    return m_rows.RecordAt(row);
}

int TEventListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows.Count();
}

int TEventListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TEventListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // A deleted record leaves its row in place until Follow or ClearRows is called; until then the
    // row answers with empty values.
    const TGetData* report = RecordAt(index.row());
    if (!report)
        return {};
    // The other roles of the status column, such as its picture, are answered here; its text comes
    // from the switch below.
    if (index.column() == StatusColumn && role != Qt::DisplayRole)
        return ReportPictureData(*report, *Device(), role);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
        case StatusColumn:
            return report->IsAktiv() ? QStringLiteral(" offen") : QStringLiteral(" erledigt");
        case TimeColumn:
            return ReportReceivedText(*report);
        case SupplyColumn:
            return FormatSupplyValue(*report, *Device(), m_powerSupplyView);
        case WifiColumn:
            return ReportWifiText(*report);
        case ReqIPColumn:
            return report->ReqIP.Text();
        case URLColumn:
            return report->URL.Text();
        case ReqCommandColumn:
            return report->ReqCommand.Text();
        default:
            return {};
    }
}

QVariant TEventListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
        case StatusColumn:
            return QStringLiteral("Status");
        case TimeColumn:
            return QStringLiteral("Zeitinformation");
        case SupplyColumn:
            return QStringLiteral("Betriebsspannung");
        case WifiColumn:
            return QStringLiteral("WIFI-Qualität");
        case ReqIPColumn:
            return QStringLiteral("ReqIP");
        case URLColumn:
            return QStringLiteral("URL");
        case ReqCommandColumn:
            return QStringLiteral("ReqCommand");
        default:
            return {};
    }
}

Qt::ItemFlags TEventListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // ItemNeverHasChildren tells views that they need not look for child rows.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

int TEventListModel::ColumnWidth(int column) {
    static const int widths[ColumnCount] = {100, 140, 135, 125, 120, 60, 125};
    return column >= 0 && column < ColumnCount ? widths[column] : 0;
}
