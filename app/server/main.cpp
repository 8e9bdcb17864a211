// Larkwire Server: collects the reports of the messenger modules.

#include "app/server/TTerminationSignal.h"
#include "core/EventLog.h"
#include "ui/TLarkwireApplication.h"
#include "ui/TQtDialogs.h"
#include "ui/UEinstellungen.h"
#include "ui/ULarkwireServer.h"

int main(int argc, char** argv) {
    TLarkwireApplication app(argc, argv);
    // SIGTERM and SIGINT end the program in order from here on, whatever box is open.
    TTerminationSignal termination;
    // The main window ends the run itself once closing was confirmed.
    app.setQuitOnLastWindowClosed(false);
    // Every event-log line rewrites the whole file; write them in batches.
    SetLogBatching(true);

    TQtDialogs dialogs;
    // Windows in their start order: the main window (settings read), then the settings
    // window, whose creation starts the web service.
    TFLarkwireServer mainWindow(dialogs, app.arguments().value(1));
    dialogs.SetParent(&mainWindow);
    TFEinstellungen settingsWindow(mainWindow.State(), mainWindow, dialogs, &mainWindow);
    mainWindow.SetSettingsWindow(&settingsWindow);

    // exit, not quit: quit first asks every window to close, and a box may refuse.
    QObject::connect(
        &mainWindow, &TFLarkwireServer::Closed, &app, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
    termination.SetEnd([&mainWindow] { mainWindow.CloseWithoutQuestions(); });

    int result = 0;
    if (termination.Requested()) {
        // A signal came while a start-up box was open: end without running.
        mainWindow.CloseWithoutQuestions();
    } else {
        mainWindow.show();
        result = app.exec();
    }
    SetLogBatching(false);  // writes what is still queued and ends the writer
    return result;
}
