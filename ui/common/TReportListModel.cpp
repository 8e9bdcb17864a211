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

void TReportListModel::Append(TDeviceData& device, int filterIndex) {
    TReportRows group;
    group.Fill(device, filterIndex);
    const int added = group.Count();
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
        TReportRows& group = m_groups[g];
        const std::vector<quint64> ids = group.TakeArrived(filterIndex);
        if (ids.empty())
            continue;
        const int first = m_starts[g];
        const int added = static_cast<int>(ids.size());
        if (m_updateDepth == 0)
            beginInsertRows(QModelIndex(), first, first + added - 1);
        group.AddArrived(ids);
        m_rowCount += added;
        RecountStarts(g + 1);
        if (m_updateDepth == 0)
            endInsertRows();
        total += added;
    }
    return total;
}

void TReportListModel::RecountStarts(size_t fromGroup) {
    for (size_t g = std::max<size_t>(fromGroup, 1); g < m_groups.size(); ++g)
        m_starts[g] = m_starts[g - 1] + m_groups[g - 1].Count();
    if (fromGroup == 0 && !m_starts.empty())
        m_starts[0] = 0;
}

TDeviceData* TReportListModel::ModuleAt(int index) const {
    if (index < 0 || index >= ModuleCount())
        return nullptr;
    return m_groups[static_cast<size_t>(index)].Device();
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
    return group < 0 ? nullptr : m_groups[static_cast<size_t>(group)].Device();
}

quint64 TReportListModel::ReportIdAt(int row) const {
    const int group = GroupOf(row);
    if (group < 0)
        return 0;
    const auto g = static_cast<size_t>(group);
    return m_groups[g].IdAt(row - m_starts[g]);
}

TReportRef TReportListModel::ReportRefAt(int row) const {
    const TDeviceData* device = DeviceAt(row);
    const quint64 id = ReportIdAt(row);
    return device && id != 0 ? TReportRef{device->Serial(), id} : TReportRef{};
}

int TReportListModel::ReportIndexAt(int row) const {
    const int group = GroupOf(row);
    if (group < 0)
        return -1;
    const auto g = static_cast<size_t>(group);
    return m_groups[g].PositionAt(row - m_starts[g]);
}

const TGetData* TReportListModel::RecordAt(int row) const {
    const int group = GroupOf(row);
    if (group < 0)
        return nullptr;
    const auto g = static_cast<size_t>(group);
    return m_groups[g].RecordAt(row - m_starts[g]);
}

int TReportListModel::FindRow(const TDeviceData* device, int reportIndex) const {
    if (!device)
        return -1;
    const quint64 id = device->ReportId(reportIndex);
    return id == 0 ? -1 : FindReportRow(device, id);
}

int TReportListModel::FindReportRow(const TDeviceData* device, quint64 reportId) const {
    for (size_t g = 0; g < m_groups.size(); ++g) {
        if (m_groups[g].Device() != device)
            continue;
        const int inGroup = m_groups[g].RowOf(reportId);
        if (inGroup >= 0)
            return RowOf(g, inGroup);
    }
    return -1;
}

void TReportListModel::UpdateReport(const TDeviceData* device, quint64 reportId, int filterIndex) {
    if (!device || reportId == 0)
        return;
    for (size_t g = 0; g < m_groups.size(); ++g) {
        TReportRows& group = m_groups[g];
        if (group.Device() != device)
            continue;
        const TReportRows::TChange change = group.ChangeFor(reportId, filterIndex);
        const int row = change.Row < 0 ? -1 : RowOf(g, change.Row);
        const bool announce = m_updateDepth == 0;
        switch (change.Kind) {
            case TReportRows::TChange::None:
                break;
            case TReportRows::TChange::Update:
                if (announce)
                    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
                break;
            case TReportRows::TChange::Remove:
                if (announce)
                    beginRemoveRows(QModelIndex(), row, row);
                group.Apply(change);
                --m_rowCount;
                RecountStarts(g + 1);
                if (announce)
                    endRemoveRows();
                break;
            case TReportRows::TChange::Insert:
                if (announce)
                    beginInsertRows(QModelIndex(), row, row);
                group.Apply(change);
                ++m_rowCount;
                RecountStarts(g + 1);
                if (announce)
                    endInsertRows();
                break;
        }
    }
}

void TReportListModel::RemoveReportsOf(const TDeviceData* device) {
    for (size_t g = 0; g < m_groups.size(); ++g) {
        TReportRows& group = m_groups[g];
        if (group.Device() != device || group.Count() == 0)
            continue;
        const int first = m_starts[g];
        const int count = group.Count();
        const bool announce = m_updateDepth == 0;
        if (announce)
            beginRemoveRows(QModelIndex(), first, first + count - 1);
        group.ClearRows();
        m_rowCount -= count;
        RecountStarts(g + 1);
        if (announce)
            endRemoveRows();
    }
}

void TReportListModel::RemoveModule(const TDeviceData* device) {
    RemoveReportsOf(device);
    for (size_t g = 0; g < m_groups.size();) {
        if (m_groups[g].Device() == device) {
            m_groups.erase(m_groups.begin() + static_cast<std::ptrdiff_t>(g));
            m_starts.erase(m_starts.begin() + static_cast<std::ptrdiff_t>(g));
        } else {
            ++g;
        }
    }
}

void TReportListModel::ModuleChanged(const TDeviceData* device) {
    if (m_updateDepth > 0)
        return;
    for (size_t g = 0; g < m_groups.size(); ++g)
        if (m_groups[g].Device() == device && m_groups[g].Count() > 0)
            emit dataChanged(index(m_starts[g], 0),
                             index(m_starts[g] + m_groups[g].Count() - 1, ColumnCount - 1));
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
