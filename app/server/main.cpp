// Larkwire Server: collects the reports of the messenger modules.

#include "app/server/TTerminationSignal.h"
#include "core/Clock.h"
#include "core/EventLog.h"
#include "core/Paths.h"
#include "core/TLoopGapProbe.h"
#include "service/TCommandLine.h"
#include "service/TInstanceLock.h"
#include "service/TLarkwireEngine.h"
#include "service/TSignalPipe.h"
#include "ui/common/TLarkwireApplication.h"
#include "ui/common/TQtDialogs.h"
#include "ui/common/TReportListModel.h"
#include "ui/editor/UErfassung.h"
#include "ui/main/UAbout.h"
#include "ui/main/ULarkwireServer.h"
#include "ui/remote/TConnectFlow.h"
#include "ui/remote/TRemoteConnections.h"
#include "ui/settings/UEditrecipients.h"
#include "ui/settings/UEinstellungen.h"
#include "ui/settings/ULog.h"

#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include <QEvent>
#include <QEventLoop>
#include <QStringList>

#include <memory>
#include <optional>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <unistd.h>

namespace {

// Measuring aids for the benchmarks, off unless asked for:
//   LARKWIRE_SELECT_NODE=n  selects tree node n (0 = "Alle Einträge") once the window is ready;
//   LARKWIRE_LOOP_GAP=1     measures the event loop's longest gap from then until a
//                           termination signal and prints "LOOP_GAP_MS <ms>" at the end;
//   LARKWIRE_LIST_SHOWN=1   prints "LIST_SHOWN_AT <seconds since the epoch> ROWS <n>" once the
//                           report list has been painted with rows for the first time.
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

class TListShownProbe : public QObject {
public:
    explicit TListShownProbe(TFLarkwireServer& window) : QObject(&window), m_window(window) {
        window.ListView1->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_done && m_window.ListModel->rowCount() > 0) {
            m_done = true;
            // Once this paint is through.
            QTimer::singleShot(0, this, [this] {
                timespec now{};
                ::clock_gettime(CLOCK_REALTIME, &now);
                std::fprintf(stderr, "LIST_SHOWN_AT %lld.%09ld ROWS %d\n",
                             static_cast<long long>(now.tv_sec), now.tv_nsec,
                             m_window.ListModel->rowCount());
                std::fflush(stderr);
                m_window.ListView1->viewport()->removeEventFilter(this);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TFLarkwireServer& m_window;
    bool m_done = false;
};

void ReportWhenListShown(TFLarkwireServer& window) {
    if (qEnvironmentVariableIsSet("LARKWIRE_LIST_SHOWN"))
        new TListShownProbe(window);
}

// `larkwire-server --headless` runs the program without a window, which links no QtWidgets:
// this process becomes that program (same process, same arguments).
[[noreturn]] void BecomeHeadless(char** argv) {
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    QString folder = length > 0 ? QString::fromLocal8Bit(self, length) : QString();
    folder = folder.left(folder.lastIndexOf(u'/') + 1);
    // Next to this program in the build folder; installed, /usr/bin/larkwire-server of the
    // package larkwire-server, while this one is /usr/libexec/larkwire-server/
    // larkwire-server-gui of the package larkwire-server-gui (see app/headless/main.cpp).
    for (const QString& candidate : {folder + QStringLiteral("larkwire-server-headless"),
                                     folder + QStringLiteral("../../bin/larkwire-server")}) {
        const QByteArray path = candidate.toLocal8Bit();
        ::execv(path.constData(), argv);
    }
    std::fprintf(stderr, "larkwire-server: Das Programm ohne Fenster fehlt: %s\n",
                 std::strerror(errno));
    std::exit(1);
}

// --connect: the remembered connection, or pairing with the code the operator types.
std::optional<TServiceAccess> ConnectTo(const QString& address, TDialogs& dialogs) {
    TRemoteConnections connections;
    QString error;
    if (!connections.Load(&error))
        dialogs.Warning(error);
    TConnectFlow flow(dialogs, connections);
    std::optional<std::optional<TServiceAccess>> result;
    QEventLoop wait;
    flow.Connect(address, [&](const std::optional<TServiceAccess>& access) {
        result = access;
        wait.quit();
    });
    if (!result)
        wait.exec();
    return *result;
}

// A second start on the same data folder: says so, and brings the running window to the
// front when it belongs to this user (a headless program ignores the signal). Also a folder
// whose lock cannot be taken at all.
int RefuseSecondStart(const TInstanceLock& lock, TDialogs& dialogs) {
    // The kernel named the holder of the lock: that process runs this program.
    if (lock.Running() && lock.HolderPid() > 0)
        ::kill(static_cast<pid_t>(lock.HolderPid()), SIGUSR1);
    dialogs.Warning(lock.Message());
    return lock.Running() ? 3 : 1;
}

// The operator commands (pair, clients, revoke) are the headless program's: they must work
// where only it is installed, and need no display here either.
bool NamesOperatorCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--"))
            return false;
        if (argument == QLatin1String("--data-dir") || argument == QLatin1String("--connect") ||
            argument == QLatin1String("--name") || argument == QLatin1String("--role")) {
            ++i;
            continue;
        }
        if (!argument.startsWith(u'-'))
            return IsOperatorVerb(argument);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    TClock::SettleTimeZone();
    if (NamesOperatorCommand(argc, argv))
        BecomeHeadless(argv);
    // Decided before any display is needed: the headless program, the help, the version.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0)
            BecomeHeadless(argv);
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "--version") == 0 ||
            std::strcmp(argv[i], "-h") == 0) {
            TCommandLine early;
            early.Help = std::strcmp(argv[i], "--version") != 0;
            early.Version = !early.Help;
            return ApplyCommandLine(early, QStringLiteral("larkwire-server"));
        }
    }
    TLarkwireApplication app(argc, argv);
    // Qt has taken its own options (-platform, -style, …) off the line by now.
    const TCommandLine commandLine = TCommandLine::Parse(app.arguments().mid(1));
    if (const int end = ApplyCommandLine(commandLine, QStringLiteral("larkwire-server")); end >= 0)
        return end;
    // The program's signals from here on: SIGTERM and SIGINT end it in order whatever box is
    // open; SIGUSR1 (a second start on this data folder) brings the window to the front;
    // SIGHUP, which a closed terminal sends, changes nothing: the window reads its settings
    // at its start only.
    TSignalPipe signalPipe({SIGTERM, SIGINT, SIGUSR1, SIGHUP});
    TTerminationSignal termination(signalPipe);
    // The main window ends the run itself once closing was confirmed.
    app.setQuitOnLastWindowClosed(false);
    // Every event-log line rewrites the whole file; write them in batches.
    SetLogBatching(true);

