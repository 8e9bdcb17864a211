/*
 * Limits connections per client address and shuts down sockets whose requests come too slowly.
 * After Admit, Opened files a connection in a map and in two lists, one for those awaiting a
 * request line and one for running deadlines. RequestStarted and RequestArrived take it off them,
 * AnswerSent puts it back at their ends, and Closed forgets it. Admit evicts from the first list,
 * a watcher thread cuts from the second, and one mutex guards the shared state.
 */
#include "intake/TConnectionGuard.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <utility>

TConnectionGuard::~TConnectionGuard() {
    Stop();
}

void TConnectionGuard::Start(std::chrono::milliseconds deadline, int capacity, int reserve,
                             std::function<void()> tick) {
    // A restart ends the earlier watcher first: assigning to a std::thread that is still joinable
    // would terminate the program.
    Stop();
    std::lock_guard lock(m_mutex);
    m_deadline = deadline;
    m_capacity = capacity;
    m_reserve = reserve;
    m_tick = std::move(tick);
    m_cut = 0;
    m_evicted = 0;
    m_cutOpen = 0;
    m_watching = true;
    m_watcher = std::thread([this] { Watch(); });
}

void TConnectionGuard::Stop() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_watching)
            return;
        // Cleared under the lock, so the watcher cannot miss it between its check and its wait.
        // The lock is released before the join, because the watcher needs it to leave its loop.
        m_watching = false;
    }
    m_wake.notify_all();
    m_watcher.join();
    std::lock_guard lock(m_mutex);
    m_connections.clear();
    m_perClient.clear();
    m_admitting.clear();
    m_waitingForLine.clear();
    m_reading.clear();
    m_cutOpen = 0;
    m_tick = {};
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
    // A null, truncated or other kind of address gets the same empty key, so such connections
    // count together as one client.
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
    std::lock_guard lock(m_mutex);
    if (!Unlimited(client)) {
        const auto now = std::chrono::steady_clock::now();
        auto& admitting = m_admitting[client];
        while (!admitting.empty() && now - admitting.front() > std::chrono::seconds(1))
            admitting.pop_front();
        const auto found = m_perClient.find(client);
        const int open = found == m_perClient.end() ? 0 : found->second;
        // With a limit of 8, six open connections and two admitted but not yet opened refuse the
        // next one. Refusal comes before the eviction below, so a client over its limit pushes
        // nobody out.
        if (open + int(admitting.size()) >= PerClientLimit) {
            // The lookup above may have created this deque. An empty one must not stay, as Opened
            // pops from the one it finds without checking.
            if (admitting.empty())
                m_admitting.erase(client);
            return false;
        }
        admitting.push_back(now);
    }
    // Nearly full: the new connection takes the place of the one that has waited longest for
    // its request line. Shut down ones count as gone already.
    if (m_capacity > 0 &&
        int(m_connections.size()) - m_cutOpen >= std::max(1, m_capacity - m_reserve))
        EvictOne();
    return true;
}

// Called with the mutex held. Each pass takes the front entry off the list, so the loop ends. A
// connection the watcher has already cut is skipped, since cutting it again would free no further
// slot.
void TConnectionGuard::EvictOne() {
    while (!m_waitingForLine.empty()) {
        const auto found = m_connections.find(m_waitingForLine.front());
        if (found == m_connections.end()) {
            m_waitingForLine.pop_front();
            continue;
        }
        StopWaiting(found->second);
        if (found->second.Cut)
            continue;
        CutLocked(found->second);
        ++m_evicted;
        return;
    }
}

// Re-inserting at the end keeps one entry per connection. The stored iterator lets StopWaiting
// remove it without a search, and is valid only while Waiting is set.
void TConnectionGuard::StartWaiting(const void* connection, TConnection& entry) {
    if (entry.Waiting)
        m_waitingForLine.erase(entry.Place);
    entry.Place = m_waitingForLine.insert(m_waitingForLine.end(), connection);
    entry.Waiting = true;
}

void TConnectionGuard::StopWaiting(TConnection& entry) {
    if (entry.Waiting)
        m_waitingForLine.erase(entry.Place);
    entry.Waiting = false;
}

void TConnectionGuard::StartReading(const void* connection, TConnection& entry) {
    if (entry.Reading)
        m_reading.erase(entry.ReadingPlace);
    entry.ReadingPlace = m_reading.insert(m_reading.end(), connection);
    entry.Reading = true;
}

