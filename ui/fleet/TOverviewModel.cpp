/*
 * Turns the modules of a TDatenBank into rows of computed values and serves them to table views by
 * role. Fill builds the rows, orders them and swaps them in within one model reset; until the next
 * Fill, data and AttentionCount read only those stored rows, so a cell shows the state as of that
 * moment. data derives text, picture, tooltip and sort value from the same row. The static text
 * functions need no model, so other windows can word their states alike.
 */
#include "ui/fleet/TOverviewModel.h"

#include "core/DateTimeValue.h"
#include "core/GermanFormat.h"
#include "core/NameOrder.h"
#include "core/TDatenBank.h"
#include "notify/TSilenceWatch.h"
#include "ui/common/TPictures.h"

#include <algorithm>
#include <limits>

namespace {

// Sort value for a missing number; its sign picks the end. In ascending order -kMissing comes
// before every finite value and +kMissing after it.
constexpr double kMissing = std::numeric_limits<double>::infinity();

QString VoltageText(const TModuleSummary& summary) {
    if (!summary.LastVolts)
        return QStringLiteral("–");
    return FormatFixed(*summary.LastVolts, 2) + QStringLiteral(" V");
}

// States 1 to 3 have a text of their own; any other number, 0 included, counts as no known range.
QString VoltageStateText(int state) {
    switch (state) {
        case 1:
            return QStringLiteral("normal");
        case 2:
            return QStringLiteral("niedrig");
        case 3:
            return QStringLiteral("außerhalb des Bereichs");
        default:
            return QStringLiteral("kein Bereich bekannt");
    }
}

}  // namespace

TOverviewModel::TOverviewModel(QObject* parent) : QAbstractTableModel(parent) {}

// NotWatched leaves the switch, so it shares the last return with any value that has no case here.
QString TOverviewModel::OnlineText(TOnlineState state) {
    switch (state) {
        case TOnlineState::Online:
            return QStringLiteral("online");
        case TOnlineState::Offline:
            return QStringLiteral("offline");
        case TOnlineState::Unknown:
            return QStringLiteral("unbekannt");
        case TOnlineState::NotWatched:
            break;
    }
    return QStringLiteral("nicht überwacht");
}

QString TOverviewModel::OverdueText(TOverdueState state) {
    switch (state) {
        case TOverdueState::Overdue:
            return QStringLiteral("überfällig");
        case TOverdueState::OnTime:
            return QStringLiteral("pünktlich");
        case TOverdueState::NotWatched:
            break;
    }
    return QStringLiteral("nicht überwacht");
}

// The forecast is a day count from 30.12.1899, so 45658.5 gives "01.01.2025": the fraction is the
// time of day and is dropped. Without a forecast the cell shows a dash.
QString TOverviewModel::ForecastText(const std::optional<double>& forecast) {
    if (!forecast)
        return QStringLiteral("–");
    return DaysToDateTime(*forecast).date().toString(QStringLiteral("dd.MM.yyyy"));
}

// The rows are built and sorted in a local vector first, so views keep reading the old rows until
// the reset. Everything is copied or computed here; a later change to a module shows only after
// another Fill.
void TOverviewModel::Fill(const TDatenBank& datenBank, const TSilenceWatch* watch, double today) {
    std::vector<TRow> rows;
    rows.reserve(static_cast<size_t>(datenBank.Count()));
    for (const auto& device : datenBank) {
        TRow row;
        row.Serial = device->Serial();
        row.Name = device->DeviceName.isEmpty() ? device->DeviceID : device->DeviceName;
        row.Location = device->Location;
        row.Summary = SummarizeModule(*device);
        // Set before NeedsAttention is called on the same summary, so the attention flag is
        // decided on the completed summary.
        row.Summary.Overdue = watch ? watch->StateOf(*device) : TOverdueState::NotWatched;
        row.Attention = row.Summary.NeedsAttention(today);
        rows.push_back(std::move(row));
    }
    // Attention first, then by name; equal names keep register order.
    std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) {
        // Differing flags decide alone: a row with Attention goes ahead of one without, whatever
        // their names. Only rows with equal flags get as far as the name comparison.
        if (a.Attention != b.Attention)
            return a.Attention;
        return CompareNames(a.Name, b.Name) < 0;
    });
    // The swap must stay between these two calls: a reset makes attached views and proxies drop
    // their indexes and selection, which would otherwise refer to rows that have changed. Whoever
    // wants to keep a selection has to save it before Fill.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// Counts the flags stored by Fill and does not judge the modules again, so the number matches the
// rows shown.
int TOverviewModel::AttentionCount() const {
    return static_cast<int>(
        std::count_if(m_rows.begin(), m_rows.end(), [](const TRow& row) { return row.Attention; }));
}

