// The window "Zustellprotokoll" over a large delivery log, in the program's windows:
//   larkwire-deliverylog-bench make DIR ROWS   writes DIR/Journal.sqlite with ROWS delivery
//       records of 300 modules over the last 89 days (one in 200 failed, one in 500 refused)
//       and DIR/Register.lkf with those modules
//   larkwire-deliverylog-bench run DIR   starts like the program with DIR as its data folder
//       and the register, and reports: opening "Ansicht › Zustellprotokoll" until its table
//       is painted (the first time, then the median of reopenings); opening it from the
//       report list's menu on a report; the filters by result and by module; the next page
//       when scrolled to the end.
// Run it under QT_QPA_PLATFORM=offscreen from bench/ui/deliverylog.sh.

#include "bench/BenchTiming.h"
#include "core/DateTimeValue.h"
#include "core/TDatenBank.h"
#include "core/TServerState.h"
#include "persistence/RegisterFile.h"
#include "service/DeliveryTables.h"
#include "service/TSqliteDatabase.h"
#include "tests/fixtures/HttpClient.h"
#include "ui/common/TLarkwireApplication.h"
#include "ui/common/TQtDialogs.h"
#include "ui/common/TReportListModel.h"
#include "ui/delivery/TDeliveryLogModel.h"
#include "ui/delivery/UZustellprotokoll.h"
#include "ui/main/ULarkwireServer.h"
#include "ui/settings/UEinstellungen.h"

#include <QComboBox>
#include <QFile>
#include <QScrollBar>
#include <QTableView>
#include <QTreeWidget>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using bench::Clock;
using bench::Ms;
using bench::Percentile;

// Make deals the records out to the modules in turn by row % kModules, and the search for a
// module's newest record relies on the same number.
constexpr int kModules = 300;

// Pads to four digits, so 11 becomes "m0011". Make stores this form and Run looks it up in the
// module filter, so both have to use this function.
QString ModuleId(int number) {
    return QStringLiteral("m%1").arg(number, 4, 10, QLatin1Char('0'));
}

