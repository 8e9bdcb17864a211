/*
 * Builds the settings dialog, starts the web service it owns and keeps the controls in step with
 * that service. A click calls Start or Stop, after which ShowWebServiceState reads the real state
 * back; the service's StateChanged signal leads to the same method. Log lines travel from the
 * service's TServerLog into m_pendingLogLines and reach MLog together when a zero-interval timer
 * fires. Loading and storing move the port between its spin box and a settings record, separately
 * from starting the service.
 */
#include "ui/UEinstellungen.h"

#include "core/ProgramError.h"
#include "core/TServerState.h"
#include "intake/TWebService.h"
#include "settings/TRecipientList.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

TFEinstellungen::TFEinstellungen(TServerState& state, TMainView& view, TDialogs& dialogs,
                                 QWidget* parent)
    : QDialog(parent, Qt::Tool),
      m_state(state),
      m_dialogs(dialogs),
      m_webService(std::make_unique<TWebService>(state, view)),
      m_simplepushRecipients(std::make_unique<TRecipientList>()),
      m_emailRecipients(std::make_unique<TRecipientList>()) {
    setObjectName(QStringLiteral("FEinstellungen"));
    setWindowTitle(QStringLiteral("Einstellungen"));
    setModal(true);

    PCEinstellungen = new QTabWidget(this);
    PCEinstellungen->setObjectName(QStringLiteral("PCEinstellungen"));
    // Must come before the service's signals are connected below, because their handlers write to
    // the widgets made here. The service itself already exists from the initializer list, which
    // the page needs to show its state.
    CreateServerPage();

    BAbbrechen = new QPushButton(QStringLiteral("Abbrechen"), this);
    BOK = new QPushButton(QStringLiteral("OK"), this);
    BOK->setDefault(true);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(BAbbrechen, QDialogButtonBox::RejectRole);
    buttons->addButton(BOK, QDialogButtonBox::AcceptRole);
    // Only the button puts the port back; the window's own close button just cancels.
    connect(BAbbrechen, &QPushButton::clicked, this, [this] {
        reject();
        BAbbrechenClick();
    });
    // accept() only closes the dialog with the Accepted result. The controls reach a settings
    // record solely through StoreControls.
    connect(BOK, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PCEinstellungen);
    layout->addWidget(buttons);
    resize(560, 460);
    // rect() reflects the size set just above, so the resize has to come first. With 560 x 460 its
    // center is (279, 229); on a screen area centered at (959, 539) the window moves to (680,
    // 310).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    connect(m_webService.get(), &TWebService::StateChanged, this,
            &TFEinstellungen::ShowWebServiceState);
    // Created before LinesAdded is connected, since ShowServerLogLines uses the timer at once. All
    // of this is in place before Start runs below, so lines logged during the start are not lost.
    m_logPass = new QTimer(this);
    m_logPass->setSingleShot(true);
    m_logPass->setInterval(0);
    connect(m_logPass, &QTimer::timeout, this, &TFEinstellungen::ShowPendingServerLogLines);
    connect(&m_webService->ServerLog(), &TServerLog::LinesAdded, this,
            &TFEinstellungen::ShowServerLogLines);
    // The waiting lines have to go as well; otherwise the timer would append lines from before the
    // clearing to the emptied memo.
    connect(&m_webService->ServerLog(), &TServerLog::Cleared, this, [this] {
        m_pendingLogLines.clear();
        MLog->clear();
    });

    // Creation starts the service; when that fails the remaining creation steps are left
    // out and the error goes to the program-wide handler.
    try {
        m_webService->Start(m_state.Settings.WebServerPort);
        ShowWebServiceState();
        PCEinstellungen->setCurrentIndex(0);
    } catch (const ELarkwireError& error) {
        // The exception is handled here because one that left the constructor would undo the whole
        // window, and with it the service object and the recipient lists.
        HandleProgramError(error.Message(), m_state.LogFile(), m_state.Settings.LogAktiv,
                           m_dialogs);
    }
}

