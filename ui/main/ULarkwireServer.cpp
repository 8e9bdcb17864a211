/*
 * Runs the main window: a tree of modules, a list of their reports, and the commands, status bar
 * and tray notices around them. The register belongs to the engine. Commands go to the engine, and
 * what they change comes back as events through FollowEvent, which brings tree and list in line;
 * arriving reports pass through m_arrivalView, which gathers them. FormCreate builds and starts
 * everything, the first activation opens the register, and FormClose ends the engine.
 * m_treeChanging and m_selectingQuietly keep selection changes made by code from acting like the
 * operator's own.
 */
#include "ui/main/ULarkwireServer.h"

#include "ui/remote/TAttachedService.h"
#include "ui/remote/TRemoteConnections.h"

#include <QInputDialog>
#include <QProcess>

#include "core/AtomicFile.h"
#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/ProgramError.h"
#include "core/TConnectionWait.h"
#include "core/TDialogs.h"
#include "intake/LocalAddresses.h"
#include "intake/ReportIntake.h"
#include "notify/TDeliveryFailures.h"
#include "notify/TNotifyDispatcher.h"
#include "notify/TSilenceWatch.h"
#include "notify/TUpdateCheck.h"
#include "persistence/Backup.h"
#include "persistence/RegisterLoadSave.h"
#include "persistence/TAutoBackup.h"
#include "persistence/TFileCommands.h"
#include "service/TLarkwireEngine.h"
#include "service/TRegisterCommands.h"
#include "settings/TRecipientList.h"
#include "settings/TSettingsFile.h"
#include "ui/common/Hints.h"
#include "ui/common/OpenBoxes.h"
#include "ui/common/ReportPresentation.h"
#include "ui/common/ReportTable.h"
#include "ui/common/THelpWindow.h"
#include "ui/common/TLarkwireApplication.h"
#include "ui/common/TPictureDelegate.h"
#include "ui/common/TPictures.h"
#include "ui/common/TReportListModel.h"
#include "ui/delivery/UZustellprotokoll.h"
#include "ui/editor/UErfassung.h"
#include "ui/fleet/UUebersicht.h"
#include "ui/fleet/UVerlauf.h"
#include "ui/main/TArrivalView.h"
#include "ui/main/TPhonePairingDialog.h"
#include "ui/main/TTrayNotice.h"
#include "ui/main/UAbout.h"
#include "ui/settings/UEinstellungen.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWindowStateChangeEvent>

namespace {

// Item data of the tree nodes, next to the picture (Qt::DecorationRole).
constexpr int NodeStatePictureRole = TReportListModel::StatePictureRole;
constexpr int NodePictureNameRole = TReportListModel::PictureNameRole;
constexpr int NodeStatePictureNameRole = TReportListModel::StatePictureNameRole;
// Holds the address of the module's record as a number. DeviceOfNode compares it with the register
// entry, and FollowModuleDeleted uses it to name the rows that have to go.
constexpr int NodeDeviceRole = Qt::UserRole + 10;

const QString WindowCaption = QStringLiteral("Larkwire Server - Larkwire Messenger Systeme");

// Gives a node its main picture and, beside it, a state picture; a negative `statePicture` stands
// for none, and its two roles are then emptied so that an earlier warning does not stay.
void SetNodePictures(QTreeWidgetItem* node, int picture, int statePicture) {
    // Pictures are compared by name: setting an equal one would still repaint the node.
    const QVariant pictureName = TPictures::TreePictureName(picture);
    const QVariant statePictureName =
        statePicture < 0 ? QVariant() : QVariant(TPictures::TreePictureName(statePicture));
    if (node->data(0, NodePictureNameRole) == pictureName &&
        node->data(0, NodeStatePictureNameRole) == statePictureName)
        return;
    // Picture and name are set together, because the next call judges by the name whether there is
    // anything to do.
    node->setData(0, Qt::DecorationRole, TPictures::TreePicture(picture));
    node->setData(0, NodePictureNameRole, TPictures::TreePictureName(picture));
    if (statePicture < 0) {
        node->setData(0, NodeStatePictureRole, QVariant());
        node->setData(0, NodeStatePictureNameRole, QVariant());
    } else {
        node->setData(0, NodeStatePictureRole, TPictures::TreePicture(statePicture));
        node->setData(0, NodeStatePictureNameRole, TPictures::TreePictureName(statePicture));
    }
}

}  // namespace

TFLarkwireServer::TFLarkwireServer(TDialogs& dialogs, const QString& commandLineFile,
                                   QWidget* parent)
    : QMainWindow(parent), m_dialogs(dialogs), m_commandLineFile(commandLineFile) {
    FormCreate();
}

TFLarkwireServer::TFLarkwireServer(TDialogs& dialogs, const TServiceAccess& attach, QWidget* parent)
    : QMainWindow(parent),
      m_dialogs(dialogs),
      m_attachTo(std::make_unique<TServiceAccess>(attach)) {
    // m_attachTo has to be set by now: FormCreate looks at it to mark the engine as attached and,
    // at its end, to open the link.
    FormCreate();
}

// Takes things down in the order of their dependence: the link, the event connection, the engine's
// work, the list rows, the error handler, and the engine last.
TFLarkwireServer::~TFLarkwireServer() {
    // The link hands the engine's commands back before the engine goes.
    delete std::exchange(m_attached, nullptr);
    // Results still coming in would reach the tree and the list.
    disconnect(m_following);
    m_engine->StopWork();
    // The rows name records of the register: empty them before the register goes.
    if (ListModel)
        ListModel->Clear();
    // The handler captures this window, and the application may outlive it.
    if (auto* app = qobject_cast<TLarkwireApplication*>(QCoreApplication::instance()))
        app->SetErrorHandler({});
    m_engine.reset();
}

// This and the four accessors below hand out parts of the engine by reference, so none of them may
// be used once the destructor has reset m_engine.
TFileCommands& TFLarkwireServer::FileCommands() {
    return m_engine->FileCommands();
}
TNotifyDispatcher& TFLarkwireServer::Dispatcher() {
    return m_engine->Dispatcher();
}
TUpdateCheck& TFLarkwireServer::UpdateCheck() {
    return m_engine->UpdateCheck();
}
TAutoBackup& TFLarkwireServer::AutoBackup() {
    return m_engine->AutoBackup();
}
TSilenceWatch& TFLarkwireServer::SilenceWatch() {
    return m_engine->SilenceWatch();
}

// Builds the parts in the order they need one another: the engine and its state first, then the
// actions, then tree, list and filter box, then the menus and the toolbar that hold them, then
// status bar and tray. Start comes after all of these, because its callback and the events it may
// cause write to the widgets.
void TFLarkwireServer::FormCreate() {
    setWindowTitle(WindowCaption);
    setWindowIcon(TPictures::Picture(TPictures::ApplicationPictureName()));
    resize(1430, 600);
    setMinimumSize(800, 600);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    m_engine = std::make_unique<TLarkwireEngine>(*this, m_dialogs);
    m_state = &m_engine->State();
    if (m_attachTo)
        m_engine->SetAttached(true);
    m_editWait = std::make_unique<TConnectionWait>(*m_state);
    m_editRetry = new QTimer(this);
    // Runs once per start. AEditEntryExecute starts it again as long as the wait is not over,
    // which gives one try about every 50 ms.
    m_editRetry->setSingleShot(true);
    m_editRetry->setInterval(50);
    connect(m_editRetry, &QTimer::timeout, this, &TFLarkwireServer::AEditEntryExecute);
    m_arrivalView = new TArrivalView(
        *this, [this] { BringListUpToDate(); }, this);
    // The connection is kept so that it can be cut before the register goes, in FormClose's
    // callback and in the destructor.
    m_following = connect(&m_engine->Commands(), &TRegisterCommands::Published, this,
                          &TFLarkwireServer::FollowEvent);

    if (auto* app = qobject_cast<TLarkwireApplication*>(QCoreApplication::instance())) {
        // `showBox` chooses the dialogs passed on: the window's own, or a silent set that exists
        // for this one call. Log file and log setting are read when an error occurs, so later
        // changes of the settings count.
        app->SetErrorHandler([this](const QString& message, bool showBox) {
            TSilentDialogs silent;
            HandleProgramError(message, m_state->LogFile(), m_state->Settings.LogAktiv,
                               showBox ? m_dialogs : static_cast<TDialogs&>(silent));
        });
    }

    CreateActions();
    CreateTreeAndList();
    CreateMenusAndToolBar();
    CreateStatusBarAndTray();
    // The silence watch and the arrivals: the overview and the history follow them.
    connect(&m_engine->SilenceWatch(), &TSilenceWatch::StatesChanged, this,
            &TFLarkwireServer::FollowChanges);
    connect(m_arrivalView, &TArrivalView::Refreshed, this, &TFLarkwireServer::FollowChanges);
    // Every attempt comes as a delivery event, whoever made it.
    m_failures = new TDeliveryFailures(this);
    // The list asks this for the mark of a report. A report is found by its module's DeviceID
    // together with its time of receipt, the same pair PMDeliveryLogClick uses for the log.
    ListModel->SetDeliveryFailed([this](const TDeviceData& device, const TGetData& report) {
        return m_failures->ReportFailed(device.DeviceID, report.Received);
    });
    connect(m_failures, &TDeliveryFailures::Changed, this, &TFLarkwireServer::ShowDeliveryFailures);

    TLarkwireEngine::TStartOptions start;
    // Runs when the engine calls it during its start, not here. Tray, filter box and tree must
    // exist by then.
    start.DispatcherMade = [this] {
        TrayIcon1->Show();
        InstallHelpKey(this, THelpWindow::MainWindowSection);
        CBTVFilter->setCurrentIndex(0);
        BuildDeviceTree();
    };
    // The settings window opens the web service once it is made, after the journal: no report
    // comes in before the last run's register is back. Whether to keep it is asked only once
    // reports flow again (FirstActivation), so that a question nobody answers never keeps
    // the modules out.
    m_engine->Start(start);

    if (m_attachTo) {
        m_attached = new TAttachedService(*m_engine, m_dialogs, this);
        connect(m_attached, &TAttachedService::StateChanged, this,
                [this](TServiceLink::TState state, const QString& text) {
                    // State and text are kept in members instead of being written to the panel,
                    // because UpdateStatusBar sets the panel anew from them on each call.
                    m_attachedConnected = state == TServiceLink::TState::Connected;
                    const TServiceAccess& access = m_attached->Access();
                    m_attachedText = m_attachedConnected ? QStringLiteral("Verbunden mit %1 (%2)")
                                                               .arg(access.Address.Text(),
                                                                    m_attached->Link().Role())
                                                         : text;
                    setWindowTitle(WindowCaption + QStringLiteral(" – ") + access.Address.Text());
                    ApplyRole();
                    UpdateStatusBar();
                });
        // What the window does with files of its own is not offered: the register is the
        // program's. "Speichern unter" keeps a copy of it.
        for (QAction* action : {ANewFile, AOpenfile, ASavefile})
            action->setVisible(false);
        // A widget in a toolbar is shown and hidden through the action that addWidget made for it,
        // so that action is looked up; hiding the button itself would not last.
        for (QAction* action : ToolBar1->actions())
            if (ToolBar1->widgetForAction(action) == TBWebServer)
                action->setVisible(false);
        connect(m_attached, &TAttachedService::SettingsLoaded, this,
                &TFLarkwireServer::UpdateStatusBar);
        // Set before Attach, so that a state reported from within that call is not overwritten by
        // this text.
        m_attachedText = QStringLiteral("Verbinde mit %1 …").arg(m_attachTo->Address.Text());
        m_attached->Attach(*m_attachTo);
        ApplyRole();
    }
}

