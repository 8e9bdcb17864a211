/*
 * Works out when a failed notification is due again, from a table of growing waits and a limit
 * counted from the report.
 */
#include "notify/RetrySchedule.h"

#include <algorithm>

int RetryDelaySeconds(int failedAttempts) {
    static constexpr int kDelays[] = {30, 60, 120, 240, 480, 960};
    static constexpr int kThereafter = 30 * 60;
    if (failedAttempts < 1)
        return kDelays[0];
    const auto index = static_cast<size_t>(failedAttempts - 1);
    return index < std::size(kDelays) ? kDelays[index] : kThereafter;
}

std::optional<QDateTime> NextRetry(const QDateTime& origin, const QDateTime& failedAt,
                                   int failedAttempts) {
    const QDateTime next = failedAt.addSecs(RetryDelaySeconds(failedAttempts));
    // A retry falling exactly on the limit is still made.
    if (next > origin.addSecs(kRetryWindowHours * 3600))
        return std::nullopt;
    return next;
}
