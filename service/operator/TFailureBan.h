#pragma once

#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

// Addresses that keep failing to get in (wrong pairing codes, unknown tokens) are refused for
// a while: kFailures failures (or as many as given) within kWindow bar the address for kBan.
// Used from the connection threads: every member locks.
class TFailureBan {
public:
    using TClock = std::chrono::steady_clock;
    static constexpr int kFailures = 5;
    static constexpr std::chrono::minutes kWindow{10};
    static constexpr std::chrono::minutes kBan{60};
    // Addresses followed at once; beyond it the oldest quiet ones are forgotten first.
    static constexpr size_t kAddressesKept = 10000;

    explicit TFailureBan(int failures = kFailures);

    int Limit() const { return m_limit; }

    bool Banned(const QString& address);
    // Counts a failure; true when it bars the address now.
    bool Failure(const QString& address);

    void SetClock(std::function<TClock::time_point()> clock);

private:
    struct TAddress {
        std::deque<TClock::time_point> Failures;  // within the window, oldest first
        TClock::time_point BannedUntil{};
        TClock::time_point LastSeen{};
    };
    void ForgetLocked(TClock::time_point now);

    const int m_limit;
    std::mutex m_mutex;
    std::function<TClock::time_point()> m_clock;
    std::map<QString, TAddress> m_addresses;
};
