// Runs the real web service for the report benchmark (run.sh drives it with wrk).
//
//   intake_bench_server full <data dir>   register of 100 devices x 1,000 reports, event
//                                         log on and batched as in the running program
//   intake_bench_server bare <data dir>   the same hand-over to the GUI thread, but the
//                                         report is only counted
//
// Prints "PORT <n>" once it listens; on SIGTERM or SIGINT it stops the service, writes the
// queued log lines and prints "APPLIED <n>", the reports that reached the register (or the
// counter).
#include "core/EventLog.h"
#include "core/ProgramError.h"
#include "core/TServerState.h"
#include "intake/TWebService.h"
#include "service/TRegisterCommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>

namespace {

std::atomic<bool> stopRequested{false};

void RequestStop(int) {
    stopRequested = true;
}

constexpr int kDevices = 100;
constexpr int kReportsPerDevice = 1000;

void FillRegister(TServerState& state) {
    for (int d = 0; d < kDevices; ++d) {
        auto device = std::make_unique<TDeviceData>();
        device->DeviceID = QStringLiteral("bench%1").arg(d, 3, 10, QLatin1Char('0'));
        device->DeviceName = QStringLiteral("Bench %1").arg(d);
        device->HardwareVersion = 1;
        device->ApplyVoltageProfile();
        TGetData report;
        report.ReqIP.Assign(QStringLiteral("192.168.1.50"));
        report.URL.Assign(QStringLiteral("/"));
        report.ReqCommand.Assign(QStringLiteral("GET"));
        report.StatusText.Assign(StatusTextForStatus(2));
        report.Status = 2;
        report.VDD = 3.1;
        report.WIFIQuality = 70;
        report.SetAktiv(true);
        int r = 0;
        device->GetData.FillNewestFirst(kReportsPerDevice, [&](TGetData* first, size_t n) {
            for (size_t i = 0; i < n; ++i, ++r) {
                report.Message.Assign(QStringLiteral("Meldung %1").arg(r));
                first[i] = report;
            }
            return true;
        });
        device->ReceivedCount = kReportsPerDevice;
        state.DatenBank.Append(std::move(device));
    }
}

qint64 ReportsInRegister(const TServerState& state) {
    qint64 count = 0;
    for (const auto& device : state.DatenBank)
        count += device->GetDataCount();
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3 || (qstrcmp(argv[1], "full") != 0 && qstrcmp(argv[1], "bare") != 0)) {
        std::fprintf(stderr, "usage: %s full|bare <data dir>\n", argv[0]);
        return 2;
    }
    const bool full = qstrcmp(argv[1], "full") == 0;
    const QString dataDir = QDir(QString::fromLocal8Bit(argv[2])).absolutePath() + u'/';
    QDir().mkpath(dataDir);

    TServerState state(dataDir, dataDir);
    state.Settings.LogAktiv = true;
    TRegisterCommands commands(state);
    if (full)
        FillRegister(state);
    const qint64 reportsBefore = ReportsInRegister(state);
    SetLogBatching(true);

    TWebService service(state);
    qint64 counted = 0;
    if (full)
        service.SetReportApplier([&commands](const TReportRequest& request,
                                             const TReportValues& values,
                                             const QDateTime& received) {
            commands.StoreReport(request, values, received);
        });
    else
        service.SetReportApplier([&counted](const TReportRequest&, const TReportValues&,
                                            const QDateTime&) { ++counted; });
    try {
        service.Start(0);
    } catch (const ELarkwireError& error) {
        std::fprintf(stderr, "start failed: %s\n", qPrintable(error.Message()));
        return 1;
    }
    std::printf("PORT %d\n", service.Port());
    std::fflush(stdout);

    std::signal(SIGTERM, RequestStop);
    std::signal(SIGINT, RequestStop);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (stopRequested)
            app.quit();
    });
    poll.start(50);
    app.exec();

    service.Stop();
    FlushLog();
    const qint64 applied = full ? ReportsInRegister(state) - reportsBefore : counted;
    std::printf("APPLIED %lld\n", static_cast<long long>(applied));
    return 0;
}
