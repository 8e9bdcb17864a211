// Runs the dispatch cycle and the dispatcher in an otherwise idle QCoreApplication (empty queues,
// no watched device) and reports the process's CPU time as a share of one core.

#include "core/TDialogs.h"
#include "core/TMainView.h"
#include "core/TServerState.h"
#include "notify/TNotifyDispatcher.h"
#include "service/TDispatchCycle.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <cstdio>

namespace {

// utime + stime of this process in seconds.
double ProcessCpuSeconds() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // Fields after the command name, which is in parentheses and may contain blanks.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;

    QTemporaryDir dir;
    TServerState state(dir.path() + u'/', dir.path() + u'/');
    state.Ready = true;
    TNullMainView view;
    TSilentDialogs dialogs;
    TNotifyDispatcher dispatcher(state, view, dialogs);
    TDispatchCycle cycle(state, view, dialogs, dispatcher);
    int ticks = 0;
    int passes = 0;
    QObject::connect(&cycle, &TDispatchCycle::TickDone, [&] { ++ticks; });
    QObject::connect(&cycle, &TDispatchCycle::IdlePassDone, [&] { ++passes; });
    dispatcher.Start();
    cycle.Start();

    const double cpuBefore = ProcessCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double elapsed = static_cast<double>(wall.elapsed()) / 1000.0;

    std::printf("idle %.1f s: cpu %.3f s = %.3f %% of one core; %d ticks, %d idle passes\n",
                elapsed, cpu, 100.0 * cpu / elapsed, ticks, passes);
    return 0;
}
