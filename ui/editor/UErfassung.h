#pragma once

#include "core/TDeviceEditorValues.h"
#include "core/TReportRef.h"
#include "core/TWorker.h"

#include <QDialog>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableView;
class TDeviceData;
class TDialogs;
class TEventListModel;
class TRadioGroup;
class TRegisterCommands;
struct TChangeEvent;
class TRecipientList;
class TServerState;
class TSilenceWatch;
class TTransferCancel;
struct TGetData;

// The device editor "Datenerfassung": one module's data, its notification settings and its
// reports. It works on a copy in its controls and writes back only on OK; the commands of
// the "Server Log" page act on the module's reports at once. Created once at start and
// reused: every opening goes through EditDevice, which refills every control.
class TFErfassung : public QDialog {
    Q_OBJECT
public:
    // `emailTemplates` is the settings window's e-mail template list, for the import.
    TFErfassung(TServerState& state, TDialogs& dialogs, const TRecipientList& emailTemplates,
                QWidget* parent = nullptr);
    ~TFErfassung() override;

    // The silence watch whose setting the editor shows and, on OK, changes; without one the
    // setting is disabled.
    void SetSilenceWatch(TSilenceWatch* watch) { m_silenceWatch = watch; }
    // The engine's register commands: OK and the "Server Log" page's commands change a module
    // of the register through them, and the page follows their change events. Without them
    // the editor changes only a module that is not in the register (a new entry).
    void SetCommands(TRegisterCommands* commands);

    // Shows `device` modally; on OK writes the controls back (a module of the register through
    // the register command, which sets Changed). A missing DeviceID is set at once, whatever
    // button closes the dialog. True on OK; false also when the module was released while the
    // dialog was open (nothing is written to it then).
    bool EditDevice(TDeviceData& device);
    // Lists every report of `device`, newest first, hidden ones included.
    void FillEventList(TDeviceData& device);

    // The module the editor was last opened for; a blank one before the first opening.
    TDeviceData& Device() const { return *m_device; }
    // Points the editor back at its blank module: the last one is going away.
    void ReleaseDevice();
    // The type of the module shown: 0, 1 or 3.
    int ModuleType() const { return m_moduleType; }
    // What the controls hold, as OK would write it back.
    TDeviceEditorValues ControlValues() const;

    // Handlers.
    void FormShow();
    void CBEMailAktivChange();
    void CBFixEmailTextChange();
    void IDeviceImageClick();
    void LVEventsDblClick();
    void PMLVEventPopup();
    void PMChangeStateClick() { LVEventsDblClick(); }
    void PMHideGetDataClick();
    // Sends the test mail on a worker; the dialog stays usable and shows the outcome when
    // it comes. The button is disabled meanwhile.
    void BSendTestMailClick();
    void MIImportEMailVorlagenClick();
    void MIImportEMailKopierenClick();

    int SelectedRow() const;  // -1 when no report is selected
    bool TestMailRunning() const { return m_testMailRunning; }

    QTabWidget* PCDatenerfassung = nullptr;
    QWidget* TSDeviceData = nullptr;
    QWidget* TSSendMessages = nullptr;
    QWidget* TSServerLog = nullptr;

    QLineEdit* EDeviceID = nullptr;
    QLineEdit* EDeviceIP = nullptr;
    QLineEdit* EVDD = nullptr;
    QLineEdit* EWIFIQuality = nullptr;
    QLineEdit* EHSVersion = nullptr;
    QLineEdit* EDeviceName = nullptr;
    QLineEdit* EDescription = nullptr;
    QLineEdit* ELocation = nullptr;
    QLabel* IDeviceImage = nullptr;
    QCheckBox* CBPingDeviceIP = nullptr;
    QLineEdit* EPingstate = nullptr;
    QSpinBox* SEWatchHours = nullptr;       // 0: not watched
    QSpinBox* SEReminderMinutes = nullptr;  // 0: no reminders

    QCheckBox* CBSimplipush = nullptr;
    QCheckBox* CBEMailAktiv = nullptr;
    QLabel* LNoMailServer = nullptr;  // shown while mail is on and no mail server is set
    QPlainTextEdit* MEmailAdress = nullptr;
    TRadioGroup* RGERecipientType = nullptr;
    QPushButton* BSendTestMail = nullptr;
    QLineEdit* EEmailBetreff = nullptr;
    QCheckBox* CBFixEmailText = nullptr;
    QPlainTextEdit* MEmailText = nullptr;
    QMenu* PMEmail = nullptr;
    QAction* MIImportEMailVorlagen = nullptr;
    QAction* MIImportEMailKopieren = nullptr;

    QTableView* LVEvents = nullptr;
    TEventListModel* EventModel = nullptr;
    QMenu* PMLVEvent = nullptr;
    QAction* PMChangeState = nullptr;
    QAction* PMHideGetData = nullptr;

    QPushButton* BOK = nullptr;
    QPushButton* BCancel = nullptr;

signals:
    // A test mail ended; its outcome has been shown and logged.
    void TestMailDone(int result);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateDeviceDataPage();
    void CreateSendMessagesPage();
    void CreateServerLogPage();
    void ShowModuleType(int moduleType);
    int RecipientTypeIndex() const;
    void SetRecipientTypeIndex(int index);
    // The identity of the selected row's report; invalid for none.
    TReportRef SelectedReport() const;
    // The page follows the changes of the module it shows.
    void FollowEvent(const TChangeEvent& event);
    // Whether the module shown is one of the register's (not a new entry).
    bool InRegister() const;

    TServerState& m_state;
    TDialogs& m_dialogs;
    const TRecipientList& m_emailTemplates;
    std::unique_ptr<TDeviceData> m_blankDevice;
    TDeviceData* m_device = nullptr;
    QString m_shownVDDText;  // the module's VDDText as it was when the dialog opened
    int m_moduleType = 0;
    int m_shownRecipientType = 0;
    bool m_testMailRunning = false;
    // Ends a test mail still on its way when the dialog goes.
    std::shared_ptr<TTransferCancel> m_testMailCancel;
    TSilenceWatch* m_silenceWatch = nullptr;
    TRegisterCommands* m_commands = nullptr;
    bool m_wasInRegister = false;  // the module shown was the register's when it opened
    QMetaObject::Connection m_following;
    TWorker m_worker;  // the test mail
};

// A voltage text as a module sent it ("3.227 V") with the decimal comma ("3,227 V"); a text
// that is not one number is left as it is.
QString GermanVoltageText(const QString& sent);
