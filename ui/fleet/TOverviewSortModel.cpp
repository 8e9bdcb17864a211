/*
 * Compares two sort values as names when both are strings, so digits within them count as numbers;
 * every other pairing goes to Qt's own comparison.
 */
#include "ui/fleet/TOverviewSortModel.h"

#include "core/NameOrder.h"

TOverviewSortModel::TOverviewSortModel(QObject* parent) : QSortFilterProxyModel(parent) {}

bool TOverviewSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const QVariant a = left.data(sortRole());
    const QVariant b = right.data(sortRole());
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString)
        return CompareNames(a.toString(), b.toString()) < 0;
    return QSortFilterProxyModel::lessThan(left, right);
}