void TConnectionGuard::StopReading(TConnection& entry) {
    if (entry.Reading)
        m_reading.erase(entry.ReadingPlace);
    entry.Reading = false;
}

// The caller holds the mutex and has checked that Cut is not set: a second call would raise
// m_cutOpen twice, while Closed lowers it once.
void TConnectionGuard::CutLocked(TConnection& entry) {
    // Shutting the socket down (not closing it) makes the library close the connection as
    // if the client had gone; the descriptor stays the library's. Done under the lock, so
    // Closed cannot have let the number go yet.
    ::shutdown(entry.Socket, SHUT_RDWR);
    entry.Cut = true;
    ++m_cutOpen;
}

void TConnectionGuard::Opened(const void* connection, int socket, const sockaddr* address,
                              socklen_t length) {
    TConnection entry;
    entry.Socket = socket;
    entry.Client = ClientKey(address, length);
    entry.Since = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    ++m_perClient[entry.Client];
    if (const auto admitting = m_admitting.find(entry.Client); admitting != m_admitting.end()) {
        admitting->second.pop_front();
        if (admitting->second.empty())
            m_admitting.erase(admitting);
    }
    // Stored before joining the lists, because the flags and iterators belong in the map's own
    // entry, whose reference survives a rehash.
    TConnection& stored = m_connections[connection] = std::move(entry);
    StartWaiting(connection, stored);
    StartReading(connection, stored);
}

bool TConnectionGuard::Closed(const void* connection) {
    std::lock_guard lock(m_mutex);
    const auto found = m_connections.find(connection);
    if (found == m_connections.end())
        return false;
    const bool busy = found->second.Busy;
    StopWaiting(found->second);
    StopReading(found->second);
    if (found->second.Cut)
        --m_cutOpen;
    const auto client = m_perClient.find(found->second.Client);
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
    if (found == m_connections.end())
        return false;
    StopWaiting(found->second);
    // True only on the change from idle to busy. A new connection starts out busy, so its first
    // request returns false.
    return !std::exchange(found->second.Busy, true);
}

void TConnectionGuard::RequestArrived(const void* connection) {
    std::lock_guard lock(m_mutex);
    const auto found = m_connections.find(connection);
    if (found == m_connections.end())
        return;
    found->second.Answering = true;
    StopReading(found->second);
}

bool TConnectionGuard::AnswerSent(const void* connection) {
    std::lock_guard lock(m_mutex);
    const auto found = m_connections.find(connection);
    if (found == m_connections.end())
        return false;
    found->second.Answering = false;
    // Renewed before joining the end of m_reading, since Watch measures the deadline from it and
    // stops at the first entry not yet due.
    found->second.Since = std::chrono::steady_clock::now();
    StartWaiting(connection, found->second);
    StartReading(connection, found->second);
    return std::exchange(found->second.Busy, false);
}

int TConnectionGuard::CutConnections() const {
    std::lock_guard lock(m_mutex);
    return m_cut;
}

int TConnectionGuard::EvictedConnections() const {
    std::lock_guard lock(m_mutex);
    return m_evicted;
}

int TConnectionGuard::OpenConnections() const {
    std::lock_guard lock(m_mutex);
    return int(m_connections.size());
}

void TConnectionGuard::Watch() {
    std::unique_lock lock(m_mutex);
    while (m_watching) {
        const auto now = std::chrono::steady_clock::now();
        // Deadlines come in the order the connections joined the list: only the overdue
        // ones are looked at.
        while (!m_reading.empty()) {
            const auto found = m_connections.find(m_reading.front());
            if (found == m_connections.end()) {
                m_reading.pop_front();
                continue;
            }
            TConnection& entry = found->second;
            // With a deadline of 10 s, an entry 9.9 s old ends the scan, and one exactly 10 s old
            // is cut.
            if (now - entry.Since < m_deadline)
                break;
            StopReading(entry);
            if (!entry.Cut) {
                CutLocked(entry);
                ++m_cut;
            }
        }
        if (m_tick) {
            // Copied and run without the lock, so the tick may call the guard's counters, which
            // take the same mutex.
            const std::function<void()> tick = m_tick;
            lock.unlock();
            tick();
            lock.lock();
            // Stop may have come while the lock was off; its notification is gone, and waiting now
            // would only delay the join.
            if (!m_watching)
                break;
        }
        m_wake.wait_for(lock, WatchInterval);
    }
}
