#include "service/TSignalPipe.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <vector>

namespace {

int sockets[2] = {-1, -1};  // [0] written by the handler, [1] read on the loop's thread
std::vector<int> handled;   // the signals this process routes through the pipe

// The first ending signal: when it came, and whether the loop has taken it up.
std::atomic<int> endingSignals{0};
std::atomic<bool> firstEndingTakenUp{false};
std::atomic<long long> firstEndingAtMs{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<long long>::is_always_lock_free,
              "used in a signal handler");

bool IsEnding(int signalNumber) {
    return signalNumber == SIGTERM || signalNumber == SIGINT;
}

long long MonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

TSignalPipe::TSignalPipe(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent) {
    handled.assign(signalNumbers.begin(), signalNumbers.end());
    endingSignals = 0;
    firstEndingTakenUp = false;
    if (std::find(handled.begin(), handled.end(), SIGUSR1) == handled.end())
        ::signal(SIGUSR1, SIG_IGN);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return;
    ::fcntl(sockets[0], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(sockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TSignalPipe::Read);

    // A handler rather than SIG_IGN for signals a program ignores (the window's SIGHUP):
    // a handler is reset for the programs it starts (a browser, a mail program), an ignored
    // signal would stay ignored in them.
    struct sigaction action = {};
    action.sa_handler = &TSignalPipe::Handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : handled)
        ::sigaction(number, &action, nullptr);
}

// Dispositions are put back before the sockets close, so that no late signal writes to a closed
// descriptor.
TSignalPipe::~TSignalPipe() {
    for (const int number : handled)
        ::signal(number, number == SIGUSR1 ? SIG_IGN : SIG_DFL);
    handled.clear();
    for (int& socket : sockets) {
        if (socket >= 0)
            ::close(socket);
        socket = -1;
    }
}

void TSignalPipe::Handler(int signalNumber) {
    // Only async-signal-safe work here.
    const int savedErrno = errno;
    if (IsEnding(signalNumber)) {
        if (endingSignals.fetch_add(1) == 0) {
            firstEndingAtMs = MonotonicMs();
        } else if (!firstEndingTakenUp.load() && MonotonicMs() - firstEndingAtMs.load() > HangMs) {
            // (A second signal right behind the first is no sign of a hang: the loop may just
            // be busy.)
            ::signal(signalNumber, SIG_DFL);
            ::raise(signalNumber);
            errno = savedErrno;
            return;
        }
    }
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(sockets[0], &byte, 1);
    errno = savedErrno;
}

void TSignalPipe::Read() {
    char byte = 0;
    if (::read(sockets[1], &byte, 1) != 1)
        return;
    if (IsEnding(byte))
        firstEndingTakenUp = true;
    emit Received(byte);
}
