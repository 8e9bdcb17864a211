// Measures the device editor and the start with the update check, with the program's windows
// created as the program creates them:
//   larkwire-editor-bench editor REPORTS
//       one module with REPORTS reports: from the edit command until the editor is up with
//       its "Server Log" page filled, and turning to that page until the list is painted
//   larkwire-editor-bench start off|silent|closed
//       from the start of the process until the main window is shown and activated, with
//       the update check off, or on against an update server that accepts and never
//       answers (silent) or a port where nothing listens (closed)
// Run it under QT_QPA_PLATFORM=offscreen from bench/ui/editor.sh.

#include "bench/BenchTiming.h"
#include "core/DateTimeValue.h"
#include "core/EventLog.h"
#include "core/TServerState.h"
#include "notify/TUpdateCheck.h"
#include "tests/fixtures/HttpClient.h"
#include "ui/common/TLarkwireApplication.h"
#include "ui/common/TQtDialogs.h"
#include "ui/editor/TEventListModel.h"
#include "ui/editor/UErfassung.h"
#include "ui/main/UAbout.h"
#include "ui/main/ULarkwireServer.h"
#include "ui/settings/UEinstellungen.h"

#include <QDateTime>
#include <QFile>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using bench::Clock;
using bench::Ms;
using bench::MsSinceProcessStart;
using bench::Percentile;

