/*
 * Presents a recipient list as a two-column table with check boxes. It holds a reference to the
 * list, not a copy, so the list must outlive the model, and changes made behind its back need
 * Reload. The editing calls wrap each change in the row signals views rely on; a click on a check
 * box arrives through setData and ends in UserToggled.
 */
#include "ui/settings/TRecipientListModel.h"

#include "settings/TRecipientList.h"
#include "settings/TSortedStringList.h"

TRecipientListModel::TRecipientListModel(TRecipientList& list, const QStringList& headers,
                                         QObject* parent)
    : QAbstractTableModel(parent), m_list(list), m_headers(headers) {}

const TRecipientData& TRecipientListModel::Entry(int row) const {
    return m_list[row];
}

int TRecipientListModel::AddEntry(const TRecipientData& entry) {
    // The row is asked for first, because beginInsertRows has to announce it while the list is
    // still unchanged.
    const int row = m_list.PositionFor(entry);
    beginInsertRows(QModelIndex(), row, row);
    m_list.Add(entry);
    endInsertRows();
    return row;
}

int TRecipientListModel::ReplaceEntry(int row, const TRecipientData& entry) {
    if (row < 0 || row >= m_list.Count())
        return -1;
    // The same name keeps the entry's place; another name moves it.
    if (TSortedStringList::Compare(m_list[row].Name(), entry.Name()) == 0) {
        m_list.Replace(row, entry);
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        return row;
    }
    // Adding after the removal lets the new position count without the old entry. With Anna, Bert
    // and Carl sorted by name, renaming row 0 to Dora leaves two entries and returns row 2.
    RemoveEntry(row);
    return AddEntry(entry);
}

void TRecipientListModel::RemoveEntry(int row) {
    if (row < 0 || row >= m_list.Count())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_list.Remove(row);
    endRemoveRows();
}

void TRecipientListModel::Reload() {
    // A reset makes views read everything anew and drops their selection.
    beginResetModel();
    endResetModel();
}

int TRecipientListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_list.Count();
}

int TRecipientListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant TRecipientListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TRecipientData& entry = m_list[index.row()];
    switch (role) {
        case Qt::DisplayRole:
            return index.column() == 0 ? entry.Name() : entry.ContactText();
        case Qt::CheckStateRole:
            if (index.column() == 0)
                return entry.IsAktiv() ? Qt::Checked : Qt::Unchecked;
            return {};
        default:
            return {};
    }
}

QVariant TRecipientListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // A section without a caption yields an empty string.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return m_headers.value(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TRecipientListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == 0)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool TRecipientListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || index.column() != 0 ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    const bool aktiv = value.toInt() == Qt::Checked;
    // An unchanged state is reported as handled, but emits nothing, so no listener acts on it.
    if (aktiv == m_list[index.row()].IsAktiv())
        return true;
    // The list changes before the signals, so receivers read the new state.
    m_list.SetAktiv(index.row(), aktiv);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit UserToggled(index.row());
    return true;
}