// Defined here because the header only forward-declares TWebService and TRecipientList, and
// unique_ptr needs the complete types to delete them.
TFEinstellungen::~TFEinstellungen() = default;

void TFEinstellungen::CreateServerPage() {
    TSServer = new QWidget(PCEinstellungen);
    TSServer->setObjectName(QStringLiteral("TSServer"));

    auto* service = new QGroupBox(QStringLiteral("Webserver Dienst"), TSServer);
    BServerdiensStarten = new QPushButton(QStringLiteral("Starten"), service);
    BServerdiensStarten->setObjectName(QStringLiteral("BServerdiensStarten"));
    BServerdiensStarten->setToolTip(QStringLiteral("Webserver Dienst starten"));
    BServerdiensStoppen = new QPushButton(QStringLiteral("Stoppen"), service);
    BServerdiensStoppen->setObjectName(QStringLiteral("BServerdiensStoppen"));
    BServerdiensStoppen->setToolTip(QStringLiteral("Webserver Dienst stoppen"));
    BServerdiensStoppen->setEnabled(false);
    PHTMLConnect = new QLabel(QStringLiteral("Server offline"), service);
    PHTMLConnect->setObjectName(QStringLiteral("PHTMLConnect"));
    PHTMLConnect->setToolTip(QStringLiteral("Webserver Status und Erreichbarkeit"));
    PHTMLConnect->setAlignment(Qt::AlignCenter);
    PHTMLConnect->setFrameStyle(QFrame::Panel | QFrame::Raised);
    // Without this the label would not paint the palette's Window color, which ShowWebServiceState
    // uses to show red or green.
    PHTMLConnect->setAutoFillBackground(true);
    PHTMLConnect->setMinimumHeight(28);
    QFont bold = PHTMLConnect->font();
    bold.setBold(true);
    PHTMLConnect->setFont(bold);
    SEWebServerPort = new QSpinBox(service);
    SEWebServerPort->setObjectName(QStringLiteral("SEWebServerPort"));
    // Port 0 is excluded, and the spin box forces values into this range: loading a setting of 0
    // would show 1.
    SEWebServerPort->setRange(1, 65535);
    SEWebServerPort->setValue(80);
    SEWebServerPort->setToolTip(QStringLiteral("Verwendeter Port für Webrequests"));

    auto* grid = new QGridLayout(service);
    grid->addWidget(new QLabel(QStringLiteral("Webserver IP"), service), 0, 0);
    grid->addWidget(PHTMLConnect, 1, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Webserver Port"), service), 0, 2);
    grid->addWidget(SEWebServerPort, 1, 2);
    grid->addWidget(BServerdiensStarten, 0, 3);
    grid->addWidget(BServerdiensStoppen, 1, 3);
    grid->setColumnStretch(0, 1);

    auto* logGroup = new QGroupBox(QStringLiteral("Server Log"), TSServer);
    MLog = new QPlainTextEdit(logGroup);
    MLog->setObjectName(QStringLiteral("MLog"));
    MLog->setReadOnly(true);
    MLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* logLayout = new QVBoxLayout(logGroup);
    logLayout->addWidget(MLog);

    auto* page = new QVBoxLayout(TSServer);
    page->addWidget(service);
    // The stretch factor gives spare height to the log, while the service group keeps its natural
    // size.
    page->addWidget(logGroup, 1);

    PCEinstellungen->addTab(TSServer, QStringLiteral("Server"));

    connect(BServerdiensStarten, &QPushButton::clicked, this,
            &TFEinstellungen::BServerdiensStartenClick);
    connect(BServerdiensStoppen, &QPushButton::clicked, this,
            &TFEinstellungen::BServerdiensStoppenClick);
    // Sets buttons, port box and panel from the service at once, so the starting values above do
    // not have to match its state.
    ShowWebServiceState();
}

void TFEinstellungen::ShowServerLogLines(const QStringList& lines) {
    // The first batch starts the timer; batches that arrive before it fires just join the queue
    // and are shown with it.
    m_pendingLogLines += lines;
    if (!m_logPass->isActive())
        m_logPass->start();
}

void TFEinstellungen::ShowPendingServerLogLines() {
    if (m_pendingLogLines.isEmpty())
        return;
    // Lines beyond the limit would be removed from the memo right after being added, so the oldest
    // are dropped before they cost any layout. With a limit of 100, for example, 130 waiting lines
    // would lose their first 30.
    if (m_pendingLogLines.size() > TServerLog::kMaxLines)
        m_pendingLogLines.remove(0, m_pendingLogLines.size() - TServerLog::kMaxLines);
    // One paragraph per line.
    MLog->appendPlainText(m_pendingLogLines.join(u'\n'));
    m_pendingLogLines.clear();
    // Only the newest lines stay. Not with the memo's own block limit: that walks the cursor
    // over every block it drops, laying each one out first.
    QTextDocument* document = MLog->document();
    // Each log line is one text block, so the block count is the line count. Lines already in the
    // memo count too, which is why this second cut is needed after the one on the queue.
    const int excess = document->blockCount() - TServerLog::kMaxLines;
    if (excess > 0) {
        QTextCursor cursor(document);
        // The anchor stays at the document start while the position moves to the start of block
        // `excess`, so the selection covers the blocks before it, line breaks included. With an
        // excess of 3, blocks 0 to 2 go and block 3 becomes the first.
        cursor.setPosition(document->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
}

void TFEinstellungen::ShowWebServiceState() {
    // The buttons and the port follow the real state of the service, also after a start
    // that failed.
    const bool active = m_webService->IsActive();
    // Exactly one of the two buttons is enabled at a time, and the port can be edited only while
    // the service is off.
    BServerdiensStarten->setEnabled(!active);
    BServerdiensStoppen->setEnabled(active);
    SEWebServerPort->setEnabled(!active);
    PHTMLConnect->setText(m_webService->PanelCaption());
    QPalette palette = PHTMLConnect->palette();
    palette.setColor(QPalette::Window,
                     m_webService->PanelRed() ? QColor(255, 0, 0) : QColor(0, 255, 0));
    palette.setColor(QPalette::WindowText, Qt::black);
    PHTMLConnect->setPalette(palette);
}

void TFEinstellungen::LoadControls(const TSettingsData& settings) {
    SEWebServerPort->setValue(settings.WebServerPort);
}

void TFEinstellungen::StoreControls(TSettingsData& settings) const {
    settings.WebServerPort = SEWebServerPort->value();
}

void TFEinstellungen::SelectServerPage() {
    PCEinstellungen->setCurrentWidget(TSServer);
}

bool TFEinstellungen::ServerPageSelected() const {
    return PCEinstellungen->currentWidget() == TSServer;
}

void TFEinstellungen::BServerdiensStartenClick() {
    // A visible dialog starts the service on the port the user sees, even if it is not stored yet.
    // When hidden, as with the main window's tool button, the spin box may hold an outdated value,
    // so the setting counts.
    const int port = isVisible() ? SEWebServerPort->value() : m_state.Settings.WebServerPort;
    // If Start throws, the next line is not reached, and the display is then refreshed only by a
    // StateChanged signal.
    m_webService->Start(port);
    ShowWebServiceState();
}

void TFEinstellungen::BServerdiensStoppenClick() {
    m_webService->Stop();
    ShowWebServiceState();
}

void TFEinstellungen::TBWebServerClick() {
    // Decides by the service itself, not by how the tool button looks, so the toggle stays right
    // after a failed start.
    if (m_webService->IsActive())
        BServerdiensStoppenClick();
    else
        BServerdiensStartenClick();
}

void TFEinstellungen::BAbbrechenClick() {
    m_webService->RestorePortOnCancel();
    ShowWebServiceState();
}

void TFEinstellungen::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Taken on each show event, not once at creation, because the dialog lives for many openings
    // and Cancel should refer to the latest one.
    m_webService->RememberPortForCancel();
}
