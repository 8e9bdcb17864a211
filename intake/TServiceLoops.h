#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

struct MHD_Connection;
struct MHD_Daemon;

// Runs libmicrohttpd daemons on threads of their own, one daemon per thread, all taking their
// connections from one listening socket. Each daemon runs in the library's external epoll mode:
// a thread waits on the daemon's epoll descriptor only while the daemon has nothing left to do,
// and MHD_run never blocks. The library's own epoll threads do not serve that way: after a batch
// of exactly as many events as they take at once, they wait in epoll_wait again, up to the next
// connection time-out, before they work on that batch, so a burst of requests or closes at the
// wrong moment sits unserved for seconds. In external mode the library has no wake-up of its
// own for a resumed connection: Resume gives it one. No Qt here: the benchmark's floors serve the
// same way.
class TServiceLoops {
public:
    // Makes one daemon in external epoll mode (MHD_USE_EPOLL, not an internal thread), taking
    // `connectionLimit` connections. `listenSocket` is MHD_OPTION_LISTEN_SOCKET for every daemon
    // after the first; for the first it is -1 and the daemon opens the port itself.
    using TMakeDaemon = std::function<MHD_Daemon*(int listenSocket, unsigned connectionLimit)>;

    TServiceLoops() = default;
    ~TServiceLoops();
    TServiceLoops(const TServiceLoops&) = delete;
    TServiceLoops& operator=(const TServiceLoops&) = delete;

    // Makes `threads` daemons sharing `connectionLimit` and starts their threads; false, with
    // nothing left running, when a daemon cannot be made.
    bool Start(unsigned threads, unsigned connectionLimit, const TMakeDaemon& make);
    // Ends the threads, then stops the daemons on the calling thread: the library's callbacks
    // for the connections still open run there.
    void Stop();

    // Any thread: MHD_resume_connection, and the connection's thread wakes to go on with it.
    // From here on the connection may be gone at any moment.
    void Resume(MHD_Connection* connection);
    // The same for several connections at once: each thread wakes once for all of its own.
    void Resume(const std::vector<MHD_Connection*>& connections);

    bool IsRunning() const { return !m_daemons.empty(); }
    // The daemon that opened the port (for its number).
    MHD_Daemon* First() const { return m_daemons.empty() ? nullptr : m_daemons.front(); }

private:
    void Serve(size_t index);
    void Wake(size_t index);
    void StopDaemons();

    std::vector<MHD_Daemon*> m_daemons;
    std::vector<int> m_wakes;  // an eventfd for each daemon's thread
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_stopping{false};
};
