#pragma once

#include "core/TSettingsData.h"

#include <QDialog>

#include <memory>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class TDialogs;
class TMainView;
class TRecipientList;
class TServerState;
class TWebService;

// The settings window. Created once at start, it holds the web service the modules report
// to and starts it; its pages edit the settings fields. Pages: "Server" (web service and
// server log). Further pages are added to PCEinstellungen and fill and take their
// controls in LoadControls and StoreControls.
class TFEinstellungen : public QDialog {
    Q_OBJECT
public:
    // Starts the web service on the WebServerPort setting. When it cannot start, the error
    // goes to the program-wide handler and the service stays off.
    TFEinstellungen(TServerState& state, TMainView& view, TDialogs& dialogs,
                    QWidget* parent = nullptr);
    ~TFEinstellungen() override;

    TWebService& WebService() { return *m_webService; }
    TRecipientList& SimplepushRecipients() { return *m_simplepushRecipients; }
    TRecipientList& EMailRecipients() { return *m_emailRecipients; }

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
    void BAbbrechenClick();

    QTabWidget* PCEinstellungen = nullptr;
    QWidget* TSServer = nullptr;
    QPushButton* BServerdiensStarten = nullptr;
    QPushButton* BServerdiensStoppen = nullptr;
    QLabel* PHTMLConnect = nullptr;
    QSpinBox* SEWebServerPort = nullptr;
    QPlainTextEdit* MLog = nullptr;
    QPushButton* BAbbrechen = nullptr;
    QPushButton* BOK = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CreateServerPage();
    void ShowWebServiceState();
    // MLog takes the lines of one event-loop pass at once, at its end (before anything is
    // painted), so a burst of reports costs one append per pass, not one per line.
    void ShowServerLogLines(const QStringList& lines);
    void ShowPendingServerLogLines();

    TServerState& m_state;
    TDialogs& m_dialogs;
    std::unique_ptr<TWebService> m_webService;
    std::unique_ptr<TRecipientList> m_simplepushRecipients;
    std::unique_ptr<TRecipientList> m_emailRecipients;
    QStringList m_pendingLogLines;
    QTimer* m_logPass = nullptr;  // runs out at the end of the pass that brought lines
};
