/*
 * Presents reports as a table whose rows hold only a device pointer and a report position; the
 * texts are fetched from the device on each data call. Clear and Append each run inside the reset
 * bracket, so a caller that puts its own bracket around both gives the views a single reset.
 * Changing the supply view keeps the rows and announces new values for one column. The device
 * pointers are not owned and must stay valid while rows hold them.
 */
#include "ui/TReportListModel.h"

#include "core/DateTimeValue.h"
#include "core/GermanFormat.h"
#include "core/TDeviceData.h"
#include "core/Voltage.h"
#include "ui/Hints.h"
#include "ui/ReportPresentation.h"
#include "ui/TPictures.h"

TReportListModel::TReportListModel(QObject* parent) : QAbstractTableModel(parent) {}

void TReportListModel::BeginUpdate() {
    // Only the step from 0 to 1 opens the reset; a nested call just raises the depth.
    if (m_updateDepth++ == 0)
        beginResetModel();
}

void TReportListModel::EndUpdate() {
    // An unmatched call is ignored. A negative depth would make the next BeginUpdate skip
    // beginResetModel.
    if (m_updateDepth == 0)
        return;
    if (--m_updateDepth == 0)
        endResetModel();
}

void TReportListModel::Clear() {
    BeginUpdate();
    m_rows.clear();
    EndUpdate();
}

void TReportListModel::Append(TDeviceData& device, int filterIndex) {
    BeginUpdate();
    const int count = device.GetDataCount();
    // A row stores the position in GetData, not its own row number: if reports 0 and 2 pass the
    // filter, two rows are added that hold 0 and 2.
    for (int i = 0; i < count; ++i)
        if (ReportPassesFilter(filterIndex, device.GetData[static_cast<size_t>(i)]))
            m_rows.push_back(Row{&device, i});
    EndUpdate();
}

void TReportListModel::SetPowerSupplyView(int view) {
    if (view == m_powerSupplyView)
        return;
    m_powerSupplyView = view;
    // An empty list has no first or last index to announce, so nothing is emitted.
    if (!m_rows.empty())
        emit dataChanged(index(0, SupplyColumn), index(rowCount() - 1, SupplyColumn));
}

TDeviceData* TReportListModel::DeviceAt(int row) const {
    if (row < 0 || row >= rowCount())
        return nullptr;
    return m_rows[static_cast<size_t>(row)].Device;
}

int TReportListModel::ReportIndexAt(int row) const {
    if (row < 0 || row >= rowCount())
        return -1;
    return m_rows[static_cast<size_t>(row)].ReportIndex;
}

TGetData* TReportListModel::RecordAt(int row) const {
    if (row < 0 || row >= rowCount())
        return nullptr;
    const Row& entry = m_rows[static_cast<size_t>(row)];
    // The device may hold fewer reports than when the row was built, so the stored position is
    // checked again before it is used.
    if (entry.ReportIndex >= entry.Device->GetDataCount())
        return nullptr;
    return &entry.Device->GetData[static_cast<size_t>(entry.ReportIndex)];
}

int TReportListModel::FindRow(const TDeviceData* device, int reportIndex) const {
    // Linear search, because filtering and several devices in one list break any fixed relation
    // between row and report position.
    for (size_t row = 0; row < m_rows.size(); ++row)
        if (m_rows[row].Device == device && m_rows[row].ReportIndex == reportIndex)
            return static_cast<int>(row);
    return -1;
}

int TReportListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TReportListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TReportListModel::data(const QModelIndex& index, int role) const {
    // Rejects indexes that are invalid, out of range, from another model or below a parent, before
    // the row is used.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TGetData* report = RecordAt(index.row());
    if (!report)
        return {};
    // RecordAt has already checked the row number, so direct access is within bounds here.
    const TDeviceData& device = *m_rows[static_cast<size_t>(index.row())].Device;

    // Answered before the column is looked at, so all cells of a row share one hint.
    if (role == Qt::ToolTipRole)
        return ToolTipText(ReportRowHint(report));
    // Pictures belong to the status column alone; its other non-text roles are passed on with the
    // device, and the remaining columns return nothing for them.
    if (index.column() == StatusColumn && role != Qt::DisplayRole)
        return ReportPictureData(*report, device, role);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
        case StatusColumn:
            return ReportStatusCaption(report->Status);
        case TimeColumn:
            return ReportReceivedText(*report);
        case MessageColumn:
            return report->Message.Text();
        case DescriptionColumn:
            return device.Description;
        case LocationColumn:
            return device.Location;
        case SupplyColumn:
            return FormatSupplyValue(*report, device, m_powerSupplyView);
        case WifiColumn:
            return ReportWifiText(*report);
        default:
            return {};
    }
}

QVariant TReportListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
        case StatusColumn:
            return QStringLiteral("Status");
        case TimeColumn:
            return QStringLiteral("Zeitinformation");
        case MessageColumn:
            return QStringLiteral("Nachrichten Text");
        case DescriptionColumn:
            return QStringLiteral("Beschreibung");
        case LocationColumn:
            return QStringLiteral("Örtlichkeit");
        case SupplyColumn:
            return QStringLiteral("Spannungsversorgung");
        case WifiColumn:
            return QStringLiteral("WIFI-Qualität");
        default:
            return {};
    }
}

Qt::ItemFlags TReportListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

int TReportListModel::ColumnWidth(int column) {
    // The widths stand in the order of the Column enum, so a new or moved column needs the same
    // change here.
    static const int widths[ColumnCount] = {100, 140, 250, 200, 200, 140, 100};
    return column >= 0 && column < ColumnCount ? widths[column] : 0;
}
