// bench_write_log LOG: one event-log line on top of LOG, as the program writes it.

#include "core/EventLog.h"

#include <QFile>

int main(int argc, char** argv) {
    if (argc != 2)
        return 64;
    return WriteLog(QFile::decodeName(argv[1]), QStringLiteral("Benchmark Zeile"), true) ? 0 : 1;
}
