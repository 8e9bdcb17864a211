#pragma once

#include <QStyledItemDelegate>

// Draws an item with two pictures, the state picture (from `stateRole`) left of the
// item's own picture, as the tree and the report list show them.
// Items of the first column keep the state picture's place free when they have none, so
// that texts line up.
class TPictureDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TPictureDelegate(int stateRole, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int m_stateRole;
};
