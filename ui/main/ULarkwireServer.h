#pragma once

#include "core/TMainView.h"
#include "core/TReportRef.h"
#include "core/TServerState.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QSplitter;
class QStatusBar;
class QToolBar;
class QToolButton;
class QTableView;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TArrivalView;
class TAttachedService;
struct TServiceAccess;
class TAutoBackup;
class TConnectionWait;
class TDeliveryFailures;
class TDialogs;
class TFAbout;
class TFEinstellungen;
class TFErfassung;
class TFileCommands;
class TLarkwireEngine;
class TFUebersicht;
class TFVerlauf;
class TFZustellprotokoll;
class TNotifyDispatcher;
class TSilenceWatch;
class TReportListModel;
class TDeviceData;
struct TChangeEvent;
class TTrayNotice;
class TUpdateCheck;

// The main window: the device tree, the report list with its filter, the commands on
// reports and modules, the status bar and the tray. It drives the engine, which owns the
// program's state (register, queues, settings fields, flags) for the whole run: its commands
// go to the engine's register commands, and tree, list and status bar follow the engine's
// change events, whoever made the change. It is the lower rooms' TMainView.
class TFLarkwireServer : public QMainWindow, public TMainView {
    Q_OBJECT
public:
    // `commandLineFile` is the register file named on the command line (may be empty);
    // it is loaded at the first activation.
    TFLarkwireServer(TDialogs& dialogs, const QString& commandLineFile, QWidget* parent = nullptr);
    // Attached to the operator port of a running program (`attach`): the window shows that
    // program's register and sends its commands there; it runs no engine work of its own.
    TFLarkwireServer(TDialogs& dialogs, const TServiceAccess& attach, QWidget* parent = nullptr);
    bool IsAttached() const { return m_attached != nullptr; }
    TAttachedService* Attached() const { return m_attached; }
    ~TFLarkwireServer() override;

    TLarkwireEngine& Engine() { return *m_engine; }
    TServerState& State() { return *m_state; }
    TDialogs& Dialogs() { return m_dialogs; }
    // The notifications whose newest attempt failed, and those not looked at yet.
    TDeliveryFailures& DeliveryFailures() { return *m_failures; }
    TFileCommands& FileCommands();
    TNotifyDispatcher& Dispatcher();

    // The settings window, created right after this window; it starts the engine's web
    // service, whose reports reach this window through ArrivalView().
    void SetSettingsWindow(TFEinstellungen* settings);
    TFEinstellungen* SettingsWindow() const { return m_settings; }
    // The device editor and the about box, created after the settings window.
    void SetEditorWindow(TFErfassung* editor);
    TFErfassung* EditorWindow() const { return m_editor; }
    void SetAboutBox(TFAbout* about) { m_about = about; }
    TUpdateCheck& UpdateCheck();
    // How this window follows arriving reports: refreshes gathered per interval.
    TArrivalView& ArrivalView() { return *m_arrivalView; }
    // The automatic backup the dispatch cycle asks for.
    TAutoBackup& AutoBackup();
    // The silence watch, and the windows of the "Ansicht" menu (made when first opened).
    TSilenceWatch& SilenceWatch();
    TFUebersicht* OverviewWindow() const { return m_overview; }
    TFVerlauf* HistoryWindow() const { return m_history; }
    TFZustellprotokoll* DeliveryLogWindow() const { return m_deliveryLog; }

    // Tree and list.
    void BuildDeviceTree();  // whole tree from the register; empties the list
    void AddDeviceNode(TDeviceData& device, const QString& caption, bool select);
    void SetDeviceNodeCaption(int registerIndex, const QString& caption);
    void ExpandAllNodes();
    void TreeView1Click();
    // The report at `position` of `device` changed its state: only its row changes.
    void ReportStateChanged(TDeviceData& device, int position);
    void ClearReportList();  // before the register's records go away

    // TMainView
    void RefreshTreeImages() override;
    void ShowNotice(const QString& title, const QString& text, int kind) override;
    void UpdateStatusBar() override;
    void SetSaveEnabled(bool enabled) override;
    void SetWebServerButtonDown(bool down) override;
    void ShowJournalProblem(const QString& problem) override;

