#include "core/EventLog.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// Hands `count` lines to the batching event-log writer, says so on standard output and then
// waits to be killed. The test makes the writer's rewrite hang, so the lines are on their
// way to the log and nowhere else when the kill comes.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 64;
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    SetLogBatching(true);
    for (int i = 0; i < count; ++i)
        WriteLog(path, QStringLiteral("line %1").arg(i), true);
    std::printf("handed over\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