    TQtDialogs dialogs;
    // Attached to a running program, the window takes no data folder of its own.
    std::optional<TServiceAccess> attach;
    TInstanceLock lock(DetermineDataDir());
    if (!commandLine.Connect.isEmpty()) {
        attach = ConnectTo(commandLine.Connect, dialogs);
        if (!attach)
            return 1;
    } else if (!lock.TryLock()) {
        std::fprintf(stderr, "%s\n", lock.Message().toUtf8().constData());
        attach = OfferToAttach(lock, DetermineDataDir(), dialogs);
        // An end signal that closed the question is no answer: nothing more is asked.
        if (!attach && termination.Requested())
            return lock.Running() ? 3 : 1;
        if (!attach)
            return RefuseSecondStart(lock, dialogs);
    }
    // Windows in their start order: the main window (settings read), then the settings
    // window, whose creation starts the web service, the device editor, the about box, the log
    // viewer and the recipient editor.
    std::unique_ptr<TFLarkwireServer> window =
        attach ? std::make_unique<TFLarkwireServer>(dialogs, *attach)
               : std::make_unique<TFLarkwireServer>(dialogs, commandLine.File);
    TFLarkwireServer& mainWindow = *window;
    dialogs.SetParent(&mainWindow);
    TFEinstellungen settingsWindow(mainWindow.Engine(), mainWindow, dialogs, &mainWindow);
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
    QObject::connect(
        &signalPipe, &TSignalPipe::Received, &mainWindow, [&mainWindow](int signalNumber) {
            if (signalNumber == SIGUSR1)
                mainWindow.TrayIcon1Click();
            else if (signalNumber == SIGHUP)
                mainWindow.State().Log(
                    QStringLiteral("Signal SIGHUP erhalten: das Programm mit Fenster liest seine "
                                   "Einstellungen nur beim Start, es läuft unverändert weiter"));
        });
    SelectNodeWhenReady(mainWindow);
    ReportWhenListShown(mainWindow);
    // The operator port opens once the register is loaded, at the first activation.
    QObject::connect(
        &mainWindow, &TFLarkwireServer::Activated, &mainWindow,
        [&mainWindow] { mainWindow.Engine().StartOperatorAccess(); }, Qt::SingleShotConnection);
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
        // --minimized (the autostart entry's): the window starts minimised to the tray.
        if (commandLine.Minimized)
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