// A loopback port that accepts connections into its backlog and never answers.
int SilentPort(int& fd) {
    // No accept() is ever called: the kernel completes the handshake for clients in the backlog,
    // so a client sees an open connection and then waits. The caller owns fd and has to keep it
    // open for as long as the port should stay silent. The result 0 means that one of the steps
    // failed.
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port in address is still 0 here, so bind() lets the system choose a free one, and
    // getsockname() then writes the chosen port back into address.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// The program's windows in their start order, as main() creates them.
struct TProgram {
    explicit TProgram(QTemporaryDir& dataDir) {
        // Both variables are set before the first window is created, so that anything its
        // constructor looks up already points into the temporary folder.
        qputenv("LARKWIRE_DATA_DIR", dataDir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", dataDir.filePath(QStringLiteral("config")).toUtf8());
        SetLogBatching(true);
        // The order follows the dependencies: the settings window takes the engine of the main
        // window, and the editor takes the main window's state and the recipients of the settings
        // window. Each is announced to the main window once it exists.
        window = std::make_unique<TFLarkwireServer>(dialogs, QString());
        dialogs.SetParent(window.get());
        settings =
            std::make_unique<TFEinstellungen>(window->Engine(), *window, dialogs, window.get());
        window->SetSettingsWindow(settings.get());
        editor = std::make_unique<TFErfassung>(window->State(), dialogs,
                                               settings->EMailRecipients(), window.get());
        window->SetEditorWindow(editor.get());
        about = std::make_unique<TFAbout>(window->State(), dialogs, window.get());
        window->SetAboutBox(about.get());
    }
    ~TProgram() {
        // Teardown runs against the order of creation. The editor goes before the settings window
        // whose recipients it was given, and the main window goes last because the others were
        // built on its state or engine.
        window->CloseWithoutQuestions();
        about.reset();
        editor.reset();
        settings.reset();
        window.reset();
        SetLogBatching(false);
    }
    // Shows the main window and waits for its first activation.
    void Show(QApplication& app) {
        bool ready = false;
        QObject::connect(window.get(), &TFLarkwireServer::Activated, [&ready] { ready = true; });
        window->show();
        while (!ready)
            app.processEvents(QEventLoop::WaitForMoreEvents);
    }

    // Declared ahead of the windows, so it is destroyed after them; they are all constructed with
    // a reference to it.
    TQtDialogs dialogs;
    std::unique_ptr<TFLarkwireServer> window;
    std::unique_ptr<TFEinstellungen> settings;
    std::unique_ptr<TFErfassung> editor;
    std::unique_ptr<TFAbout> about;
};

// Has to run before TProgram is constructed, so that the file is in the data folder when the
// program starts. If it cannot be opened, nothing is written and the caller is not told.
void WriteSettings(QTemporaryDir& dataDir, const QByteArray& ini) {
    QFile file(dataDir.filePath(QStringLiteral("Larkwire.ini")));
    if (file.open(QIODevice::WriteOnly))
        file.write(ini);
}

// Builds one module in memory, opens its editor eleven times and prints median and maximum. The
// exit code is 0 only if the event list of the last round had exactly as many rows as reports were
// asked for.
int Editor(QApplication& app, int reports) {
    QTemporaryDir dataDir;
    // A port that is free right now keeps the run from colliding with a program already listening
    // on this machine.
    WriteSettings(dataDir, "[General]\nAutoBackup=0\n[WebServer]\nWebServerPort=" +
                               QByteArray::number(FreeLoopbackPort()) + "\n");
    TProgram program(dataDir);

    auto device = std::make_unique<TDeviceData>();
    device->DeviceID = QStringLiteral("bench000");
    device->DeviceName = QStringLiteral("Modul 0");
    device->DeviceIP = QStringLiteral("192.168.1.1");
    device->HardwareVersion = 1;
    device->ApplyVoltageProfile();
    const double now = DateTimeToDays(QDateTime::currentDateTime());
    // The counter lives outside the callback, so the numbering runs on if the storage is handed
    // over in several blocks; i starts again at 0 in each of them.
    int r = 0;
    device->GetData.FillNewestFirst(static_cast<size_t>(reports), [&](TGetData* first, size_t n) {
        for (size_t i = 0; i < n; ++i, ++r) {
            TGetData& report = first[i];
            report.ReqIP.Assign(device->DeviceIP);
            report.URL.Assign(QStringLiteral("/"));
            report.ReqCommand.Assign(QStringLiteral("GET"));
            report.Status = r % 3;
            report.StatusText.Assign(StatusTextForStatus(report.Status));
            // Runs from 3.00 to 3.39 in steps of 0.01 and starts over: r = 39 gives 3.39, r = 40
            // gives 3.00 again.
            report.VDD = 3.0 + (r % 40) / 100.0;
            report.Message.Assign(QStringLiteral("Meldung %1").arg(r));
            // Times are counted in days and a day has 1440 minutes, so the reports lie one minute
            // apart: r = 0 is now, r = 1440 exactly one day earlier.
            report.Received = now - r / 1440.0;
            report.WIFIQuality = 40 + r % 60;
            // Every fifth report is active and every eleventh hidden, so r = 0 and r = 55 are both
            // at once.
            report.SetAktiv(r % 5 == 0);
            report.SetHidden(r % 11 == 0);
        }
        return true;
    });
    // The register takes over the module, and device is null from here on. The tree is built
    // afterwards so that it has a node for the module to select.
    program.window->State().DatenBank.Append(std::move(device));
    program.window->BuildDeviceTree();
    program.Show(app);
    QTreeWidgetItem* node = program.window->TreeView1->topLevelItem(0)->child(0);
    program.window->TreeView1->setCurrentItem(node);
    app.processEvents();

    TFErfassung& editor = *program.editor;
    // Counts the paint events a widget receives.
    struct TPaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                ++paints;
            // False passes the event on to the widget. With true the paint would be swallowed and
            // nothing drawn.
            return false;
        }
    } dialogPaints, listPaints;
    editor.installEventFilter(&dialogPaints);
    // A table view draws its rows on its viewport, so the paint events of the list arrive there
    // and not at the view itself.
    editor.LVEvents->viewport()->installEventFilter(&listPaints);
    std::vector<double> opens;
    std::vector<double> pages;
    int rows = 0;
    for (int round = 0; round < 11; ++round) {
        Clock::time_point start;
        // Queued before the command is run, because AEditEntryExecute keeps control while the
        // dialog is up. The timer fires from the dialog's event loop, takes both times and clicks
        // Cancel, which lets the command return and the next round begin.
        QTimer::singleShot(0, &editor, [&] {
            // The dialog is up and FormShow has filled the "Server Log" page; wait until it
            // is on the screen.
            while (dialogPaints.paints == 0)
                app.processEvents(QEventLoop::WaitForMoreEvents);
            opens.push_back(Ms(Clock::now() - start));
            rows = editor.EventModel->rowCount();
            const auto turn = Clock::now();
            editor.PCDatenerfassung->setCurrentWidget(editor.TSServerLog);
            while (listPaints.paints == 0)
                app.processEvents(QEventLoop::WaitForMoreEvents);
            pages.push_back(Ms(Clock::now() - turn));
            editor.BCancel->click();
        });
        // Without this reset the paints of the previous round would end both waits at once, and
        // the times would be far too short.
        dialogPaints.paints = 0;
        listPaints.paints = 0;
        start = Clock::now();
        program.window->AEditEntryExecute();
    }
    std::printf(
        "editor opened with the \"Server Log\" page filled (%d rows): median %.1f ms, max %.1f "
        "ms\n",
        rows, Percentile(opens, 50), Percentile(opens, 100));
    std::printf("\"Server Log\" page turned to and painted: median %.1f ms, max %.1f ms\n",
                Percentile(pages, 50), Percentile(pages, 100));
    return rows == reports ? 0 : 1;
}

