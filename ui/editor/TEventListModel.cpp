/*
 * Feeds a table with the reports of one device. Fill takes the device and freezes the row count;
 * after that, a request for a cell goes through RecordAt and ReportIndexAt, which turn the row
 * into the record's present position, so rows stay right while reports are added at the front. The
 * model owns neither the device nor its records, so Clear must run before the device goes away.
 */
#include "ui/editor/TEventListModel.h"

#include "core/TDeviceData.h"
#include "core/Voltage.h"
#include "ui/common/ReportPresentation.h"

TEventListModel::TEventListModel(QObject* parent) : QAbstractTableModel(parent) {}

void TEventListModel::Fill(TDeviceData& device, int powerSupplyView) {
    // The pointer, the count and the voltage view change inside one reset, so an attached view
    // drops its selection and asks again with values that belong together.
    beginResetModel();
    m_device = &device;
    m_rows = device.GetDataCount();
    m_powerSupplyView = powerSupplyView;
    endResetModel();
}

void TEventListModel::Clear() {
    beginResetModel();
    m_device = nullptr;
    m_rows = 0;
    endResetModel();
}

int TEventListModel::ReportIndexAt(int row) const {
    if (!m_device || row < 0 || row >= m_rows)
        return -1;
    // Reports that arrived since the rows were made push the older ones back.
    const int index = row + m_device->GetDataCount() - m_rows;
    // With 10 rows made and 12 reports now, row 0 gives 0 + 12 - 10 = 2. With only 8 reports left
    // it gives -2, a record that is gone, and the result is -1.
    if (index < 0 || index >= m_device->GetDataCount())
        return -1;
    return index;
}

const TGetData* TEventListModel::RecordAt(int row) const {
    const int index = ReportIndexAt(row);
    return index < 0 ? nullptr : &m_device->GetData[static_cast<size_t>(index)];
}

int TEventListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int TEventListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TEventListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TGetData* report = RecordAt(index.row());
    if (!report)
        return {};
    // The status cell answers the other roles through the picture helper. This has to come before
    // the next check, which drops whatever is not display text.
    if (index.column() == StatusColumn && role != Qt::DisplayRole)
        return ReportPictureData(*report, *m_device, role);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
        case StatusColumn:
            return report->IsAktiv() ? QStringLiteral(" offen") : QStringLiteral(" erledigt");
        case TimeColumn:
            return ReportReceivedText(*report);
        case SupplyColumn:
            return FormatSupplyValue(*report, *m_device, m_powerSupplyView);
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
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

int TEventListModel::ColumnWidth(int column) {
    // The widths stand in the order of Column; a new column needs its entry at the same place.
    static const int widths[ColumnCount] = {100, 140, 135, 125, 120, 60, 125};
    return column >= 0 && column < ColumnCount ? widths[column] : 0;
}
