#include "persistence/BackupThinning.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

QString NameAt(const QDateTime& moment) {
    return moment.toString(QStringLiteral("yyMMddHHmmss")) +
           QStringLiteral("_Larkwire_Backup.lkfb");
}

TEST(BackupThinning, KnowsTheNamesOfTheProgramsOwnBackupsOnly) {
    struct Case {
        const char* name;
        bool automatic;
    };
    const Case cases[] = {
        {"240315142530_Larkwire_Backup.lkfb", true},
        {"000101000000_Larkwire_Backup.lkfb", true},
        {"991231235959_Larkwire_Backup.lkfb", true},
        {"240229120000_Larkwire_Backup.lkfb", true},  // a leap day
        {"230229120000_Larkwire_Backup.lkfb", false},
        {"241301120000_Larkwire_Backup.lkfb", false},
        {"240315246000_Larkwire_Backup.lkfb", false},
        {"240315142530_Larkwire_Backup_wiederhergestellt.lkfb", false},
        {"240315142530_Larkwire_Backup.lkf", false},
        {"240315142530_larkwire_backup.lkfb", false},
        {"2403151425_Larkwire_Backup.lkfb", false},
        {"24031514253a_Larkwire_Backup.lkfb", false},
        {"x240315142530_Larkwire_Backup.lkfb", false},
        {"Register.lkfb", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AutomaticBackupMoment(QString::fromLatin1(c.name)).has_value(), c.automatic)
            << c.name;
    EXPECT_EQ(AutomaticBackupMoment(QStringLiteral("240315142530_Larkwire_Backup.lkfb")),
              QDateTime(QDate(2024, 3, 15), QTime(14, 25, 30), Qt::UTC));
}

// A program that makes a backup every half hour for 400 days, switched off for 20 of them,
// thinning after each backup as it goes; the operator's files lie among the backups all along.
TEST(BackupThinning, FourHundredDaysOfBackupsLeaveExactlyTheOnesOfEachPeriod) {
    const QDateTime start(QDate(2023, 1, 2), QTime(0, 0));  // a Monday
    const QDate offFrom = start.date().addDays(100);        // a Wednesday
    const QDate offUntil = start.date().addDays(120);
    const QStringList operatorFiles = {
        QStringLiteral("Register.lkfb"),
        QStringLiteral("Mein Backup.lkfb"),
        QStringLiteral("230102000000_Larkwire_Backup_wiederhergestellt.lkfb"),
        QStringLiteral("230102003000_Larkwire_Backup.lkfb.kopie"),
        QStringLiteral("231302000000_Larkwire_Backup.lkfb"),
    };
    QStringList folder = operatorFiles;
    std::vector<QDateTime> made;
    for (QDateTime moment = start; moment < start.addDays(400); moment = moment.addSecs(1800)) {
        if (moment.date() >= offFrom && moment.date() < offUntil)
            continue;
        made.push_back(moment);
        folder << NameAt(moment);
        for (const QString& gone : BackupsToThin(folder, moment))
            folder.removeOne(gone);
    }
    const QDateTime end = made.back();
    ASSERT_EQ(end, QDateTime(QDate(2024, 2, 5), QTime(23, 30)));

    // Every backup runs to hh:30 of its hour and to 23:30 of its day, and a week runs to its
    // Sunday; so the newest of an hour is its hh:30, of a day its 23:30, of a week its Sunday
    // 23:30, except for the week the program was switched off in.
    const QDateTime lastBeforeOff(offFrom.addDays(-1), QTime(23, 30));
    QSet<QString> expected(operatorFiles.begin(), operatorFiles.end());
    for (const QDateTime& moment : made) {
        const qint64 age = moment.secsTo(end);
        const bool halfPast = moment.time().minute() == 30;
        const bool lastOfDay = moment.time() == QTime(23, 30);
        const bool lastOfWeek = lastOfDay && moment.date().dayOfWeek() == Qt::Sunday;
        if (age < 3600 || (age < 2 * 86400 && halfPast) || (age < 30 * 86400 && lastOfDay) ||
            (moment > end.addYears(-1) && (lastOfWeek || moment == lastBeforeOff)))
            expected.insert(NameAt(moment));
    }
    const QSet<QString> kept(folder.begin(), folder.end());
    EXPECT_EQ(kept, expected) << "kept but not expected: "
                              << QStringList((kept - expected).values()).join(u' ').toStdString()
                              << "; expected but gone: "
                              << QStringList((expected - kept).values()).join(u' ').toStdString();
    // What that comes to: the two of the last hour; the 47 other half-pasts of two days; the
    // 28 other 23:30s of 30 days; of the 52 Sundays of the year, the 44 neither that recent nor
    // in the pause, and the last backup before the pause.
    EXPECT_EQ(kept.size(), operatorFiles.size() + 2 + 47 + 28 + 44 + 1);
    for (const char* name : {"240205233000", "240205230000", "240204223000", "230411233000"})
        EXPECT_TRUE(kept.contains(QString::fromLatin1(name) + "_Larkwire_Backup.lkfb")) << name;
    for (const char* name : {"240204220000", "230410233000", "230205233000", "240106233000"})
        EXPECT_FALSE(kept.contains(QString::fromLatin1(name) + "_Larkwire_Backup.lkfb")) << name;
}

TEST(BackupThinning, ABackupNamedAfterALaterMomentIsKept) {
    // The clock was put back: what looks like the future is kept, and newer ones of its
    // hour do not make older ones of the present go.
    const QDateTime now(QDate(2024, 3, 15), QTime(14, 0));
    const QStringList names = {NameAt(now.addDays(3)), NameAt(now.addDays(3).addSecs(60)),
                               NameAt(now.addSecs(-600)), NameAt(now)};
    EXPECT_TRUE(BackupsToThin(names, now).isEmpty());
}

}  // namespace