// Writes the register first, then all delivery records in one transaction. The result is the exit
// code of the program, 1 as soon as a step fails.
int Make(const QString& dir, qint64 rows) {
    const QDateTime now = QDateTime::currentDateTime();
    // The LL suffix makes the whole product 64 bits wide; 89 days are 7689600000 ms, more than an
    // int can hold.
    const qint64 span = 89LL * 24 * 3600 * 1000;
    const qint64 first = StoredTime(now) - span;
    // Spreads the rows evenly from 89 days ago up to just before now: of 1000 rows, row 500 lies
    // 44.5 days after the first. Multiplying before dividing keeps the steps exact to the
    // millisecond, and the lower limit of 1 avoids a division by zero.
    const auto timeOf = [&](qint64 row) { return first + span * row / std::max<qint64>(1, rows); };
    // The report a record is about came two seconds before it.
    const auto reportOf = [](qint64 time) {
        return DateTimeToDays(QDateTime::fromMSecsSinceEpoch(time - 2000));
    };
    TDatenBank datenBank;
    for (int m = 0; m < kModules; ++m) {
        auto device = std::make_unique<TDeviceData>();
        device->DeviceID = ModuleId(m);
        device->DeviceName = QStringLiteral("Melder %1").arg(m);
        device->EMailAktiv = true;
        device->EmailAdress = {QStringLiteral("wache%1@larkwire.test").arg(m)};
        TGetData report;
        report.Message.Assign(QStringLiteral("Alarm"));
        // The module's newest report is the one of its newest record.
        const qint64 last = rows - 1 - ((rows - 1 - m) % kModules + kModules) % kModules;
        // last is the highest row with row % kModules == m: for 1000 rows and module 5 it is 999 -
        // 94 = 905. With fewer rows than modules it can be negative (100 rows, module 200: -100);
        // such a module has no record and takes the time of row 0.
        report.Received = reportOf(timeOf(std::max<qint64>(0, last)));
        report.SetAktiv(true);
        device->InsertReport(report);
        datenBank.Append(std::move(device));
    }
    QString error;
    if (!WriteRegisterFile(dir + QStringLiteral("/Register.lkf"), datenBank, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    TSqliteDatabase db;
    // The chain stops at the first failure, so the error text belongs to that step. The tables
    // must exist before the INSERT below is prepared. One transaction around all rows spares
    // SQLite a commit per row, and a return before COMMIT leaves none of them in the file.
    if (!db.Open(dir + QStringLiteral("/Journal.sqlite"), TSqliteDatabase::TAccess::Write) ||
        !PrepareDeliveryTables(db) || !db.Execute("BEGIN")) {
        std::fprintf(stderr, "%s\n", qPrintable(db.ErrorText()));
        return 1;
    }
    TSqliteQuery insert(
        db,
        "INSERT INTO delivery_log (time, device_id, device_name, report_received, channel, "
        "recipients, attempt, result, answer) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (qint64 row = 0; row < rows; ++row) {
        const int m = static_cast<int>(row % kModules);
        const qint64 time = timeOf(row);
        // The two cases never meet: failed rows end in 07 and refused rows in 11.
        const bool failed = row % 200 == 7;
        const bool refused = row % 500 == 11;
        insert.Bind(1, time);
        insert.Bind(2, ModuleId(m));
        insert.Bind(3, QStringLiteral("Melder %1").arg(m));
        insert.Bind(4, reportOf(time));
        // kModules is divisible by 3, so a module keeps one channel throughout: module 0 has only
        // push records, module 11 only mail.
        insert.Bind(
            5, static_cast<int>(row % 3 == 0 ? TDeliveryChannel::Push : TDeliveryChannel::Mail));
        insert.Bind(6, QStringLiteral("wache%1@larkwire.test").arg(m));
        insert.Bind(7, failed || refused ? 2 : 1);
        insert.Bind(8, static_cast<int>(failed    ? TDeliveryResult::Failed
                                        : refused ? TDeliveryResult::Refused
                                                  : TDeliveryResult::Sent));
        insert.Bind(9, failed    ? QStringLiteral("Failed to connect to 127.0.0.1 port 465")
                       : refused ? QStringLiteral("451 4.3.0 Try again later")
                                 : QString());
        if (!insert.Run()) {
            std::fprintf(stderr, "%s\n", qPrintable(db.ErrorText()));
            return 1;
        }
    }
    if (!db.Execute("COMMIT")) {
        std::fprintf(stderr, "%s\n", qPrintable(db.ErrorText()));
        return 1;
    }
    return 0;
}

// Needs the register and the journal that Make wrote to the same folder. The environment and the
// settings file have to be in place before the window is created, since that starts the program on
// them.
int Run(TLarkwireApplication& app, const QString& dir) {
    qputenv("LARKWIRE_DATA_DIR", dir.toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir + QStringLiteral("/config")).toUtf8());
    QFile ini(dir + QStringLiteral("/Larkwire.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        throw std::runtime_error("the settings file cannot be written");
    // A free port keeps the web server clear of a program already running on this machine.
    ini.write("[General]\r\nAutoBackup=0\r\n[WebServer]\r\nWebServerPort=" +
              QByteArray::number(FreeLoopbackPort()) + "\r\n");
    ini.close();
    TQtDialogs dialogs;
    auto window =
        std::make_unique<TFLarkwireServer>(dialogs, dir + QStringLiteral("/Register.lkf"));
    dialogs.SetParent(window.get());
    auto settings =
        std::make_unique<TFEinstellungen>(window->Engine(), *window, dialogs, window.get());
    window->SetSettingsWindow(settings.get());
    bool ready = false;
    // Connected before show(), so the signal cannot be missed and leave the loop below waiting
    // forever.
    QObject::connect(window.get(), &TFLarkwireServer::Activated, [&] { ready = true; });
    window->show();
    while (!ready)
        app.processEvents(QEventLoop::WaitForMoreEvents);
    // Works off what the start has left in the queue, so that it does not count towards the first
    // opening.
    app.processEvents();

    // repaint() draws at once, inside the measured time, whereas update() would only queue the
    // drawing. A table view draws its rows on the viewport, not on itself.
    const auto paint = [&] { window->DeliveryLogWindow()->LVDeliveries->viewport()->repaint(); };
    // From the menu command until the table is on the screen.
    std::vector<double> openings;
    for (int i = 0; i < 8; ++i) {
        const auto start = Clock::now();
        window->MIDeliveryLog->trigger();
        paint();
        // The clock stops before the window is closed, so closing and its events stay out of the
        // result.
        openings.push_back(Ms(Clock::now() - start));
        window->DeliveryLogWindow()->close();
        app.processEvents();
    }
    // Closing does not destroy the window, so this pointer and its model serve all measurements
    // below.
    TFZustellprotokoll* log = window->DeliveryLogWindow();
    std::printf(
        "delivery log opened and painted: first %.1f ms, median of the next %zu %.1f ms "
        "(%d rows read of the log)\n",
        openings.front(), openings.size() - 1,
        Percentile({openings.begin() + 1, openings.end()}, 50), log->Model->rowCount());

    // From the report list's menu on a module's report.
    QTreeWidgetItem* module = window->TreeView1->topLevelItem(0)->child(7);
    window->TreeView1->setCurrentItem(module);
    // Lets the change of module take effect in the report list before its first row is selected.
    app.processEvents();
    window->ListView1->selectRow(0);
    std::vector<double> onReport;
    for (int i = 0; i < 7; ++i) {
        log->close();
        app.processEvents();
        const auto start = Clock::now();
        window->PMDeliveryLogClick();
        paint();
        onReport.push_back(Ms(Clock::now() - start));
    }
    std::printf("opened on one report from the list's menu: median %.1f ms (%d rows)\n",
                Percentile(onReport, 50), log->Model->rowCount());

    // Each round first opens the window and removes the filters, outside the measured time.
    // Without that, the second round would set a combo box to the index it already has, which
    // emits no change signal, and nothing would be measured.
    const auto measure = [&](const char* what, const std::function<void()>& change) {
        std::vector<double> times;
        for (int i = 0; i < 7; ++i) {
            window->MIDeliveryLogClick();
            log->ShowAll();
            app.processEvents();
            const auto start = Clock::now();
            change();
            paint();
            times.push_back(Ms(Clock::now() - start));
        }
        std::printf("%s: median %.1f ms (%d rows)\n", what, Percentile(times, 50),
                    log->Model->rowCount());
    };
    measure("filter \"fehlgeschlagen\"", [&] {
        log->CBResult->setCurrentIndex(log->CBResult->findText(QStringLiteral("fehlgeschlagen")));
    });
    measure("filter \"abgelehnt\" and one module", [&] {
        log->CBResult->setCurrentIndex(log->CBResult->findText(QStringLiteral("abgelehnt")));
        // Module 11 is chosen because it has refused records: rows 11, 1511, 3011 and so on are
        // refused and belong to it. Most other modules would give an empty table.
        log->CBModule->setCurrentIndex(log->CBModule->findData(ModuleId(11)));
    });
    measure("scrolled to the end of the first page, the next one read", [&] {
        log->LVDeliveries->verticalScrollBar()->setValue(
            log->LVDeliveries->verticalScrollBar()->maximum());
        // Part of the measured change, so that work queued by the scrolling is counted too.
        app.processEvents();
    });

    window->CloseWithoutQuestions();
    // The settings window was built on the engine of the main window and on the window itself, so
    // it has to go first.
    settings.reset();
    window.reset();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    TLarkwireApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // value(1) yields an empty string when the argument is missing, so the mode can be compared
    // before the count is checked. A ROWS that is not a number becomes 0 and gives modules without
    // records.
    if (arguments.value(1) == QStringLiteral("make") && arguments.size() == 4)
        return Make(arguments[2], arguments[3].toLongLong());
    if (arguments.value(1) == QStringLiteral("run") && arguments.size() == 3)
        return Run(app, arguments[2]);
    std::fprintf(stderr,
                 "usage: larkwire-deliverylog-bench make DIR ROWS\n"
                 "       larkwire-deliverylog-bench run DIR\n");
    return 2;
}
