// The program as the user runs it (main window, settings window, web service, automatic
// backup and batched event log on, the register loaded and the root selected), with every
// module mailing and pushing, for the stalled-delivery benchmark (run_stall.sh):
//
//   larkwire-delivery-bench REGISTER SMTP_PORT CA_FILE PUSH_URL PUSH_KEY
//
// Prints "PORT <n>" once the register is shown. From then on it measures the longest gap
// between two turns of the GUI event loop; SIGUSR1 starts the measurement afresh. On
// SIGTERM or SIGINT it prints "APPLIED <n>" (reports that reached the register),
// "LOOP_GAP_MS <longest gap>", then ends like the program on SIGTERM and prints
// "SHUTDOWN_MS <time the end took>", deliveries still in flight included.

#include "core/EventLog.h"
#include "core/TServerState.h"
#include "intake/TWebService.h"
#include "settings/TRecipientData.h"
#include "settings/TRecipientList.h"
#include "ui/common/TLarkwireApplication.h"
#include "ui/common/TQtDialogs.h"
#include "ui/main/ULarkwireServer.h"
#include "ui/settings/UEinstellungen.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<bool> restartRequested{false};
std::atomic<qint64> restartMs{0};  // when SIGUSR1 came, on the monotonic clock

qint64 MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void RequestStop(int) {
    stopRequested = true;
}
void RequestRestart(int) {
    restartMs = MonotonicMs();
    restartRequested = true;
}

long long ReportCount(const TServerState& state) {
    long long reports = 0;
    for (const auto& device : state.DatenBank)
        reports += device->GetDataCount();
    return reports;
}

}  // namespace

int main(int argc, char** argv) {
    TLarkwireApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 6) {
        std::fprintf(stderr,
                     "usage: larkwire-delivery-bench REGISTER SMTP_PORT CA_FILE PUSH_URL "
                     "PUSH_KEY\n");
        return 2;
    }
    QTemporaryDir dataDir;
    qputenv("LARKWIRE_DATA_DIR", dataDir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dataDir.filePath(QStringLiteral("config")).toUtf8());
    QFile ini(dataDir.filePath(QStringLiteral("Larkwire.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write("[General]\r\nAutoBackup=1\r\nLogAktiv=1\r\n[WebServer]\r\nWebServerPort=0\r\n");
    ini.close();

    // The program's own start, as in main().
    SetLogBatching(true);
    TQtDialogs dialogs;
    TFLarkwireServer window(dialogs, arguments[1]);
    dialogs.SetParent(&window);
    TFEinstellungen settings(window.Engine(), window, dialogs, &window);
    window.SetSettingsWindow(&settings);
    bool ready = false;
    QObject::connect(&window, &TFLarkwireServer::Activated, [&] { ready = true; });
    window.show();
    while (!ready)
        app.processEvents(QEventLoop::WaitForMoreEvents);

    // The mail account and the push list as the operator would have set them up, and every
    // module mailing and pushing.
    TServerState& state = window.State();
    state.Settings.Host = QStringLiteral("127.0.0.1");
    state.Settings.Port = arguments[2].toInt();
    state.Settings.UserName = QStringLiteral("larkwire");
    state.Settings.Password = QStringLiteral("Geheim-123");
    state.Settings.DeliverAdress = QStringLiteral("server@larkwire.test");
    state.Settings.CAFile = arguments[3];
    state.Settings.PushBaseURL = arguments[4];
    settings.SimplepushRecipients().Add(
        TRecipientData(QStringLiteral("Bench"), arguments[5], true));
    for (const auto& device : state.DatenBank) {
        device->EMailAktiv = true;
        device->EmailAdress = {QStringLiteral("anna@larkwire.test")};
        device->PushAktiv = true;
    }
    window.TreeView1->setCurrentItem(window.TreeView1->topLevelItem(0));
    const long long reportsAtStart = ReportCount(state);

    std::signal(SIGTERM, RequestStop);
    std::signal(SIGINT, RequestStop);
    std::signal(SIGUSR1, RequestRestart);

    // The longest time between two turns of the event loop: a timer that should fire every
    // 5 ms, and how late it comes at worst.
    QElapsedTimer sinceLastTurn;
    qint64 longestGapMs = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // A loop that was held up when the signal came has a gap from then on.
        if (restartRequested.exchange(false))
            longestGapMs = MonotonicMs() - restartMs;
        else
            longestGapMs = std::max(longestGapMs, sinceLastTurn.elapsed());
        sinceLastTurn.start();
        if (stopRequested)
            app.exit(0);  // quit() would ask the windows to close, with questions
    });
    sinceLastTurn.start();
    probe.start();

    std::printf("PORT %d\n", settings.WebService().Port());
    std::fflush(stdout);
    app.exec();
    probe.stop();

    std::printf("APPLIED %lld\nLOOP_GAP_MS %lld\n", ReportCount(state) - reportsAtStart,
                longestGapMs);
    std::fflush(stdout);
    QElapsedTimer shutdown;
    shutdown.start();
    window.CloseWithoutQuestions();
    SetLogBatching(false);
    std::printf("SHUTDOWN_MS %lld\n", shutdown.elapsed());
    return 0;
}
