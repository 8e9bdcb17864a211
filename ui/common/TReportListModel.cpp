/*
 * Keeps a sorted table of reports drawn from several modules and feeds it to Qt views. A row holds
 * a module pointer and a report identity, and the record is looked up anew whenever it is needed.
 * New rows pass the filter and are placed at once by InsertSorted or, inside the update lock,
 * pushed to the end with m_sortDue set, so that the outermost EndUpdate sorts them. The module
 * columns compare by rank, so RankModules must have run for the current sort column first.
 * NewestSeen divides the reports already considered from those still to be inserted.
 */
#include "ui/common/TReportListModel.h"

#include "core/DateTimeValue.h"
#include "core/GermanFormat.h"
#include "core/TDeviceData.h"
#include "core/Voltage.h"
#include "ui/common/Hints.h"
#include "ui/common/ReportPresentation.h"
#include "ui/common/TPictures.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <numeric>

namespace {

QString ModuleText(const TDeviceData& device) {
    return device.DeviceName.isEmpty() ? device.DeviceID : device.DeviceName;
}

// Message texts in the order of their letters, case aside; bytes beyond ASCII (umlauts)
// after "z".
int CompareText(const char* a, int aLength, const char* b, int bLength) {
    // Compares byte by byte over the shared length; if that is equal, the shorter text comes
    // first. "abc" against "ABD" gives 99 - 100 = -1, and "ab" against "abc" gives 2 - 3 = -1. A
    // null text with length 0 is never read.
    const int common = std::min(aLength, bLength);
    for (int i = 0; i < common; ++i) {
        const auto fold = [](char c) {
            // As a signed char, a byte beyond ASCII would be negative and sort before "a";
            // unsigned it is at least 128, above "z" at 122.
            const auto byte = static_cast<unsigned char>(c);
            return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
        };
        const int difference = fold(a[i]) - fold(b[i]);
        if (difference != 0)
            return difference;
    }
    return aLength - bLength;
}

}  // namespace

TReportListModel::TReportListModel(QObject* parent) : QAbstractTableModel(parent) {}

// Only the outermost call starts the reset; nested calls just count, as Qt must see one begin and
// one end.
void TReportListModel::BeginUpdate() {
    if (m_updateDepth++ == 0)
        beginResetModel();
}

void TReportListModel::EndUpdate() {
    // An EndUpdate without its BeginUpdate is ignored, so the depth never falls below zero.
    if (m_updateDepth == 0)
        return;
    if (--m_updateDepth == 0) {
        // Sorting has to come before endResetModel, because the views read the rows again as soon
        // as the reset ends.
        if (m_sortDue)
            SortRows();
        endResetModel();
    }
}

void TReportListModel::Clear() {
    BeginUpdate();
    m_modules.clear();
    m_rows.clear();
    // Nothing is left to sort; rows appended later in the same lock set the mark again.
    m_sortDue = false;
    EndUpdate();
}

// Relies on the module keeping its newest report at position 0: the reports newer than `after` are
// then the first `count` positions. With `after` 0 all of them are taken, which also suits a
// module that was empty when it was listed.
std::vector<TReportListModel::TRow> TReportListModel::RowsOf(int module, int filterIndex,
                                                             quint64 after) const {
    TDeviceData& device = *m_modules[static_cast<size_t>(module)].Device;
    const int count = after == 0 ? device.GetDataCount() : device.ReportsNewerThan(after);
    std::vector<TRow> rows;
    rows.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        if (ReportPassesFilter(filterIndex, device.GetData[static_cast<size_t>(i)]))
            rows.push_back({&device, device.ReportId(i), module});
    return rows;
}

void TReportListModel::Append(TDeviceData& device, int filterIndex) {
    const int module = static_cast<int>(m_modules.size());
    // The newest identity is noted whether or not that report passes the filter, so
    // InsertArrivedReports starts behind everything considered here. An empty module starts at 0.
    m_modules.push_back({&device, device.GetDataCount() > 0 ? device.ReportId(0) : 0, 0});
    // The new module may push the ranks of others up, but their order among each other stays, so
    // the rows already listed remain sorted.
    RankModules();
    std::vector<TRow> rows = RowsOf(module, filterIndex, 0);
    if (m_updateDepth > 0) {
        m_rows.insert(m_rows.end(), rows.begin(), rows.end());
        m_sortDue = true;
        return;
    }
    // Outside the lock the rows go to their sorted places, not simply to the end.
    InsertSorted(std::move(rows));
}

