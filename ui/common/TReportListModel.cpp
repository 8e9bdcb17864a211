#include "ui/common/TReportListModel.h"

#include "core/DateTimeValue.h"
#include "core/GermanFormat.h"
#include "core/TDeviceData.h"
#include "core/Voltage.h"
#include "ui/common/Hints.h"
#include "ui/common/ReportPresentation.h"
#include "ui/common/TPictures.h"

#include <algorithm>

TReportListModel::TReportListModel(QObject* parent) : QAbstractTableModel(parent) {}

void TReportListModel::BeginUpdate() {
    if (m_updateDepth++ == 0)
        beginResetModel();
}

void TReportListModel::EndUpdate() {
    if (m_updateDepth == 0)
        return;
    if (--m_updateDepth == 0)
        endResetModel();
}

void TReportListModel::Clear() {
    BeginUpdate();
    m_groups.clear();
    m_starts.clear();
    m_rowCount = 0;
    EndUpdate();
}

void TReportListModel::FillGroup(TGroup& group, int filterIndex) {
    const TDeviceData& device = *group.Device;
    const int count = device.GetDataCount();
    group.ReportIds.clear();
    for (int i = count - 1; i >= 0; --i)
        if (ReportPassesFilter(filterIndex, device.GetData[static_cast<size_t>(i)]))
            group.ReportIds.push_back(device.ReportId(i));
    group.NewestSeen = count > 0 ? device.ReportId(0) : 0;
}

void TReportListModel::Append(TDeviceData& device, int filterIndex) {
    TGroup group;
    group.Device = &device;
    FillGroup(group, filterIndex);
    const int added = static_cast<int>(group.ReportIds.size());
    const bool inserting = m_updateDepth == 0;
    if (inserting && added > 0)
        beginInsertRows(QModelIndex(), m_rowCount, m_rowCount + added - 1);
    m_groups.push_back(std::move(group));
    m_starts.push_back(m_rowCount);
    m_rowCount += added;
    if (inserting && added > 0)
        endInsertRows();
}

int TReportListModel::InsertArrivedReports(int filterIndex) {
    int total = 0;
    for (size_t g = 0; g < m_groups.size(); ++g) {
        TGroup& group = m_groups[g];
        const TDeviceData& device = *group.Device;
        const int arrived = device.ReportsNewerThan(group.NewestSeen);
        if (arrived == 0)
            continue;
        std::vector<quint64> ids;
        for (int i = arrived - 1; i >= 0; --i)
            if (ReportPassesFilter(filterIndex, device.GetData[static_cast<size_t>(i)]))
                ids.push_back(device.ReportId(i));
        group.NewestSeen = device.ReportId(0);
        if (ids.empty())
            continue;
        const int first = m_starts[g];
        const int added = static_cast<int>(ids.size());
        if (m_updateDepth == 0)
            beginInsertRows(QModelIndex(), first, first + added - 1);
        group.ReportIds.insert(group.ReportIds.end(), ids.begin(), ids.end());
        m_rowCount += added;
        RecountStarts(g + 1);
        if (m_updateDepth == 0)
            endInsertRows();
        total += added;
    }
    return total;
}

void TReportListModel::RecountStarts(size_t fromGroup) {
    for (size_t g = fromGroup; g < m_groups.size(); ++g)
        m_starts[g] = m_starts[g - 1] + static_cast<int>(m_groups[g - 1].ReportIds.size());
}

TDeviceData* TReportListModel::ModuleAt(int index) const {
    if (index < 0 || index >= ModuleCount())
        return nullptr;
    return m_groups[static_cast<size_t>(index)].Device;
}

void TReportListModel::SetPowerSupplyView(int view) {
    if (view == m_powerSupplyView)
        return;
    m_powerSupplyView = view;
    if (m_rowCount > 0)
        emit dataChanged(index(0, SupplyColumn), index(rowCount() - 1, SupplyColumn));
}

void TReportListModel::RefreshDeliveryMarks() {
    if (m_rowCount > 0 && m_updateDepth == 0)
        emit dataChanged(index(0, 0), index(m_rowCount - 1, ColumnCount - 1),
                         {Qt::BackgroundRole, DeliveryFailedRole});
}

QColor TReportListModel::DeliveryFailedColor() {
    return QColor(255, 200, 200);
}

int TReportListModel::GroupOf(int row) const {
    if (row < 0 || row >= m_rowCount)
        return -1;
    // The last group starting at or before the row; empty groups share their start with
    // the next one, so take the last of those.
    const auto next = std::upper_bound(m_starts.begin(), m_starts.end(), row);
    return static_cast<int>(next - m_starts.begin()) - 1;
}

