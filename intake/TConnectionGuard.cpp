/*
 * Keeps the books behind the connection limit and the request deadline. Opened enters a connection
 * in m_connections and counts it under its client's address bytes in m_perClient; Closed undoes
 * both, while Admit just reads the count. The calls made during a request flip the entry's marks
 * and restart its clock, and the watcher thread goes through the entries and shuts down overdue
 * sockets. Both maps are shared between threads under m_mutex.
 */
#include "intake/TConnectionGuard.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {
// Nothing wakes the watcher when a deadline falls due, so a cut can come about this much late.
constexpr auto WatchInterval = std::chrono::milliseconds(100);
}

TConnectionGuard::~TConnectionGuard() {
    Stop();
}

void TConnectionGuard::Start(std::chrono::milliseconds deadline) {
    // Assigning to a std::thread that is still joinable terminates the program, so a running watch
    // is joined first.
    Stop();
    std::lock_guard lock(m_mutex);
    m_deadline = deadline;
    m_cut = 0;
    m_watching = true;
    m_watcher = std::thread([this] { Watch(); });
}

void TConnectionGuard::Stop() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_watching)
            return;
        // Cleared under the lock, so the watcher cannot miss the wake-up between testing the flag
        // and going to sleep.
        m_watching = false;
    }
    m_wake.notify_all();
    // Joined with the lock released, because Watch must take it again to see the flag and return.
    m_watcher.join();
    std::lock_guard lock(m_mutex);
    m_connections.clear();
    m_perClient.clear();
}

std::string TConnectionGuard::ClientKey(const sockaddr* address, socklen_t length) {
    if (!address)
        return {};
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return std::string(reinterpret_cast<const char*>(&v4->sin_addr), sizeof(v4->sin_addr));
    }
    if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        const auto* bytes = reinterpret_cast<const char*>(&v6->sin6_addr);
        // An IPv4 client seen through an IPv6 socket is the same client.
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
            return std::string(bytes + 12, 4);
        return std::string(bytes, sizeof(v6->sin6_addr));
    }
    // Clients without a usable address all get this one empty key and so share a single limit.
    return {};
}

bool TConnectionGuard::Unlimited(const std::string& client) {
    // Only the loopback address the program's own test report and local tools use, not the
    // whole 127/8 range.
    static const std::string v4Loopback("\x7F\x00\x00\x01", 4);
    static const std::string v6Loopback(std::string(15, '\0') + '\x01');
    return client == v4Loopback || client == v6Loopback;
}

bool TConnectionGuard::Admit(const sockaddr* address, socklen_t length) {
    const std::string client = ClientKey(address, length);
    if (Unlimited(client))
        return true;
    std::lock_guard lock(m_mutex);
    const auto found = m_perClient.find(client);
    return found == m_perClient.end() || found->second < PerClientLimit;
}

void TConnectionGuard::Opened(const void* connection, int socket, const sockaddr* address,
                              socklen_t length) {
    TConnection entry;
    entry.Socket = socket;
    entry.Client = ClientKey(address, length);
    entry.Since = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    ++m_perClient[entry.Client];
    m_connections[connection] = std::move(entry);
}

bool TConnectionGuard::Closed(const void* connection) {
    std::lock_guard lock(m_mutex);
    const auto found = m_connections.find(connection);
    if (found == m_connections.end())
        return false;
    const bool busy = found->second.Busy;
    const auto client = m_perClient.find(found->second.Client);
    // The count goes with the client's last connection, so the map does not grow with every
    // address ever seen.
    if (client != m_perClient.end() && --client->second <= 0)
        m_perClient.erase(client);
    // From here on the library may close the socket and reuse its number: it is never
    // touched again.
    m_connections.erase(found);
    return busy;
}

bool TConnectionGuard::RequestStarted(const void* connection) {
    std::lock_guard lock(m_mutex);
    const auto found = m_connections.find(connection);
    // True just for the change from idle to busy; a new connection's first request gives false,
    // since its entry starts out busy.
    return found != m_connections.end() && !std::exchange(found->second.Busy, true);
}

void TConnectionGuard::RequestArrived(const void* connection) {
    std::lock_guard lock(m_mutex);
    const auto found = m_connections.find(connection);
    if (found != m_connections.end())
        found->second.Answering = true;
}

bool TConnectionGuard::AnswerSent(const void* connection) {
    std::lock_guard lock(m_mutex);
    const auto found = m_connections.find(connection);
    if (found == m_connections.end())
        return false;
    found->second.Answering = false;
    // Idle time counts as well: a kept-open connection that sends nothing more is cut once the
    // deadline has passed from here.
    found->second.Since = std::chrono::steady_clock::now();
    return std::exchange(found->second.Busy, false);
}

int TConnectionGuard::CutConnections() const {
    std::lock_guard lock(m_mutex);
    return m_cut;
}

void TConnectionGuard::Watch() {
    std::unique_lock lock(m_mutex);
    while (m_watching) {
        const auto now = std::chrono::steady_clock::now();
        for (auto& [connection, entry] : m_connections) {
            // With a deadline of 10000 ms an entry is passed over at 9999 ms and cut at 10000. Cut
            // keeps it from being counted again on each pass until Closed removes it.
            if (entry.Answering || entry.Cut || now - entry.Since < m_deadline)
                continue;
            // Shutting the socket down (not closing it) wakes the connection's thread, which
            // then closes the connection as if the client had gone; the descriptor stays the
            // library's. Done under the lock, so Closed cannot have let the number go yet.
            ::shutdown(entry.Socket, SHUT_RDWR);
            entry.Cut = true;
            ++m_cut;
        }
        // The wait gives up the mutex while it sleeps, which lets the other calls in; an early
        // wake merely scans once more.
        m_wake.wait_for(lock, WatchInterval);
    }
}