// Offers the addresses of the stored connections and also takes a typed one. Cancelling or leaving
// the field blank ends it without a message.
void TFLarkwireServer::MIConnectClick() {
    TRemoteConnections connections;
    connections.Load();
    QStringList known;
    for (const TRemoteConnection& connection : connections.List())
        known << connection.Access.Address.Text();
    bool ok = false;
    const QString address = QInputDialog::getItem(
        this, QStringLiteral("Mit Dienst verbinden"),
        QStringLiteral("Rechner des Dienstes (RECHNER oder RECHNER:PORT):"), known, 0, true, &ok);
    if (!ok || address.trimmed().isEmpty())
        return;
    // Checked before the new process is started: startDetached tells no more than whether the
    // process came up, so a bad address would not be noticed in this window.
    if (!TServiceAddress::Parse(address).IsValid()) {
        m_dialogs.Warning(QStringLiteral("\"%1\" ist keine Adresse eines Dienstes. Bitte als "
                                         "RECHNER oder RECHNER:PORT angeben.")
                              .arg(address));
        return;
    }
    // A window of its own for the service: this one goes on with what it shows.
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                 {QStringLiteral("--connect"), address.trimmed()}))
        m_dialogs.Warning(
            QStringLiteral("Das Fenster für den Dienst konnte nicht gestartet werden."));
}

// Takes commands away from an attached window according to its rights; apart from ASettings it
// switches nothing on. SetEntryActions therefore enables by selection first and calls this at its
// end. Example: connected, with the right to change reports but not modules, the message commands
// stay as the selection left them, while editing, deleting a module and the settings are off.
// While not connected, both rights count as missing.
void TFLarkwireServer::ApplyRole() {
    if (!m_attached)
        return;
    const bool reports = m_attachedConnected && m_attached->MayChangeReports();
    const bool modules = m_attachedConnected && m_attached->MayChangeModules();
    if (!reports) {
        ADeleteMessages->setEnabled(false);
        ADeleteMessage->setEnabled(false);
    }
    if (!modules) {
        AEditEntry->setEnabled(false);
        ADeleteEntry->setEnabled(false);
    }
    ASettings->setEnabled(modules);
}

// Null is allowed; the edit commands then return without doing anything. Otherwise the editor gets
// its connections here, and the choice of silence watch relies on m_attached, which the
// constructor has set by the time this can be called.
void TFLarkwireServer::SetEditorWindow(TFErfassung* editor) {
    m_editor = editor;
    if (m_editor) {
        // Attached, the silence watch is the other program's; the editor leaves it alone.
        m_editor->SetSilenceWatch(m_attached ? nullptr : &m_engine->SilenceWatch());
        m_editor->SetCommands(&m_engine->Commands());
    }
}

// Both windows are made on first use, so either pointer may be null. One event can lead here
// twice, through RefreshTreeImages and again at the end of FollowEvent, hence the request to
// refresh soon instead of at once.
void TFLarkwireServer::FollowChanges() {
    if (m_overview)
        m_overview->RefreshSoon();
    if (m_history)
        m_history->RefreshSoon();
}

// The settings window may be missing: the methods that need it test for null first.
void TFLarkwireServer::SetSettingsWindow(TFEinstellungen* settings) {
    m_settings = settings;
}

void TFLarkwireServer::CreateActions() {
    // One row of the table below. `target` is the address of the member that receives the action,
    // so a new command needs its member and one row; `picture` is a TreePicture number, or -1 for
    // an action without an icon.
    struct Definition {
        QAction** target;
        const char* name;
        QString caption;
        QString hint;
        QKeySequence shortcut;
        int picture;
    };
    const Definition definitions[] = {
        {&ANewFile, "ANewFile", QStringLiteral("&Neu Datei"),
         QStringLiteral("Erstellt eine neue Datei"), QKeySequence(Qt::CTRL | Qt::Key_N),
         TPictures::NewFile},
        {&AOpenfile, "AOpenfile", QStringLiteral("Ö&ffnen"),
         QStringLiteral("Öffnen einer bereits vorhandenen Datei"),
         QKeySequence(Qt::CTRL | Qt::Key_O), TPictures::OpenFile},
        {&ASavefile, "ASavefile", QStringLiteral("&Speichern"),
         QStringLiteral("Speichern der aktuellen Datei"), QKeySequence(Qt::CTRL | Qt::Key_S),
         TPictures::Save},
        {&ASaveFileAs, "ASaveFileAs", QStringLiteral("Speichern &unter"),
         QStringLiteral("Datei speichern untern neuem Namen"), QKeySequence(Qt::CTRL | Qt::Key_A),
         TPictures::SaveAs},
        {&AClose, "AClose", QStringLiteral("&Beenden"), QStringLiteral("Anwendung schließen"),
         QKeySequence(Qt::ALT | Qt::Key_X), -1},
        {&AOpenInWebbrowser, "AOpenInWebbrowser", QStringLiteral("Geräte &Configuration"),
         QStringLiteral("Geräte Configuration im Webbrowser öffnen"), QKeySequence(),
         TPictures::OpenBrowser},
        {&ANewEntry, "ANewEntry", QStringLiteral("Neuer Ein&trag"),
         QStringLiteral("Neuen Eintrag erzeugen"), QKeySequence(Qt::CTRL | Qt::Key_N),
         TPictures::NewEntry},
        {&AEditEntry, "AEditEntry", QStringLiteral("Eintrag &bearbeiten"),
         QStringLiteral("Ausgewählten Eintrag bearbeiten"), QKeySequence(Qt::CTRL | Qt::Key_E),
         TPictures::EditEntry},
        {&ADeleteEntry, "ADeleteEntry", QStringLiteral("Eintrag &löschen"),
         QStringLiteral("Löscht das ausgewälten Messenger Modul und dessen Nachrichten"),
         QKeySequence(Qt::CTRL | Qt::Key_Delete), TPictures::Delete},
        {&ADeleteMessages, "ADeleteMessages", QStringLiteral("&Alle Nachrichten löschen"),
         QStringLiteral("Löscht alle Nachrichten des ausgewählten Eintrags"),
         QKeySequence(Qt::CTRL | Qt::Key_Delete), TPictures::DeleteAll},
        {&ADeleteMessage, "ADeleteMessage", QStringLiteral("&Nachricht löschen"),
         QStringLiteral("Löscht alle Nachricht des ausgewählten Mesenger Moduls"),
         QKeySequence(Qt::Key_Delete), TPictures::Delete},
        {&ASettings, "ASettings", QStringLiteral("&Einstellungen"),
         QStringLiteral("Öffnet den Dialog für die Programmeinstellungen"),
         QKeySequence(Qt::CTRL | Qt::Key_E), TPictures::Settings},
    };
    for (const Definition& definition : definitions) {
        auto* action = new QAction(definition.caption, this);
        action->setObjectName(QString::fromLatin1(definition.name));
        action->setToolTip(definition.hint);
        action->setShortcut(definition.shortcut);
        if (definition.picture >= 0)
            action->setIcon(TPictures::TreePicture(definition.picture));
        *definition.target = action;
    }
    // Three pairs share a key. The entry commands of the tree answer Ctrl+E, the bulk
    // delete of the reports answers Ctrl+Del and the file command Ctrl+N; the other one of
    // each pair shows the key in its menu but reacts only while its menu has the focus.
    ASettings->setShortcutContext(Qt::WidgetShortcut);
    ADeleteEntry->setShortcutContext(Qt::WidgetShortcut);
    // A hidden action does not answer its shortcut either, which leaves Ctrl+N to ANewFile. The
    // action stays in the menus and the toolbar, where it takes no place while hidden.
    ANewEntry->setVisible(false);

    PMChangeState = new QAction(QStringLiteral("&Status ändern"), this);
    PMChangeState->setObjectName(QStringLiteral("PMChangeState"));
    PMHideGetData = new QAction(QStringLiteral("Eintrag &ausblenden"), this);
    PMHideGetData->setObjectName(QStringLiteral("PMHideGetData"));
    MAbout = new QAction(QStringLiteral("Ü&ber"), this);
    MUpdate = new QAction(QStringLiteral("Suche nach &Updates"), this);
    MTestMessage = new QAction(QStringLiteral("Sende &Test Nachricht"), this);
    MTestMessage->setObjectName(QStringLiteral("MTestMessage"));
    MIQuittMessage = new QAction(QStringLiteral("&Meldung ausblenden"), this);
    MISearchUpdate = new QAction(QStringLiteral("Suche nach &Updates"), this);
    MIClose = new QAction(QStringLiteral("Programm &schließen"), this);
    MAbout->setObjectName(QStringLiteral("MAbout"));
    MUpdate->setObjectName(QStringLiteral("MUpdate"));
    MISearchUpdate->setObjectName(QStringLiteral("MISearchUpdate"));

    connect(AClose, &QAction::triggered, this, &QWidget::close);
    connect(MIClose, &QAction::triggered, this, &QWidget::close);
    connect(AOpenInWebbrowser, &QAction::triggered, this,
            &TFLarkwireServer::AOpenInWebbrowserExecute);
    connect(ADeleteEntry, &QAction::triggered, this, &TFLarkwireServer::ADeleteEntryExecute);
    connect(ADeleteMessages, &QAction::triggered, this, &TFLarkwireServer::ADeleteMessagesExecute);
    connect(ADeleteMessage, &QAction::triggered, this, &TFLarkwireServer::ADeleteMessageExecute);
    connect(PMChangeState, &QAction::triggered, this, &TFLarkwireServer::PMChangeStateClick);
    connect(PMHideGetData, &QAction::triggered, this, &TFLarkwireServer::PMHideGetDataClick);
    connect(MIQuittMessage, &QAction::triggered, this, &TFLarkwireServer::AcknowledgeNotice);
    connect(MTestMessage, &QAction::triggered, this, &TFLarkwireServer::MTestMessageClick);
    connect(ASettings, &QAction::triggered, this, &TFLarkwireServer::ASettingsExecute);
    connect(AEditEntry, &QAction::triggered, this, &TFLarkwireServer::AEditEntryExecute);
    connect(ANewEntry, &QAction::triggered, this, &TFLarkwireServer::ANewEntryExecute);
    connect(MAbout, &QAction::triggered, this, &TFLarkwireServer::MAboutClick);
    // The lambda drops the signal's own argument, the checked state, so that it cannot pass for
    // `interactive`.
    connect(MUpdate, &QAction::triggered, this, [this] { CheckForUpdate(true); });
    connect(MISearchUpdate, &QAction::triggered, this, [this] { CheckForUpdate(true); });
    connect(ANewFile, &QAction::triggered, this, [this] { m_engine->FileCommands().NewFile(); });
    connect(AOpenfile, &QAction::triggered, this, [this] { m_engine->FileCommands().OpenFile(); });
    connect(ASavefile, &QAction::triggered, this, [this] { m_engine->FileCommands().SaveFile(); });
    connect(ASaveFileAs, &QAction::triggered, this,
            [this] { m_engine->FileCommands().SaveFileAs(); });

    MIOverview = new QAction(QStringLiteral("Ü&bersicht"), this);
    MIOverview->setObjectName(QStringLiteral("MIOverview"));
    MIOverview->setToolTip(QStringLiteral("Alle Module mit Spannung, Prognose und Zustand"));
    MIOverview->setIcon(TPictures::TreePicture(TPictures::Overview));
    MIOverview->setShortcut(QKeySequence(Qt::Key_F7));
    MIHistory = new QAction(QStringLiteral("&Verlauf"), this);
    MIHistory->setObjectName(QStringLiteral("MIHistory"));
    MIHistory->setToolTip(
        QStringLiteral("Spannung und WIFI-Qualität des ausgewählten Moduls im Zeitverlauf"));
    MIHistory->setIcon(TPictures::TreePicture(TPictures::History));
    MIHistory->setShortcut(QKeySequence(Qt::Key_F8));
    connect(MIOverview, &QAction::triggered, this, &TFLarkwireServer::MIOverviewClick);
    connect(MIHistory, &QAction::triggered, this, &TFLarkwireServer::MIHistoryClick);

    MIDeliveryLog = new QAction(QStringLiteral("&Zustellprotokoll"), this);
    MIDeliveryLog->setObjectName(QStringLiteral("MIDeliveryLog"));
    MIDeliveryLog->setToolTip(
        QStringLiteral("Jeder Versuch, eine E-Mail oder Push Nachricht zuzustellen"));
    MIDeliveryLog->setShortcut(QKeySequence(Qt::Key_F9));
    PMDeliveryLog = new QAction(QStringLiteral("&Zustellprotokoll der Meldung"), this);
    PMDeliveryLog->setObjectName(QStringLiteral("PMDeliveryLog"));
    connect(MIDeliveryLog, &QAction::triggered, this, &TFLarkwireServer::MIDeliveryLogClick);
    connect(PMDeliveryLog, &QAction::triggered, this, &TFLarkwireServer::PMDeliveryLogClick);

    MIPhone = new QAction(QStringLiteral("&Telefon verbinden…"), this);
    MIPhone->setObjectName(QStringLiteral("MIPhone"));
    MIPhone->setToolTip(
        QStringLiteral("Ein Telefon mit einem Kopplungscode für die Seite des Bedienzugangs "
                       "anmelden"));
    connect(MIPhone, &QAction::triggered, this, &TFLarkwireServer::MIPhoneClick);
}

