/*
 * Times how long it takes to build a mail for a device that holds 10,000 reports: as a report
 * mail, as a report mail encoded to wire bytes, and as the editor's test mail. The three
 * benchmarks share one device, which is filled on first use and only read after that. Each
 * prepares its settings and other input ahead of its timed loop, so the figures cover composing,
 * plus encoding in the second case.
 */
#include "core/Clock.h"
#include "core/DateTimeValue.h"
#include "core/TDeviceData.h"
#include "core/TSettingsData.h"
#include "notify/MailComposer.h"
#include "notify/TMailMessage.h"

#include <benchmark/benchmark.h>

#include <vector>

#include <QCoreApplication>

namespace {

constexpr int kReports = 10000;

TDeviceData& DeviceWithReports() {
    static TDeviceData device;
    // Google Benchmark may call a benchmark function several times while it settles on an
    // iteration count. The static device outlives those calls, so the reports are built once and
    // later calls return them as they are.
    if (device.GetData.empty()) {
        device.DeviceID = QStringLiteral("A1B2C3D4E5F6");
        device.DeviceIP = QStringLiteral("192.168.178.40");
        device.DeviceName = QStringLiteral("Küchenmelder");
        device.Description = QStringLiteral("Fenster über der Spüle");
        device.Location = QStringLiteral("Küche");
        device.HSVersion = QStringLiteral("1.7");
        device.EmailAdress = {QStringLiteral("anna@larkwire.test"),
                              QStringLiteral("bert@larkwire.test")};
        const double start = DateTimeToDays(QDateTime(QDate(2024, 1, 1), QTime(8, 0)));
        for (int i = 0; i < kReports; ++i) {
            TGetData report;
            // The value counts days, so 1/96 is a quarter of an hour: report 4 is stamped 09:00 on
            // 1 January, report 96 08:00 on 2 January.
            report.Received = start + i / 96.0;
            report.StatusText.Assign(QStringLiteral(" Message"));
            report.Message.Assign(QStringLiteral("Meldung %1: Fenster offen").arg(i));
            report.ReqIP.Assign(QStringLiteral("192.168.178.40"));
            report.URL.Assign(QStringLiteral("/"));
            report.ReqCommand.Assign(QStringLiteral("GET"));
            // Cycles from 3.00 to 3.39 in steps of 0.01; report 40 starts again at 3.00.
            report.VDD = 3.0 + (i % 40) / 100.0;
            device.GetData.PushOldest(report);
        }
    }
    return device;
}

void ComposeReportMailFor10000Reports(benchmark::State& state) {
    const TDeviceData& device = DeviceWithReports();
    TSettingsData settings;
    settings.DeliverAdress = QStringLiteral("server@larkwire.test");
    for (auto _ : state) {
        TMailMessage mail = ComposeReportMail(QStringLiteral("Fenster offen"), device, settings);
        // Keeps the compiler from dropping a mail that nothing reads. The mail is destroyed within
        // the pass, so freeing it is timed too.
        benchmark::DoNotOptimize(mail);
    }
}
BENCHMARK(ComposeReportMailFor10000Reports)->Unit(benchmark::kMicrosecond);

// Composing plus everything up to the bytes handed to the transfer.
void ComposeAndEncodeReportMailFor10000Reports(benchmark::State& state) {
    const TDeviceData& device = DeviceWithReports();
    TSettingsData settings;
    settings.DeliverName = QStringLiteral("Larkwire Server");
    settings.DeliverAdress = QStringLiteral("server@larkwire.test");
    const TMailAccount account = TMailAccount::FromSettings(settings);
    // One time stamp serves all passes, which keeps reading the clock out of the measurement.
    const QDateTime now = QDateTime::currentDateTime();
    for (auto _ : state) {
        const TMailMessage mail =
            ComposeReportMail(QStringLiteral("Fenster offen"), device, settings);
        QByteArray wire = BuildMailMessage(account, mail, now, "<bench@larkwire.test>");
        benchmark::DoNotOptimize(wire);
    }
}
BENCHMARK(ComposeAndEncodeReportMailFor10000Reports)->Unit(benchmark::kMicrosecond);

// The device editor's test mail lists every report.
void ComposeDeviceTestMailFor10000Reports(benchmark::State& state) {
    const TDeviceData& device = DeviceWithReports();
    TDeviceEditorMailData editor;
    editor.DeviceName = device.DeviceName;
    editor.RecipientsText = QStringLiteral("anna@larkwire.test\r\n");
    // The editor hands over the reports of its list as one array, as here.
    const std::vector<TGetData> reports(device.GetData.begin(), device.GetData.end());
    editor.Reports = reports;
    TSettingsData settings;
    for (auto _ : state) {
        TMailMessage mail = ComposeDeviceTestMail(editor, settings);
        benchmark::DoNotOptimize(mail);
    }
}
BENCHMARK(ComposeDeviceTestMailFor10000Reports)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Takes the benchmark library's own flags, such as a filter, out of argc and argv; it has to
    // come before the run for them to count.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
