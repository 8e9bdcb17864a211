/*
 * Presents the records of a log reader as a table that holds just the pages fetched so far, newest
 * at the top. SetFilter replaces the rows with the first page; after that fetchMore extends them
 * at the bottom from the last Id, and FetchNewer extends them at the top from the first. Each of
 * them reads before it opens the model change, so only the rows themselves are altered between the
 * begin and end calls. m_atEnd and m_changing decide whether a view may ask for more.
 */
#include "ui/delivery/TDeliveryLogModel.h"

#include "core/DateTimeValue.h"
#include "core/GermanFormat.h"
#include "service/TDeliveryLogReader.h"

#include <QBrush>
#include <QColor>

TDeliveryLogModel::TDeliveryLogModel(const QString& databasePath, QObject* parent)
    : QAbstractTableModel(parent), m_reader(std::make_unique<TDeliveryLogReader>(databasePath)) {
    // Loads the first page with a default filter, so the model has its rows before a view is
    // attached.
    SetFilter({});
}

// Defined here because deleting the reader through unique_ptr needs its complete type, which the
// header only declares.
TDeliveryLogModel::~TDeliveryLogModel() = default;

bool TDeliveryLogModel::IsOpen() const {
    return m_reader->IsOpen();
}

QString TDeliveryLogModel::Error() const {
    return m_reader->Error();
}

void TDeliveryLogModel::SetFilter(const TDeliveryFilter& filter) {
    m_filter = filter;
    std::vector<TDeliveryRecord> rows = m_reader->Page(m_filter, 0, kPageSize);
    // Views can call back into canFetchMore from the reset signals; the flag makes it answer false
    // until the rows are settled.
    m_changing = true;
    beginResetModel();
    m_rows = std::move(rows);
    // A short page means that no older match is left: 199 rows end the fetching, 200 leave it
    // open. If exactly 200 records match, one further read comes back empty and ends it.
    m_atEnd = static_cast<int>(m_rows.size()) < kPageSize;
    endResetModel();
    m_changing = false;
}

void TDeliveryLogModel::FetchNewer() {
    const qint64 newest = m_rows.empty() ? 0 : m_rows.front().Id;
    std::vector<TDeliveryRecord> newer = m_reader->Newer(m_filter, newest, kPageSize);
    if (newer.empty())
        return;
    // A full page may have left out records lying between it and the rows shown. Inserting it
    // could leave a gap that no later fetch fills, since both fetches read outwards from the ends.
    if (static_cast<int>(newer.size()) >= kPageSize) {
        // More came than a page: start again from the newest.
        SetFilter(m_filter);
        return;
    }
    m_changing = true;
    // The last row is inclusive: three new records are announced as rows 0 to 2.
    beginInsertRows({}, 0, static_cast<int>(newer.size()) - 1);
    m_rows.insert(m_rows.begin(), newer.begin(), newer.end());
    endInsertRows();
    m_changing = false;
}

const TDeliveryRecord* TDeliveryLogModel::RecordAt(int row) const {
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return nullptr;
    return &m_rows[static_cast<size_t>(row)];
}

int TDeliveryLogModel::ColumnWidth(int column) {
    static constexpr int kWidths[ColumnCount] = {135, 160, 135, 150, 200, 55, 100, 400};
    return column >= 0 && column < ColumnCount ? kWidths[column] : 100;
}

int TDeliveryLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TDeliveryLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TDeliveryLogModel::data(const QModelIndex& index, int role) const {
    const TDeliveryRecord* record = RecordAt(index.row());
    if (!record || index.column() < 0 || index.column() >= ColumnCount)
        return {};
    if (role == Qt::ForegroundRole && record->Result != TDeliveryResult::Sent &&
        index.column() == ResultColumn)
        return QBrush(QColor(190, 0, 0));
    if (role == Qt::TextAlignmentRole && index.column() == AttemptColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    // Display and tool tip share the texts below, so a cell cut off by its column can be read in
    // full by hovering over it.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
        case TimeColumn:
            return FormatDateTimeFull(record->Time);
        case ModuleColumn:
            return record->DeviceName.isEmpty()
                       ? record->DeviceID
                       : QStringLiteral("%1 [%2]").arg(record->DeviceName, record->DeviceID);
        case ReportColumn:
            return record->ReportReceived != 0
                       ? FormatDateTimeFull(DaysToDateTime(record->ReportReceived))
                       : QString();
        case ChannelColumn:
            return DeliveryChannelText(record->Channel);
        case RecipientsColumn:
            return record->Recipients;
        case AttemptColumn:
            return record->Attempt;
        case ResultColumn:
            return DeliveryResultText(record->Result);
        case AnswerColumn:
            return record->Answer;
        default:
            return {};
    }
}

QVariant TDeliveryLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
        case TimeColumn:
            return QStringLiteral("Zeitpunkt");
        case ModuleColumn:
            return QStringLiteral("Modul");
        case ReportColumn:
            return QStringLiteral("Meldung vom");
        case ChannelColumn:
            return QStringLiteral("Weg");
        case RecipientsColumn:
            return QStringLiteral("Empfänger");
        case AttemptColumn:
            return QStringLiteral("Versuch");
        case ResultColumn:
            return QStringLiteral("Ergebnis");
        case AnswerColumn:
            return QStringLiteral("Antwort des Servers / Grund");
        default:
            return {};
    }
}

bool TDeliveryLogModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !m_atEnd && !m_changing;
}

void TDeliveryLogModel::fetchMore(const QModelIndex& parent) {
    // A view may ask again while it takes in the rows of the last page.
    if (!canFetchMore(parent))
        return;
    // Without rows there is no Id to continue from. The page then stays empty and m_atEnd becomes
    // true, which stops the view from asking again.
    const qint64 oldest = m_rows.empty() ? 0 : m_rows.back().Id;
    std::vector<TDeliveryRecord> page =
        oldest > 0 ? m_reader->Page(m_filter, oldest, kPageSize) : std::vector<TDeliveryRecord>{};
    m_atEnd = static_cast<int>(page.size()) < kPageSize;
    if (page.empty())
        return;
    const int first = static_cast<int>(m_rows.size());
    m_changing = true;
    beginInsertRows({}, first, first + static_cast<int>(page.size()) - 1);
    m_rows.insert(m_rows.end(), page.begin(), page.end());
    endInsertRows();
    m_changing = false;
}