// Menus and toolbar share the same QAction objects: enabling, disabling or hiding one of them once
// changes it wherever it is shown. That is why SetEntryActions and ApplyRole deal with actions and
// never with menu entries.
void TFLarkwireServer::CreateMenusAndToolBar() {
    MDatei = menuBar()->addMenu(QStringLiteral("&Datei"));
    MDatei->addAction(ANewFile);
    MDatei->addSeparator();
    MDatei->addActions({AOpenfile, ASavefile, ASaveFileAs});
    MDatei->addSeparator();
    MIConnect = MDatei->addAction(QStringLiteral("Mit &Dienst verbinden…"));
    MIConnect->setObjectName(QStringLiteral("MIConnect"));
    MIConnect->setToolTip(QStringLiteral("Ein Fenster für einen laufenden Larkwire-Dienst öffnen"));
    connect(MIConnect, &QAction::triggered, this, &TFLarkwireServer::MIConnectClick);
    MDatei->addSeparator();
    MDatei->addAction(AClose);

    MBearbeiten = menuBar()->addMenu(QStringLiteral("&Bearbeiten"));
    MBearbeiten->addAction(AOpenInWebbrowser);
    MBearbeiten->addSeparator();
    MBearbeiten->addActions({ANewEntry, AEditEntry, ADeleteEntry});
    MBearbeiten->addSeparator();
    MBearbeiten->addActions({ADeleteMessage, ADeleteMessages});
    MBearbeiten->addSeparator();
    MBearbeiten->addAction(ASettings);
    // Selecting a report switches the module commands off in ListView1SelectItem. Before this menu
    // appears they are set again by what the tree has selected, and the list is rebuilt along with
    // it.
    connect(MBearbeiten, &QMenu::aboutToShow, this, &TFLarkwireServer::TreeView1Click);

    // Between the menus "Bearbeiten" and "Info", which stay as they were.
    MAnsicht = menuBar()->addMenu(QStringLiteral("&Ansicht"));
    MAnsicht->addActions({MIOverview, MIHistory, MIDeliveryLog});
    MAnsicht->addSeparator();
    MAnsicht->addAction(MIPhone);

    MInfo = menuBar()->addMenu(QStringLiteral("&Info"));
    MInfo->addAction(MAbout);
    MInfo->addSeparator();
    MInfo->addAction(MUpdate);
    MInfo->addSeparator();
    MInfo->addAction(MTestMessage);
    // F10 opens the first menu, as on the usual Linux desktops.
    auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this,
            [this] { menuBar()->setActiveAction(MDatei->menuAction()); });

    PMTreeView = new QMenu(this);
    PMTreeView->addAction(AOpenInWebbrowser);
    PMTreeView->addSeparator();
    PMTreeView->addActions({ANewEntry, AEditEntry, ADeleteEntry});
    PMTreeView->addSeparator();
    PMTreeView->addAction(ADeleteMessages);

    PMListView = new QMenu(this);
    PMListView->addActions({PMChangeState, PMHideGetData});
    PMListView->addSeparator();
    PMListView->addAction(ADeleteMessage);
    PMListView->addSeparator();
    PMListView->addAction(PMDeliveryLog);

    ToolBar1 = addToolBar(QStringLiteral("ToolBar1"));
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setFixedHeight(29);
    // Without this a right click would bring up the main window's own menu, in which the toolbar
    // can be switched off.
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    ToolBar1->addAction(ANewFile);
    ToolBar1->addSeparator();
    ToolBar1->addActions({AOpenfile, ASavefile, ASaveFileAs});
    ToolBar1->addSeparator();
    ToolBar1->addActions({ANewEntry, AEditEntry, ADeleteEntry});
    ToolBar1->addSeparator();
    TBWebServer = new QToolButton(ToolBar1);
    TBWebServer->setObjectName(QStringLiteral("TBWebServer"));
    TBWebServer->setIcon(TPictures::TreePicture(TPictures::WebServer));
    TBWebServer->setToolTip(QStringLiteral("Webserver Starten/Stoppen"));
    // A checkable button flips by itself on a click, before the service has changed.
    // TBWebServerClick sets it back to what the engine reports.
    TBWebServer->setCheckable(true);
    TBWebServer->setAutoRaise(true);
    connect(TBWebServer, &QToolButton::clicked, this, &TFLarkwireServer::TBWebServerClick);
    ToolBar1->addWidget(TBWebServer);
    ToolBar1->addSeparator();
    ToolBar1->addWidget(CBTVFilter);
}

void TFLarkwireServer::CreateTreeAndList() {
    CBTVFilter = new QComboBox(this);
    CBTVFilter->setObjectName(QStringLiteral("CBTVFilter"));
    CBTVFilter->setEditable(false);
    CBTVFilter->setFixedWidth(212);
    CBTVFilter->setToolTip(QStringLiteral("Filterkritärien für die Listendarstellung festlegen"));
    // Filled before the signal is connected: the first item moves the index from -1 to 0, and
    // TreeView1Click would then run while tree and list do not exist yet.
    CBTVFilter->addItems(ReportFilterCaptions());
    connect(CBTVFilter, &QComboBox::currentIndexChanged, this,
            [this] { TreeView1Click(); });  // CBTVFilterChange

    TreeView1 = new QTreeWidget(this);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setHeaderHidden(true);
    TreeView1->setColumnCount(1);
    TreeView1->setRootIsDecorated(false);
    TreeView1->setExpandsOnDoubleClick(false);
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
    TreeView1->setIconSize(QSize(16, 16));
    TreeView1->setItemDelegate(new TPictureDelegate(NodeStatePictureRole, TreeView1));
    TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    // Help events of an item view arrive at its viewport, not at the view; eventFilter answers
    // them with the node's hint.
    TreeView1->viewport()->installEventFilter(this);
    // Code that changes the tree sets m_treeChanging and calls what it needs itself. The history
    // window follows in either case, but it is given a new module just when it is visible and
    // shows another one; no selected module counts as serial 0.
    connect(TreeView1, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!m_treeChanging)
            TreeView1Click();
        if (m_history && m_history->isVisible() &&
            m_history->ShownSerial() != (SelectedDevice() ? SelectedDevice()->Serial() : 0))
            m_history->ShowDevice(SelectedDevice());
    });
    connect(TreeView1, &QTreeWidget::itemDoubleClicked, this, &TFLarkwireServer::AEditEntryExecute);
    connect(TreeView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        TreeView1Click();  // PMTreeView's popup
        PMTreeView->popup(TreeView1->viewport()->mapToGlobal(pos));
    });

    ListModel = new TReportListModel(this);
    // A table view: it lays out only the rows on the screen, so years of reports cost
    // nothing until they are scrolled to.
    ListView1 = new QTableView(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setModel(ListModel);
    // Connected after the view's own, so the selection is set once the view has reset.
    connect(ListModel, &QAbstractItemModel::modelAboutToBeReset, this,
            &TFLarkwireServer::RememberSelectedReport);
    connect(ListModel, &QAbstractItemModel::modelReset, this,
            &TFLarkwireServer::SelectRememberedReport);
    std::vector<int> widths;
    for (int column = 0; column < TReportListModel::ColumnCount; ++column)
        widths.push_back(TReportListModel::ColumnWidth(column));
    // Every column but the voltage keeps at least its start width.
    SetUpReportTable(ListView1, widths, TReportListModel::SupplyColumn);
    // Every column sorts on a click; newest first by time to begin with.
    QHeaderView* header = ListView1->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // Set before sorting is enabled, because setSortingEnabled sorts at once by the column and
    // order the indicator shows at that moment.
    header->setSortIndicator(TReportListModel::TimeColumn, Qt::DescendingOrder);
    ListView1->setSortingEnabled(true);
    // Hidden until the root is selected; RebuildList shows or hides it with each new selection.
    ListView1->setColumnHidden(TReportListModel::ModuleColumn, true);
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    ListView1->viewport()->installEventFilter(this);
    // While no module has reported: how a module reports to this machine, on the empty list.
    LFirstStartHint = new QLabel(ListView1->viewport());
    // As a child of the viewport the label lies over the empty list and belongs to no layout.
    // UpdateFirstStartHint gives it its place, and eventFilter adapts it when the viewport changes
    // its size.
    LFirstStartHint->setObjectName(QStringLiteral("LFirstStartHint"));
    LFirstStartHint->setTextFormat(Qt::RichText);
    LFirstStartHint->setWordWrap(true);
    LFirstStartHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LFirstStartHint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LFirstStartHint->hide();
    // The selection model came with setModel above. Another setModel would bring a new one, and
    // this connection would have to be made again. Selections made by code run with
    // m_selectingQuietly set and leave the commands alone.
    connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_selectingQuietly)
            ListView1SelectItem();
    });
    connect(ListView1, &QAbstractItemView::doubleClicked, this,
            &TFLarkwireServer::ListView1DblClick);
    // The states of the menu entries depend on the selected row, so they are set right before the
    // menu opens.
    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PMListViewPopup();
        PMListView->popup(ListView1->viewport()->mapToGlobal(pos));
    });

    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(4);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(TreeView1);
    Splitter1->addWidget(ListView1);
    // Factor 0 for the tree and 1 for the list: when the window grows, the list gets the added
    // width.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    // The tree's 265 pixels and the handle's 4 leave 1161 of the start width of 1430 for the list.
    // A change of the handle width or of the start size in FormCreate belongs here too.
    Splitter1->setSizes({265, 1430 - 265 - 4});
    setCentralWidget(Splitter1);
}

