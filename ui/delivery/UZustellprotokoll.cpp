/*
 * Shows the delivery log in a window of its own, filtered by module, by result and, when opened
 * for one report, by that report's reception time. The combo boxes and m_report hold the choice;
 * ApplyFilter turns them into the model's filter and shows or hides the controls for a single
 * report. m_filling silences the combo box handlers while code changes the boxes, so ShowAll and
 * ShowReport set everything first and then query once. While the window is shown, a timer has the
 * model fetch newer records.
 */
#include "ui/delivery/UZustellprotokoll.h"

#include "core/DateTimeValue.h"
#include "core/GermanFormat.h"
#include "core/TDatenBank.h"
#include "core/TDeviceData.h"
#include "ui/common/THelpWindow.h"
#include "ui/common/TPictures.h"
#include "ui/delivery/TDeliveryLogModel.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

TFZustellprotokoll::TFZustellprotokoll(const QString& databasePath, const TDatenBank& register_,
                                       QWidget* parent)
    : QWidget(parent, Qt::Window), m_register(register_) {
    setObjectName(QStringLiteral("FZustellprotokoll"));
    setWindowTitle(QStringLiteral("Zustellprotokoll"));
    setWindowIcon(TPictures::Picture(TPictures::ApplicationPictureName()));
    resize(1300, 560);

    Model = new TDeliveryLogModel(databasePath, this);

    CBModule = new QComboBox(this);
    CBModule->setObjectName(QStringLiteral("CBModule"));
    CBModule->setMinimumWidth(260);
    CBModule->setToolTip(QStringLiteral("Nur die Zustellungen dieses Moduls zeigen"));
    CBResult = new QComboBox(this);
    CBResult->setObjectName(QStringLiteral("CBResult"));
    CBResult->setToolTip(QStringLiteral("Nur Zustellungen mit diesem Ergebnis zeigen"));
    // This entry carries no data. ApplyFilter recognises it by index 0 and then sets no result.
    CBResult->addItem(QStringLiteral("Alle Ergebnisse"));
    for (const TDeliveryResult result :
         {TDeliveryResult::Sent, TDeliveryResult::Refused, TDeliveryResult::Failed})
        CBResult->addItem(DeliveryResultText(result), static_cast<int>(result));
    LReport = new QLabel(this);
    LReport->setObjectName(QStringLiteral("LReport"));
    BAllReports = new QPushButton(QStringLiteral("Alle Meldungen"), this);
    BAllReports->setObjectName(QStringLiteral("BAllReports"));
    BAllReports->setToolTip(QStringLiteral("Die Zustellungen aller Meldungen des Moduls zeigen"));

    auto* moduleLabel = new QLabel(QStringLiteral("&Modul:"), this);
    moduleLabel->setBuddy(CBModule);
    auto* resultLabel = new QLabel(QStringLiteral("&Ergebnis:"), this);
    resultLabel->setBuddy(CBResult);
    auto* filters = new QHBoxLayout;
    filters->addWidget(moduleLabel);
    filters->addWidget(CBModule);
    filters->addSpacing(12);
    filters->addWidget(resultLabel);
    filters->addWidget(CBResult);
    filters->addSpacing(12);
    filters->addWidget(LReport);
    filters->addWidget(BAllReports);
    filters->addStretch(1);

    LVDeliveries = new QTableView(this);
    LVDeliveries->setObjectName(QStringLiteral("LVDeliveries"));
    LVDeliveries->setModel(Model);
    LVDeliveries->setSelectionBehavior(QAbstractItemView::SelectRows);
    LVDeliveries->setSelectionMode(QAbstractItemView::SingleSelection);
    LVDeliveries->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LVDeliveries->setWordWrap(false);
    LVDeliveries->verticalHeader()->hide();
    // Fixed row heights: the view never measures rows it does not show.
    LVDeliveries->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    LVDeliveries->verticalHeader()->setDefaultSectionSize(20);
    QHeaderView* header = LVDeliveries->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    // The header has sections only once the model is set, so the widths must come after setModel.
    for (int column = 0; column < TDeliveryLogModel::ColumnCount; ++column)
        header->resizeSection(column, TDeliveryLogModel::ColumnWidth(column));
    // The answer, as the last column, takes whatever width is left over.
    header->setStretchLastSection(true);

    auto* closeButton = new QPushButton(QStringLiteral("Schließen"), this);
    closeButton->setObjectName(QStringLiteral("BClose"));
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(filters);
    layout->addWidget(LVDeliveries, 1);
    layout->addLayout(buttons);

    // m_report has to be cleared before ApplyFilter, or the old report's time would be combined
    // with the newly chosen module.
    connect(CBModule, &QComboBox::currentIndexChanged, this, [this] {
        if (m_filling)
            return;
        m_report.reset();  // another module: not the one report any more
        ApplyFilter();
    });
    // Unlike a change of module, this keeps m_report, so the deliveries of one report can be
    // narrowed by result.
    connect(CBResult, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_filling)
            ApplyFilter();
    });
    connect(BAllReports, &QPushButton::clicked, this, [this] {
        m_report.reset();
        ApplyFilter();
    });
    auto* close = new QAction(this);
    close->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(close, &QAction::triggered, this, &QWidget::close);
    // The shortcut works only once the action belongs to a widget.
    addAction(close);
    InstallHelpKey(this, THelpWindow::DeliveryLogSection);

    // Only the interval is set here; showEvent starts the timer.
    m_follow.setInterval(kFollowIntervalMs);
    connect(&m_follow, &QTimer::timeout, Model, &TDeliveryLogModel::FetchNewer);
    // FillModules selects an entry with the handlers silenced, so it runs no query itself and
    // ApplyFilter has to follow.
    FillModules({}, {});
    ApplyFilter();
}

