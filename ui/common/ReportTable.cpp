/*
 * Gives a report table its fixed look and then keeps its columns from being dragged narrower than
 * their start widths. The look is set once; the width rule lives on in a connection to the
 * header's resize signal.
 */
#include "ui/common/ReportTable.h"

#include "ui/common/TPictureDelegate.h"
#include "ui/common/TReportListModel.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>

void SetUpReportTable(QTableView* view, const std::vector<int>& widths, int freeColumn) {
    view->setShowGrid(true);
    view->setWordWrap(false);
    view->setCornerButtonEnabled(false);
    view->setSortingEnabled(false);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setIconSize(QSize(16, 16));
    // The view does not take ownership of a delegate, so it is passed as the parent to have the
    // delegate deleted with it.
    view->setItemDelegate(new TPictureDelegate(TReportListModel::StatePictureRole, view));
    QFont listFont(QStringLiteral("Arial"));
    listFont.setPixelSize(13);
    view->setFont(listFont);

    QPalette palette = view->palette();
    // The colours of the focused list are copied to the inactive group, which keeps the selected
    // row equally visible when another window is active.
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    view->setPalette(palette);

    QHeaderView* rows = view->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // A font height of 15 gives rows of 19 pixels, one of 13 gives the minimum of 18, which leaves
    // room for a picture of 16.
    rows->setDefaultSectionSize(qMax(18, QFontMetrics(listFont).height() + 4));
    QHeaderView* header = view->horizontalHeader();
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(20);
    // The header ignores columns it does not have, so the view needs its model before this call.
    for (int column = 0; column < static_cast<int>(widths.size()); ++column)
        header->resizeSection(column, widths[static_cast<size_t>(column)]);
    QObject::connect(
        header, &QHeaderView::sectionResized, view,
        [header, widths, freeColumn](int column, int, int size) {
            if (column == freeColumn || column < 0 || column >= static_cast<int>(widths.size()))
                return;
            const int minimum = widths[static_cast<size_t>(column)];
            // This resize emits the signal again, but then size equals minimum and the handler
            // stops.
            if (size < minimum)
                header->resizeSection(column, minimum);
        });
}
