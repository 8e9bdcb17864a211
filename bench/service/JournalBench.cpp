// The journal on its own: connection threads append a report's change and wait until it is on
// disk, as the web service does for every report. Prints changes per second, the wait of
// each change (median, p99) and how many changes shared a commit.
//
//   journal_bench [threads] [changes per thread] [folder]

#include "bench/BenchTiming.h"
#include "core/TServerState.h"
#include "intake/ReportIntake.h"
#include "service/TJournal.h"
#include "service/TRegisterCommands.h"
#include "tests/fixtures/TRecordingJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int threads = argc > 1 ? std::atoi(argv[1]) : 50;
    const int each = argc > 2 ? std::atoi(argv[2]) : 200;
    QTemporaryDir temporary;
    const QString folder = argc > 3 ? QString::fromLocal8Bit(argv[3]) : temporary.path();
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/Journal.sqlite");
    QFile::remove(file);

    // A typical report's change, as the report command journals it: a module with a name, a
    // version and a short message.
    TServerState state(folder + u'/', folder + u'/');
    state.Settings.LogAktiv = false;
    TRecordingJournal captured;
    state.Journal = &captured;
    TRegisterCommands commands(state);
    TReportRequest request;
    request.RemoteIP = QStringLiteral("192.168.178.40");
    request.Document = QStringLiteral("/");
    request.Command = QStringLiteral("GET");
    request.Params = {QStringLiteral("deviceid=806201"),
                      QStringLiteral("wifi=86"),
                      QStringLiteral("vdd=3.227"),
                      QStringLiteral("hsversion=1.00rc0"),
                      QStringLiteral("devicename=Messenger Halle 3"),
                      QStringLiteral("message=Tür Lager geöffnet"),
                      QStringLiteral("status=0")};
    const TReportValues values = PrepareReport(request).Values;
    commands.StoreReport(request, values, QDateTime::currentDateTime());  // creates the module
    commands.StoreReport(request, values, QDateTime::currentDateTime());
    const TJournalEntry entry = captured.Entries.back();
    state.Journal = nullptr;

    TJournal journal(file);
    journal.Start(TJournalBase::EmptyRegister(), QString());
    journal.WaitDurable(journal.LastTicket());
    const quint64 commitsBefore = journal.Commits();

    std::mutex mutex;
    std::vector<double> waits;
    waits.reserve(size_t(threads) * size_t(each));
    const auto start = bench::Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            std::vector<double> mine;
            for (int i = 0; i < each; ++i) {
                const auto begin = bench::Clock::now();
                if (!journal.WaitDurable(journal.Append(entry)))
                    std::fprintf(stderr, "a change did not reach the disk\n");
                mine.push_back(bench::Ms(bench::Clock::now() - begin));
            }
            const std::lock_guard lock(mutex);
            waits.insert(waits.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    const double seconds = bench::Ms(bench::Clock::now() - start) / 1000;
    const quint64 commits = journal.Commits() - commitsBefore;
    journal.Close(true);

    const double changes = double(threads) * each;
    std::printf("threads %d, changes %.0f, entry %lld bytes\n", threads, changes,
                static_cast<long long>(entry.Payload.size()));
    std::printf(
        "changes/s %.0f, wait median %.2f ms, p99 %.2f ms, commits %llu (%.1f changes "
        "each)\n",
        changes / seconds, bench::Percentile(waits, 50), bench::Percentile(waits, 99),
        static_cast<unsigned long long>(commits), changes / double(commits));
    return 0;
}
