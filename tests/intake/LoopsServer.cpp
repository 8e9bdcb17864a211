// intake_loops_server THREADS LIMIT: serves an empty web service through TServiceLoops on a
// free loopback port, taking LIMIT connections at most, prints "PORT <n>", and answers every line
// on its standard input with the number of connections open. A process of its own, so that a test
// can stop all of its threads at once (SIGSTOP) and let the closes of many connections pile up for
// them.
#include "intake/TServiceLoops.h"

#include <microhttpd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

std::atomic<int> open{0};

void Notify(void*, MHD_Connection*, void**, MHD_ConnectionNotificationCode code) {
    open += code == MHD_CONNECTION_NOTIFY_STARTED ? 1 : -1;
}

MHD_Result Access(void*, MHD_Connection*, const char*, const char*, const char*, const char*,
                  size_t*, void**) {
    return MHD_NO;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 64;
    TServiceLoops loops;
    const bool started = loops.Start(unsigned(std::atoi(argv[1])), unsigned(std::atoi(argv[2])),
                                     [](int listenSocket, unsigned limit) {
                                         // clang-format off
            return MHD_start_daemon(
                MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &Access, nullptr,
                MHD_OPTION_LISTEN_SOCKET, listenSocket,
                MHD_OPTION_NOTIFY_CONNECTION, &Notify, nullptr,
                MHD_OPTION_CONNECTION_LIMIT, limit,
                MHD_OPTION_CONNECTION_TIMEOUT, 300u,
                MHD_OPTION_END);
                                         // clang-format on
                                     });
    if (!started)
        return 1;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(loops.First(), MHD_DAEMON_INFO_BIND_PORT);
    std::printf("PORT %u\n", info ? unsigned(info->port) : 0u);
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::printf("%d\n", open.load());
        std::fflush(stdout);
    }
    loops.Stop();
    return 0;
}
