#pragma once

#include <QSortFilterProxyModel>

// Sorts the overview by each column's sort value; texts (module names, locations) in the
// order people expect, numbers in them by value: "Melder 2" before "Melder 10".
class TOverviewSortModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit TOverviewSortModel(QObject* parent = nullptr);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