    // Shows the filtered reports of `device` (none: nothing), replacing or appending.
    void FillReportList(TDeviceData* device, bool append);
    // After reports arrived: the actions as TreeView1Click sets them, and the list brought
    // up to date, adding the rows of the arrived reports where it shows the tree selection
    // already, rebuilding it otherwise.
    void BringListUpToDate();

    // Start and end of the run.
    void FormActivate();
    bool FormCloseQuery();  // the questions; true when the window may close
    void FormClose();       // frees the register and the queues
    // Ends the run without questions (termination signal): the web service is stopped,
    // unsaved changes go to an automatic backup (Changed and CurrentFile stay), the settings
    // are not written.
    void CloseWithoutQuestions();

    // Report and module commands.
    void ListView1SelectItem();
    void ListView1DblClick();
    void PMChangeStateClick() { ListView1DblClick(); }
    void PMListViewPopup();
    void PMHideGetDataClick();
    void ADeleteMessageExecute();
    void ADeleteMessagesExecute();
    void ADeleteEntryExecute();
    void AOpenInWebbrowserExecute();
    // The device editor for the selected module (also the tree's double click), and for a
    // module entered by hand. While a module's request is being served the editor opens once
    // that is over, or after TConnectionWait's longest wait.
    void AEditEntryExecute();
    void ANewEntryExecute();
    // Selects the module's node and opens it in the editor, as AEditEntry does (the
    // overview's double click).
    void EditModule(quint64 serial);

    // "Ansicht" menu.
    void MIOverviewClick();
    void MIHistoryClick();
    // "Zustellprotokoll": every delivery attempt; from the report list's menu, those of the
    // selected report.
    void MIDeliveryLogClick();
    void PMDeliveryLogClick();
    // "Telefon verbinden…": a pairing code for a phone, in a window of its own.
    void MIPhoneClick();

    // Info menu and tray.
    void MAboutClick();
    void CheckForUpdate(bool interactive);

    // Settings and web service.
    void ASettingsExecute();
    void WebServicePanelDblClick();  // double click on the status bar's web service panel
    void TBWebServerClick();
    void MTestMessageClick();

    // Tray and notices.
    void AcknowledgeNotice();
    void TrayIcon1Click();
    void TrayIcon1DblClick();

    // What the tree and the list show, for the hints and the commands.
    TDeviceData* DeviceOfNode(const QTreeWidgetItem* node) const;
    TDeviceData* SelectedDevice() const;  // nullptr for no node or the root
    bool RootSelected() const;
    int SelectedRow() const;  // -1 when no row is selected
    // The identity of the selected row's report; invalid when no row with a record is selected.
    TReportRef SelectedReport() const;
    QString TreeView1Hint(const QTreeWidgetItem* node) const;
    QString ListView1Hint(int row) const;

    // Components, named as the window's parts.
    QTreeWidget* TreeView1 = nullptr;
    QTableView* ListView1 = nullptr;
    TReportListModel* ListModel = nullptr;
    QComboBox* CBTVFilter = nullptr;
    QToolBar* ToolBar1 = nullptr;
    QToolButton* TBWebServer = nullptr;
    QSplitter* Splitter1 = nullptr;
    QStatusBar* SBMain = nullptr;
    QLabel* ChangedPanel = nullptr;
    QLabel* WebServicePanel = nullptr;
    QLabel* FilePanel = nullptr;
    QLabel* JournalPanel = nullptr;     // shown while the journal cannot be written
    QLabel* FailurePanel = nullptr;     // failed notifications the operator has not looked at
    QLabel* LFirstStartHint = nullptr;  // on the empty list while no module has reported
    TTrayNotice* TrayIcon1 = nullptr;

    QMenu* MDatei = nullptr;
    QMenu* MBearbeiten = nullptr;
    QMenu* MInfo = nullptr;
    QMenu* MAnsicht = nullptr;
    QMenu* PMTreeView = nullptr;
    QMenu* PMListView = nullptr;
    QMenu* PMTrayIcon = nullptr;