void TFLarkwireServer::CreateStatusBarAndTray() {
    SBMain = statusBar();
    SBMain->setObjectName(QStringLiteral("SBMain"));
    SBMain->setToolTip(QStringLiteral("Versuche einen doppel Klick"));
    SBMain->setSizeGripEnabled(true);
    // The window filters the events of each panel, since a QLabel has no signal for clicks;
    // eventFilter acts on those of WebServicePanel and FailurePanel.
    auto makePanel = [this](const char* name, Qt::Alignment alignment) {
        auto* panel = new QLabel(SBMain);
        panel->setObjectName(QString::fromLatin1(name));
        panel->setAlignment(alignment | Qt::AlignVCenter);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setTextFormat(Qt::PlainText);
        panel->installEventFilter(this);
        return panel;
    };
    ChangedPanel = makePanel("ChangedPanel", Qt::AlignHCenter);
    ChangedPanel->setFixedWidth(70);
    WebServicePanel = makePanel("WebServicePanel", Qt::AlignHCenter);
    WebServicePanel->setAutoFillBackground(true);
    WebServicePanel->setMinimumWidth(70);
    FilePanel = makePanel("FilePanel", Qt::AlignLeft);
    FilePanel->setMinimumWidth(90);
    JournalPanel = makePanel("JournalPanel", Qt::AlignLeft);
    // A label paints its Window colour just with this set. The red can therefore be given once
    // here, and the panel is merely shown or hidden afterwards.
    JournalPanel->setAutoFillBackground(true);
    QPalette journalPalette = JournalPanel->palette();
    journalPalette.setColor(QPalette::Window, QColor(255, 0, 0));
    JournalPanel->setPalette(journalPalette);
    JournalPanel->hide();
    // Stays until the operator has looked at the delivery log, which a click opens.
    FailurePanel = makePanel("FailurePanel", Qt::AlignHCenter);
    FailurePanel->setAutoFillBackground(true);
    FailurePanel->setCursor(Qt::PointingHandCursor);
    FailurePanel->setToolTip(QStringLiteral("Zustellprotokoll öffnen"));
    QPalette failurePalette = FailurePanel->palette();
    failurePalette.setColor(QPalette::Window, QColor(255, 0, 0));
    failurePalette.setColor(QPalette::WindowText, QColor(255, 255, 255));
    FailurePanel->setPalette(failurePalette);
    FailurePanel->hide();
    SBMain->addWidget(ChangedPanel);
    SBMain->addWidget(WebServicePanel);
    SBMain->addWidget(FilePanel, 1);
    // Has the same stretch as FilePanel, so the two share the free width while a journal problem
    // is shown; hidden, it leaves all of it to the file name.
    SBMain->addWidget(JournalPanel, 1);
    SBMain->addWidget(FailurePanel);

    PMTrayIcon = new QMenu(this);
    PMTrayIcon->addActions({MIQuittMessage, MISearchUpdate});
    PMTrayIcon->addSeparator();
    PMTrayIcon->addAction(MIClose);
    auto* noticeButton = new QToolButton(SBMain);
    noticeButton->setObjectName(QStringLiteral("NoticeButton"));
    // Permanent widgets stand at the right end and are not covered by temporary status messages.
    // TTrayNotice hides the button where a system tray exists.
    SBMain->addPermanentWidget(noticeButton);
    TrayIcon1 = new TTrayNotice(PMTrayIcon, noticeButton, this);
    connect(TrayIcon1, &TTrayNotice::Clicked, this, &TFLarkwireServer::TrayIcon1Click);
    connect(TrayIcon1, &TTrayNotice::DoubleClicked, this, &TFLarkwireServer::TrayIcon1DblClick);
    // The signal brings no more than a title, so a balloon about deliveries is known by it. The
    // balloon that sums up several notices has another title, and a click on it opens nothing.
    connect(TrayIcon1, &TTrayNotice::BalloonClicked, this, [this](const QString& title) {
        if (title == DeliveryFailureTitle())
            MIDeliveryLogClick();
    });
}

// The one source of this title: ShowDeliveryFailures sends it and the BalloonClicked handler
// compares with it. Two separate texts could drift apart, and the click would stop opening the
// log.
QString TFLarkwireServer::DeliveryFailureTitle() {
    return QStringLiteral("Zustellung fehlgeschlagen");
}

// Shows how many failures the operator has not looked at, and announces a rise once. With 2
// announced, a count of 3 brings a notice, and a further call with 3 does not.
void TFLarkwireServer::ShowDeliveryFailures() {
    const TDeliveryFailures& failures = *m_failures;
    const int unseen = failures.Unseen();
    const QString text = TDeliveryFailures::UnseenText(unseen);
    FailurePanel->setText(text);
    FailurePanel->setVisible(unseen > 0);
    if (unseen > m_failuresAnnounced)
        TrayIcon1->ShowNotice(DeliveryFailureTitle(), text, 2);
    // Also follows the count downwards: once the failures are seen and it is 0, the next failure
    // is announced again, since 1 > 0.
    m_failuresAnnounced = unseen;
    // The rows of reports whose notification failed, or no longer does, change their colour.
    ListModel->RefreshDeliveryMarks();
}

// ---- tree ----------------------------------------------------------------------------

QTreeWidgetItem* TFLarkwireServer::RootNode() const {
    return TreeView1->topLevelItemCount() > 0 ? TreeView1->topLevelItem(0) : nullptr;
}

int TFLarkwireServer::FilterIndex() const {
    return CBTVFilter->currentIndex();
}

// Gives null for no node, for the root, for a node that is not directly below it, and for one
// whose stored address no longer fits the register. The stored address is compared here and not
// followed, so an outdated one does no harm.
TDeviceData* TFLarkwireServer::DeviceOfNode(const QTreeWidgetItem* node) const {
    QTreeWidgetItem* root = RootNode();
    if (!node || !root || node->parent() != root)
        return nullptr;
    // Node i + 1 carries register entry i; the stored pointer guards the rule.
    const int index = root->indexOfChild(const_cast<QTreeWidgetItem*>(node));
    if (index < 0 || index >= m_state->DatenBank.Count())
        return nullptr;
    TDeviceData* device = &m_state->DatenBank[index];
    const auto stored = node->data(0, NodeDeviceRole).value<quintptr>();
    return stored == reinterpret_cast<quintptr>(device) ? device : nullptr;
}

// Null both when the root is selected and when nothing is; RootSelected tells the two cases apart.
TDeviceData* TFLarkwireServer::SelectedDevice() const {
    const QList<QTreeWidgetItem*> selected = TreeView1->selectedItems();
    return selected.isEmpty() ? nullptr : DeviceOfNode(selected.constFirst());
}

bool TFLarkwireServer::RootSelected() const {
    const QList<QTreeWidgetItem*> selected = TreeView1->selectedItems();
    return !selected.isEmpty() && selected.constFirst() == RootNode();
}

// Builds the tree anew from the register, at the start and when a Resync event says that the
// register as a whole has changed. The list is emptied first, because its rows name records too.
void TFLarkwireServer::BuildDeviceTree() {
    ClearReportList();
    // Clearing the tree changes the selection, and the handler would run TreeView1Click on a
    // half-built tree. That call is made once further down, when the nodes are complete and the
    // root is selected.
    m_treeChanging = true;
    TreeView1->clear();
    auto* root = new QTreeWidgetItem(TreeView1, {QStringLiteral("Alle Einträge")});
    for (int i = 0; i < m_state->DatenBank.Count(); ++i) {
        TDeviceData& device = m_state->DatenBank[i];
        // Naming the parent appends the node to it, so child i stands for register entry i.
        // DeviceOfNode, SetDeviceNodeCaption and FollowModuleDeleted count on this.
        auto* node = new QTreeWidgetItem(root, {device.DeviceName});
        node->setData(0, NodeDeviceRole, QVariant::fromValue(reinterpret_cast<quintptr>(&device)));
    }
    m_treeChanging = false;
    ExpandAllNodes();
    RefreshTreeImages();
    AEditEntry->setEnabled(false);
    ADeleteEntry->setEnabled(false);
    // The tree shows its root as the current node: it is selected, and the list shows what
    // it stands for, every report of the register just opened.
    m_treeChanging = true;
    TreeView1->setCurrentItem(root);
    root->setSelected(true);
    m_treeChanging = false;
    TreeView1Click();
    FollowChanges();
    UpdateFirstStartHint();
}

