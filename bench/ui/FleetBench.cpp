// Measures the overview and the history chart in the program's windows:
//   larkwire-fleet-bench make FILE MODULES REPORTS [BIG]   writes a register of MODULES
//       modules with REPORTS reports each, realistic histories (falling batteries, a daily
//       ripple, Wi-Fi quality wandering, a report every 20 minutes); the first module holds
//       BIG reports instead (one a minute)
//   larkwire-fleet-bench run FILE   starts like the program with FILE and reports: opening
//       "Ansicht › Übersicht" until its table is painted (first and later openings); the
//       history of the first module until the chart is painted (first opening, then each
//       zoom).
//   larkwire-fleet-bench show FILE MODULE SECONDS [--editor]   the overview and the history
//       of a module on the screen for a while (with --editor also its device editor), a
//       silence watch on every sixth module.
// Run it under QT_QPA_PLATFORM=offscreen from bench/ui/fleet.sh.

#include "bench/BenchTiming.h"
#include "core/DateTimeValue.h"
#include "core/TDatenBank.h"
#include "core/TServerState.h"
#include "notify/TSilenceWatch.h"
#include "persistence/RegisterFile.h"
#include "tests/fixtures/HttpClient.h"
#include "ui/common/TLarkwireApplication.h"
#include "ui/common/TQtDialogs.h"
#include "ui/editor/UErfassung.h"
#include "ui/fleet/TOverviewModel.h"
#include "ui/fleet/UUebersicht.h"
#include "ui/fleet/UVerlauf.h"
#include "ui/main/ULarkwireServer.h"
#include "ui/settings/UEinstellungen.h"

#include <QChartView>
#include <QDateTime>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using bench::Clock;
using bench::Ms;
using bench::Percentile;

// A module's history: one report every `stepMinutes`, newest first, ending now.
std::unique_ptr<TDeviceData> MakeModule(int number, int reports, double stepMinutes, double now) {
    auto device = std::make_unique<TDeviceData>();
    device->DeviceID = QStringLiteral("fleet%1").arg(number, 4, 10, QLatin1Char('0'));
    device->DeviceName = QStringLiteral("Melder %1").arg(number);
    device->Description = QStringLiteral("Tür %1").arg(number);
    device->Location = QStringLiteral("Halle %1").arg(number % 9 + 1);
    device->DeviceIP = QStringLiteral("192.168.%1.%2").arg(number / 250).arg(number % 250 + 1);
    device->HardwareVersion = number % 5 == 4 ? 3 : 1;
    device->HSVersion = QStringLiteral("%1.4").arg(device->HardwareVersion);
    device->ApplyVoltageProfile();
    device->PingDeviceIP = number % 11 == 0;
    device->PingStatus = number % 33 == 0 ? 2 : 0;
    device->LastPingTime = now;
    const bool rail = device->HardwareVersion == 3;
    // Each battery falls at its own pace from full towards empty and is changed when a cycle
    // ends; each module is at its own point of its cycle.
    const double full = rail ? 24.0 : 3.33;
    const double empty = rail ? 11.0 : 3.0;
    const double cycleDays = rail ? 400.0 : 120.0;
    const double pace = 0.6 + 0.1 * (number % 8);  // some run empty before the change
    const double perDay = (full - empty) / cycleDays * pace;
    const double phase = std::fmod(number * 37.0, cycleDays);  // days since the last change
    const double silentDays = number % 17 == 0 ? 3 : 0;        // stopped reporting
    quint32 seed = 7919u * static_cast<quint32>(number + 1);
    int wifi = 40 + number % 50;
    int r = 0;
    device->GetData.FillNewestFirst(static_cast<size_t>(reports), [&](TGetData* first, size_t n) {
        for (size_t i = 0; i < n; ++i, ++r) {
            seed = seed * 1664525u + 1013904223u;
            const double ageDays = silentDays + r * stepMinutes / 1440.0;
            const double sinceChange =
                std::fmod(std::fmod(phase - ageDays, cycleDays) + cycleDays, cycleDays);
            TGetData& report = first[i];
            report.ReqIP.Assign(device->DeviceIP);
            report.URL.Assign(QStringLiteral("/"));
            report.ReqCommand.Assign(QStringLiteral("GET"));
            report.Status = r % 4 == 0 ? 2 : 0;
            report.StatusText.Assign(StatusTextForStatus(report.Status));
            const double ripple = (rail ? 0.15 : 0.012) * std::sin(ageDays * 2 * M_PI);
            const double noise =
                (static_cast<int>((seed >> 16) % 100) - 50) * (rail ? 0.002 : 0.0002);
            report.VDD = full - perDay * sinceChange + ripple + noise;
            report.Message.Assign(QStringLiteral("Tür %1 geöffnet").arg(number));
            report.Received = now - ageDays;
            wifi = std::clamp(wifi + static_cast<int>((seed >> 24) % 5) - 2, 5, 100);
            report.WIFIQuality = wifi;
            report.SetAktiv(r < 3);
        }
        return true;
    });
    return device;
}

