#include "app/server/TTerminationSignal.h"

#include "service/TSignalPipe.h"
#include "ui/common/OpenBoxes.h"

#include <QThread>
#include <QTimer>

#include <csignal>

namespace {

// How long the end waits for the callers of closed boxes to return to the main event loop.
constexpr int WaitStepMs = 10;
constexpr int MaxWaits = 300;

}  // namespace

TTerminationSignal::TTerminationSignal(TSignalPipe& pipe, QObject* parent) : QObject(parent) {
    connect(&pipe, &TSignalPipe::Received, this, &TTerminationSignal::Take);
}

void TTerminationSignal::Take(int signalNumber) {
    if (signalNumber != SIGTERM && signalNumber != SIGINT)
        return;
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