// Appends a node for a module just added. The module has to be the last one in the register:
// otherwise the node's index and its stored address name different entries, and DeviceOfNode gives
// null for it.
void TFLarkwireServer::AddDeviceNode(TDeviceData& device, const QString& caption, bool select) {
    QTreeWidgetItem* root = RootNode();
    if (!root)
        return;
    auto* node = new QTreeWidgetItem(root, {caption});
    node->setData(0, NodeDeviceRole, QVariant::fromValue(reinterpret_cast<quintptr>(&device)));
    if (select) {
        // The caller fills the list for the new module, so the selection handler must not rebuild
        // it as well.
        m_treeChanging = true;
        TreeView1->clearSelection();
        TreeView1->setCurrentItem(node);
        node->setSelected(true);
        m_treeChanging = false;
    }
    UpdateFirstStartHint();
    // The caller refreshes the pictures only for known modules; a new node gets its
    // pictures once the report that created it is in place.
    QMetaObject::invokeMethod(
        this, [this] { RefreshTreeImages(); }, Qt::QueuedConnection);
}

// `registerIndex` equals the child index below the root. An index without a node is ignored, for
// example before the tree has been built.
void TFLarkwireServer::SetDeviceNodeCaption(int registerIndex, const QString& caption) {
    QTreeWidgetItem* root = RootNode();
    if (!root || registerIndex < 0 || registerIndex >= root->childCount())
        return;
    root->child(registerIndex)->setText(0, caption);
}

void TFLarkwireServer::ExpandAllNodes() {
    // Expanding lays the whole tree out again; after every report that is mostly for nothing.
    bool allExpanded = true;
    // Nodes without children count as expanded, and the loop ends at the first closed one it
    // finds.
    for (QTreeWidgetItemIterator it(TreeView1); *it && allExpanded; ++it)
        allExpanded = (*it)->childCount() == 0 || (*it)->isExpanded();
    if (!allExpanded)
        TreeView1->expandAll();
}

// Works out the pictures of all nodes. A node has room for one state picture, so the checks run
// from the weakest to the strongest and a later one replaces an earlier: voltage, then overdue,
// then a failed ping. A module that is overdue and also fails its ping shows PingFailed.
void TFLarkwireServer::RefreshTreeImages() {
    QTreeWidgetItem* root = RootNode();
    if (!root)
        return;
    // Holds back painting until all nodes are done, so that the tree repaints once. Each way out
    // below this point has to switch it on again.
    TreeView1->setUpdatesEnabled(false);
    SetNodePictures(root, TPictures::Root, -1);
    for (int i = 0; i < root->childCount(); ++i) {
        QTreeWidgetItem* node = root->child(i);
        const TDeviceData* device = DeviceOfNode(node);
        if (!device) {
            SetNodePictures(node, -1, -1);
            continue;
        }
        int statePicture = -1;
        // The voltage is judged just when there is a report, when the limits form a real range,
        // and when the hardware version is not -1. The count also guards front(), which must not
        // be called on an empty list.
        if (device->GetDataCount() > 0 && device->VDDMin < device->VDDMax &&
            device->HardwareVersion != -1) {
            const double vdd = device->GetData.front().VDD;
            // The limits themselves already warn: with 2.8 and 3.6 as limits, 2.8 gives a warning
            // and 2.9 does not.
            if (vdd <= device->VDDMin || vdd >= device->VDDMax)
                statePicture = TPictures::VoltageWarning;
        }
        if (m_engine->IsOverdue(*device))
            statePicture = TPictures::Overdue;
        if (device->PingDeviceIP && device->PingStatus > 0)
            statePicture = TPictures::PingFailed;
        const bool anyOpen = device->GetData.OpenCount() > 0;
        SetNodePictures(node, anyOpen ? TPictures::DeviceOpen : TPictures::DeviceOk, statePicture);
    }
    TreeView1->setUpdatesEnabled(true);
    // Callers of this method need no FollowChanges of their own for the overview and the history.
    FollowChanges();
}

// Runs on a new tree selection or filter, before the edit menu and the tree's menu open, and after
// the tree was rebuilt. ADeleteMessage is not among the commands SetEntryActions sets; it goes off
// in SelectRememberedReport when the selected record is no longer listed.
void TFLarkwireServer::TreeView1Click() {
    SetEntryActions();
    RebuildList();
}

void TFLarkwireServer::ReportStateChanged(TDeviceData& device, int position) {
    FollowReport(device, device.ReportId(position), true);
}

// Brings one changed or deleted report up to date in tree and list. With `setActions` false the
// entry commands stay as they are, which FollowEvent uses for a deleted report.
void TFLarkwireServer::FollowReport(TDeviceData& device, quint64 reportId, bool setActions) {
    // Only that row changes: rebuilding the list would cost the whole history. The selection
    // ends as after a rebuild: on the same record, or on none once it left the list.
    RefreshTreeImages();
    if (setActions)
        SetEntryActions();
    RememberSelectedReport();
    // The selection is remembered by identity, cleared while the flag is set, and set again after
    // the row has changed. Without the flag, clearing it would run ListView1SelectItem and switch
    // the commands as if the operator had clicked.
    m_selectingQuietly = true;
    ListModel->UpdateReport(&device, reportId, FilterIndex());
    ListView1->selectionModel()->clear();
    m_selectingQuietly = false;
    SelectRememberedReport();
}

// Finds the module an event names. The position saves a search, and the serial shows whether the
// entry there is still the same one: an event for position 3 and serial 7 gives null when entry 3
// now has serial 9. Callers skip the event on null.
TDeviceData* TFLarkwireServer::DeviceAt(int position, quint64 serial) const {
    TDatenBank& datenBank = m_state->DatenBank;
    if (position < 0 || position >= datenBank.Count())
        return nullptr;
    TDeviceData& device = datenBank[position];
    return device.Serial() == serial ? &device : nullptr;
}

// Receives what the engine's commands publish and passes it on by kind. A case that ends with
// `break` reaches FollowChanges at the bottom; one that returns does not, as with deliveries,
// which have no effect on the overview and the history here, and with settings. The changed mark
// is renewed first, for all kinds.
void TFLarkwireServer::FollowEvent(const TChangeEvent& event) {
    ChangedPanel->setText(m_state->Changed ? QStringLiteral("Geändert") : QString());
    switch (event.Kind()) {
        case TChangeKind::Report: {
            const TReportEvent& arrived = *event.As<TReportEvent>();
            if (TDeviceData* device = DeviceAt(arrived.Module.Position, arrived.Module.Serial))
                m_arrivalView->ReportArrived(*device, arrived);
            return;  // the arrival view tells the other windows once it refreshed
        }
        case TChangeKind::ReportState: {
            const TReportStateEvent& changed = *event.As<TReportStateEvent>();
            if (TDeviceData* device = DeviceAt(changed.Module.Position, changed.Module.Serial))
                FollowReport(*device, changed.Report.Ref.Report, true);
            break;
        }
        case TChangeKind::ReportDeleted: {
            const TReportDeletedEvent& deleted = *event.As<TReportDeletedEvent>();
            TDeviceData* device = DeviceAt(deleted.Module.Position, deleted.Module.Serial);
            if (!device)
                break;
            if (!deleted.AllReports()) {
                // A deleted report takes the same path as a changed one: UpdateReport gets its id,
                // and the selection falls to none if that was the selected record.
                FollowReport(*device, deleted.Report.Report, false);
                break;
            }
            // The reports of a module leave the list in one step, framed by the same remember,
            // clear and select as in FollowReport.
            RememberSelectedReport();
            m_selectingQuietly = true;
            ListModel->RemoveReportsOf(device);
            ListView1->selectionModel()->clear();
            m_selectingQuietly = false;
            SelectRememberedReport();
            RefreshTreeImages();
            break;
        }
        case TChangeKind::Module: {
            const TModuleEvent& changed = *event.As<TModuleEvent>();
            TDeviceData* device = DeviceAt(changed.Module.Position, changed.Module.Serial);
            if (!device)
                break;
            // A new module is appended, selected and shown in the list. Its caption carries the
            // id, as in "Haustuer [Modul1]"; BuildDeviceTree uses the name alone.
            if (changed.Created) {
                AddDeviceNode(*device,
                              device->DeviceName + QStringLiteral(" [") + device->DeviceID + u']',
                              true);
                FillReportList(device, false);
            } else {
                ListModel->ModuleChanged(device);
            }
            RefreshTreeImages();
            break;
        }
        case TChangeKind::ModuleDeleted:
            // The module is no longer in the register, so DeviceAt could not find it. Its former
            // position still names its node.
            FollowModuleDeleted(event.As<TModuleDeletedEvent>()->Position);
            break;
        case TChangeKind::Resync:
            BuildDeviceTree();
            UpdateStatusBar();
            break;
        case TChangeKind::Delivery:
            m_failures->Take(event.As<TDeliveryEvent>()->Record);
            return;
        case TChangeKind::Settings:
            return;
    }
    FollowChanges();
}

// Takes a deleted module's rows and node away. It must run while the tree still has the node the
// register has already lost, because `position` is the index from before the deletion.
void TFLarkwireServer::FollowModuleDeleted(int position) {
    QTreeWidgetItem* root = RootNode();
    if (!root || position < 0 || position >= root->childCount())
        return;
    QTreeWidgetItem* node = root->child(position);
    // The module has left the register already but is not freed yet: its rows can still go.
    const auto* device =
        reinterpret_cast<const TDeviceData*>(node->data(0, NodeDeviceRole).value<quintptr>());
    const bool selected = node->isSelected();
    m_selectingQuietly = true;
    ListModel->RemoveModule(device);
    m_selectingQuietly = false;
    // Tree, list and commands agree afterwards: no node is selected (the view would otherwise
    // move the highlight to a neighbour while the list stays empty) and the module commands
    // are off, as for a tree without selection.
    m_treeChanging = true;
    if (selected) {
        TreeView1->clearSelection();
        TreeView1->setCurrentItem(nullptr);
    }
    // takeChild hands the node over without freeing it. The nodes behind it move up by one, as the
    // register entries have, so child i fits entry i again.
    delete root->takeChild(position);
    // Done once more because taking the node out can itself give the view a new current node.
    if (selected) {
        TreeView1->clearSelection();
        TreeView1->setCurrentItem(nullptr);
    }
    m_treeChanging = false;
    SetEntryActions();
    if (selected)
        ADeleteMessage->setEnabled(false);
}