    QAction* ANewFile = nullptr;
    QAction* AOpenfile = nullptr;
    QAction* ASavefile = nullptr;
    QAction* ASaveFileAs = nullptr;
    QAction* AClose = nullptr;
    QAction* MIPhone = nullptr;
    QAction* AOpenInWebbrowser = nullptr;
    QAction* ANewEntry = nullptr;
    QAction* AEditEntry = nullptr;
    QAction* ADeleteEntry = nullptr;
    QAction* ADeleteMessages = nullptr;
    QAction* ADeleteMessage = nullptr;
    QAction* ASettings = nullptr;
    QAction* PMChangeState = nullptr;
    QAction* PMHideGetData = nullptr;
    QAction* MAbout = nullptr;
    QAction* MUpdate = nullptr;
    QAction* MTestMessage = nullptr;
    QAction* MIQuittMessage = nullptr;
    QAction* MISearchUpdate = nullptr;
    QAction* MIClose = nullptr;
    QAction* MIOverview = nullptr;
    QAction* MIHistory = nullptr;
    QAction* MIDeliveryLog = nullptr;
    QAction* PMDeliveryLog = nullptr;

signals:
    // The first activation is done (command-line file loaded, lists read, Ready set).
    void Activated();
    // The window closed for good; the program ends.
    void Closed();

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void CreateActions();
    void CreateMenusAndToolBar();
    void CreateTreeAndList();
    void CreateStatusBarAndTray();
    void StartSilenceWatch();
    void OpenDeliveryLog();  // the window, made when first opened
    // The overview and the history follow what changed, when they are shown.
    void FollowChanges();
    // The failed notifications in the status bar, the tray and the list.
    void ShowDeliveryFailures();
    // The first start's hint on the list: shown while the register holds no module.
    void UpdateFirstStartHint();
    QString FirstStartHintText() const;
    static QString DeliveryFailureTitle();
    bool StopWebService();  // true when the service is off afterwards
    void FirstActivation();
    // Tree, list, status bar and the windows of the "Ansicht" menu follow every change.
    void FollowEvent(const TChangeEvent& event);
    // The report with identity `reportId` of `device` changed or went: its row follows, the
    // selection stays on it while it is listed (the entry actions follow with `setActions`).
    void FollowReport(TDeviceData& device, quint64 reportId, bool setActions);
    void FollowModuleDeleted(int position);
    // The module an event names, found at its position.
    TDeviceData* DeviceAt(int position, quint64 serial) const;

    QTreeWidgetItem* RootNode() const;
    int FilterIndex() const;
    // TreeView1Click's enabled states for the current tree selection.
    void SetEntryActions();
    // Rebuilds the list for the tree selection.
    void RebuildList();
    // Whether the list holds the rows of what the tree selects (the modules of the root may
    // be fewer: the ones registered since are appended here).
    bool ListShowsTreeSelection();
    // Around every rebuild of the list: the selected record stays selected where it is
    // still listed; otherwise nothing is selected and the report commands follow.
    void RememberSelectedReport();
    void SelectRememberedReport();
    void SelectRowQuietly(int row);

    TDialogs& m_dialogs;
    std::unique_ptr<TLarkwireEngine> m_engine;
    QMetaObject::Connection m_following;  // the engine's change events
    TServerState* m_state = nullptr;      // the engine's
    std::unique_ptr<TConnectionWait> m_editWait;
    QTimer* m_editRetry = nullptr;
    TFUebersicht* m_overview = nullptr;
    TFVerlauf* m_history = nullptr;
    TFZustellprotokoll* m_deliveryLog = nullptr;
    TArrivalView* m_arrivalView = nullptr;
    TFEinstellungen* m_settings = nullptr;
    TFErfassung* m_editor = nullptr;
    TFAbout* m_about = nullptr;
    QString m_commandLineFile;
    // Attached: where to, and the link once the window is made.
    std::unique_ptr<TServiceAccess> m_attachTo;
    TAttachedService* m_attached = nullptr;
    QString m_attachedText;
    bool m_attachedConnected = false;
    // "Datei › Mit Dienst verbinden…": a window attached to a running service.
    void MIConnectClick();
    QAction* MIConnect = nullptr;
    // Greys what the role of an attached window does not allow.
    void ApplyRole();
    bool m_activating = false;
    bool m_closed = false;
    bool m_selectingQuietly = false;
    bool m_treeChanging = false;
    quint64 m_rememberedDevice = 0;  // serial of the selected record's module, 0 for none
    quint64 m_rememberedReport = 0;  // identity of the selected record
    bool m_maximizedBeforeMinimized = false;
    TDeliveryFailures* m_failures = nullptr;  // followed from the delivery events
    int m_failuresAnnounced = 0;              // unseen failures the tray has told of
};