int TReportListModel::InsertArrivedReports(int filterIndex) {
    std::vector<TRow> arrived;
    for (size_t m = 0; m < m_modules.size(); ++m) {
        TModule& module = m_modules[m];
        const TDeviceData& device = *module.Device;
        if (device.GetDataCount() == 0 || device.ReportsNewerThan(module.NewestSeen) == 0)
            continue;
        std::vector<TRow> rows = RowsOf(static_cast<int>(m), filterIndex, module.NewestSeen);
        // This must follow RowsOf, which needs the old mark. It moves on even when the filter held
        // back each new report; such a report can still enter through UpdateReport once it passes.
        module.NewestSeen = device.ReportId(0);
        arrived.insert(arrived.end(), rows.begin(), rows.end());
    }
    // Counted before the vector is moved away below.
    const int added = static_cast<int>(arrived.size());
    if (m_updateDepth > 0) {
        m_rows.insert(m_rows.end(), arrived.begin(), arrived.end());
        m_sortDue = true;
    } else {
        InsertSorted(std::move(arrived));
    }
    return added;
}

// Needs m_rows to be sorted already, since the places are found by binary search. A new row goes
// behind those that compare equal.
void TReportListModel::InsertSorted(std::vector<TRow> rows) {
    if (rows.empty())
        return;
    std::stable_sort(rows.begin(), rows.end(),
                     [this](const TRow& a, const TRow& b) { return Less(a, b); });
    // Where each new row goes among the rows there are; runs that go to the same place are
    // inserted together.
    std::vector<size_t> places(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        places[i] = static_cast<size_t>(
            std::upper_bound(m_rows.begin(), m_rows.end(), rows[i],
                             [this](const TRow& a, const TRow& b) { return Less(a, b); }) -
            m_rows.begin());
    size_t inserted = 0;
    // The places were taken before anything was inserted, so each block shifts by the rows put in
    // earlier. With places 0, 0 and 4, the first block puts two rows at 0, and the third row goes
    // to 4 + 2 = 6.
    for (size_t first = 0; first < rows.size();) {
        size_t last = first;
        while (last + 1 < rows.size() && places[last + 1] == places[first])
            ++last;
        const int row = static_cast<int>(places[first] + inserted);
        const int count = static_cast<int>(last - first + 1);
        beginInsertRows(QModelIndex(), row, row + count - 1);
        m_rows.insert(m_rows.begin() + row, rows.begin() + static_cast<std::ptrdiff_t>(first),
                      rows.begin() + static_cast<std::ptrdiff_t>(last + 1));
        endInsertRows();
        inserted += static_cast<size_t>(count);
        first = last + 1;
    }
}

// The position is searched on each call because it shifts when reports arrive. The pointer
// returned is for use at once, not for keeping.
const TGetData* TReportListModel::Record(const TRow& row) const {
    const int position = row.Device->FindReport(row.ReportId);
    return position < 0 ? nullptr : &row.Device->GetData[static_cast<size_t>(position)];
}

// The key points into the record's message instead of copying it, so keys may live only as long as
// the records stay unchanged, which holds within one sort.
TReportListModel::TSortKey TReportListModel::KeyOf(const TRow& row) const {
    TSortKey key;
    key.Row = row;
    const TGetData* report = Record(row);
    if (!report)
        return key;  // gone: sorts with the oldest, it shows nothing
    key.Received = report->Received;
    switch (m_sortColumn) {
        case StatusColumn:
            key.Number = report->Status;
            break;
        case TimeColumn:
            key.Number = report->Received;
            break;
        case ModuleColumn:
        case DescriptionColumn:
        case LocationColumn:
            // Comparing a rank replaces comparing the module's text with the collator for each
            // pair of rows.
            key.Number = m_modules[static_cast<size_t>(row.Module)].Rank;
            break;
        case MessageColumn:
            key.Text = report->Message.Chars;
            // The stored length is cut to the size of the character array, so a comparison cannot
            // read past its end.
            key.TextLength = std::min<int>(report->Message.Length, sizeof report->Message.Chars);
            break;
        case SupplyColumn:
            // The sort follows what the column shows: percent in view 1, otherwise the raw VDD
            // value.
            key.Number =
                m_powerSupplyView == 1 ? SupplyPercent(*row.Device, report->VDD) : report->VDD;
            break;
        case WifiColumn:
            key.Number = report->WIFIQuality;
            break;
        default:
            break;
    }
    return key;
}

// A strict order for std::sort: two keys of the same row give false both ways, as the last
// comparison is between equal identities.
bool TReportListModel::KeyLess(const TSortKey& a, const TSortKey& b) const {
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    int order = 0;
    if (m_sortColumn == MessageColumn)
        order = CompareText(a.Text, a.TextLength, b.Text, b.TextLength);
    else if (a.Number != b.Number)
        order = a.Number < b.Number ? -1 : 1;
    // Only the column's own value turns with the direction. For values 3 and 5 `order` is -1, so 3
    // comes first ascending and 5 comes first descending.
    if (order != 0)
        return descending ? order > 0 : order < 0;
    // Equal values: the newest report first (by time the sort's own direction), then the
    // modules in their listed order, the newest of a module first.
    const bool newestFirst = m_sortColumn != TimeColumn || descending;
    // When sorting by time, equal Number already means equal Received, so this step is left out
    // there.
    if (m_sortColumn != TimeColumn && a.Received != b.Received)
        return a.Received > b.Received;
    if (a.Row.Module != b.Row.Module)
        return a.Row.Module < b.Row.Module;
    return newestFirst ? a.Row.ReportId > b.Row.ReportId : a.Row.ReportId < b.Row.ReportId;
}

// Builds both keys anew, each with a search for its record. That serves the few rows of
// InsertSorted; SortRows builds each key once instead.
bool TReportListModel::Less(const TRow& a, const TRow& b) const {
    return KeyLess(KeyOf(a), KeyOf(b));
}

// Gives each module its place in the order of the sort column's text, or its list position for the
// other columns. Names "Keller", "Büro", "Keller" give the ranks 1, 0, 2: equal names keep their
// listed order but get different ranks, so the rows of two such modules do not mix.
void TReportListModel::RankModules() {
    std::vector<int> order(m_modules.size());
    std::iota(order.begin(), order.end(), 0);
    if (m_sortColumn == ModuleColumn || m_sortColumn == DescriptionColumn ||
        m_sortColumn == LocationColumn) {
        QCollator collator(QLocale(QLocale::German, QLocale::Germany));
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        const auto text = [this](int module) {
            const TDeviceData& device = *m_modules[static_cast<size_t>(module)].Device;
            if (m_sortColumn == ModuleColumn)
                return ModuleText(device);
            return m_sortColumn == DescriptionColumn ? device.Description : device.Location;
        };
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return collator.compare(text(a), text(b)) < 0; });
    }
    // `order` maps a rank to a module; this turns it round into a rank for each module.
    for (size_t rank = 0; rank < order.size(); ++rank)
        m_modules[static_cast<size_t>(order[rank])].Rank = static_cast<int>(rank);
}