TDeviceData* TReportListModel::DeviceAt(int row) const {
    const int group = GroupOf(row);
    return group < 0 ? nullptr : m_groups[static_cast<size_t>(group)].Device;
}

quint64 TReportListModel::ReportIdAt(int row) const {
    const int group = GroupOf(row);
    if (group < 0)
        return 0;
    const TGroup& entry = m_groups[static_cast<size_t>(group)];
    const auto fromTop = static_cast<size_t>(row - m_starts[static_cast<size_t>(group)]);
    return entry.ReportIds[entry.ReportIds.size() - 1 - fromTop];
}

int TReportListModel::RowOf(size_t group, size_t position) const {
    return m_starts[group] + static_cast<int>(m_groups[group].ReportIds.size() - 1 - position);
}

int TReportListModel::ReportIndexAt(int row) const {
    const int group = GroupOf(row);
    if (group < 0)
        return -1;
    return m_groups[static_cast<size_t>(group)].Device->FindReport(ReportIdAt(row));
}

const TGetData* TReportListModel::RecordAt(int row) const {
    const int position = ReportIndexAt(row);
    if (position < 0)
        return nullptr;
    return &DeviceAt(row)->GetData[static_cast<size_t>(position)];
}

int TReportListModel::FindRow(const TDeviceData* device, int reportIndex) const {
    if (!device)
        return -1;
    const quint64 id = device->ReportId(reportIndex);
    return id == 0 ? -1 : FindReportRow(device, id);
}

int TReportListModel::FindReportRow(const TDeviceData* device, quint64 reportId) const {
    for (size_t g = 0; g < m_groups.size(); ++g) {
        const TGroup& group = m_groups[g];
        if (group.Device != device)
            continue;
        const auto found =
            std::lower_bound(group.ReportIds.begin(), group.ReportIds.end(), reportId);
        if (found != group.ReportIds.end() && *found == reportId)
            return RowOf(g, static_cast<size_t>(found - group.ReportIds.begin()));
    }
    return -1;
}

void TReportListModel::UpdateReport(const TDeviceData* device, quint64 reportId, int filterIndex) {
    if (!device || reportId == 0)
        return;
    const int position = device->FindReport(reportId);
    const bool passes =
        position >= 0 &&
        ReportPassesFilter(filterIndex, device->GetData[static_cast<size_t>(position)]);
    for (size_t g = 0; g < m_groups.size(); ++g) {
        TGroup& group = m_groups[g];
        if (group.Device != device || reportId > group.NewestSeen)
            continue;
        std::vector<quint64>& ids = group.ReportIds;
        const auto found = std::lower_bound(ids.begin(), ids.end(), reportId);
        const auto at = static_cast<size_t>(found - ids.begin());
        const bool listed = found != ids.end() && *found == reportId;
        if (listed && passes) {
            const int row = RowOf(g, at);
            if (m_updateDepth == 0)
                emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
        } else if (listed) {
            const int row = RowOf(g, at);
            if (m_updateDepth == 0)
                beginRemoveRows(QModelIndex(), row, row);
            ids.erase(found);
            --m_rowCount;
            RecountStarts(g + 1);
            if (m_updateDepth == 0)
                endRemoveRows();
        } else if (passes) {
            // Its row goes above the next older listed report.
            const int row = m_starts[g] + static_cast<int>(ids.size() - at);
            if (m_updateDepth == 0)
                beginInsertRows(QModelIndex(), row, row);
            ids.insert(found, reportId);
            ++m_rowCount;
            RecountStarts(g + 1);
            if (m_updateDepth == 0)
                endInsertRows();
        }
    }
}

int TReportListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rowCount;
}

int TReportListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TReportListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TGetData* report = RecordAt(index.row());
    if (!report)
        return {};
    const TDeviceData& device = *DeviceAt(index.row());

    if (role == Qt::ToolTipRole)
        return ToolTipText(ReportRowHint(report));
    if (role == DeliveryFailedRole || role == Qt::BackgroundRole) {
        const bool failed = m_deliveryFailed && m_deliveryFailed(device, *report);
        if (role == DeliveryFailedRole)
            return failed;
        return failed ? QVariant(DeliveryFailedColor()) : QVariant();
    }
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
    static const int widths[ColumnCount] = {100, 140, 250, 200, 200, 140, 100};
    return column >= 0 && column < ColumnCount ? widths[column] : 0;
}
