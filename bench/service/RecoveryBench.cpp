// A recovery at start: one module with `reports` stored reports as the base backup, and
// `changes` reports journalled after it, then an unexpected end. Prints how long the next
// start takes to recover (read the base, apply the changes, write the recovered backup).
//
//   recovery_bench [reports] [changes] [folder]

#include "bench/BenchTiming.h"
#include "core/TDatenBank.h"
#include "core/TServerState.h"
#include "intake/ReportIntake.h"
#include "persistence/RegisterFile.h"
#include "service/JournalRecovery.h"
#include "service/TJournal.h"
#include "service/TRegisterCommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Stored reports differ only in the message number and the time of receipt; the remaining values
// stay the same, so the size of the base grows evenly with the count.
TGetData Report(int number) {
    TGetData report;
    report.ReqIP.Assign(QStringLiteral("192.168.178.40"));
    report.URL.Assign(QStringLiteral("/"));
    report.ReqCommand.Assign(QStringLiteral("GET"));
    report.StatusText.Assign(QStringLiteral(" Info"));
    report.Message.Assign(QStringLiteral("Meldung %1").arg(number));
    report.VDD = 3.2;
    // Received counts in days, so each number is one second later: 0 gives 45000.0 and 43200 gives
    // 45000.5. The divisor has to be a double, since integer division would give 0 for every
    // number below 86400.
    report.Received = 45000 + number / 86400.0;
    report.SetAktiv(true);
    return report;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int reports = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int changes = argc > 2 ? std::atoi(argv[2]) : 100000;
    QTemporaryDir temporary;
    // The closing slash is needed because the names below are appended to the folder directly.
    const QString folder = (argc > 3 ? QString::fromLocal8Bit(argv[3]) : temporary.path()) + u'/';
    // Whatever an earlier run left would enter the recovery, so the folder is deleted with all it
    // holds. A folder named on the command line must contain nothing worth keeping.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("Backup"));

    TServerState state(folder, folder);
    state.Settings.LogAktiv = false;
    TDatenBank& datenBank = state.DatenBank;
    TDeviceData& device = datenBank.Append(std::make_unique<TDeviceData>());
    device.DeviceID = QStringLiteral("806201");
    device.DeviceName = QStringLiteral("Messenger Halle 3");
    device.HardwareVersion = 1;
    device.ApplyVoltageProfile();
    // No journal is attached to the state yet, so these reports reach the recovery through the
    // base file alone.
    for (int i = 0; i < reports; ++i)
        device.InsertReport(Report(i));
    const QString base = folder + QStringLiteral("Backup/240101000000_Larkwire_Backup.lkfb");
    // The base must be complete on disk before the journal starts, because the journal names this
    // file as the state its changes build on.
    if (!WriteRegisterFile(base, datenBank)) {
        std::fprintf(stderr, "the base could not be written\n");
        return 1;
    }

    {
        TJournal journal(JournalFileName(folder));
        journal.Start(TJournalBase::File(base), QString());
        // The state gets a plain pointer to a journal that lives only in this block, hence the
        // reset to nullptr before the block ends.
        state.Journal = &journal;
        TRegisterCommands commands(state);
        TReportRequest request;
        request.RemoteIP = QStringLiteral("192.168.178.40");
        request.Document = QStringLiteral("/");
        request.Command = QStringLiteral("GET");
        const QDateTime start = QDateTime(QDate(2024, 1, 1), QTime(0, 0));
        // The changes go to the module already in the base and continue its numbering: with
        // 1000000 stored reports the first one carries "Meldung 1000000".
        for (int i = 0; i < changes; ++i) {
            request.Params = {QStringLiteral("deviceid=806201"), QStringLiteral("vdd=3.2"),
                              QStringLiteral("hsversion=1.0"),
                              QStringLiteral("devicename=Messenger Halle 3"),
                              QStringLiteral("message=Meldung %1").arg(reports + i)};
            commands.StoreReport(request, PrepareReport(request).Values, start.addSecs(i));
        }
        state.Journal = nullptr;
        // Waiting for the last ticket puts every change on disk before the close, so the recovery
        // finds the full number.
        journal.WaitDurable(journal.LastTicket());
        journal.Close(false);  // as kill -9 leaves it: no orderly end
    }

    // Only the recovery is timed; building the register, the base and the journal is over by now.
    const auto start = bench::Clock::now();
    const TJournalRecovery recovery = RecoverJournal(folder);
    const double ms = bench::Ms(bench::Clock::now() - start);
    std::printf("base %d reports (%.0f MB), %d changes: recovered in %.0f ms (%d applied, %s)\n",
                reports, double(QFileInfo(base).size()) / 1e6, changes, ms, recovery.Counts.Entries,
                recovery.Outcome == TJournalRecovery::TOutcome::Recovered ? "written" : "FAILED");
    return recovery.Outcome == TJournalRecovery::TOutcome::Recovered ? 0 : 1;
}
