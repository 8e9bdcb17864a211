/*
 * Works out how long the next automatic backup waits, from elapsed time and byte counts.
 */
#include "persistence/BackupSpacing.h"

qint64 TBackupSpacing::DelayMs() const {
    if (!FirstOfRun && SinceLastMs < kMinSpacingMs)
        return kMinSpacingMs - SinceLastMs;
    if (BackupBytes <= kCostFactor * JournalBytes || SinceLastMs >= kMaxSpacingMs)
        return 0;
    return kMaxSpacingMs - SinceLastMs;
}
