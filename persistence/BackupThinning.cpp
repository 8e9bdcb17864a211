/*
 * Decides from the names alone which automatic backups to drop, and deletes them. ThinBackupFolder
 * lists the folder and passes the names to BackupsToThin, which turns them into moments with
 * AutomaticBackupMoment, finds the newest per hour, day and week, and returns those that no
 * keeping rule covers. A name that does not parse drops out at the first step and so cannot reach
 * the deletion.
 */
#include "persistence/BackupThinning.h"

#include <QDir>
#include <QFile>

#include <map>
#include <utility>
#include <vector>

namespace {

// In seconds, to match QDateTime::secsTo.
constexpr qint64 kHour = 3600;
constexpr qint64 kDay = 24 * kHour;

// Names and moments compared as wall-clock readings: the names carry no time zone, and a
// change to or from summer time must not make a moment invalid.
QDateTime WallClock(const QDateTime& local) {
    // Relabels the reading without converting it: 14:00 local time becomes 14:00 UTC, the same
    // form AutomaticBackupMoment returns.
    return QDateTime(local.date(), local.time(), Qt::UTC);
}

using THourKey = std::pair<qint64, int>;  // day, hour
using TWeekKey = std::pair<int, int>;     // week-numbering year, week

// The year belongs to the week and can differ from the date's own: 30.12.2024 lies in week 1 of
// 2025. Without it, week 1 of different years would share a key.
TWeekKey WeekOf(const QDate& date) {
    int year = 0;
    const int week = date.weekNumber(&year);
    return {year, week};
}

struct TBackup {
    QString Name;
    QDateTime Moment;
    qint64 Day = 0;
    THourKey Hour;
    TWeekKey Week;
};

// For each period key, the newest backup in it.
template <typename Key>
class TNewestPer {
public:
    void Add(const Key& key, const TBackup& backup) {
        auto [it, inserted] = m_newest.try_emplace(key, &backup);
        // On equal moments the one added first stays.
        if (!inserted && it->second->Moment < backup.Moment)
            it->second = &backup;
    }
    bool IsNewest(const Key& key, const TBackup& backup) const {
        const auto it = m_newest.find(key);
        return it != m_newest.end() && it->second == &backup;
    }

private:
    // Points into the caller's vector, and IsNewest compares addresses. The vector must not grow
    // or be reordered while this map is in use.
    std::map<Key, const TBackup*> m_newest;
};

}  // namespace

std::optional<QDateTime> AutomaticBackupMoment(const QString& fileName) {
    static const QString suffix = QStringLiteral("_Larkwire_Backup.lkfb");
    constexpr qsizetype digits = 12;  // yymmddhhmmss
    if (fileName.size() != digits + suffix.size() || !fileName.endsWith(suffix))
        return std::nullopt;
    int field[6] = {};
    for (qsizetype i = 0; i < digits; ++i) {
        const QChar c = fileName[i];
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Two digits go to each field: "241214090507" becomes 24, 12, 14, 9, 5, 7.
        field[i / 2] = field[i / 2] * 10 + (c.unicode() - u'0');
    }
    // The names carry two digits of the year, written from the years 2000 to 2099.
    const QDate date(2000 + field[0], field[1], field[2]);
    const QTime time(field[3], field[4], field[5]);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

QStringList BackupsToThin(const QStringList& fileNames, const QDateTime& now) {
    std::vector<TBackup> backups;
    backups.reserve(static_cast<size_t>(fileNames.size()));
    for (const QString& name : fileNames) {
        if (const std::optional<QDateTime> moment = AutomaticBackupMoment(name)) {
            const QDate day = moment->date();
            backups.push_back({name,
                               *moment,
                               day.toJulianDay(),
                               {day.toJulianDay(), moment->time().hour()},
                               WeekOf(day)});
        }
    }

    TNewestPer<THourKey> perHour;
    TNewestPer<qint64> perDay;
    TNewestPer<TWeekKey> perWeek;
    // A pass of its own, since the newest of a period is known only after all backups were seen,
    // and their addresses hold only once the vector is complete.
    for (const TBackup& backup : backups) {
        perHour.Add(backup.Hour, backup);
        perDay.Add(backup.Day, backup);
        perWeek.Add(backup.Week, backup);
    }

    const QDateTime wallNow = WallClock(now);
    const QDateTime yearAgo = wallNow.addYears(-1);
    QStringList remove;
    for (const TBackup& backup : backups) {
        // Negative for a backup named after the present: the clock was put back; kept.
        const qint64 age = backup.Moment.secsTo(wallNow);
        // One rule is enough to keep a backup. At noon on 14.12., of two backups made on 10.12. at
        // 09:10 and 17:45, both are past the two days of the hourly rule; 17:45 is the newest of
        // its day and stays, while 09:10 is newest of neither day nor week and goes.
        const bool keep = age < kHour ||
                          (age < 2 * kDay && perHour.IsNewest(backup.Hour, backup)) ||
                          (age < 30 * kDay && perDay.IsNewest(backup.Day, backup)) ||
                          (backup.Moment > yearAgo && perWeek.IsNewest(backup.Week, backup));
        if (!keep)
            remove << backup.Name;
    }
    return remove;
}

TThinningResult ThinBackupFolder(const QString& folder, const QDateTime& now) {
    TThinningResult result;
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({QStringLiteral("*.lkfb")}, QDir::Files, QDir::Unsorted);
    for (const QString& name : BackupsToThin(names, now)) {
        QFile file(dir.filePath(name));
        if (file.remove())
            ++result.Removed;
        else if (file.exists())
            result.Failed << QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
    }
    return result;
}

QString ThinningLogLine(int removed) {
    return QStringLiteral("Automatische Backups ausgedünnt: %1 ältere Backup Dateien gelöscht")
        .arg(removed);
}