// Switches everything off and then on again as far as the selected module allows; with the root or
// nothing selected all four stay off. ApplyRole comes last, so that missing rights outweigh the
// selection.
void TFLarkwireServer::SetEntryActions() {
    AOpenInWebbrowser->setEnabled(false);
    AEditEntry->setEnabled(false);
    ADeleteEntry->setEnabled(false);
    ADeleteMessages->setEnabled(false);

    if (TDeviceData* device = SelectedDevice()) {
        AOpenInWebbrowser->setEnabled(!device->DeviceIP.isEmpty());
        AEditEntry->setEnabled(true);
        ADeleteEntry->setEnabled(true);
        ADeleteMessages->setEnabled(device->GetDataCount() > 0);
    }
    ApplyRole();
}

// Fills the list anew for the tree's selection: one module, all modules under the root, or
// nothing. FillReportList opens a BeginUpdate pair of its own inside this one, so the pairs have
// to nest. Under the root the modules go in by register order, which ListShowsTreeSelection relies
// on.
void TFLarkwireServer::RebuildList() {
    // Under "Alle Einträge" the rows of all modules mix: the module column tells them apart.
    ListView1->setColumnHidden(TReportListModel::ModuleColumn, !RootSelected());
    ListModel->BeginUpdate();
    ListModel->Clear();
    if (TDeviceData* device = SelectedDevice()) {
        FillReportList(device, false);
    } else if (RootSelected()) {
        for (int i = 0; i < m_state->DatenBank.Count(); ++i)
            FillReportList(&m_state->DatenBank[i], true);
    }
    ListModel->EndUpdate();
}

// Tells whether the list already holds the modules the tree asks for, and under the root also
// appends those that are new. With A, B listed and A, B, C in the register, C is appended and the
// answer is true. With A, C listed, the second comparison fails and the answer is false, which
// makes BringListUpToDate rebuild.
bool TFLarkwireServer::ListShowsTreeSelection() {
    if (TDeviceData* device = SelectedDevice())
        return ListModel->ModuleCount() == 1 && ListModel->ModuleAt(0) == device;
    if (!RootSelected())
        return ListModel->ModuleCount() == 0;
    const TDatenBank& datenBank = m_state->DatenBank;
    const int listed = ListModel->ModuleCount();
    if (listed > datenBank.Count())
        return false;
    for (int i = 0; i < listed; ++i)
        if (ListModel->ModuleAt(i) != &datenBank[i])
            return false;
    for (int i = listed; i < datenBank.Count(); ++i)
        ListModel->Append(m_state->DatenBank[i], FilterIndex());
    return true;
}

// Called by the arrival view once it has gathered reports. When the list already shows the right
// modules, just the arrived rows are inserted; a rebuild is the fallback.
void TFLarkwireServer::BringListUpToDate() {
    // Rows inserted above the selected one move the selection with them; the operator's
    // selection has not changed.
    m_selectingQuietly = true;
    if (ListShowsTreeSelection())
        ListModel->InsertArrivedReports(FilterIndex());
    else
        RebuildList();
    m_selectingQuietly = false;
    // A module's first report makes deleting all its messages possible, so the commands are set
    // again after the rows.
    SetEntryActions();
}

// Keeps the selected record as module serial and report id, because a row number does not outlast
// a reset. Runs before each model reset and is also called directly before changes to single rows.
// Serial 0 means that nothing was selected.
void TFLarkwireServer::RememberSelectedReport() {
    // Also when the record has already left its module: then it will not be found again.
    const int row = SelectedRow();
    const TDeviceData* device = ListModel->DeviceAt(row);
    m_rememberedDevice = device ? device->Serial() : 0;
    m_rememberedReport = device ? ListModel->ReportIdAt(row) : 0;
}

void TFLarkwireServer::SelectRememberedReport() {
    // Taken out with exchange, so a remembered record is used once, and a further call without a
    // new RememberSelectedReport does nothing.
    const quint64 serial = std::exchange(m_rememberedDevice, 0);
    const quint64 report = std::exchange(m_rememberedReport, 0);
    if (serial == 0)
        return;  // nothing was selected
    const TDeviceData* device = m_state->DatenBank.FindBySerial(serial);
    const int row = device ? ListModel->FindReportRow(device, report) : -1;
    if (row >= 0) {
        SelectRowQuietly(row);
        return;
    }
    // The record left the list: nothing is selected now, so no row carries a record.
    ADeleteMessage->setEnabled(false);
}

// Selects a row without running ListView1SelectItem. The flag is a plain bool and not a count: it
// is false after this call even if the caller had set it, so a caller that needs quiet beyond this
// point has to set it again.
void TFLarkwireServer::SelectRowQuietly(int row) {
    if (row < 0)
        return;
    m_selectingQuietly = true;
    const QModelIndex index = ListModel->index(row, 0);
    ListView1->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_selectingQuietly = false;
}

// Puts one module's reports into the list, in place of the old content or, with `append`, behind
// it. A null device with `append` false merely empties the list and hands it the current voltage
// view, as ASettingsExecute uses it.
void TFLarkwireServer::FillReportList(TDeviceData* device, bool append) {
    ListModel->SetPowerSupplyView(m_state->Settings.PowerSupplyView);
    ListModel->BeginUpdate();
    if (!append)
        ListModel->Clear();
    if (device)
        ListModel->Append(*device, FilterIndex());
    ListModel->EndUpdate();
}

void TFLarkwireServer::ClearReportList() {
    ListModel->Clear();
}

// ---- list ----------------------------------------------------------------------------

int TFLarkwireServer::SelectedRow() const {
    const QModelIndexList rows = ListView1->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}

void TFLarkwireServer::ListView1SelectItem() {
    AEditEntry->setEnabled(false);
    ADeleteEntry->setEnabled(false);
    ADeleteMessages->setEnabled(true);
    ADeleteMessage->setEnabled(ListModel->RecordAt(SelectedRow()) != nullptr);
}

// Names the selected report by identity, so the answer can be kept across a question box. Without
// a record in the row it is an empty reference, which callers detect with IsValid.
TReportRef TFLarkwireServer::SelectedReport() const {
    const int row = SelectedRow();
    return ListModel->RecordAt(row) ? ListModel->ReportRefAt(row) : TReportRef{};
}

// Changes the state of the report. Nothing is updated here: the command publishes an event, and
// FollowReport then changes the row.
void TFLarkwireServer::ListView1DblClick() {
    // A double click has no action that ApplyRole could switch off, so the right is checked here.
    if (m_attached && !(m_attachedConnected && m_attached->MayChangeReports()))
        return;
    const TReportRef report = SelectedReport();
    if (report.IsValid())
        m_engine->Commands().ChangeState(report);
}

// The states follow from the selected record first; a missing right then switches the two changing
// entries off. The delivery log merely reads and stays available.
void TFLarkwireServer::PMListViewPopup() {
    SetReportMenuStates(ListModel->RecordAt(SelectedRow()), PMChangeState, PMHideGetData);
    PMDeliveryLog->setEnabled(ListModel->RecordAt(SelectedRow()) != nullptr);
    if (m_attached && !(m_attachedConnected && m_attached->MayChangeReports())) {
        PMChangeState->setEnabled(false);
        PMHideGetData->setEnabled(false);
    }
}

void TFLarkwireServer::PMHideGetDataClick() {
    const TReportRef report = SelectedReport();
    if (report.IsValid())
        m_engine->Commands().ToggleHidden(report);
}

void TFLarkwireServer::ADeleteMessageExecute() {
    TDeviceData* device = SelectedDevice();
    const int row = SelectedRow();
    const TGetData* report = ListModel->RecordAt(row);
    // The row has to belong to the module selected in the tree. Under the root SelectedDevice is
    // null, so nothing is deleted from the mixed list.
    if (!device || !report || device->GetDataCount() == 0 || ListModel->DeviceAt(row) != device)
        return;
    // Reports may arrive or go while the question is open: the report is named by identity.
    const TReportRef ref = ListModel->ReportRefAt(row);
    if (!m_dialogs.Confirm(
            QStringLiteral("Sollen die ausgewählte Meldung wirklich gelöscht werden?")))
        return;
    if (m_engine->Commands().DeleteReport(ref).Status == TCommandStatus::Done)
        ADeleteEntry->setEnabled(false);
}

void TFLarkwireServer::ADeleteMessagesExecute() {
    if (TreeView1->selectedItems().isEmpty())
        return;
    if (TDeviceData* device = SelectedDevice()) {
        // Read before the question. While the box is open events go on, the module may be deleted
        // meanwhile, and `device` must not be used afterwards.
        const quint64 serial = device->Serial();
        if (m_dialogs.Confirm(QStringLiteral(
                "Sollen wirklich alle Nachrichten des ausgewählten Messenger Moduls gelöscht "
                "werden?")))
            m_engine->Commands().DeleteAllReports(serial);
    }
}

void TFLarkwireServer::ADeleteEntryExecute() {
    TDeviceData* device = SelectedDevice();
    if (!device)
        return;
    // Kept for the same reason as in ADeleteMessagesExecute: the command gets the serial, not the
    // pointer from before the question.
    const quint64 serial = device->Serial();
    if (!m_dialogs.Confirm(QStringLiteral(
            "Soll das ausgewählte Messanger Modul mit allen Nachrichten wirklich gelöscht "
            "werden?")))
        return;
    m_engine->Commands().DeleteModule(serial);
}

void TFLarkwireServer::AOpenInWebbrowserExecute() {
    const TDeviceData* device = SelectedDevice();
    if (!device || device->DeviceIP.isEmpty())
        return;
    m_dialogs.OpenUrl(QStringLiteral("http://") + device->DeviceIP);
}

// Opens the editor for the module selected in the tree. The menus, a double click on a node,
// EditModule and the retry timer all lead here.
void TFLarkwireServer::AEditEntryExecute() {
    TDeviceData* device = SelectedDevice();
    if (!device || !m_editor)
        return;
    // While a module is being served its record may change under the dialog: the dialog
    // opens once that is over, but does not wait long for it.
    if (m_editWait->Wait()) {
        // The retry starts from the top and reads the selection again, so the dialog opens for the
        // module selected by then, or not at all if none is.
        m_editRetry->start();
        return;
    }
    // A direct call can succeed while a retry is still pending; without this the dialog would be
    // opened a second time.
    m_editRetry->stop();
    const quint64 serial = device->Serial();
    m_state->Log(QStringLiteral("Eintrag \"%1\" zur Bearbeitung geöffet").arg(device->DeviceName));
    const bool accepted = m_editor->EditDevice(*device);
    // The program may have been ended while the dialog was open (a termination signal, the
    // tray's "Programm schließen"), and the module with it: it is found again by identity.
    device = m_state->DatenBank.FindBySerial(serial);
    if (!device)
        return;
    if (accepted)
        m_state->Log(QStringLiteral("Eintrag \"%1\" wurde Bearbeitet").arg(device->DeviceName));
}

