// Measures the program's windows with a large register:
//   larkwire-ui-bench make FILE DEVICES REPORTS [--notify]   writes a register file; with
//       --notify every module asks for mail (to bench@example.org) and push
//   larkwire-ui-bench run FILE [--backup]          starts like the program with FILE and
//       reports: start to ready (first activation done, file loaded); selecting the root
//       under "Alle Meldungen" until the list is painted; reports sent over HTTP while the
//       root is selected, from sending until answered, applied and painted; "Status ändern"
//       on a row of that list, from the command until its event reached the list model and
//       until the row was painted.
// Run it under QT_QPA_PLATFORM=offscreen from bench/ui/run.sh.

#include "bench/BenchTiming.h"
#include "core/DateTimeValue.h"
#include "core/EventLog.h"
#include "core/TDatenBank.h"
#include "core/TServerState.h"
#include "intake/TWebService.h"
#include "persistence/Backup.h"
#include "persistence/BackupSpacing.h"
#include "persistence/RegisterFile.h"
#include "persistence/TAutoBackup.h"
#include "service/TLarkwireEngine.h"
#include "service/TRegisterCommands.h"
#include "tests/fixtures/HttpClient.h"
#include "ui/common/TLarkwireApplication.h"
#include "ui/common/TQtDialogs.h"
#include "ui/common/TReportListModel.h"
#include "ui/main/ULarkwireServer.h"
#include "ui/settings/UEinstellungen.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <thread>

