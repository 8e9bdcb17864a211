#pragma once

#include "core/TSettingsData.h"
#include "persistence/Backup.h"

#include <QDialog>
#include <QPointer>

#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableView;
class TCalendarDateEdit;
class QTimer;
class TDialogs;
class TFEditRecipients;
class TFLog;
class TLarkwireEngine;
class TMainView;
class TRadioGroup;
class TRecipientList;
class TRecipientListModel;
class TServerState;
class TWebService;
class TTransferCancel;
class TWorker;

// The settings window. Created once at start, it commands the engine's web service the
// modules report to and starts it. Its pages edit the settings fields ("Algemeines", "Server",
// "E-Mail", "Backup"), keep the two recipient lists with their files, send a test mail and a test
// push, and clean up old backups. The fields go into the controls with LoadControls and
// come back, on OK only, with StoreControls.
class TFEinstellungen : public QDialog {
    Q_OBJECT
public:
    // Starts the web service on the WebServerPort setting. When it cannot start, the error
    // goes to the program-wide handler, the service stays off and the remaining creation
    // steps (backup date, first page, test mail address) are left out.
    TFEinstellungen(TLarkwireEngine& engine, TMainView& view, TDialogs& dialogs,
                    QWidget* parent = nullptr);
    ~TFEinstellungen() override;

    // The windows this one opens, created after it at start. Without them it makes its own.
    void SetLogViewer(TFLog* viewer);
    void SetRecipientEditor(TFEditRecipients* editor);
    TFLog& LogViewer();
    TFEditRecipients& RecipientEditor();

    TWebService& WebService() { return m_webService; }
    TRecipientList& SimplepushRecipients() { return m_simplepushRecipients; }
    TRecipientList& EMailRecipients() { return m_emailRecipients; }

    // First activation of the main window: the push list (kind 0), then the mail templates
    // (kind 1). A failure is logged, shown on the list's page and announced as a notice.
    void LoadRecipientLists();

    // The settings fields into the controls and back (the dialog's OK path).
    void LoadControls(const TSettingsData& settings);
    void StoreControls(TSettingsData& settings) const;

    void SelectServerPage();
    bool ServerPageSelected() const;

    // Web service buttons. Start and the tool button raise ELarkwireError when the port
    // cannot be opened; the event loop hands it to the program-wide handler.
    void BServerdiensStartenClick();
    void BServerdiensStoppenClick();
    void TBWebServerClick();  // the main window's tool button
    // Cancel in every form (the button, Esc, the window's close button): puts back the port
    // the service had when the window was shown.
    void BAbbrechenClick();

    void BOpenLogfileClick();

    // The test mail and the test push run their network part off the GUI thread; the
    // button stays disabled until the result is shown.
    void BSendTestMailClick();
    void BSendSimplepushClick();
    QString TestMailAddress() const { return m_testMailAddress; }
    bool NetworkTestRunning() const;

    // Recipient lists.
    void LVEMailRecipientsClick();
    void LVEMailRecipientsDblClick();
    void LVEMailRecipientsItemChecked(int row);
    void LVSimplepushClick();
    void LVSimplepushItemChecked(int row);
    void MIAddEMailRecipientClick();
    void MIAddSimplePushRecipientClick();
    void MIEditEMailRecipientClick();
    void MIEditSimplePushRecipientClick();
    void MIDeleteEMailRecipientClick();
    void MIDeleteSimplePushRecipientClick();
    void PMEMailRecipientListPopup();
    void PMSimplepushRecipientListPopup();

    // Old backups.
    void RefreshOldBackups();
    void LBOldBackupsClick();
    void BDeleteOldBackupsClick();

    QTabWidget* PCEinstellungen = nullptr;
    QPushButton* BAbbrechen = nullptr;
    QPushButton* BOK = nullptr;

    // "Algemeines"
    QWidget* TSAlgemeines = nullptr;
    TRadioGroup* RGPowerSupplyView = nullptr;
    TRadioGroup* RGAfterSend = nullptr;
    QCheckBox* CBAutoHide = nullptr;
    QCheckBox* CBSearchUpdates = nullptr;
    QCheckBox* CBLogAktiv = nullptr;
    QPushButton* BOpenLogfile = nullptr;
    QCheckBox* CBAutostart = nullptr;  // the desktop's autostart entry, not the settings file
    QCheckBox* CBOpenLastFile = nullptr;
    QCheckBox* CBRecoverWithoutQuestion = nullptr;
    QCheckBox* CBRetryNotifications = nullptr;
    QPlainTextEdit* MNewModuleMailTo = nullptr;  // one address a line
    QCheckBox* CBNewModulePush = nullptr;

