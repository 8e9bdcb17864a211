#pragma once

#include <QStyledItemDelegate>

// Draws an item with two pictures, the state picture (from `stateRole`) left of the
// item's own picture, as the tree and the report list show them; optionally with grid
// lines. Items without a state picture keep its place free so that texts line up.
class TPictureDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TPictureDelegate(int stateRole, bool gridLines, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int m_stateRole;
    bool m_gridLines;
};