namespace {

using bench::Clock;
using bench::Ms;
using bench::MsSinceProcessStart;
using bench::Percentile;

int Make(const QString& file, int devices, int reports, bool notify) {
    TDatenBank datenBank;
    const double now = DateTimeToDays(QDateTime::currentDateTime());
    for (int d = 0; d < devices; ++d) {
        auto device = std::make_unique<TDeviceData>();
        device->DeviceID = QStringLiteral("bench%1").arg(d, 3, 10, QLatin1Char('0'));
        device->DeviceName = QStringLiteral("Modul %1").arg(d);
        device->Description = QStringLiteral("Messpunkt %1").arg(d);
        device->Location = QStringLiteral("Halle %1").arg(d % 7);
        device->DeviceIP = QStringLiteral("192.168.1.%1").arg(d % 250 + 1);
        device->HardwareVersion = 1 + (d % 3 == 2 ? 2 : 0);
        if (notify) {
            device->EMailAktiv = true;
            device->PushAktiv = true;
            device->EmailAdress = {QStringLiteral("bench@example.org")};
        }
        device->ApplyVoltageProfile();
        int r = 0;
        device->GetData.FillNewestFirst(
            static_cast<size_t>(reports), [&](TGetData* first, size_t n) {
                for (size_t i = 0; i < n; ++i, ++r) {
                    TGetData& report = first[i];
                    report.ReqIP.Assign(device->DeviceIP);
                    report.URL.Assign(QStringLiteral("/"));
                    report.ReqCommand.Assign(QStringLiteral("GET"));
                    report.Status = r % 3;
                    report.StatusText.Assign(StatusTextForStatus(report.Status));
                    report.VDD = 3.0 + (r % 40) / 100.0;
                    report.Message.Assign(QStringLiteral("Meldung %1 von Modul %2").arg(r).arg(d));
                    report.Received = now - r / 1440.0;
                    report.WIFIQuality = 40 + r % 60;
                    report.SetAktiv(r % 5 == 0);
                    report.SetHidden(r % 11 == 0);
                }
                return true;
            });
        datenBank.Append(std::move(device));
    }
    QString error;
    if (!WriteRegisterFile(file, datenBank, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

// Paints the list now and returns when it is on the (offscreen) screen.
void PaintList(TFLarkwireServer& window) {
    window.ListView1->viewport()->repaint();
}

int Run(TLarkwireApplication& app, const QString& file, bool backup) {
    QTemporaryDir dataDir;
    qputenv("LARKWIRE_DATA_DIR", dataDir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dataDir.filePath(QStringLiteral("config")).toUtf8());
    const int port = FreeLoopbackPort();
    QFile ini(dataDir.filePath(QStringLiteral("Larkwire.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write("[General]\r\nAutoBackup=" + QByteArray(backup ? "1" : "0") +
              "\r\n[WebServer]\r\nWebServerPort=" + QByteArray::number(port) + "\r\n");
    ini.close();

    // The program's own start, as in main().
    SetLogBatching(true);
    TQtDialogs dialogs;
    TFLarkwireServer window(dialogs, file);
    dialogs.SetParent(&window);
    TFEinstellungen settings(window.Engine(), window, dialogs, &window);
    window.SetSettingsWindow(&settings);
    bool ready = false;
    double readyMs = 0;
    QObject::connect(&window, &TFLarkwireServer::Activated, [&] {
        readyMs = MsSinceProcessStart();
        ready = true;
    });
    window.show();
    while (!ready)
        app.processEvents(QEventLoop::WaitForMoreEvents);
    const int devices = window.State().DatenBank.Count();
    long long reports = 0;
    for (const auto& device : window.State().DatenBank)
        reports += device->GetDataCount();
    std::printf("register: %d devices, %lld reports\n", devices, reports);
    std::printf("ready after start: %.0f ms\n", readyMs);

    // Selecting the root under "Alle Meldungen".
    QTreeWidgetItem* root = window.TreeView1->topLevelItem(0);
    std::vector<double> fills;
    double firstFill = 0;
    for (int i = 0; i < 11; ++i) {
        window.TreeView1->setCurrentItem(root->child(0));
        app.processEvents();
        const auto start = Clock::now();
        window.TreeView1->setCurrentItem(root);  // runs TreeView1Click
        PaintList(window);
        fills.push_back(Ms(Clock::now() - start));
        if (i == 0)
            firstFill = fills.back();
    }
    std::printf(
        "root selected, list filled and painted (%d rows): first %.1f ms, median %.1f ms, "
        "max %.1f ms\n",
        window.ListModel->rowCount(), firstFill, Percentile(fills, 50), Percentile(fills, 100));

    // The same rows built by a model that no view shows: what the rows cost by themselves.
    std::vector<double> builds;
    TReportListModel model;
    for (int i = 0; i < 11; ++i) {
        const auto start = Clock::now();
        model.BeginUpdate();
        model.Clear();
        for (int d = 0; d < window.State().DatenBank.Count(); ++d)
            model.Append(window.State().DatenBank[d], 0);
        model.EndUpdate();
        builds.push_back(Ms(Clock::now() - start));
    }
    std::printf("rows built without a view: median %.1f ms\n", Percentile(builds, 50));

    // Reports arriving while the root is selected: one after the other, each from sending
    // until its answer came and the rebuilt list was painted.
    std::atomic<bool> painted{false};
    struct PaintWatch : QObject {
        std::atomic<bool>* flag;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                *flag = true;
            return false;
        }
    } watch;
    watch.flag = &painted;
    window.ListView1->viewport()->installEventFilter(&watch);
    std::vector<double> latencies;
    // Every backup writes the whole register; a few of them show what one costs.
    const int count = backup ? 5 : 300;
    int refused = 0;
    for (int i = 0; i < count; ++i) {
        const int before = window.ListModel->rowCount();
        painted = false;
        const QString target = QStringLiteral(
                                   "/?deviceid=bench%1&wifi=77&vdd=3.21&hsversion=1.2"
                                   "&devicename=Modul%2&message=Neu%3&status=2")
                                   .arg(i % 100, 3, 10, QLatin1Char('0'))
                                   .arg(i % 100)
                                   .arg(i);
        const auto start = Clock::now();
        auto answer =
            std::async(std::launch::async, [port, target] { return HttpGetBytes(port, target); });
        while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            app.processEvents(QEventLoop::AllEvents, 5);
        const bool ok = answer.get().startsWith("HTTP/1.1 200");
        // The list was rebuilt before the answer went out; now wait for it on the screen.
        while (ok && !(painted && window.ListModel->rowCount() == before + 1))
            app.processEvents(QEventLoop::AllEvents, 5);
        if (!ok)
            ++refused;
        latencies.push_back(Ms(Clock::now() - start));
        // Modules do not report back to back; give the idle pass its turn.
        const auto pause = Clock::now() + std::chrono::milliseconds(20);
        while (Clock::now() < pause)
            app.processEvents(QEventLoop::AllEvents, 5);
    }
    if (backup) {
        // The automatic backup: the window's share is the snapshot taken on the GUI thread
        // (a report arriving meanwhile waits that long); a worker writes it.
        TAutoBackup& automatic = window.AutoBackup();
        while (automatic.Writing() || window.State().BackupDue)
            app.processEvents(QEventLoop::AllEvents, 5);
        // Measured whatever the backup would cost: as if the journal wrote a terabyte each
        // time it is asked.
        automatic.SetJournalBytes([written = qint64(0)]() mutable { return written += 1LL << 40; });
        const auto spaced = Clock::now() + std::chrono::milliseconds(TBackupSpacing::kMinSpacingMs);
        while (Clock::now() < spaced)
            app.processEvents(QEventLoop::AllEvents, 5);
        bool finished = false;
        QObject::connect(&automatic, &TAutoBackup::Finished, [&finished] { finished = true; });
        const auto start = Clock::now();
        automatic.Request();
        const double snapshot = Ms(Clock::now() - start);
        while (!finished)
            app.processEvents(QEventLoop::AllEvents, 5);
        std::printf(
            "automatic backup of the register: snapshot on the GUI thread %.0f ms, written "
            "after %.0f ms\n",
            snapshot, Ms(Clock::now() - start));
        // For comparison: the same backup written on the GUI thread.
        const auto synchronous = Clock::now();
        CreateBackup(window.State(), dialogs);
        std::printf("one backup written on the GUI thread: %.0f ms\n",
                    Ms(Clock::now() - synchronous));
    }
    std::printf(
        "report answered, applied and painted (%d reports, backup %s, %d refused): "
        "p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
        count, backup ? "on" : "off", refused, Percentile(latencies, 50), Percentile(latencies, 99),
        Percentile(latencies, 100));

    // "Status ändern" on one of the rows on screen, as a double-click gives it: from the
    // command until its event reached the list model (a row changed, or went with AutoHide),
    // and until the list was painted again.
    bool reached = false;
    Clock::time_point reachedAt;
    const auto reach = [&] {
        if (!reached) {
            reached = true;
            reachedAt = Clock::now();
        }
    };
    TReportListModel* listModel = window.ListModel;
    const QMetaObject::Connection followed[] = {
        QObject::connect(listModel, &QAbstractItemModel::dataChanged, reach),
        QObject::connect(listModel, &QAbstractItemModel::rowsRemoved, reach),
        QObject::connect(listModel, &QAbstractItemModel::rowsInserted, reach),
        QObject::connect(listModel, &QAbstractItemModel::modelReset, reach)};
    std::vector<double> toModel;
    std::vector<double> toScreen;
    int failed = 0;
    const int commands = backup ? 20 : 300;
    for (int i = 0; i < commands; ++i) {
        const TReportRef report = listModel->ReportRefAt(i % 10);
        reached = false;
        painted = false;
        const auto start = Clock::now();
        if (!window.Engine().Commands().ChangeState(report).Succeeded()) {
            ++failed;
            continue;
        }
        const auto limit = Clock::now() + std::chrono::seconds(5);
        while (!(reached && painted) && Clock::now() < limit)
            app.processEvents(QEventLoop::AllEvents, 5);
        if (!reached) {
            ++failed;
            continue;
        }
        toModel.push_back(Ms(reachedAt - start));
        toScreen.push_back(Ms(Clock::now() - start));
        const auto pause = Clock::now() + std::chrono::milliseconds(20);
        while (Clock::now() < pause)
            app.processEvents(QEventLoop::AllEvents, 5);
    }
    for (const QMetaObject::Connection& connection : followed)
        QObject::disconnect(connection);
    std::printf(
        "command until its event reached the list model (%d commands, %d failed): p50 %.3f ms, "
        "p99 %.3f ms, max %.3f ms\n",
        commands, failed, Percentile(toModel, 50), Percentile(toModel, 99),
        Percentile(toModel, 100));
    std::printf("command until the row was painted: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                Percentile(toScreen, 50), Percentile(toScreen, 99), Percentile(toScreen, 100));

    window.ListView1->viewport()->removeEventFilter(&watch);
    window.CloseWithoutQuestions();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    TLarkwireApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == QStringLiteral("make") &&
        (arguments.size() == 5 ||
         (arguments.size() == 6 && arguments[5] == QStringLiteral("--notify"))))
        return Make(arguments[2], arguments[3].toInt(), arguments[4].toInt(),
                    arguments.size() == 6);
    if (arguments.value(1) == QStringLiteral("run") && arguments.size() >= 3)
        return Run(app, arguments[2], arguments.value(3) == QStringLiteral("--backup"));
    std::fprintf(stderr,
                 "usage: larkwire-ui-bench make FILE DEVICES REPORTS [--notify]\n"
                 "       larkwire-ui-bench run FILE [--backup]\n");
    return 2;
}
