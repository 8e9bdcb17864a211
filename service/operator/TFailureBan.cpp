/*
 * Counts failures per address in a sliding window and bars the address for a fixed time once the
 * limit is reached. Failure does the counting and sets the end of the ban, which Banned compares
 * with the clock.
 */
#include "service/operator/TFailureBan.h"

#include <algorithm>

TFailureBan::TFailureBan(int failures) : m_limit(failures), m_clock([] { return TClock::now(); }) {}

void TFailureBan::SetClock(std::function<TClock::time_point()> clock) {
    const std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}

bool TFailureBan::Banned(const QString& address) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_addresses.find(address);
    return found != m_addresses.end() && m_clock() < found->second.BannedUntil;
}

bool TFailureBan::Failure(const QString& address) {
    const std::lock_guard lock(m_mutex);
    const TClock::time_point now = m_clock();
    // Only a new address can grow the map, so a known one never triggers the cleaning up.
    if (m_addresses.size() >= kAddressesKept && !m_addresses.count(address))
        ForgetLocked(now);
    TAddress& entry = m_addresses[address];
    entry.LastSeen = now;
    // With a limit of 5, failures at minutes 0, 2, 4, 6 and 8 bar until minute 68; were the last
    // at minute 10, the first would have dropped out.
    while (!entry.Failures.empty() && now - entry.Failures.front() >= kWindow)
        entry.Failures.pop_front();
    entry.Failures.push_back(now);
    if (int(entry.Failures.size()) < m_limit)
        return false;
    // After the ban the count starts from zero.
    entry.Failures.clear();
    entry.BannedUntil = now + kBan;
    return true;
}

void TFailureBan::ForgetLocked(TClock::time_point now) {
    // Addresses neither barred nor failing within the window go first; with a flood of
    // addresses failing at once, the quietest.
    std::erase_if(m_addresses, [now](const auto& entry) {
        return now >= entry.second.BannedUntil && now - entry.second.LastSeen >= kWindow;
    });
    while (m_addresses.size() >= kAddressesKept) {
        const auto oldest = std::min_element(
            m_addresses.begin(), m_addresses.end(), [](const auto& a, const auto& b) {
                return std::max(a.second.LastSeen, a.second.BannedUntil) <
                       std::max(b.second.LastSeen, b.second.BannedUntil);
            });
        m_addresses.erase(oldest);
    }
}
