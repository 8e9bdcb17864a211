#pragma once

#include "core/TMainView.h"
#include "core/TServerState.h"

#include <QMainWindow>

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
class QTreeWidget;
class QTreeWidgetItem;
class TDialogs;
class TFEinstellungen;
class TFileCommands;
class TNotifyDispatcher;
class TReportListModel;
class TTrayNotice;

// The main window: the device tree, the report list with its filter, the commands on
// reports and modules, the status bar and the tray. It owns the program's state (register,
// queues, settings fields, flags) for the whole run and is the lower rooms' TMainView.
class TFLarkwireServer : public QMainWindow, public TMainView {
    Q_OBJECT
public:
    // `commandLineFile` is the register file named on the command line (may be empty);
    // it is loaded at the first activation.
    TFLarkwireServer(TDialogs& dialogs, const QString& commandLineFile, QWidget* parent = nullptr);
    ~TFLarkwireServer() override;

    TServerState& State() { return *m_state; }
    TDialogs& Dialogs() { return m_dialogs; }
    TFileCommands& FileCommands() { return *m_fileCommands; }
    TNotifyDispatcher& Dispatcher() { return *m_dispatcher; }

    // The settings window, created right after this window; it holds the web service.
    void SetSettingsWindow(TFEinstellungen* settings) { m_settings = settings; }
    TFEinstellungen* SettingsWindow() const { return m_settings; }

    // TMainView
    void BuildDeviceTree() override;
    void AddDeviceNode(TDeviceData& device, const QString& caption, bool select) override;
    void SetDeviceNodeCaption(int registerIndex, const QString& caption) override;
    void ExpandAllNodes() override;
    void RefreshTreeImages() override;
    void TreeView1Click() override;
    void ClearReportList() override;
    void ShowNotice(const QString& title, const QString& text, int kind) override;
    void UpdateStatusBar() override;
    void SetSaveEnabled(bool enabled) override;
    void SetWebServerButtonDown(bool down) override;

    // Shows the filtered reports of `device` (none: nothing), replacing or appending.
    void FillReportList(TDeviceData* device, bool append);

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
    TTrayNotice* TrayIcon1 = nullptr;

    QMenu* MDatei = nullptr;
    QMenu* MBearbeiten = nullptr;
    QMenu* MInfo = nullptr;
    QMenu* PMTreeView = nullptr;
    QMenu* PMListView = nullptr;
    QMenu* PMTrayIcon = nullptr;

    QAction* ANewFile = nullptr;
    QAction* AOpenfile = nullptr;
    QAction* ASavefile = nullptr;
    QAction* ASaveFileAs = nullptr;
    QAction* AClose = nullptr;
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

signals:
    // The first activation is done (command-line file loaded, lists read, Ready set).
    void Activated();
    // The window closed for good; the program ends.
    void Closed();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void CreateActions();
    void CreateMenusAndToolBar();
    void CreateTreeAndList();
    void CreateStatusBarAndTray();
    void ReadSettings();
    void StartDispatcher();
    bool StopWebService();  // true when the service is off afterwards
    void FirstActivation();

    QTreeWidgetItem* RootNode() const;
    int FilterIndex() const;
    // Rebuilds the list for the tree selection, keeping the selected report selected
    // when it is still listed.
    void RebuildListKeepingSelection();
    void SelectRowQuietly(int row);

    TDialogs& m_dialogs;
    std::unique_ptr<TServerState> m_state;
    std::unique_ptr<TFileCommands> m_fileCommands;
    std::unique_ptr<TNotifyDispatcher> m_dispatcher;
    TFEinstellungen* m_settings = nullptr;
    QString m_commandLineFile;
    bool m_activating = false;
    bool m_closed = false;
    bool m_selectingQuietly = false;
    bool m_treeChanging = false;
};
