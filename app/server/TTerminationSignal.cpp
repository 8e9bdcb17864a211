#include "app/server/TTerminationSignal.h"

#include "ui/OpenBoxes.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace {

int sockets[2] = {-1, -1};  // [0] written by the handler, [1] read on the GUI thread
std::atomic<int> signalsReceived{0};
std::atomic<bool> firstTakenUp{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "used in a signal handler");

// How long the end waits for the callers of closed boxes to return to the main event loop.
constexpr int WaitStepMs = 10;
constexpr int MaxWaits = 300;

}  // namespace

TTerminationSignal::TTerminationSignal(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return;
    ::fcntl(sockets[0], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(sockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TTerminationSignal::Read);

    struct sigaction action = {};
    action.sa_handler = &TTerminationSignal::Handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

TTerminationSignal::~TTerminationSignal() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    for (int& socket : sockets) {
        if (socket >= 0)
            ::close(socket);
        socket = -1;
    }
}

void TTerminationSignal::Handler(int signalNumber) {
    // Only async-signal-safe work here.
    if (signalsReceived.fetch_add(1) > 0 && !firstTakenUp.load()) {
        // The window's thread has not even taken up the first signal: it hangs, and waiting
        // for it would hang the shutdown of the machine as well.
        ::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
        return;
    }
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(sockets[0], &byte, 1);
}

void TTerminationSignal::Read() {
    char byte = 0;
    if (::read(sockets[1], &byte, 1) != 1)
        return;
    firstTakenUp = true;
    ++m_received;
    BeginProgramEnd();
    CloseOpenBoxes();
    if (m_received == 1)
        QTimer::singleShot(0, this, &TTerminationSignal::TryEnd);
    else
        TryEnd();
}

void TTerminationSignal::TryEnd() {
    // Before the windows exist the program entry ends the run itself.
    if (m_ended || !m_end)
        return;
    // A box's caller still runs between the main loop and us: let it return first, so that
    // nothing it holds is torn down under it. A second signal does not wait.
    const bool nested = QThread::currentThread()->loopLevel() > 1;
    if (nested && m_received == 1 && m_waits < MaxWaits) {
        ++m_waits;
        CloseOpenBoxes();
        QTimer::singleShot(WaitStepMs, this, &TTerminationSignal::TryEnd);
        return;
    }
    m_ended = true;
    m_end();
}
