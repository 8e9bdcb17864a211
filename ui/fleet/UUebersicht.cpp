/*
 * Builds a table window over the modules and keeps it current. Refresh takes the modules from
 * m_state through Model->Fill, sorts them in SortedModel and shows them in LVModules, with the
 * counts in LSummary above. Rows are rebuilt on each refresh, so selection and double click
 * identify a module by its serial, not by its row. RefreshSoon only starts the single-shot timer
 * m_refresh, which ends in Refresh; showing the window refreshes at once.
 */
#include "ui/fleet/UUebersicht.h"

#include "core/Clock.h"
#include "core/DateTimeValue.h"
#include "core/TServerState.h"
#include "ui/common/THelpWindow.h"
#include "ui/common/TPictures.h"
#include "ui/common/WindowKeys.h"
#include "ui/common/WindowPlacement.h"
#include "ui/fleet/TOverviewModel.h"
#include "ui/fleet/TOverviewSortModel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

TFUebersicht::TFUebersicht(TServerState& state, const TSilenceWatch* watch, QWidget* parent)
    : QWidget(parent, Qt::Window), m_state(state), m_watch(watch) {
    setObjectName(QStringLiteral("FUebersicht"));
    setWindowTitle(QStringLiteral("Übersicht"));
    setWindowIcon(TPictures::TreePicture(TPictures::Overview));
    resize(1130, 520);

    Model = new TOverviewModel(this);
    SortedModel = new TOverviewSortModel(this);
    SortedModel->setSourceModel(Model);
    SortedModel->setSortRole(TOverviewModel::SortRole);
    // Filling the model does not sort the rows by itself; Refresh has to call sort() after Fill.
    SortedModel->setDynamicSortFilter(false);

    LVModules = new QTableView(this);
    LVModules->setObjectName(QStringLiteral("LVModules"));
    LVModules->setModel(SortedModel);
    LVModules->setSortingEnabled(true);
    LVModules->setSelectionBehavior(QAbstractItemView::SelectRows);
    LVModules->setSelectionMode(QAbstractItemView::SingleSelection);
    LVModules->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LVModules->setWordWrap(false);
    LVModules->setIconSize(QSize(16, 16));
    LVModules->setToolTip(QStringLiteral("Doppelklick öffnet das Modul zur Bearbeitung"));
    LVModules->verticalHeader()->hide();
    LVModules->verticalHeader()->setDefaultSectionSize(20);
    QHeaderView* header = LVModules->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    for (int column = 0; column < TOverviewModel::ColumnCount; ++column)
        header->resizeSection(column, TOverviewModel::ColumnWidth(column));
    header->setStretchLastSection(true);
    // The modules needing attention first until the operator sorts otherwise.
    LVModules->sortByColumn(TOverviewModel::StateColumn, Qt::AscendingOrder);
    // The index belongs to the proxy, which hands the role on to the source model, so the serial
    // is right in any sort order.
    connect(LVModules, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            emit EditRequested(index.data(TOverviewModel::SerialRole).value<quint64>());
    });

    LSummary = new QLabel(this);
    LSummary->setObjectName(QStringLiteral("LSummary"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(NewCloseButton(this));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(LSummary);
    layout->addWidget(LVModules, 1);
    layout->addLayout(buttons);
    InstallEscapeKey(this);
    InstallHelpKey(this, THelpWindow::OverviewSection);

    m_refresh.setSingleShot(true);
    m_refresh.setInterval(kRefreshDelayMs);
    connect(&m_refresh, &QTimer::timeout, this, &TFUebersicht::Refresh);
}

void TFUebersicht::Refresh() {
    // A direct call also covers a refresh still waiting on the timer.
    m_refresh.stop();
    // The serial is read before Fill replaces the rows; 0 stands for no selection.
    const QModelIndexList selected = LVModules->selectionModel()->selectedRows();
    const quint64 serial =
        selected.isEmpty() ? 0 : selected.first().data(TOverviewModel::SerialRole).value<quint64>();

    Model->Fill(m_state.DatenBank, m_watch, DateTimeToDays(TClock::Now()));
    // Sorts by what the header shows, so the operator's choice of column and direction outlives
    // the refresh.
    const int sortColumn = LVModules->horizontalHeader()->sortIndicatorSection();
    SortedModel->sort(sortColumn, LVModules->horizontalHeader()->sortIndicatorOrder());

    LSummary->setText(QStringLiteral("%1 Module, %2 davon brauchen Aufmerksamkeit")
                          .arg(Model->rowCount())
                          .arg(Model->AttentionCount()));
    if (serial == 0)
        return;
    // The module may stand in another row after sorting, so it is searched for by serial. If it is
    // gone, this loop selects nothing.
    for (int row = 0; row < SortedModel->rowCount(); ++row) {
        const QModelIndex index = SortedModel->index(row, 0);
        if (index.data(TOverviewModel::SerialRole).value<quint64>() == serial) {
            LVModules->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            break;
        }
    }
}

void TFUebersicht::RefreshSoon() {
    // A running timer is not restarted, so steady reports cannot put the refresh off: calls at 0,
    // 300 and 900 ms lead to one refresh at about 1000 ms.
    if (isVisible() && !m_refresh.isActive())
        m_refresh.start();
}

void TFUebersicht::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example on restoring a minimised
    // window, and do not refresh.
    if (!event->spontaneous())
        Refresh();
}