    // "Server"
    QWidget* TSServer = nullptr;
    QPushButton* BServerdiensStarten = nullptr;
    QPushButton* BServerdiensStoppen = nullptr;
    QLabel* PHTMLConnect = nullptr;
    QSpinBox* SEWebServerPort = nullptr;
    QPlainTextEdit* MLog = nullptr;
    // The "done" link at the end of a report's mail and push message, and where it points.
    QCheckBox* CBAckLinks = nullptr;
    QLineEdit* EPublicAddress = nullptr;

    // "E-Mail"
    QWidget* TSEMail = nullptr;
    QLineEdit* EEMailUserName = nullptr;
    QLineEdit* EEMailPassword = nullptr;
    QLineEdit* EEMailHost = nullptr;
    QSpinBox* SEEMailPort = nullptr;
    QLineEdit* EEMailDeliverName = nullptr;
    QLineEdit* EEMailDeliverAdress = nullptr;
    QPushButton* BSendTestMail = nullptr;
    QTableView* LVEMailRecipients = nullptr;
    QLabel* LEMailRecipientsFailure = nullptr;
    QMenu* PMEMailRecipientList = nullptr;
    QAction* MIAddEMailRecipient = nullptr;
    QAction* MIEditEMailRecipient = nullptr;
    QAction* MIDeleteEMailRecipient = nullptr;

    // "Simlepush"
    QWidget* TSSimplepush = nullptr;
    QLineEdit* EDeviceName = nullptr;
    QLineEdit* EMessageText = nullptr;
    QLineEdit* EAPIKey = nullptr;
    QPushButton* BSendSimplepush = nullptr;
    QTableView* LVSimplepush = nullptr;
    QLabel* LSimplepushFailure = nullptr;
    QMenu* PMSimplepushRecipientList = nullptr;
    QAction* MIAddSimplePushRecipient = nullptr;
    QAction* MIEditSimplePushRecipient = nullptr;
    QAction* MIDeleteSimplePushRecipient = nullptr;

    // "Backup"
    QWidget* TSBackup = nullptr;
    QListWidget* LBOldBackups = nullptr;
    TCalendarDateEdit* DEBackupDate = nullptr;
    QCheckBox* CBAutoBackup = nullptr;
    QCheckBox* CBThinBackups = nullptr;
    QPushButton* BDeleteOldBackups = nullptr;

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Writes or removes the autostart entry when CBAutostart was changed.
    void StoreAutostart() const;

    // What the two recipient pages share.
    struct TRecipientPage {
        int Kind = 0;
        QString ContactCaptionAdd;
        QString ContactCaptionEdit;
        TRecipientList* List = nullptr;
        TRecipientListModel* Model = nullptr;
        QTableView* View = nullptr;
        QLabel* Failure = nullptr;
        QMenu* Menu = nullptr;
        QAction* Add = nullptr;
        QAction* Edit = nullptr;
        QAction* Delete = nullptr;
    };

    void CreateGeneralPage();
    void CreateServerPage();
    void CreateEMailPage();
    void CreateSimplepushPage();
    void CreateBackupPage();
    QWidget* CreateRecipientGroup(TRecipientPage& page, const QString& caption,
                                  const QStringList& headers, const QList<int>& widths,
                                  QWidget* parent);
    void ShowWebServiceState();
    // MLog takes the lines of one event-loop pass at once, at its end (before anything is
    // painted), so a burst of reports costs one append per pass, not one per line.
    void ShowServerLogLines(const QStringList& lines);
    void ShowPendingServerLogLines();

    int SelectedRow(const TRecipientPage& page) const;
    void SelectRow(TRecipientPage& page, int row);
    void UpdateRecipientActions(TRecipientPage& page);
    void AddRecipient(TRecipientPage& page);
    // -1 when nothing was edited, otherwise the entry's row afterwards.
    int EditRecipient(TRecipientPage& page);
    void DeleteRecipient(TRecipientPage& page);
    void SaveRecipients(TRecipientPage& page);
    void ShowRecipientFailure(TRecipientPage& page, const QString& failure);

    TServerState& m_state;
    TMainView& m_view;
    TDialogs& m_dialogs;
    TLarkwireEngine& m_engine;
    TWebService& m_webService;
    TRecipientList& m_simplepushRecipients;
    TRecipientList& m_emailRecipients;
    QStringList m_pendingLogLines;
    QTimer* m_logPass = nullptr;  // runs out at the end of the pass that brought lines
    bool m_memoBehind = false;    // lines came while the window was hidden
    TRecipientPage m_emailPage;
    TRecipientPage m_simplepushPage;
    std::vector<TFileInfo> m_oldBackups;  // the lines of LBOldBackups
    QString m_testMailAddress;
    QPointer<TFLog> m_logViewer;
    QPointer<TFEditRecipients> m_recipientEditor;
    // Last: stopped and gone before the controls its results would touch.
    // Ends a test mail or push still on its way when the window goes.
    std::shared_ptr<TTransferCancel> m_networkCancel;
    std::unique_ptr<TWorker> m_network;
};
