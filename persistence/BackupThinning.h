#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// Thinning of the program's own automatic backups ("yymmddhhmmss_Larkwire_Backup.lkfb" in the
// backup folder). Of them, every one of the last hour is kept, then the newest of each hour
// for two days, the newest of each day for 30 days and the newest of each week for a year;
// the rest goes. The periods are those of the calendar (hours, days, weeks from Monday) as the
// names tell them, so the backup kept for a day is also the one kept for its hour before: a
// backup that went would never have been kept later on.
//
// Any other file is never touched: the operator's own files, recovered backups, and names the
// program could not have made (a thirteenth month, another spelling or extension).

// The moment an automatic backup's name tells, as local time in UTC terms (no time zone), or
// nothing for a name the program does not give its automatic backups.
std::optional<QDateTime> AutomaticBackupMoment(const QString& fileName);

// Of `fileNames` (without folder), the automatic backups to remove at `now` (local time).
QStringList BackupsToThin(const QStringList& fileNames, const QDateTime& now);

struct TThinningResult {
    int Removed = 0;
    QStringList Failed;  // "<path>: <reason>" for each file the system would not remove
};

// Applies BackupsToThin to the files of `folder`.
TThinningResult ThinBackupFolder(const QString& folder, const QDateTime& now);

// The event-log line of a pass that removed `removed` files.
QString ThinningLogLine(int removed);