// A valid parent is a cell, and cells of a table have no children, hence 0; columnCount follows
// the same rule.
int TOverviewModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TOverviewModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Roles are answered in steps: the serial first, then the picture for the two roles that use it,
// then text, tooltip and sort value. A role or column without an answer ends in an empty QVariant,
// which views treat as nothing to show.
QVariant TOverviewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TRow& row = m_rows[static_cast<size_t>(index.row())];
    const TModuleSummary& summary = row.Summary;
    // Answered before the column is looked at, so every cell of a row yields the serial and
    // callers can ask whichever cell they hold.
    if (role == SerialRole)
        return QVariant::fromValue(row.Serial);

    QString picture;
    switch (index.column()) {
        case StateColumn:
            picture = row.Attention ? TPictures::TreePictureName(TPictures::VoltageWarning)
                                    : TPictures::TreePictureName(TPictures::DeviceOk);
            break;
        // Without a measured voltage the name stays empty, so the dash in the cell gets no
        // picture.
        case VoltageColumn:
            if (summary.LastVolts)
                picture = TPictures::ListPictureName(summary.LastVoltageState);
            break;
        case OnlineColumn:
            if (summary.Online == TOnlineState::Offline)
                picture = TPictures::TreePictureName(TPictures::PingFailed);
            break;
        case OverdueColumn:
            if (summary.Overdue == TOverdueState::Overdue)
                picture = TPictures::TreePictureName(TPictures::Overdue);
            break;
        default:
            break;
    }
    // PictureNameRole and DecorationRole share the name chosen above, so the name reported is that
    // of the picture drawn. An empty name becomes an invalid QVariant instead of a lookup with an
    // empty name.
    if (role == PictureNameRole)
        return picture.isEmpty() ? QVariant() : QVariant(picture);
    if (role == Qt::DecorationRole)
        return picture.isEmpty() ? QVariant() : QVariant(TPictures::Picture(picture));

    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case StateColumn:
                return row.Attention ? QStringLiteral("Achtung") : QStringLiteral("in Ordnung");
            case ModuleColumn:
                return row.Name;
            case LocationColumn:
                return row.Location;
            case LastReportColumn:
                return summary.LastReport ? FormatDateTimeFull(DaysToDateTime(*summary.LastReport))
                                          : QStringLiteral("–");
            case VoltageColumn:
                return VoltageText(summary);
            case ForecastColumn:
                return ForecastText(summary.Forecast);
            case WifiColumn:
                return summary.LastWifi ? QStringLiteral("%1 %").arg(*summary.LastWifi)
                                        : QStringLiteral("–");
            case OnlineColumn:
                return OnlineText(summary.Online);
            case OverdueColumn:
                return OverdueText(summary.Overdue);
            default:
                return {};
        }
    }
    if (role == Qt::ToolTipRole && index.column() == VoltageColumn && summary.LastVolts)
        return QStringLiteral("Letzte Spannung: %1")
            .arg(VoltageStateText(summary.LastVoltageState));
    if (role == SortRole) {
        switch (index.column()) {
            case StateColumn:
                // The lower number sorts first, so ascending order starts with the modules needing
                // attention.
                return row.Attention ? 0 : 1;
            // Texts are compared as names by TOverviewSortModel.
            case ModuleColumn:
                return row.Name;
            case LocationColumn:
                return row.Location;
            case LastReportColumn:
                // Modules that never reported come first in ascending order, ahead of the oldest
                // report; voltage and WiFi treat missing readings the same way.
                return summary.LastReport.value_or(-kMissing);
            case VoltageColumn:
                return summary.LastVolts.value_or(-kMissing);
            case ForecastColumn:
                // Here the sign is positive: ascending order starts with the battery expected to
                // be empty soonest, and modules without a forecast follow after the last date.
                return summary.Forecast.value_or(kMissing);
            case WifiColumn:
                // Converted to double so that real and missing readings in this column have the
                // same type when the proxy compares them.
                return summary.LastWifi ? static_cast<double>(*summary.LastWifi) : -kMissing;
            case OnlineColumn:
                // Offline first, then not known, online, not watched.
                switch (summary.Online) {
                    case TOnlineState::Offline:
                        return 0;
                    case TOnlineState::Unknown:
                        return 1;
                    case TOnlineState::Online:
                        return 2;
                    case TOnlineState::NotWatched:
                        return 3;
                }
                return 3;
            case OverdueColumn:
                // Overdue modules lead in ascending order, then those on time; any other state
                // gets 2 and goes last.
                return summary.Overdue == TOverdueState::Overdue  ? 0
                       : summary.Overdue == TOverdueState::OnTime ? 1
                                                                  : 2;
            default:
                return {};
        }
    }
    return {};
}

// Only the horizontal header has texts; vertical sections and other roles get an empty value.
QVariant TOverviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
        case StateColumn:
            return QStringLiteral("Zustand");
        case ModuleColumn:
            return QStringLiteral("Modul");
        case LocationColumn:
            return QStringLiteral("Standort");
        case LastReportColumn:
            return QStringLiteral("Letzte Meldung");
        case VoltageColumn:
            return QStringLiteral("Spannung");
        case ForecastColumn:
            return QStringLiteral("Batterie leer am");
        case WifiColumn:
            return QStringLiteral("WIFI-Qualität");
        case OnlineColumn:
            return QStringLiteral("Online");
        case OverdueColumn:
            return QStringLiteral("Meldung");
        default:
            return {};
    }
}

// Widths in pixels, 1085 for the nine columns together. The overview window starts 1130 wide and
// stretches its last section, so OverdueColumn ends up with the remaining space.
int TOverviewModel::ColumnWidth(int column) {
    switch (column) {
        case StateColumn:
            return 100;
        case ModuleColumn:
            return 170;
        case LocationColumn:
            return 150;
        case LastReportColumn:
            return 140;
        case VoltageColumn:
            return 90;
        case ForecastColumn:
            return 115;
        case WifiColumn:
            return 95;
        case OnlineColumn:
            return 110;
        case OverdueColumn:
            return 115;
        default:
            return 100;
    }
}