// The new module is edited before it is part of the register, so cancelling leaves nothing to undo
// there.
void TFLarkwireServer::ANewEntryExecute() {
    if (!m_editor)
        return;
    m_state->Log(QStringLiteral("Neuen Modul Eintrag manuell erzeugt"));
    auto created = std::make_unique<TDeviceData>();
    if (!m_editor->EditDevice(*created)) {
        // The editor has to let go of the record before `created` frees it on return.
        m_editor->ReleaseDevice();
        return;
    }
    // Ownership passes to the command. The node is added when the event with Created set arrives
    // in FollowEvent.
    m_engine->Commands().CreateModule(std::move(created));
}

// Edits a module the overview names by its serial. Its node is made current first, because
// AEditEntryExecute works on the tree's selection. A module that has gone meanwhile, or has no
// node, is ignored.
void TFLarkwireServer::EditModule(quint64 serial) {
    TDeviceData* device = m_state->DatenBank.FindBySerial(serial);
    QTreeWidgetItem* root = RootNode();
    const int index = m_state->DatenBank.IndexOf(device);
    if (!device || !root || index < 0 || index >= root->childCount())
        return;
    TreeView1->setCurrentItem(root->child(index));  // selects it: list and actions follow
    AEditEntryExecute();                            // the overview follows the edit's event
}

// The window is made on the first call and kept afterwards, with this window as its parent.
void TFLarkwireServer::MIOverviewClick() {
    if (!m_overview) {
        m_overview = new TFUebersicht(*m_state, &m_engine->SilenceWatch(), this);
        connect(m_overview, &TFUebersicht::EditRequested, this, &TFLarkwireServer::EditModule);
    }
    // show() does nothing for a window that is already visible, so that case is refreshed by hand.
    if (m_overview->isVisible())
        m_overview->Refresh();
    m_overview->show();
    m_overview->raise();
    m_overview->activateWindow();
}

// Shows the selected module, or none when no module is selected. While the window is visible, the
// tree's selection handler keeps it on the module chosen there.
void TFLarkwireServer::MIHistoryClick() {
    if (!m_history)
        m_history = new TFVerlauf(*m_state, this);
    m_history->ShowDevice(SelectedDevice());
    m_history->show();
    m_history->raise();
    m_history->activateWindow();
}

void TFLarkwireServer::OpenDeliveryLog() {
    if (!m_deliveryLog)
        m_deliveryLog =
            new TFZustellprotokoll(m_state->DataDir + TNotifyDispatcher::DefaultDeliveryStoreName(),
                                   m_state->DatenBank, this);
    m_deliveryLog->show();
    m_deliveryLog->raise();
    m_deliveryLog->activateWindow();
    // The operator looks at what failed: the status bar field goes until the next failure.
    m_failures->Seen();
}

// A log that is already open keeps what it shows, perhaps the single report chosen through
// PMDeliveryLogClick; a newly opened one shows everything. Visibility has to be read first, as
// OpenDeliveryLog makes the window visible.
void TFLarkwireServer::MIDeliveryLogClick() {
    const bool shown = m_deliveryLog && m_deliveryLog->isVisible();
    OpenDeliveryLog();
    if (!shown)
        m_deliveryLog->ShowAll();
}

// open() returns at once, so the dialog has to live on the heap and free itself when closed. Each
// click makes a new one, and with it a new code.
void TFLarkwireServer::MIPhoneClick() {
    auto* dialog = new TPhonePairingDialog(m_engine->OperatorAccess(), *m_state, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// Opens the log at one report. OpenDeliveryLog has to come first, since it creates the window on
// first use.
void TFLarkwireServer::PMDeliveryLogClick() {
    const int row = SelectedRow();
    const TGetData* report = ListModel->RecordAt(row);
    const TDeviceData* device = ListModel->DeviceAt(row);
    if (!report || !device)
        return;
    OpenDeliveryLog();
    m_deliveryLog->ShowReport(device->DeviceID, device->DeviceName, report->Received);
}

void TFLarkwireServer::MAboutClick() {
    if (m_about)
        m_about->exec();
}

void TFLarkwireServer::CheckForUpdate(bool interactive) {
    m_engine->CheckForUpdate(interactive);
}

void TFLarkwireServer::ASettingsExecute() {
    if (!m_settings)
        return;
    // The callback's result says whether the operator accepted. On cancel it leaves `settings` as
    // they came, because StoreControls is not reached.
    if (m_attached) {
        // The other program's settings, fetched and sent back.
        m_attached->EditSettings([this](TSettingsData& settings) {
            m_settings->LoadControls(settings);
            if (m_settings->exec() != QDialog::Accepted)
                return false;
            m_settings->StoreControls(settings);
            FillReportList(nullptr, false);
            return true;
        });
        return;
    }
    TSettingsData& settings = m_state->Settings;
    m_settings->LoadControls(settings);
    m_state->Log(QStringLiteral("Programm Einstellungen geöffnet"));
    if (m_settings->exec() != QDialog::Accepted)
        return;
    m_settings->StoreControls(settings);
    // `settings` refers to the live settings in m_state, so StoreControls has already changed them
    // when the engine is told.
    m_engine->SettingsChanged();
    m_state->Log(QStringLiteral("Programm Einstellungen geändert"));
    // Empties the list and gives it the new voltage view. The next TreeView1Click or
    // BringListUpToDate fills it again.
    FillReportList(nullptr, false);
    // Written now, not only at the end: a logout or a shutdown ends the program without the
    // questions and without writing them.
    CreateFolderForUser(m_state->DataDir);
    QString error;
    if (!WriteSettings(*m_state, &error)) {
        m_state->Log(QStringLiteral("Einstellungen konnten nicht gespeichert werden: ") + error);
        m_dialogs.Warning(QStringLiteral("Die Einstellungen konnten nicht gespeichert werden: ") +
                          error);
    }
}

void TFLarkwireServer::WebServicePanelDblClick() {
    if (!m_settings)
        return;
    m_settings->SelectServerPage();
    ASettingsExecute();
}

void TFLarkwireServer::TBWebServerClick() {
    if (m_settings)
        m_settings->TBWebServerClick();
    // The idle pass shows the real state; until then keep the button as it was.
    SetWebServerButtonDown(m_engine->WebServiceActive());
    UpdateStatusBar();
}

// The browser sends the test report, so it comes in through the web service like a module's. Where
// no browser starts, the box shows the address for typing.
void TFLarkwireServer::MTestMessageClick() {
    const QString address = TestReportAddress(m_state->Settings.WebServerPort);
    if (!m_dialogs.OpenUrl(address))
        m_dialogs.Information(QStringLiteral("Es konnte kein Webbrowser gestartet werden. Bitte "
                                             "diese Adresse von Hand in einem Browser öffnen:\n") +
                              address);
    m_state->Log(QStringLiteral("Test-Message Menüpunkt"));
}

QString TFLarkwireServer::TreeView1Hint(const QTreeWidgetItem* node) const {
    return TreeNodeHint(DeviceOfNode(node));
}

QString TFLarkwireServer::ListView1Hint(int row) const {
    const TGetData* report = ListModel->RecordAt(row);
    const TDeviceData* device = ListModel->DeviceAt(row);
    QString hint = ReportRowHint(report);
    if (report && device)
        hint += QStringLiteral("\r\n") + m_engine->DeliveryStateText(*device, *report);
    return hint;
}

// ---- status bar and tray ---------------------------------------------------------------

void TFLarkwireServer::UpdateStatusBar() {
    ChangedPanel->setText(m_state->Changed ? QStringLiteral("Geändert") : QString());
    // Attached, the panel says where the window is connected, red while it is not.
    const QString text = m_attached ? m_attachedText : m_engine->WebServiceCaption();
    const bool listening = m_attached ? m_attachedConnected : m_engine->WebServiceActive();
    WebServicePanel->setText(text);
    QPalette palette = WebServicePanel->palette();
    palette.setColor(QPalette::Window,
                     listening ? SBMain->palette().color(QPalette::Button) : QColor(255, 0, 0));
    WebServicePanel->setPalette(palette);
    // The text's width plus 10 pixels, but at least 70: a text of 85 pixels gives 95, one of 40
    // gives 70.
    WebServicePanel->setFixedWidth(
        qMax(70, WebServicePanel->fontMetrics().horizontalAdvance(text) + 10));
    FilePanel->setText(QStringLiteral(" ") + m_state->CurrentFile);
    UpdateFirstStartHint();
}

// Builds the text for an empty register in one of three forms: with the address modules report to,
// or with where to switch the web service on, which differs between an attached window and one
// with its own service. `where` stays empty while the service does not run and so decides between
// them.
QString TFLarkwireServer::FirstStartHintText() const {
    // Attached, the modules report to the program the window is connected to, on its port.
    QString where;
    if (m_attached && m_attached->WebServiceActive()) {
        QString host = m_attached->Access().Address.Host;
        // Connected over the loopback address, the service runs on this machine, but a module
        // elsewhere cannot reach it under that name. The last local address is shown instead;
        // without one the host stays as it was.
        const bool here = host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
                          host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
        const QStringList addresses = here ? GetLocalIPs() : QStringList();
        if (!addresses.isEmpty())
            host = addresses.last();
        // An IPv6 address holds colons and needs brackets to set it apart from the port: fe80::1
        // with port 8080 becomes [fe80::1]:8080.
        if (host.contains(u':'))
            host = u'[' + host + u']';
        where = host + u':' + QString::number(m_state->Settings.WebServerPort);
    } else if (!m_attached && m_engine->WebServiceActive()) {
        where = m_engine->WebServiceCaption();
    }
    QString address;
    if (!where.isEmpty())
        address = QStringLiteral(
                      "<p>Ein Modul meldet sich bei %1 mit einem Aufruf "
                      "dieser Adresse; sie wird im Modul als Server eingetragen:</p>"
                      "<p><b>http://%2/?deviceid=Modul1&amp;devicename=Haustuer"
                      "&amp;message=Tuer+offen&amp;status=2&amp;wifi=80&amp;vdd=3.1"
                      "&amp;hsversion=1.0</b></p>")
                      .arg(m_attached ? QStringLiteral("dem Rechner des Dienstes, mit dem dieses "
                                                       "Fenster verbunden ist,")
                                      : QStringLiteral("diesem Rechner"),
                           where.toHtmlEscaped());
    else if (m_attached)
        address = QStringLiteral(
            "<p>Der Webserverdienst des Programms, mit dem dieses Fenster verbunden ist, läuft "
            "nicht: dort wird er eingeschaltet.</p>");
    else
        address = QStringLiteral(
            "<p>Der Webserverdienst, bei dem sich die Module melden, läuft "
            "nicht: in den Einstellungen auf der Seite \"Server\" mit "
            "\"Starten\" einschalten (oder mit dem Knopf \"Webserver "
            "Starten/Stoppen\" der Werkzeugleiste).</p>");
    return QStringLiteral("<h3>Noch hat sich kein Modul gemeldet</h3>") + address +
           QStringLiteral(
               "<p>Die Parameter: <b>deviceid</b> die Kennung des Moduls (muss angegeben "
               "werden), <b>devicename</b> sein Name, <b>message</b> der Text der Meldung, "
               "<b>status</b> 0 Info, 1 System, 2 Nachricht, <b>wifi</b> die WLAN-Qualität in "
               "Prozent, <b>vdd</b> die Versorgungsspannung in Volt, <b>hsversion</b> Hard- und "
               "Firmware-Version.</p>"
               "<p>Mit der ersten Meldung erscheint das Modul links im Baum. Zum Ausprobieren "
               "schickt \"Info › Sende Test Nachricht\" eine Meldung über den Browser.</p>");
}

void TFLarkwireServer::UpdateFirstStartHint() {
    // Attached and not connected, the register is not known yet: nothing to explain.
    const bool empty = m_state->DatenBank.Count() == 0 && (!m_attached || m_attachedConnected);
    if (empty) {
        const QString text = FirstStartHintText();
        if (LFirstStartHint->text() != text)
            LFirstStartHint->setText(text);
        // Leaves 16 pixels free on each side: a viewport of 1000 by 400 gives a label of 968 by
        // 368. The Resize branch of eventFilter uses the same margins.
        LFirstStartHint->setGeometry(ListView1->viewport()->rect().adjusted(16, 16, -16, -16));
    }
    LFirstStartHint->setVisible(empty);
}

void TFLarkwireServer::SetSaveEnabled(bool enabled) {
    ASavefile->setEnabled(enabled);
}

void TFLarkwireServer::SetWebServerButtonDown(bool down) {
    TBWebServer->setChecked(down);
}

void TFLarkwireServer::ShowNotice(const QString& title, const QString& text, int kind) {
    TrayIcon1->ShowNotice(title, text, kind);
}

// An empty text means that the problem is over: the panel is hidden and no notice is sent. Kind 3
// gives the balloon the Critical icon.
void TFLarkwireServer::ShowJournalProblem(const QString& problem) {
    JournalPanel->setText(problem);
    JournalPanel->setToolTip(problem);
    JournalPanel->setVisible(!problem.isEmpty());
    if (!problem.isEmpty())
        TrayIcon1->ShowNotice(QStringLiteral("Journal"), problem, 3);
}

void TFLarkwireServer::AcknowledgeNotice() {
    TrayIcon1->AcknowledgeNotice();
}

// Brings the window to the front in the state it had: a minimized one is restored, a normal one
// shown, and a maximized one merely raised, since showNormal would shrink it.
void TFLarkwireServer::TrayIcon1Click() {
    if (isMinimized()) {
        // Back to the state it had before it was minimized, maximized ones included.
        const bool maximized = isMaximized() || m_maximizedBeforeMinimized;
        // Takes both flags out and puts the maximized one back where it applies; other state flags
        // are kept.
        setWindowState((windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized)) |
                       (maximized ? Qt::WindowMaximized : Qt::WindowNoState));
        show();
    } else if (!isMaximized()) {
        showNormal();
    }
    raise();
    activateWindow();
}

// Unlike a single click, this also acknowledges the notice, and it maximizes the window whatever
// its state was.
void TFLarkwireServer::TrayIcon1DblClick() {
    AcknowledgeNotice();
    showMaximized();
    raise();
    activateWindow();
}

// ---- start and end ---------------------------------------------------------------------

bool TFLarkwireServer::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return QMainWindow::event(event);
}