int Make(const QString& file, int modules, int reports, int big) {
    TDatenBank datenBank;
    const double now = DateTimeToDays(QDateTime::currentDateTime());
    for (int m = 0; m < modules; ++m)
        datenBank.Append(m == 0 && big > 0 ? MakeModule(m, big, 1, now)
                                           : MakeModule(m, reports, 20, now));
    QString error;
    if (!WriteRegisterFile(file, datenBank, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

// The program as main() starts it, with its main and settings windows, on `file` and a data
// folder of its own (automatic backup off, a free port); shown and ready once made.
struct TProgram {
    TProgram(TLarkwireApplication& app, const QString& file) {
        qputenv("LARKWIRE_DATA_DIR", dataDir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", dataDir.filePath(QStringLiteral("config")).toUtf8());
        QFile ini(dataDir.filePath(QStringLiteral("Larkwire.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            throw std::runtime_error("the settings file cannot be written");
        ini.write("[General]\r\nAutoBackup=0\r\n[WebServer]\r\nWebServerPort=" +
                  QByteArray::number(FreeLoopbackPort()) + "\r\n");
        ini.close();
        window = std::make_unique<TFLarkwireServer>(dialogs, file);
        dialogs.SetParent(window.get());
        settings =
            std::make_unique<TFEinstellungen>(window->Engine(), *window, dialogs, window.get());
        window->SetSettingsWindow(settings.get());
        bool ready = false;
        QObject::connect(window.get(), &TFLarkwireServer::Activated, [&] { ready = true; });
        window->show();
        while (!ready)
            app.processEvents(QEventLoop::WaitForMoreEvents);
    }
    ~TProgram() {
        window->CloseWithoutQuestions();
        settings.reset();
        window.reset();
    }

    QTemporaryDir dataDir;
    TQtDialogs dialogs;
    std::unique_ptr<TFLarkwireServer> window;
    std::unique_ptr<TFEinstellungen> settings;
};

int Run(TLarkwireApplication& app, const QString& file) {
    TProgram program(app, file);
    TFLarkwireServer& window = *program.window;
    app.processEvents();
    const TDatenBank& datenBank = window.State().DatenBank;
    long long reports = 0;
    for (const auto& device : datenBank)
        reports += device->GetDataCount();
    std::printf("register: %d modules, %lld reports; first module %d reports\n", datenBank.Count(),
                reports, datenBank.IsEmpty() ? 0 : datenBank[0].GetDataCount());

    // The overview: from the menu command until its table is on the screen.
    std::vector<double> openings;
    for (int i = 0; i < 7; ++i) {
        const auto start = Clock::now();
        window.MIOverviewClick();
        TFUebersicht* overview = window.OverviewWindow();
        overview->LVModules->viewport()->repaint();
        openings.push_back(Ms(Clock::now() - start));
        if (i == 0)
            std::printf("overview: %d rows, %d needing attention\n", overview->Model->rowCount(),
                        overview->Model->AttentionCount());
        overview->close();
        app.processEvents();
    }
    std::printf("overview opened and painted: first %.1f ms, median of the next %zu %.1f ms\n",
                openings.front(), openings.size() - 1,
                Percentile({openings.begin() + 1, openings.end()}, 50));

    // The history of the first module.
    QTreeWidgetItem* first = window.TreeView1->topLevelItem(0)->child(0);
    window.TreeView1->setCurrentItem(first);
    app.processEvents();
    std::vector<double> charts;
    for (int i = 0; i < 7; ++i) {
        const auto start = Clock::now();
        window.MIHistoryClick();
        TFVerlauf* history = window.HistoryWindow();
        history->ChartView->viewport()->repaint();
        charts.push_back(Ms(Clock::now() - start));
        history->close();
        app.processEvents();
    }
    std::printf(
        "history of the first module opened and painted: first %.1f ms, median of the "
        "next %zu %.1f ms\n",
        charts.front(), charts.size() - 1, Percentile({charts.begin() + 1, charts.end()}, 50));
    TFVerlauf* history = window.HistoryWindow();
    window.MIHistoryClick();
    app.processEvents();
    const char* names[] = {"Tag", "Woche", "Monat", "Alles"};
    for (int zoom :
         {TFVerlauf::ZoomAll, TFVerlauf::ZoomMonth, TFVerlauf::ZoomWeek, TFVerlauf::ZoomDay}) {
        std::vector<double> draws;
        for (int i = 0; i < 7; ++i) {
            const auto start = Clock::now();
            history->SetZoom(static_cast<TFVerlauf::TZoom>(zoom));
            history->ChartView->viewport()->repaint();
            draws.push_back(Ms(Clock::now() - start));
            history->SetZoom(TFVerlauf::ZoomWeek);
            app.processEvents();
        }
        std::printf("zoom \"%s\" drawn and painted: median %.1f ms (%d pixel columns)\n",
                    names[zoom], Percentile(draws, 50), history->DrawnColumns());
    }
    history->close();
    return 0;
}

// Opens the overview and the history of module `module` side by side and stays up for
// `seconds`, for a look at them on a real display (xvfb-run and a screenshot).
int Show(TLarkwireApplication& app, const QString& file, int module, int seconds, bool withEditor) {
    TProgram program(app, file);
    TFLarkwireServer& window = *program.window;
    TQtDialogs& dialogs = program.dialogs;
    TFEinstellungen& settings = *program.settings;
    for (int m = 0; m < window.State().DatenBank.Count(); m += 6)
        window.SilenceWatch().SetHours(window.State().DatenBank[m].DeviceID, 24);
    window.TreeView1->setCurrentItem(window.TreeView1->topLevelItem(0)->child(module));
    window.MIOverviewClick();
    window.OverviewWindow()->setGeometry(10, 30, 1180, 470);
    window.MIHistoryClick();
    window.HistoryWindow()->setGeometry(10, 540, 1180, 500);
    window.HistoryWindow()->SetZoom(TFVerlauf::ZoomMonth);
    TFErfassung editor(window.State(), dialogs, settings.EMailRecipients(), &window);
    window.SetEditorWindow(&editor);
    if (withEditor)
        QTimer::singleShot(500, &window, [&] { window.AEditEntryExecute(); });
    QTimer::singleShot(seconds * 1000, &app, [&] {
        editor.reject();
        QCoreApplication::exit(0);  // ends the loop without the close question
    });
    app.exec();
    window.SetEditorWindow(nullptr);  // the editor goes before the program ends
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    TLarkwireApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == QStringLiteral("make") &&
        (arguments.size() == 5 || arguments.size() == 6))
        return Make(arguments[2], arguments[3].toInt(), arguments[4].toInt(),
                    arguments.value(5).toInt());
    if (arguments.value(1) == QStringLiteral("run") && arguments.size() == 3)
        return Run(app, arguments[2]);
    if (arguments.value(1) == QStringLiteral("show") &&
        (arguments.size() == 5 ||
         (arguments.size() == 6 && arguments[5] == QStringLiteral("--editor"))))
        return Show(app, arguments[2], arguments[3].toInt(), arguments[4].toInt(),
                    arguments.size() == 6);
    std::fprintf(stderr,
                 "usage: larkwire-fleet-bench make FILE MODULES REPORTS [BIG]\n"
                 "       larkwire-fleet-bench run FILE\n"
                 "       larkwire-fleet-bench show FILE MODULE SECONDS [--editor]\n");
    return 2;
}
