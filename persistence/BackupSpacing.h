#pragma once

#include <QtGlobal>

// When the next automatic backup is written. The journal holds every change until a backup
// takes it over, so a backup may wait; what it must not do is flood the disk:
// - while reports keep coming, a backup starts no sooner than a minute after the previous
//   one ended; once they stop (no request for kQuietMs), the waiting backup comes at once,
//   but never within a second of the previous one;
// - a backup costs its whole register, so it also waits until the journal has written two
//   thirds of that since the previous one: over any hour of steady load, backups then write
//   less than three times what the journal wrote;
// - while the register changes, a backup comes at least once an hour whatever it costs.
struct TBackupSpacing {
    static constexpr qint64 kMinSpacingMs = 1000;
    static constexpr qint64 kBusySpacingMs = 60 * 1000;
    static constexpr qint64 kQuietMs = 2000;
    static constexpr qint64 kMaxSpacingMs = 3600 * 1000;
    // A backup is paid for once BackupBytes * kCostDenominator <= JournalBytes *
    // kCostNumerator.
    static constexpr qint64 kCostNumerator = 3;
    static constexpr qint64 kCostDenominator = 2;
    // Where no journal tells its bytes: the least a write-ahead journal writes for one stored
    // report and the module it changed, two pages of 4 KiB with their frame headers.
    static constexpr qint64 kJournalBytesPerReport = 2 * (4096 + 24);

    qint64 SinceLastMs = 0;     // since the last backup's snapshot, or the start of the run
    qint64 SinceLastEndMs = 0;  // since the last backup ended, or the start of the run
    qint64 SinceRequestMs = 0;  // since the last request, the last report's mark
    bool FirstOfRun = false;    // no backup yet in this run
    qint64 BackupBytes = 0;     // what the backup would write
    qint64 JournalBytes = 0;    // what the journal wrote since the last backup's snapshot

    // Milliseconds to wait before the backup is written; 0: now. A backup held back by its
    // cost waits for the hour, or for more journal bytes (the next request asks again).
    qint64 DelayMs() const;
};
