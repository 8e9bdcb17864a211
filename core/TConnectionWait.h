#pragma once

#include <chrono>
#include <functional>

class TServerState;

// Work that steps aside while module requests are being read and answered (the dispatch
// tick, the monitor step and the status texts, the device editor), so that a module's report
// is not held up by it; but never for longer than kLongestWait, so that clients that keep
// the service busy cannot hold the work back for good. Each piece of work has its own wait.
class TConnectionWait {
public:
    using TTime = std::chrono::steady_clock::time_point;
    using TClock = std::function<TTime()>;

    static constexpr std::chrono::milliseconds kLongestWait{2000};

    explicit TConnectionWait(const TServerState& state);

    // Whether the work is to wait this time: a request is being served and the work has not
    // yet waited kLongestWait for it. The wait begins the first time this says yes and ends
    // the next time it says no.
    bool Wait();

    // Tests count the seconds themselves.
    void SetClock(TClock clock);

private:
    const TServerState& m_state;
    TClock m_clock;
    bool m_waiting = false;
    TTime m_since;
};
