/*
 * Paints a cell with a state picture in front of the normal item and reserves the width for it.
 * paint() shifts the item's rectangle and leaves the rest to the style, while sizeHint() adds the
 * same width for column 0.
 */
#include "ui/common/TPictureDelegate.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>

namespace {
constexpr int StateWidth = 18;  // 16 pixels and a small gap
}

TPictureDelegate::TPictureDelegate(int stateRole, QObject* parent)
    : QStyledItemDelegate(parent), m_stateRole(stateRole) {}

void TPictureDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();

    const QVariant state = index.data(m_stateRole);
    // Column 0 gets the shift even without a state; other columns only when the model returns a
    // valid value for the role.
    if (state.isValid() || index.column() == 0) {
        // Background and selection for the whole cell, then the state picture in front.
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
        const QIcon icon = qvariant_cast<QIcon>(state);
        if (!icon.isNull()) {
            // In a cell at left 100 and 20 pixels high, the picture starts at 101, 2 pixels below
            // the top, and the item itself at 118.
            const QRect target(opt.rect.left() + 1, opt.rect.top() + (opt.rect.height() - 16) / 2,
                               16, 16);
            icon.paint(painter, target);
        }
        opt.rect.setLeft(opt.rect.left() + StateWidth);
    }
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
}

QSize TPictureDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (index.column() == 0)
        size.rwidth() += StateWidth;
    // At least 18 pixels, so the picture of 16 keeps a pixel above and below.
    size.setHeight(qMax(size.height(), 18));
    return size;
}
