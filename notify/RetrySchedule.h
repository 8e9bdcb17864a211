#pragma once

#include <QDateTime>

#include <optional>

// When a failed notification is tried again: 30 s after the first failure, then after 1, 2, 4,
// 8 and 16 minutes, then every 30 minutes, until 24 hours after the report; then it is given
// up.

inline constexpr int kRetryWindowHours = 24;

// Seconds to wait after the `failedAttempts`-th failed attempt (from 1).
int RetryDelaySeconds(int failedAttempts);

// When the next attempt is due after `failedAttempts` failures, the last one at `failedAt`;
// none when that would be later than kRetryWindowHours after `origin`.
std::optional<QDateTime> NextRetry(const QDateTime& origin, const QDateTime& failedAt,
                                   int failedAttempts);
