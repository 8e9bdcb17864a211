// intake_idle_clients PORT COUNT: opens COUNT connections to 127.0.0.1:PORT that never send
// a byte, prints "OPEN <n>" with the number that connected, and holds them until its standard
// input closes. A process of its own, so that the test's process needs room for the server's
// ends only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3)
        return 64;
    const int port = std::atoi(argv[1]);
    const int count = std::atoi(argv[2]);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    if (limit.rlim_cur < rlim_t(count) + 64)
        limit.rlim_cur = limit.rlim_max = rlim_t(count) + 64;  // as root
    ::setrlimit(RLIMIT_NOFILE, &limit);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Local ports from below the range the system hands out for port 0: other programs
    // that ask for a free port and then listen on it never find it taken by one of these.
    std::vector<int> sockets;
    for (int localPort = 20000; int(sockets.size()) < count && localPort < 32768; ++localPort) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        const int reuse = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<uint16_t>(localPort));
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            continue;
        }
        sockets.push_back(fd);
    }
    std::printf("OPEN %zu\n", sockets.size());
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    for (const int fd : sockets)
        ::close(fd);
    return 0;
}