void TFZustellprotokoll::ShowAll() {
    m_report.reset();
    // Without the flag, setting the index could already run a query with the module still selected
    // from before.
    m_filling = true;
    CBResult->setCurrentIndex(0);
    m_filling = false;
    FillModules({}, {});
    ApplyFilter();
}

void TFZustellprotokoll::ShowReport(const QString& deviceId, const QString& deviceName,
                                    double received) {
    // A report is picked by its module together with this time. With an empty deviceId ApplyFilter
    // would drop the time again and show all modules.
    m_report = received;
    m_filling = true;
    // Back to all results, so that a result chosen earlier does not hide some of the report's
    // deliveries.
    CBResult->setCurrentIndex(0);
    m_filling = false;
    FillModules(deviceId, deviceName);
    ApplyFilter();
}

void TFZustellprotokoll::FillModules(const QString& selectId, const QString& selectName) {
    // clear(), addItem() and setCurrentIndex() can each change the current index. With the handler
    // active, that would reset m_report and query the log in the middle of the filling.
    m_filling = true;
    const QString current = selectId.isEmpty() && !m_report ? QString() : selectId;
    CBModule->clear();
    CBModule->addItem(QStringLiteral("Alle Module"), QString());
    struct TEntry {
        QString Caption;
        QString Id;
    };
    std::vector<TEntry> entries;
    // The list is rebuilt from the register on each call, so modules added or renamed since the
    // last one appear correctly.
    for (const auto& device : m_register)
        entries.push_back({QStringLiteral("%1 [%2]").arg(device->DeviceName, device->DeviceID),
                           device->DeviceID});
    // A module that left the register still has its records.
    if (!current.isEmpty() && std::none_of(entries.begin(), entries.end(),
                                           [&](const TEntry& e) { return e.Id == current; }))
        entries.push_back({QStringLiteral("%1 [%2]").arg(selectName, current), current});
    // Sorting after the extra module was added puts it in its alphabetical place. The entry for
    // all modules is not among these and stays on top.
    std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
        return QString::localeAwareCompare(a.Caption, b.Caption) < 0;
    });
    for (const TEntry& entry : entries)
        CBModule->addItem(entry.Caption, entry.Id);
    // findData gives -1 for an id that is not in the box, and max turns that into entry 0, all
    // modules.
    CBModule->setCurrentIndex(std::max(0, CBModule->findData(current)));
    m_filling = false;
}

void TFZustellprotokoll::ApplyFilter() {
    TDeliveryFilter filter;
    filter.DeviceID = CBModule->currentData().toString();
    // The time is used only together with a module. When all modules are chosen m_report is
    // dropped, which also hides the report label and button below.
    if (!filter.DeviceID.isEmpty() && m_report)
        filter.ReportReceived = m_report;
    else
        m_report.reset();
    // Index 0 is the entry for all results, so only the entries after it carry a value to cast
    // back.
    if (CBResult->currentIndex() > 0)
        filter.Result = static_cast<TDeliveryResult>(CBResult->currentData().toInt());
    // This reads the first page anew, so rows loaded by scrolling are gone after each change of
    // filter.
    Model->SetFilter(filter);
    LReport->setVisible(m_report.has_value());
    BAllReports->setVisible(m_report.has_value());
    if (m_report)
        LReport->setText(
            QStringLiteral("Meldung vom %1").arg(FormatDateTimeFull(DaysToDateTime(*m_report))));
}

void TFZustellprotokoll::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first fetch comes one interval after showing, not at once.
    m_follow.start();
}

void TFZustellprotokoll::hideEvent(QHideEvent* event) {
    // A hidden window does not query the log. What was written meanwhile is picked up after the
    // next show, because FetchNewer goes by the newest Id it holds and not by time.
    m_follow.stop();
    QWidget::hideEvent(event);
}