// An unknown mode returns 2, like a usage error in main(), before any window is created.
int Start(QApplication& app, const QString& mode) {
    QTemporaryDir dataDir;
    int silentFd = -1;
    QByteArray ini = "[WebServer]\nWebServerPort=" + QByteArray::number(FreeLoopbackPort()) + "\n";
    if (mode == QStringLiteral("silent")) {
        const int port = SilentPort(silentFd);
        ini += "[General]\nSearchUpdates=1\n[Update]\nURL=http://127.0.0.1:" +
               QByteArray::number(port) + "/Update.ini\n";
    } else if (mode == QStringLiteral("closed")) {
        // The port was free a moment ago and nobody is put on it, so a connection attempt is
        // refused at once instead of hanging.
        const int unused = FreeLoopbackPort();
        ini += "[General]\nSearchUpdates=1\n[Update]\nURL=http://127.0.0.1:" +
               QByteArray::number(unused) + "/Update.ini\n";
    } else if (mode != QStringLiteral("off")) {
        return 2;
    }
    WriteSettings(dataDir, ini);
    bool checking = false;
    double readyMs = 0;
    {
        // The inner block ends the program before the silent socket is closed. The update check
        // therefore stays unanswered through the shutdown too.
        TProgram program(dataDir);
        program.Show(app);
        // Taken before the teardown, and counted from the start of the process, so it includes
        // creating the application and writing the settings.
        readyMs = MsSinceProcessStart();
        // False covers two cases: no check was started, or it was already over by now. Both are
        // printed as "not running".
        checking = program.window->UpdateCheck().Busy();
    }
    if (silentFd >= 0)
        ::close(silentFd);
    std::printf("%s: main window shown and activated after %.0f ms (update check %s)\n",
                qPrintable(mode), readyMs, checking ? "still waiting" : "not running");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    TLarkwireApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // value(1) gives an empty string when the argument is missing, and the size is checked before
    // arguments[2] is read. A REPORTS that is not a number becomes 0.
    if (arguments.value(1) == QStringLiteral("editor") && arguments.size() == 3)
        return Editor(app, arguments[2].toInt());
    if (arguments.value(1) == QStringLiteral("start") && arguments.size() == 3)
        return Start(app, arguments[2]);
    std::fprintf(stderr,
                 "usage: larkwire-editor-bench editor REPORTS\n"
                 "       larkwire-editor-bench start off|silent|closed\n");
    return 2;
}
