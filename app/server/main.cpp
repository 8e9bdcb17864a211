// Larkwire Server: collects the reports of the messenger modules.

#include "app/server/TTerminationSignal.h"
#include "core/EventLog.h"
#include "core/TLoopGapProbe.h"
#include "settings/Autostart.h"
#include "ui/common/TLarkwireApplication.h"
#include "ui/common/TQtDialogs.h"
#include "ui/main/UAbout.h"
#include "ui/settings/UEditrecipients.h"
#include "ui/settings/UEinstellungen.h"
#include "ui/editor/UErfassung.h"
#include "ui/main/ULarkwireServer.h"
#include "ui/settings/ULog.h"

#include <QTreeWidget>

#include <cstdio>

namespace {

// Measuring aids for the benchmarks, off unless asked for:
//   LARKWIRE_SELECT_NODE=n  selects tree node n (0 = "Alle Einträge") once the window is ready;
//   LARKWIRE_LOOP_GAP=1     measures the event loop's longest gap from then until a
//                           termination signal and prints "LOOP_GAP_MS <ms>" at the end.
void SelectNodeWhenReady(TFLarkwireServer& window) {
    bool numbered = false;
    const int position = qEnvironmentVariableIntValue("LARKWIRE_SELECT_NODE", &numbered);
    if (!numbered || position < 0)
        return;
    QObject::connect(&window, &TFLarkwireServer::Activated, &window, [&window, position] {
        QTreeWidgetItem* root = window.TreeView1->topLevelItem(0);
        QTreeWidgetItem* node = position == 0 || !root ? root : root->child(position - 1);
        if (node)
            window.TreeView1->setCurrentItem(node);
    });
}

}  // namespace

int main(int argc, char** argv) {
    TLarkwireApplication app(argc, argv);
    // SIGTERM and SIGINT end the program in order from here on, whatever box is open.
    TTerminationSignal termination;
    // The main window ends the run itself once closing was confirmed.
    app.setQuitOnLastWindowClosed(false);
    // Every event-log line rewrites the whole file; write them in batches.
    SetLogBatching(true);

    // --minimized (the autostart entry's): the window starts minimised to the tray.
    QStringList arguments = app.arguments().mid(1);
    const bool minimized = arguments.removeAll(Autostart::MinimizedOption) > 0;

    TQtDialogs dialogs;
    // Windows in their start order: the main window (settings read), then the settings
    // window, whose creation starts the web service, the device editor, the about box, the log
    // viewer and the recipient editor.
    TFLarkwireServer mainWindow(dialogs, arguments.value(0));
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

    // exit, not quit: quit first asks every window to close, and a box may refuse.
    QObject::connect(
        &mainWindow, &TFLarkwireServer::Closed, &app, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
    SelectNodeWhenReady(mainWindow);
    TLoopGapProbe loopGap;
    const bool measureLoopGap = qEnvironmentVariableIsSet("LARKWIRE_LOOP_GAP");
    if (measureLoopGap)
        QObject::connect(&mainWindow, &TFLarkwireServer::Activated, &loopGap,
                         &TLoopGapProbe::Start);
    termination.SetEnd([&mainWindow, &loopGap] {
        // The measurement ends before the window starts to close.
        loopGap.Stop();
        mainWindow.CloseWithoutQuestions();
    });

    int result = 0;
    if (termination.Requested()) {
        // A signal came while a start-up box was open: end without running.
        mainWindow.CloseWithoutQuestions();
    } else {
        if (minimized)
            mainWindow.showMinimized();
        else
            mainWindow.show();
        result = app.exec();
    }
    if (measureLoopGap)
        std::fprintf(stderr, "LOOP_GAP_MS %.1f\n", loopGap.LongestGapMs());
    SetLogBatching(false);  // writes what is still queued and ends the writer
    return result;
}
