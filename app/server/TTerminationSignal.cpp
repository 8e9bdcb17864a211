#include "app/server/TTerminationSignal.h"

#include "ui/common/OpenBoxes.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <ctime>

namespace {

int sockets[2] = {-1, -1};  // [0] written by the handler, [1] read on the GUI thread
std::atomic<int> signalsReceived{0};
std::atomic<bool> firstTakenUp{false};
std::atomic<long long> firstSignalAtMs{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<long long>::is_always_lock_free,
              "used in a signal handler");

// A window thread that has not taken up a signal after this long hangs.
constexpr long long HangMs = 5000;

long long MonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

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
    if (signalsReceived.fetch_add(1) == 0) {
        firstSignalAtMs = MonotonicMs();
    } else if (!firstTakenUp.load() && MonotonicMs() - firstSignalAtMs.load() > HangMs) {
        // The window's thread has not taken up the first signal for a long time: it hangs,
        // and waiting for it would hang the shutdown of the machine as well. (A second signal
        // right behind the first is not a sign of that: the thread may just be busy.)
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