// Reorders m_rows without telling the views, so callers wrap it in a model reset or a layout
// change.
void TReportListModel::SortRows() {
    m_sortDue = false;
    std::vector<TSortKey> keys;
    keys.reserve(m_rows.size());
    for (const TRow& row : m_rows)
        keys.push_back(KeyOf(row));
    std::sort(keys.begin(), keys.end(),
              [this](const TSortKey& a, const TSortKey& b) { return KeyLess(a, b); });
    for (size_t i = 0; i < keys.size(); ++i)
        m_rows[i] = keys[i].Row;
}

void TReportListModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= ColumnCount)
        return;
    if (column == m_sortColumn && order == m_sortOrder)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    // The ranks depend on the sort column, so they are renewed before any row is compared, also
    // when the sort itself waits for EndUpdate.
    RankModules();
    if (m_updateDepth > 0) {
        m_sortDue = true;
        return;
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The selection and the current row stay on their reports.
    const QModelIndexList before = persistentIndexList();
    // The reports are noted before the sort, as the row numbers in `before` mean other reports
    // afterwards.
    std::vector<std::pair<TDeviceData*, quint64>> reports;
    for (const QModelIndex& index : before) {
        const TRow& row = m_rows[static_cast<size_t>(index.row())];
        reports.emplace_back(row.Device, row.ReportId);
    }
    SortRows();
    QModelIndexList after;
    for (int i = 0; i < before.size(); ++i) {
        // Each index is found again by its report. Sorting drops no rows, so the old and new lists
        // match entry by entry, as changePersistentIndexList needs.
        const int row = RowOfReport(reports[static_cast<size_t>(i)].first,
                                    reports[static_cast<size_t>(i)].second);
        after << (row < 0 ? QModelIndex() : index(row, before[i].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

TDeviceData* TReportListModel::ModuleAt(int index) const {
    if (index < 0 || index >= ModuleCount())
        return nullptr;
    return m_modules[static_cast<size_t>(index)].Device;
}

void TReportListModel::SetPowerSupplyView(int view) {
    if (view == m_powerSupplyView)
        return;
    m_powerSupplyView = view;
    // The view changes the sort value too, from volts to percent or back, so the order may change
    // when this column is sorted.
    if (m_sortColumn == SupplyColumn) {
        if (m_updateDepth > 0) {
            m_sortDue = true;
        } else {
            emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
            SortRows();
            emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        }
    }
    // An empty list has no valid index to name, and inside the lock the reset makes the views read
    // everything again anyway.
    if (!m_rows.empty() && m_updateDepth == 0)
        emit dataChanged(index(0, SupplyColumn), index(rowCount() - 1, SupplyColumn));
}

void TReportListModel::RefreshDeliveryMarks() {
    if (!m_rows.empty() && m_updateDepth == 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1),
                         {Qt::BackgroundRole, DeliveryFailedRole});
}

QColor TReportListModel::DeliveryFailedColor() {
    return QColor(255, 200, 200);
}

TDeviceData* TReportListModel::DeviceAt(int row) const {
    if (row < 0 || row >= rowCount())
        return nullptr;
    return m_rows[static_cast<size_t>(row)].Device;
}

quint64 TReportListModel::ReportIdAt(int row) const {
    if (row < 0 || row >= rowCount())
        return 0;
    return m_rows[static_cast<size_t>(row)].ReportId;
}

// The answer holds only until the module's reports change; ReportIdAt gives the value to keep.
int TReportListModel::ReportIndexAt(int row) const {
    if (row < 0 || row >= rowCount())
        return -1;
    const TRow& entry = m_rows[static_cast<size_t>(row)];
    return entry.Device->FindReport(entry.ReportId);
}

const TGetData* TReportListModel::RecordAt(int row) const {
    if (row < 0 || row >= rowCount())
        return nullptr;
    return Record(m_rows[static_cast<size_t>(row)]);
}

int TReportListModel::FindRow(const TDeviceData* device, int reportIndex) const {
    if (!device)
        return -1;
    // Turns the position into the identity first, since the rows know only identities; 0 means
    // there is no such report.
    const quint64 id = device->ReportId(reportIndex);
    return id == 0 ? -1 : FindReportRow(device, id);
}

// A linear search, because the rows are ordered by the sort column and not by identity. Both parts
// must match, so that another module's report with the same identity is not taken.
int TReportListModel::RowOfReport(const TDeviceData* device, quint64 reportId) const {
    const auto found = std::find_if(m_rows.begin(), m_rows.end(), [&](const TRow& row) {
        return row.ReportId == reportId && row.Device == device;
    });
    return found == m_rows.end() ? -1 : static_cast<int>(found - m_rows.begin());
}

int TReportListModel::FindReportRow(const TDeviceData* device, quint64 reportId) const {
    if (!device || reportId == 0)
        return -1;
    return RowOfReport(device, reportId);
}

void TReportListModel::UpdateReport(const TDeviceData* device, quint64 reportId, int filterIndex) {
    if (!device || reportId == 0)
        return;
    // A deleted report has no position and so never passes, which sends its row to the removal
    // branch below.
    const int position = device->FindReport(reportId);
    const bool passes =
        position >= 0 &&
        ReportPassesFilter(filterIndex, device->GetData[static_cast<size_t>(position)]);
    for (size_t m = 0; m < m_modules.size(); ++m) {
        const TModule& module = m_modules[m];
        // A report above NewestSeen is skipped: inserted here, it would come a second time with
        // InsertArrivedReports.
        if (module.Device != device || reportId > module.NewestSeen)
            continue;
        const int row = RowOfReport(device, reportId);
        if (row >= 0 && passes) {
            if (m_updateDepth == 0)
                emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
        } else if (row >= 0) {
            // Inside the lock a reset is already under way, so the removal is not announced
            // separately; the same holds for the other row signals in this class.
            if (m_updateDepth == 0)
                beginRemoveRows(QModelIndex(), row, row);
            m_rows.erase(m_rows.begin() + row);
            if (m_updateDepth == 0)
                endRemoveRows();
        } else if (passes) {
            // The report passes but has no row, for example after its state changed so that the
            // filter admits it again.
            const TRow entry{module.Device, reportId, static_cast<int>(m)};
            if (m_updateDepth > 0) {
                m_rows.push_back(entry);
                m_sortDue = true;
            } else {
                InsertSorted({entry});
            }
        }
        return;
    }
}

TReportRef TReportListModel::ReportRefAt(int row) const {
    const TDeviceData* device = DeviceAt(row);
    const quint64 id = ReportIdAt(row);
    // An invalid row gives a null device and identity 0, and so an empty reference.
    return device && id != 0 ? TReportRef{device->Serial(), id} : TReportRef{};
}

// The module keeps its NewestSeen, so deleted reports are not looked for again and only newer ones
// are added later.
void TReportListModel::RemoveReportsOf(const TDeviceData* device) {
    // From the end, a run of the module's rows at a time, so the rows before keep their places.
    int end = static_cast<int>(m_rows.size());
    // For rows A B B A B and device B, the first pass removes row 4 and the second removes rows 1
    // to 2; the third finds no run and stops.
    while (end > 0) {
        while (end > 0 && m_rows[static_cast<size_t>(end - 1)].Device != device)
            --end;
        int first = end;
        while (first > 0 && m_rows[static_cast<size_t>(first - 1)].Device == device)
            --first;
        if (first == end)
            break;
        if (m_updateDepth == 0)
            beginRemoveRows(QModelIndex(), first, end - 1);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + end);
        if (m_updateDepth == 0)
            endRemoveRows();
        end = first;
    }
}

void TReportListModel::RemoveModule(const TDeviceData* device) {
    // The rows go first: they refer to the module by its list position, which is no longer valid
    // once the module is erased.
    RemoveReportsOf(device);
    for (size_t m = 0; m < m_modules.size();) {
        if (m_modules[m].Device != device) {
            ++m;
            continue;
        }
        m_modules.erase(m_modules.begin() + static_cast<std::ptrdiff_t>(m));
        // Later modules move down one place, so their rows must follow: with module 1 gone, 2
        // becomes 1 and 3 becomes 2. Otherwise KeyOf would read the rank of the wrong module. The
        // ranks may keep a gap, as only their order counts.
        for (TRow& row : m_rows)
            if (row.Module > static_cast<int>(m))
                --row.Module;
    }
}

// One signal spans the first to the last row of the module. Rows of other modules in between are
// repainted too, which costs time but changes nothing.
void TReportListModel::ModuleChanged(const TDeviceData* device) {
    if (m_updateDepth > 0)
        return;
    int first = -1;
    int last = -1;
    for (size_t r = 0; r < m_rows.size(); ++r) {
        if (m_rows[r].Device != device)
            continue;
        if (first < 0)
            first = static_cast<int>(r);
        last = static_cast<int>(r);
    }
    if (first >= 0)
        emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
}

int TReportListModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children, so a valid parent has none, as Qt expects of a table.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TReportListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TReportListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TGetData* report = RecordAt(index.row());
    // The record was removed but its row is still listed; the row shows blank cells.
    if (!report)
        return {};
    const TDeviceData& device = *DeviceAt(index.row());

    if (role == Qt::ToolTipRole)
        return ToolTipText(ReportRowHint(report));
    // Answered before the status column's branch below, so the red background covers that column
    // too. Without a callback set, no report counts as failed.
    if (role == DeliveryFailedRole || role == Qt::BackgroundRole) {
        const bool failed = m_deliveryFailed && m_deliveryFailed(device, *report);
        if (role == DeliveryFailedRole)
            return failed;
        return failed ? QVariant(DeliveryFailedColor()) : QVariant();
    }
    // The pictures, their names and other remaining roles of the status column are answered by
    // ReportPictureData; the other columns have only text.
    if (index.column() == StatusColumn && role != Qt::DisplayRole)
        return ReportPictureData(*report, device, role);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
        case StatusColumn:
            return ReportStatusCaption(report->Status);
        case TimeColumn:
            return ReportReceivedText(*report);
        case ModuleColumn:
            return ModuleText(device);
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
    // A first click on the time sorts the newest first, on any other column upwards.
    if (orientation == Qt::Horizontal && role == Qt::InitialSortOrderRole)
        return section == TimeColumn ? Qt::DescendingOrder : Qt::AscendingOrder;
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
        case StatusColumn:
            return QStringLiteral("Status");
        case TimeColumn:
            return QStringLiteral("Zeitinformation");
        case ModuleColumn:
            return QStringLiteral("Modul");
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

// The widths follow the order of the Column enum, so a new or moved column needs its entry here. A
// column outside the range gives 0.
int TReportListModel::ColumnWidth(int column) {
    // The status column holds two pictures before its caption, " Nachricht" included.
    static const int widths[ColumnCount] = {125, 140, 150, 250, 200, 200, 140, 100};
    return column >= 0 && column < ColumnCount ? widths[column] : 0;
}
