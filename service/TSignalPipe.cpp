/*
 * Turns Unix signals into Qt signals by way of a socket pair. The constructor opens the pair,
 * watches its reading end with a notifier and then installs Handler(). Handler() writes one byte,
 * and the event loop calls Read(), which emits Received(). The pair and the signal list are
 * file-wide because a signal handler has no object to work on.
 */
#include "service/TSignalPipe.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <vector>

namespace {

int sockets[2] = {-1, -1};  // [0] written by the handler, [1] read on the loop's thread
std::vector<int> handled;   // the signals this process routes through the pipe

}  // namespace

TSignalPipe::TSignalPipe(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent) {
    handled.assign(signalNumbers.begin(), signalNumbers.end());
    if (std::find(handled.begin(), handled.end(), SIGUSR1) == handled.end())
        ::signal(SIGUSR1, SIG_IGN);
    // Without the pair no handler is installed, and the listed signals keep the disposition they
    // had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return;
    ::fcntl(sockets[0], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(sockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TSignalPipe::Read);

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
    const char byte = static_cast<char>(signalNumber);
    // The writing end is non-blocking: when it is full the byte is dropped, and the interrupted
    // thread goes on.
    [[maybe_unused]] const ssize_t written = ::write(sockets[0], &byte, 1);
}

void TSignalPipe::Read() {
    char byte = 0;
    if (::read(sockets[1], &byte, 1) == 1)
        emit Received(byte);
}
