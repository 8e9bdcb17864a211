// Larkwire Server: collects the reports of the messenger modules.

#include "app/server/TTerminationSignal.h"
#include "core/EventLog.h"
#include "ui/TLarkwireApplication.h"
#include "ui/TQtDialogs.h"
#include "ui/UAbout.h"
#include "ui/UEditrecipients.h"
#include "ui/UEinstellungen.h"
#include "ui/UErfassung.h"
#include "ui/ULarkwireServer.h"
#include "ui/ULog.h"

int main(int argc, char** argv) {
    TLarkwireApplication app(argc, argv);
    // The main window ends the run itself once closing was confirmed.
    app.setQuitOnLastWindowClosed(false);
    // Every event-log line rewrites the whole file; write them in batches.
    SetLogBatching(true);

    TQtDialogs dialogs;
    // Windows in their start order: the main window (settings read), then the settings
    // window, whose creation starts the web service, the device editor, the about box, the log
    // viewer and the recipient editor.
    TFLarkwireServer mainWindow(dialogs, app.arguments().value(1));
    dialogs.SetParent(&mainWindow);
    TFEinstellungen settingsWindow(mainWindow.State(), mainWindow, dialogs, &mainWindow);
    mainWindow.SetSettingsWindow(&settingsWindow);
    TFErfassung editor(mainWindow.State(), dialogs, settingsWindow.EMailRecipients(), &mainWindow);
    mainWindow.SetEditorWindow(&editor);
    TFAbout about(mainWindow.State(), dialogs, &mainWindow);
    mainWindow.SetAboutBox(&about);
    // Opened from the settings window, so they take input while it is shown modally.
    TFLog logWindow(mainWindow.State().DataDir, dialogs, &settingsWindow);
    TFEditRecipients recipientEditor(&settingsWindow);
    settingsWindow.SetLogViewer(&logWindow);
    settingsWindow.SetRecipientEditor(&recipientEditor);

    QObject::connect(&mainWindow, &TFLarkwireServer::Closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    TTerminationSignal termination;
    QObject::connect(&termination, &TTerminationSignal::Received, &mainWindow,
                     &TFLarkwireServer::CloseWithoutQuestions);

    mainWindow.show();
    const int result = app.exec();
    SetLogBatching(false);  // writes what is still queued and ends the writer
    return result;
}
