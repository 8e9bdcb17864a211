#include "persistence/BackupSpacing.h"

#include <algorithm>

qint64 TBackupSpacing::DelayMs() const {
    if (!FirstOfRun) {
        if (SinceLastMs < kMinSpacingMs)
            return kMinSpacingMs - SinceLastMs;
        // Reports still coming: the journal holds them until the minute is up, or until
        // they stop.
        if (SinceLastEndMs < kBusySpacingMs && SinceRequestMs < kQuietMs)
            return std::min(kBusySpacingMs - SinceLastEndMs, kQuietMs - SinceRequestMs);
    }
    if (BackupBytes * kCostDenominator <= JournalBytes * kCostNumerator ||
        SinceLastMs >= kMaxSpacingMs)
        return 0;
    return kMaxSpacingMs - SinceLastMs;
}
