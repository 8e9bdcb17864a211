// The "Backup" page's work below the window: which backups are old, how a line reads, and
// deleting the selected ones.

#include "core/TServerState.h"
#include "persistence/Backup.h"
#include "tests/fixtures/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// Runs on a real folder tree inside a temporary directory, so file times, deletions and the log
// are those of the file system. The test bodies count on SetUp having made the backup folder, and
// gtest skips the body when the assertion there fails.
class OldBackups : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(BackupFolder(state))); }

    // A backup file last written at `written`.
    QString Backup(const QString& name, const QDateTime& written) {
        // BackupFolder has to end in a separator, because the name is simply appended.
        const QString path = BackupFolder(state) + name;
        WriteFileBytes(path, "LKF");
        QFile file(path);
        // The time can only be set on an open file, and ReadWrite leaves the content in place
        // where WriteOnly would empty it. The time is set after the content is written, since a
        // later write would move it again. A method that returns a value cannot use ASSERT, so
        // failures are recorded with EXPECT.
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
        return path;
    }

    // Sorted, so the comparisons do not depend on the order in which the files were listed.
    static QStringList Names(const std::vector<TFileInfo>& files) {
        QStringList names;
        for (const TFileInfo& file : files)
            names << QFileInfo(file.FileName).fileName();
        names.sort();
        return names;
    }

    QStringList Log() const { return LogMessages(state.LogFile()); }

    QTemporaryDir dir;
    // Has to stay below `dir`: members are initialized in the order of declaration, and both paths
    // are taken from it.
    TServerState state{dir.path() + QStringLiteral("/data/"), dir.path() + QStringLiteral("/")};
};

TEST_F(OldBackups, OnlyBackupsWrittenBeforeTheStartOfTheChosenDayAreListed) {
    const QDate day(2024, 12, 14);
    Backup(QStringLiteral("a.lkfb"), QDateTime(day.addDays(-1), QTime(23, 59, 59)));
    Backup(QStringLiteral("b.lkfb"), QDateTime(day, QTime(0, 0, 0)));  // the day itself
    Backup(QStringLiteral("c.lkfb"), QDateTime(day.addDays(-30), QTime(8, 0, 0)));
    // Old enough, but without the backup ending.
    Backup(QStringLiteral("register.lkf"), QDateTime(day.addDays(-30), QTime(8, 0, 0)));
    ASSERT_TRUE(QDir().mkpath(BackupFolder(state) + QStringLiteral("folder.lkfb")));

    const std::vector<TFileInfo> old = ListOldBackups(state, day);
    EXPECT_EQ(Names(old), (QStringList{"a.lkfb", "c.lkfb"}));
    for (const TFileInfo& file : old)
        EXPECT_TRUE(file.FileName.startsWith(BackupFolder(state))) << file.FileName.toStdString();
    // One day later the limit is midnight after b.lkfb was written, so it joins the list.
    EXPECT_EQ(Names(ListOldBackups(state, day.addDays(1))),
              (QStringList{"a.lkfb", "b.lkfb", "c.lkfb"}));
    // c.lkfb was written at 08:00 on this very day, which is not before its start.
    EXPECT_TRUE(ListOldBackups(state, day.addDays(-30)).empty());

    // No backup folder at all: nothing to list.
    TServerState fresh(dir.path() + QStringLiteral("/none/"), dir.path() + u'/');
    EXPECT_TRUE(ListOldBackups(fresh, day).empty());
}

TEST_F(OldBackups, ALineIsTheNameTheWordVomAndTheLastWrite) {
    // The line is made from the two fields alone; no such file is created. The hour 9 must come
    // out as 09.
    const TFileInfo file{QStringLiteral("/x/Backup/241214090503_Larkwire_Backup.lkfb"),
                         QDateTime(QDate(2024, 12, 14), QTime(9, 5, 3))};
    EXPECT_EQ(OldBackupLine(file),
              QStringLiteral("241214090503_Larkwire_Backup.lkfb    vom    14.12.2024 09:05:03"));
}

TEST_F(OldBackups, DeletesFromTheLastSelectedLineToTheFirstAndCountsWhatWasThere) {
    const QDateTime old(QDate(2024, 1, 2), QTime(3, 4, 5));
    for (const char* name : {"1.lkfb", "2.lkfb", "3.lkfb", "4.lkfb"})
        Backup(QString::fromLatin1(name), old);
    std::vector<TFileInfo> files = ListOldBackups(state, QDate(2024, 6, 1));
    // The indexes passed below need a known order, so the list is sorted by name first.
    std::sort(files.begin(), files.end(),
              [](const TFileInfo& a, const TFileInfo& b) { return a.FileName < b.FileName; });
    ASSERT_EQ(files.size(), 4u);
    // The names are copied because the call removes entries from `files`.
    const QString first = files[0].FileName;
    const QString second = files[1].FileName;
    const QString fourth = files[3].FileName;
    ASSERT_TRUE(QFile::remove(second));  // removed meanwhile

    // The selection comes unsorted and is worked through as 3, 1, 0, so removing an entry never
    // shifts one still to come. File 2 is already gone: it is not counted, which gives 2, yet its
    // entry leaves the list and it gets a log line.
    EXPECT_EQ(DeleteOldBackups(state, files, {0, 3, 1}), 2);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].FileName.endsWith(QStringLiteral("/3.lkfb")));
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_FALSE(QFileInfo::exists(fourth));
    EXPECT_TRUE(QFileInfo::exists(files[0].FileName));
    // Newest first: the count, then the lines from the first selected to the last.
    EXPECT_EQ(Log(),
              (QStringList{QStringLiteral("2 Backup Datei wurden gelöscht"),
                           QStringLiteral("Backup Datei \"%1\" wurde gelöscht").arg(first),
                           QStringLiteral("Backup Datei \"%1\" wurde gelöscht").arg(second),
                           QStringLiteral("Backup Datei \"%1\" wurde gelöscht").arg(fourth)}));
}

TEST_F(OldBackups, AFileTheSystemRefusesToDeleteIsNeitherCountedNorDropped) {
    const QDateTime old(QDate(2024, 1, 2), QTime(3, 4, 5));
    Backup(QStringLiteral("a.lkfb"), old);
    std::vector<TFileInfo> files = ListOldBackups(state, QDate(2024, 6, 1));
    ASSERT_EQ(files.size(), 1u);
    // Meanwhile a folder with content stands where the file was.
    const QString path = files[0].FileName;
    ASSERT_TRUE(QFile::remove(path));
    // The content matters: an empty folder could be removed, one with something in it cannot.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));

    EXPECT_EQ(DeleteOldBackups(state, files, {0}), 0);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(QFileInfo(path).isDir());
    const QStringList log = Log();
    // The count is logged even when it is zero, above the line for the refused file.
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0], QStringLiteral("0 Backup Datei wurden gelöscht"));
    EXPECT_TRUE(log[1].startsWith(
        QStringLiteral("Backup Datei \"%1\" konnte nicht gelöscht werden").arg(path)))
        << log[1].toStdString();
}

}  // namespace