void TFLarkwireServer::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        // Some window managers drop the maximized flag of a minimized window.
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // Just the step into the minimized state counts. A further state change while minimized
        // would otherwise overwrite the remembered value with what is left of the flags.
        if (!(change->oldState() & Qt::WindowMinimized))
            m_maximizedBeforeMinimized =
                (change->oldState() & Qt::WindowMaximized) || isMaximized();
    }
    QMainWindow::changeEvent(event);
}

void TFLarkwireServer::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Without a window manager no activation may ever come; the first show counts too.
    if (!m_state->Ready)
        QMetaObject::invokeMethod(this, &TFLarkwireServer::FormActivate, Qt::QueuedConnection);
}

// Runs on each activation and after the first show. The status bar is renewed each time; the
// register is opened just while the state is not Ready. m_activating keeps a second call out: a
// box shown during the opening activates this window again when it closes, before Ready may be
// set.
void TFLarkwireServer::FormActivate() {
    UpdateStatusBar();
    if (m_state->Ready || m_activating || m_closed)
        return;
    m_activating = true;
    FirstActivation();
    m_activating = false;
}

void TFLarkwireServer::FirstActivation() {
    // The reports whose notification failed before this run show it again.
    m_failures->Restore(m_engine->NewestDeliveries(TDeliveryFailures::kRestoredRecords));
    // A file opened replaces the register: the tree follows that change.
    TLarkwireEngine::TOpenOptions open;
    open.CommandLineFile = m_commandLineFile;
    if (m_settings)
        open.LoadRecipientLists = [this] { m_settings->LoadRecipientLists(); };
    m_engine->Open(open);
    // Sent after Open has returned, so a slot finds the opening done. The recovery question
    // follows in a later pass of the event loop.
    emit Activated();
    // The web service listens by now; the question waits in a box of its own while reports
    // go on arriving. A box closed by the program's end is no answer.
    QTimer::singleShot(0, this, [this] {
        m_engine->AskRecoveryQuestion([this](const QString& question) -> std::optional<bool> {
            const bool keep = m_dialogs.Confirm(question);
            // Checked after the box has closed, because the program may have begun to end while it
            // was open; what Confirm returned does not count then.
            if (ProgramEnding() || m_closed)
                return std::nullopt;
            return keep;
        });
    });
}

// With m_closed already set, as after CloseWithoutQuestions, neither the questions nor FormClose
// run again. Ignoring the event keeps the window open.
void TFLarkwireServer::closeEvent(QCloseEvent* event) {
    if (m_closed || FormCloseQuery()) {
        if (!m_closed)
            FormClose();
        event->accept();
        emit Closed();
    } else {
        event->ignore();
    }
}

bool TFLarkwireServer::StopWebService() {
    return m_engine->StopWebService();
}

// Goes through everything that may still stop the closing: unsaved changes, the operator's
// confirmation, and last the web service, whose refusal to stop also keeps the program open. A
// failed write of the settings is reported but does not count as a refusal.
bool TFLarkwireServer::FormCloseQuery() {
    // Changes the operator asked to keep but that could not be saved keep the program open.
    if (!m_engine->FileCommands().SavePrompt())
        return false;
    if (!m_dialogs.Confirm(QStringLiteral("Programm schließen?")))
        return false;
    m_state->Log(QStringLiteral("Programm beenden"));
    // Attached, the settings are the other program's: nothing of them is written here.
    if (m_attached)
        return true;
    CreateFolderForUser(m_state->DataDir);
    QString error;
    if (!WriteSettings(*m_state, &error)) {
        // Ending is not refused for this; the operator learns that the changes are lost.
        m_state->Log(QStringLiteral("Einstellungen konnten nicht gespeichert werden: ") + error);
        m_dialogs.Warning(QStringLiteral("Die Einstellungen konnten nicht gespeichert werden: ") +
                          error);
    }
    if (!StopWebService()) {
        m_dialogs.Warning(QStringLiteral(
            "Der Serverdiens konnte nicht beendet werden, evlt. sind noch Clients verunden!"));
        m_state->Log(QStringLiteral("Der Serverdiens konnte nicht beendet werden"));
        return false;
    }
    return true;
}

// Ends the work once; a second call returns at the flag. The side windows are closed before the
// engine ends, because they show records of the register.
void TFLarkwireServer::FormClose() {
    if (m_closed)
        return;
    m_closed = true;
    if (m_overview)
        m_overview->close();
    if (m_history) {
        m_history->close();
        // Closing merely hides the window unless it is set to delete itself, so the history is
        // also told to let go of its module.
        m_history->ShowDevice(nullptr);
    }
    if (m_deliveryLog)
        m_deliveryLog->close();
    TLarkwireEngine::TEndOptions end;
    end.BackupUnsaved = m_endingWithoutQuestions;
    // The engine calls this while the records still exist. Editor, list and tree refer to them and
    // have to be emptied before they are freed.
    end.BeforeRegisterFreed = [this] {
        // The window goes with the register: it follows no change from here.
        disconnect(m_following);
        if (m_editor)
            m_editor->ReleaseDevice();
        ClearReportList();
        // Without the flag, clearing a selected node would run TreeView1Click, which fills the
        // list again from the register about to go.
        m_treeChanging = true;
        TreeView1->clear();
        m_treeChanging = false;
    };
    m_engine->End(end);
}

void TFLarkwireServer::CloseWithoutQuestions() {
    if (m_closed)
        return;
    // The machine may be going down: what is not saved is kept, whatever AutoBackup says,
    // and the settings are not written.
    m_endingWithoutQuestions = true;
    FormClose();
    // closeEvent finds m_closed set, so it asks nothing, accepts the event and emits Closed.
    close();
}

// Handles what labels and views offer no signal for: clicks on status bar panels, the size of the
// hint over the list, and tool tips that depend on the node or row below the pointer.
bool TFLarkwireServer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == WebServicePanel && event->type() == QEvent::MouseButtonDblClick) {
        WebServicePanelDblClick();
        return true;
    }
    // Does not return here: the viewport needs the Resize event itself and gets it through the
    // call at the end.
    if (watched == ListView1->viewport() && event->type() == QEvent::Resize &&
        LFirstStartHint->isVisible())
        LFirstStartHint->setGeometry(ListView1->viewport()->rect().adjusted(16, 16, -16, -16));
    if (watched == FailurePanel && event->type() == QEvent::MouseButtonRelease) {
        MIDeliveryLogClick();
        return true;
    }
    // help->pos() is in viewport coordinates, which is what itemAt and indexAt expect. Returning
    // true keeps the view from showing a tool tip of its own over this one.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (watched == TreeView1->viewport()) {
            const QString hint = TreeView1Hint(TreeView1->itemAt(help->pos()));
            QToolTip::showText(help->globalPos(), ToolTipText(hint), TreeView1->viewport());
            return true;
        }
        if (watched == ListView1->viewport()) {
            const QString hint = ListView1Hint(ListView1->indexAt(help->pos()).row());
            QToolTip::showText(help->globalPos(), ToolTipText(hint), ListView1->viewport());
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
