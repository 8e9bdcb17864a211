/*
 * Lets a piece of work yield to active connections for a limited time.
 */
#include "core/TConnectionWait.h"

#include "core/TServerState.h"

#include <utility>

TConnectionWait::TConnectionWait(const TServerState& state)
    : m_state(state), m_clock([] { return std::chrono::steady_clock::now(); }) {}

void TConnectionWait::SetClock(TClock clock) {
    m_clock = std::move(clock);
}

bool TConnectionWait::Wait() {
    if (m_state.ConnectionActive()) {
        const TTime now = m_clock();
        if (!m_waiting) {
            m_waiting = true;
            m_since = now;
            return true;
        }
        // With calls at 0, 1999 and 2000 ms the answers are yes, yes, no; the call after that
        // starts a new wait.
        if (now - m_since < kLongestWait)
            return true;
    }
    m_waiting = false;
    return false;
}
