// The hostile side of the intake benchmark (hostile.sh): while wrk sends module reports,
//
//   intake_hostile_load <port> <seconds> <drip clients> <drip source> <flood connections>
//                       <flood source>
//
// keeps <drip clients> connections from <drip source> sending a request one byte per second
// (opening a new one whenever the service cuts or refuses one), and <flood connections>
// kept-alive connections from <flood source> sending requests without a device id as fast as
// they are answered (404). Prints what it achieved when the time is up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int Connect(int port, const char* source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

// Reads one answer (head and Content-Length body); false when the connection ended.
bool ReadAnswer(int fd, std::string& buffer) {
    char chunk[4096];
    for (;;) {
        const size_t head = buffer.find("\r\n\r\n");
        if (head != std::string::npos) {
            size_t length = 0;
            const size_t field = buffer.find("Content-Length: ");
            if (field != std::string::npos && field < head)
                length = std::strtoul(buffer.c_str() + field + 16, nullptr, 10);
            if (buffer.size() >= head + 4 + length) {
                buffer.erase(0, head + 4 + length);
                return true;
            }
        }
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, size_t(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: %s <port> <seconds> <drips> <drip source> <flood connections> "
                     "<flood source>\n",
                     argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const auto end = Clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    const int drips = std::atoi(argv[3]);
    const char* dripSource = argv[4];
    const int floods = std::atoi(argv[5]);
    const char* floodSource = argv[6];

    std::atomic<long> dripConnections{0};
    std::atomic<long> dripBytes{0};
    std::atomic<long> floodAnswers{0};
    std::atomic<long> floodConnections{0};

    // One thread keeps every drip going: a byte per connection and second.
    std::thread dripper([&] {
        std::vector<int> sockets(size_t(drips), -1);
        while (Clock::now() < end) {
            for (int& fd : sockets) {
                if (fd < 0) {
                    fd = Connect(port, dripSource);
                    if (fd < 0)
                        continue;
                    ++dripConnections;
                    if (!SendAll(fd, "GET /?deviceid=drip")) {
                        ::close(fd);
                        fd = -1;
                    }
                    continue;
                }
                pollfd probe{fd, POLLIN, 0};
                const bool closedByServer = ::poll(&probe, 1, 0) > 0;
                if (closedByServer || !SendAll(fd, "x")) {
                    ::close(fd);
                    fd = -1;
                } else {
                    ++dripBytes;
                }
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        for (int fd : sockets)
            if (fd >= 0)
                ::close(fd);
    });

    std::vector<std::thread> flooders;
    for (int f = 0; f < floods; ++f)
        flooders.emplace_back([&] {
            const std::string request = "GET /?junk=1&more=2 HTTP/1.1\r\nHost: x\r\n\r\n";
            while (Clock::now() < end) {
                const int fd = Connect(port, floodSource);
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                ++floodConnections;
                std::string buffer;
                while (Clock::now() < end && SendAll(fd, request) && ReadAnswer(fd, buffer))
                    ++floodAnswers;
                ::close(fd);
            }
        });

    dripper.join();
    for (std::thread& flooder : flooders)
        flooder.join();
    const double seconds = std::atof(argv[2]);
    std::printf("DRIP connections %ld bytes %ld\n", dripConnections.load(), dripBytes.load());
    std::printf("FLOOD answers %ld (%.0f/s) connections %ld\n", floodAnswers.load(),
                floodAnswers.load() / seconds, floodConnections.load());
    return 0;
}
