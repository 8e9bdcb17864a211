#pragma once

#include <QtGlobal>

// When the next automatic backup is written. Backups come at most once a second. For a large
// register they also wait until the journal has written a tenth of what the backup will
// write, so the bytes written for backups stay within ten times the journal bytes that each
// one replaces; a small register (a few hundred reports) therefore still gets its backup a
// second after each report. While the register changes, a backup comes at least once an hour
// whatever it costs.
struct TBackupSpacing {
    static constexpr qint64 kMinSpacingMs = 1000;
    static constexpr qint64 kMaxSpacingMs = 3600 * 1000;
    static constexpr qint64 kCostFactor = 10;
    // Where no journal tells its bytes: the least a write-ahead journal writes for one stored
    // report and the module it changed, two pages of 4 KiB with their frame headers.
    static constexpr qint64 kJournalBytesPerReport = 2 * (4096 + 24);

    qint64 SinceLastMs = 0;   // since the last backup's snapshot, or the start of the run
    bool FirstOfRun = false;  // no backup yet in this run
    qint64 BackupBytes = 0;   // what the backup would write
    qint64 JournalBytes = 0;  // what the journal wrote since the last backup's snapshot

    // Milliseconds to wait before the backup is written; 0: now. A backup held back by its
    // cost waits for the hour, or for more journal bytes (the next request asks again).
    qint64 DelayMs() const;
};
