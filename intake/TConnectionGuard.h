#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

// Keeps room for real modules while other clients misbehave. A module opens one connection
// and sends one short request; a client that opens many, or sends its request a byte at a
// time, must not take the slots the modules need:
// - at most PerClientLimit connections at once from one address (the machine itself, the
//   program's own test report included, is not limited);
// - every request must have arrived whole within the deadline, counted from the moment its
//   connection was accepted (or, on a kept-alive connection, its previous answer went out).
//   Unlike an idle time-out, a byte now and then does not buy more time. A connection past
//   its deadline is shut down; the library then closes it as if the client had gone;
// - when the slots are nearly full (within the reserve of the capacity), each connection
//   taken on shuts down the one that has waited longest for its request line (a new
//   connection, or a kept-open one between its requests), so clients that are slow to send
//   cannot lock out a module that reports quickly.
// The web service calls it from the library's threads; the deadline is watched by a thread
// of its own while the service runs.
class TConnectionGuard {
public:
    static constexpr int PerClientLimit = 8;

    TConnectionGuard() = default;
    ~TConnectionGuard();
    TConnectionGuard(const TConnectionGuard&) = delete;
    TConnectionGuard& operator=(const TConnectionGuard&) = delete;

    // Starts and ends the watch. Stop only after the library has closed every connection.
    // `capacity` is the number of connections the library serves; from `capacity - reserve`
    // on, the slowest are shut down for the new ones. `tick` runs on the watch thread every
    // WatchInterval.
    void Start(std::chrono::milliseconds deadline, int capacity, int reserve,
               std::function<void()> tick = {});
    void Stop();
    static constexpr std::chrono::milliseconds WatchInterval{100};

    // Listening thread, before a connection is taken on: false when its client already
    // holds PerClientLimit connections.
    bool Admit(const sockaddr* address, socklen_t length);
    // Connection opened and closed; `connection` identifies it, `socket` is its descriptor,
    // valid until Closed.
    //
    // A connection is busy from the moment it is opened (its first request is being read)
    // until its answer went out, and again from the start of each later request on it until
    // that answer went out; kept open between requests it is idle. Closed and the calls below
    // say when a connection went from busy to idle or back, so that the caller can count the
    // busy ones.
    void Opened(const void* connection, int socket, const sockaddr* address, socklen_t length);
    bool Closed(const void* connection);  // true when it was busy
    // The request line of a request on a kept-open connection has arrived; true when the
    // connection was idle before.
    bool RequestStarted(const void* connection);
    // The whole request has arrived and is being answered: no deadline while the answer is
    // worked out. AnswerSent starts the next request's deadline and is true when the
    // connection was busy before.
    void RequestArrived(const void* connection);
    bool AnswerSent(const void* connection);

    // Connections shut down for missing their deadline since Start.
    int CutConnections() const;
    // Connections shut down to make room for new ones since Start.
    int EvictedConnections() const;
    // Connections open now.
    int OpenConnections() const;

private:
    struct TConnection {
        int Socket = -1;
        std::string Client;
        std::chrono::steady_clock::time_point Since;
        bool Answering = false;
        bool Busy = true;
        bool Cut = false;
        bool Waiting = false;  // in m_waitingForLine
        bool Reading = false;  // in m_reading
        std::list<const void*>::iterator Place;
        std::list<const void*>::iterator ReadingPlace;
    };

    static std::string ClientKey(const sockaddr* address, socklen_t length);
    static bool Unlimited(const std::string& client);
    void Watch();
    void StartWaiting(const void* connection, TConnection& entry);
    void StopWaiting(TConnection& entry);
    void StartReading(const void* connection, TConnection& entry);
    void StopReading(TConnection& entry);
    void CutLocked(TConnection& entry);
    void EvictOne();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::unordered_map<const void*, TConnection> m_connections;
    std::unordered_map<std::string, int> m_perClient;
    // Connections admitted and not opened yet, per client: the library's threads take
    // connections on at the same time, and each must count the others. A connection the
    // library drops between the two is forgotten after a second.
    std::unordered_map<std::string, std::deque<std::chrono::steady_clock::time_point>> m_admitting;
    // Connections waiting for their (next) request line, longest waiting first.
    std::list<const void*> m_waitingForLine;
    // Connections whose request has not arrived whole yet, in the order of their deadlines.
    std::list<const void*> m_reading;
    std::chrono::milliseconds m_deadline{10000};
    std::function<void()> m_tick;
    std::thread m_watcher;
    bool m_watching = false;
    int m_cut = 0;
    int m_evicted = 0;
    int m_cutOpen = 0;  // shut down, not yet closed by the library
    int m_capacity = 0;
    int m_reserve = 0;
};
