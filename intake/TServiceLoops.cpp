#include "intake/TServiceLoops.h"

#include <microhttpd.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

TServiceLoops::~TServiceLoops() {
    Stop();
}

bool TServiceLoops::Start(unsigned threads, unsigned connectionLimit, const TMakeDaemon& make) {
    Stop();
    threads = threads == 0 ? 1 : threads;
    const unsigned share = connectionLimit / threads == 0 ? 1 : connectionLimit / threads;
    MHD_Daemon* first = make(-1, connectionLimit - share * (threads - 1));
    if (!first)
        return false;
    m_daemons.push_back(first);
    const MHD_DaemonInfo* listening = MHD_get_daemon_info(first, MHD_DAEMON_INFO_LISTEN_FD);
    for (unsigned i = 1; i < threads; ++i) {
        // A descriptor of its own for each daemon, which closes it when it stops.
        const int socket = listening ? ::dup(listening->listen_fd) : -1;
        MHD_Daemon* daemon = socket >= 0 ? make(socket, share) : nullptr;
        if (!daemon) {
            StopDaemons();
            return false;
        }
        m_daemons.push_back(daemon);
    }
    for (size_t i = 0; i < m_daemons.size(); ++i) {
        const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            StopDaemons();
            return false;
        }
        m_wakes.push_back(wake);
    }
    m_stopping = false;
    for (size_t i = 0; i < m_daemons.size(); ++i)
        m_threads.emplace_back([this, i] { Serve(i); });
    return true;
}

void TServiceLoops::Stop() {
    if (m_daemons.empty())
        return;
    m_stopping = true;
    for (size_t i = 0; i < m_wakes.size(); ++i)
        Wake(i);
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
    StopDaemons();
}

void TServiceLoops::StopDaemons() {
    for (MHD_Daemon* daemon : m_daemons)
        MHD_stop_daemon(daemon);
    m_daemons.clear();
    for (const int wake : m_wakes)
        ::close(wake);
    m_wakes.clear();
}

void TServiceLoops::Wake(size_t index) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakes[index], &one, sizeof(one));
}

void TServiceLoops::Resume(MHD_Connection* connection) {
    Resume(std::vector<MHD_Connection*>{connection});
}

void TServiceLoops::Resume(const std::vector<MHD_Connection*>& connections) {
    // A wake-up costs the caller more than a resumption: a batch of answers (a commit's worth)
    // wakes each thread once, after the last of its connections is resumed.
    std::vector<bool> woken(m_daemons.size(), false);
    for (MHD_Connection* connection : connections) {
        // Asked before the resumption, after which the connection may be gone.
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_DAEMON);
        MHD_Daemon* daemon = info ? info->daemon : nullptr;
        MHD_resume_connection(connection);
        for (size_t i = 0; i < m_daemons.size(); ++i)
            if (m_daemons[i] == daemon)
                woken[i] = true;
    }
    for (size_t i = 0; i < woken.size(); ++i)
        if (woken[i])
            Wake(i);
}

void TServiceLoops::Serve(size_t index) {
    MHD_Daemon* daemon = m_daemons[index];
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
    // Polled, not waited on with epoll_wait: that would take the daemon's edge-triggered
    // events away from it.
    pollfd watched[2] = {{info ? info->epoll_fd : -1, POLLIN, 0}, {m_wakes[index], POLLIN, 0}};
    const auto connections = [daemon] {
        const MHD_DaemonInfo* current =
            MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
        return current ? current->num_connections : 0u;
    };
    bool again = false;
    while (!m_stopping.load(std::memory_order_relaxed)) {
        // Zero while the daemon still has work in hand (data read ahead, resumed connections),
        // otherwise the next connection time-out; none: until something happens.
        MHD_UNSIGNED_LONG_LONG timeout = 0;
        int wait = -1;
        if (again)
            wait = 0;
        else if (MHD_get_timeout(daemon, &timeout) == MHD_YES)
            wait = timeout > static_cast<MHD_UNSIGNED_LONG_LONG>(INT_MAX) ? INT_MAX : int(timeout);
        if (wait != 0)
            ::poll(watched, 2, wait);
        if (m_stopping.load(std::memory_order_relaxed))
            break;
        // Taken before the run, so that a resumption during it wakes the next poll.
        std::uint64_t woken = 0;
        [[maybe_unused]] const ssize_t read = ::read(m_wakes[index], &woken, sizeof(woken));
        const unsigned before = connections();
        MHD_run(daemon);
        // A daemon at its connection limit takes its listening socket out of its epoll set and
        // puts it back only at the start of its next run, once a connection has gone: without
        // that run, new connections would wait for an unrelated event.
        again = connections() < before;
    }
}
