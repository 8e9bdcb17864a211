/*
 * Drives the event log through its free functions and checks what ends up on the disk. Tests give
 * WriteLog a path in their own temporary folder and read the result back as raw bytes or through
 * LogMessages, newest line first. Without batching, the result of WriteLog tells whether the line
 * reached the file. After SetLogBatching(true) it tells only that the line was taken, so a test
 * must call FlushLog or switch batching off before it reads the log. Several tests lay out files
 * as a killed run would leave them and let the next write put them in order.
 */
#include "core/Clock.h"
#include "core/EventLog.h"
#include "core/ProgramError.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/fixtures/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Gives each test a fresh folder and a clock that stands still, so stamps can be compared byte for
// byte. Clock, batching and size limit belong to the whole process, not to the fixture object.
// TearDown resets only the clock, so a test that changes batching or the limit has to set it back
// itself.
class EventLog : public ::testing::Test {
protected:
    // Hour, minute and second have one digit each, so the stamp also shows the padding: 9, 5, 3
    // must come out as 09:05:03.
    void SetUp() override { TClock::SetFixed(QDateTime(QDate(2024, 12, 14), QTime(9, 5, 3))); }
    void TearDown() override { TClock::Reset(); }
    QTemporaryDir dir;
};

// A switched-off log counts as success, since there was nothing to do. The check looks for the
// parent folder, not just the file: the switch has to be tested before folders are made.
TEST_F(EventLog, SwitchedOffTouchesNothing) {
    const QString path = dir.filePath(QStringLiteral("data/Larkwire.log"));
    EXPECT_TRUE(WriteLog(path, QStringLiteral("x"), false));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("data"))));
}

TEST_F(EventLog, FirstLineCreatesFoldersAndNewestLinesComeFirst) {
    const QString path = dir.filePath(QStringLiteral("a/b/Larkwire.log"));
    ASSERT_TRUE(WriteLog(path, QStringLiteral("Programm wurde beendet."), true));
    EXPECT_EQ(ReadFileBytes(path), QByteArray("14.12.2024 09:05:03: Programm wurde beendet.\r\n"));

    // Exactly midnight is the edge case of the stamp: the expected line starts with "15.12.2024: "
    // and has no time at all.
    TClock::SetFixed(QDateTime(QDate(2024, 12, 15), QTime(0, 0, 0)));
    ASSERT_TRUE(WriteLog(path, QStringLiteral("Geräteeintrag \"Küche\""), true));
    // The literal is split after \xBC because a hex escape takes in every hex digit that follows,
    // and the "c" of "che" is one.
    const QByteArray expected =
        "15.12.2024: Ger\xC3\xA4teeintrag \"K\xC3\xBC"
        "che\"\r\n"
        "14.12.2024 09:05:03: Programm wurde beendet.\r\n";
    EXPECT_EQ(ReadFileBytes(path), expected);  // UTF-8, no byte-order mark

    // What the log names is the user's business only; a folder that was there is left alone.
    EXPECT_EQ(FileMode(path), 0600);
    // Both new levels are checked, as private rights on the innermost folder alone would leave "a"
    // open to others.
    EXPECT_EQ(FileMode(dir.filePath(QStringLiteral("a"))), 0700);
    EXPECT_EQ(FileMode(dir.filePath(QStringLiteral("a/b"))), 0700);
    // 0705 is a mode that neither a private folder (0700) nor an ordinary new one under a common
    // umask (0755) would have, so resetting the existing folder to either would show up.
    ASSERT_TRUE(QFile::setPermissions(
        dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                        QFileDevice::ReadOther | QFileDevice::ExeOther));
    ASSERT_TRUE(
        WriteLog(dir.filePath(QStringLiteral("c/Larkwire.log")), QStringLiteral("x"), true));
    EXPECT_EQ(FileMode(dir.path()), 0705);
}

// New lines go in front of the old content. A mark left in place would end up in the middle of the
// file, and an old last line without its line end would stay unterminated.
TEST_F(EventLog, CompletesAnUnterminatedLastLineAndDropsAByteOrderMark) {
    const QString path = dir.filePath(QStringLiteral("Larkwire.log"));
    WriteFileBytes(path, QByteArray("\xEF\xBB\xBFold line"));
    ASSERT_TRUE(WriteLog(path, QStringLiteral("new"), true));
    EXPECT_EQ(ReadFileBytes(path), QByteArray("14.12.2024 09:05:03: new\r\nold line\r\n"));
}

// Covers two ways to fail: the target itself cannot be replaced, or its parent cannot be a folder.
// In both cases the thing in the way must still be there afterwards.
TEST_F(EventLog, AFailedWriteLeavesTheLogAsItWas) {
    // A folder standing where the log should be, and a log below a regular file.
    const QString folderPath = dir.filePath(QStringLiteral("Larkwire.log"));
    ASSERT_TRUE(QDir().mkpath(folderPath));
    EXPECT_FALSE(WriteLog(folderPath, QStringLiteral("x"), true));
    EXPECT_TRUE(QFileInfo(folderPath).isDir());

    const QString blocker = dir.filePath(QStringLiteral("plainfile"));
    WriteFileBytes(blocker, "keep");
    EXPECT_FALSE(WriteLog(blocker + QStringLiteral("/Larkwire.log"), QStringLiteral("x"), true));
    EXPECT_EQ(ReadFileBytes(blocker), QByteArray("keep"));
}

// Lines for two files are queued in turns, so the writer has to sort them by path without changing
// their order. The second file gets a line at i = 0, 50, 100 and 150, four in all.
TEST_F(EventLog, BatchedLinesKeepTheirOrderPerFile) {
    const QString first = dir.filePath(QStringLiteral("Larkwire.log"));
    const QString second = dir.filePath(QStringLiteral("other/Larkwire.log"));
    ASSERT_TRUE(WriteLog(first, QStringLiteral("before"), true));
    SetLogBatching(true);
    QStringList expected{QStringLiteral("before")};
    for (int i = 0; i < 200; ++i) {
        const QString message = QStringLiteral("line %1").arg(i);
        EXPECT_TRUE(WriteLog(first, message, true));
        expected.prepend(message);
        if (i % 50 == 0) {
            EXPECT_TRUE(WriteLog(second, message, true));
        }
    }
    // Reports success but is not added to the expected list, so the comparison below fails if a
    // switched-off line gets into the queue.
    EXPECT_TRUE(WriteLog(first, QStringLiteral("off"), false));
    EXPECT_TRUE(FlushLog());
    EXPECT_EQ(LogMessages(first), expected);
    EXPECT_EQ(LogMessages(second),
              QStringList({QStringLiteral("line 150"), QStringLiteral("line 100"),
                           QStringLiteral("line 50"), QStringLiteral("line 0")}));

    EXPECT_TRUE(WriteLog(first, QStringLiteral("last"), true));
    SetLogBatching(false);  // switching off writes what is queued
    EXPECT_EQ(LogMessages(first).first(), QStringLiteral("last"));
}

TEST_F(EventLog, LinesTheDiskRefusesAreKeptAndWrittenOnceItTakesThemAgain) {
    // The log's folder is a regular file: neither the log nor its journal can be written,
    // as on a full disk. The lines written meanwhile (a journal failure says so in one of
    // them) must reach the log later, in order, each once.
    const QString blocker = dir.filePath(QStringLiteral("data"));
    const QString path = blocker + QStringLiteral("/Larkwire.log");
    WriteFileBytes(blocker, "kein Ordner");
    SetLogBatching(true);
    QStringList expected;
    for (int i = 0; i < 5; ++i) {
        const QString message =
            QStringLiteral("Das Journal kann nicht geschrieben werden %1").arg(i);
        // True although the disk cannot take the line: with batching on, the caller learns of the
        // failure only from FlushLog.
        EXPECT_TRUE(WriteLog(path, message, true));
        expected.prepend(message);
    }
    EXPECT_FALSE(FlushLog());
    EXPECT_FALSE(FlushLog()) << "the lines are still waiting, and still refused";

    // With the file gone, the next write can create "data" as a folder. The five waiting lines
    // must come out before "wieder frei", so they stand below it in the log.
    ASSERT_TRUE(QFile::remove(blocker));  // the disk takes lines again
    EXPECT_TRUE(WriteLog(path, QStringLiteral("wieder frei"), true));
    expected.prepend(QStringLiteral("wieder frei"));
    EXPECT_TRUE(FlushLog());
    EXPECT_EQ(LogMessages(path), expected);
    // A past failure must not stick: once the waiting lines are written, a flush with nothing to
    // do succeeds.
    EXPECT_TRUE(FlushLog());  // nothing failed since
    SetLogBatching(false);
    EXPECT_EQ(LogMessages(path), expected);
    // Once the log holds the lines, no journal may remain for a later run to read in again.
    EXPECT_TRUE(QDir(QFileInfo(path).absolutePath())
                    .entryList({QStringLiteral("Larkwire.log.journal*")})
                    .isEmpty());

    // Without batching a line the disk refuses is reported at once.
    const QString folderPath = dir.filePath(QStringLiteral("folder/Larkwire.log"));
    // Makes a folder at the log's own path, not just its parent, so the write has no file it could
    // replace.
    ASSERT_TRUE(QDir().mkpath(folderPath));
    EXPECT_FALSE(WriteLog(folderPath, QStringLiteral("x"), true));
}

TEST_F(EventLog, DeletingDropsQueuedLinesInsteadOfWritingThemIntoANewFile) {
    const QString path = dir.filePath(QStringLiteral("Larkwire.log"));
    const QString other = dir.filePath(QStringLiteral("other/Larkwire.log"));
    // A large log keeps the writer busy with each rewrite, so lines queue up behind it.
    WriteFileBytes(path, QByteArray(8 * 1024 * 1024, 'x') + "\r\n");
    SetLogBatching(true);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(WriteLog(path, QStringLiteral("alt %1").arg(i), true));
        ASSERT_TRUE(WriteLog(other, QStringLiteral("anders %1").arg(i), true));
    }
    // Called while lines for both files may still be queued. Some "alt" lines may have reached the
    // log already and go with the file; the rest must leave the queue.
    EXPECT_TRUE(DeleteLogFile(path));
    // The flush has to come before the check: it makes the writer finish its queue, so a line that
    // was not dropped would have created the file again by now.
    EXPECT_TRUE(FlushLog());
    EXPECT_FALSE(QFileInfo::exists(path)) << "queued lines came back after the delete";
    EXPECT_EQ(LogMessages(other).size(), 50) << "another file's lines are not touched";

    // The delete drops only what was queued before it. A later line starts a new log, which holds
    // neither the old content nor an "alt" line.
    ASSERT_TRUE(WriteLog(path, QStringLiteral("neu"), true));
    SetLogBatching(false);
    EXPECT_EQ(LogMessages(path), QStringList{QStringLiteral("neu")});

    // Without batching: a missing file is no failure, a folder in its place is.
    EXPECT_TRUE(DeleteLogFile(path));
    EXPECT_FALSE(QFileInfo::exists(path));
    // The file went with the first call, so this one finds nothing to delete and still succeeds.
    EXPECT_TRUE(DeleteLogFile(path));
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_FALSE(DeleteLogFile(path));
}

// The log gets the text as it came plus a blank, while the dialog adds a full stop only if the
// text has none, so "Schon mit Punkt." does not end in two. The two lists run in opposite order:
// the log is newest first, the dialogs are in order of the calls.
TEST_F(EventLog, ProgramErrorIsLoggedWithATrailingBlankAndShownWithAFullStop) {
    const QString path = dir.filePath(QStringLiteral("Larkwire.log"));
    TScriptedDialogs dialogs;
    HandleProgramError(QStringLiteral("Address already in use"), path, true, dialogs);
    HandleProgramError(QStringLiteral("Schon mit Punkt."), path, true, dialogs);
    EXPECT_EQ(LogMessages(path),
              QStringList({QStringLiteral("Programmfehler aufgetreten: Schon mit Punkt. "),
                           QStringLiteral("Programmfehler aufgetreten: Address already in use ")}));
    EXPECT_EQ(dialogs.Asked, QStringList({QStringLiteral("ProgramError: Address already in use."),
                                          QStringLiteral("ProgramError: Schon mit Punkt.")}));
}

// Each control character becomes one blank, so "\r\n" gives two. The first message carries a
// complete stamped line after its break, which would otherwise read as an entry of its own. The
// Unicode line breaks 0x85, 0x2028 and 0x2029 are replaced too, while umlauts and the check mark
// stay.
TEST_F(EventLog, ControlCharactersInAMessageBecomeBlanksSoEveryMessageIsOneLine) {
    const struct {
        QString message;
        QString written;
    } cases[] = {
        {QStringLiteral("a\r\n14.12.2024 09:05:03: Programm wurde beendet"),
         QStringLiteral("a  14.12.2024 09:05:03: Programm wurde beendet")},
        {QStringLiteral("nur\rCR"), QStringLiteral("nur CR")},
        {QStringLiteral("tab\tnul") + QChar(0) + QStringLiteral("del\x7F"),
         QStringLiteral("tab nul del ")},
        {QStringLiteral("nel") + QChar(0x85) + QStringLiteral("ls") + QChar(0x2028) +
             QStringLiteral("ps") + QChar(0x2029),
         QStringLiteral("nel ls ps ")},
        {QStringLiteral("Geräteeintrag \"Küche\" ✓"), QStringLiteral("Geräteeintrag \"Küche\" ✓")},
    };
    const QString path = dir.filePath(QStringLiteral("Larkwire.log"));
    QStringList expected;
    for (const auto& c : cases) {
        EXPECT_EQ(LogLineText(c.message), c.written);
        ASSERT_TRUE(WriteLog(path, c.message, true));
        expected.prepend(c.written);
    }
    EXPECT_EQ(LogMessages(path), expected);
    const QByteArray file = ReadFileBytes(path);
    // Counted in the raw bytes: five messages must give five line feeds and five carriage returns,
    // so none comes from the text of a message.
    EXPECT_EQ(file.count('\n'), qsizetype(std::size(cases)));
    EXPECT_EQ(file.count('\r'), qsizetype(std::size(cases)));
}

TEST_F(EventLog, AKilledProgramLosesNoLineItHandedOver) {
    // A log whose rewrite hangs (a pipe nobody writes to): the writer thread never gets the
    // lines to the log before the kill.
    const QString path = dir.filePath(QStringLiteral("Larkwire.log"));
    // Opening a pipe blocks until the other end is opened too, which holds up the child's writer
    // without any timing in the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QProcess child;
    child.start(QStringLiteral(LOG_WRITER_CHILD), {path, QStringLiteral("300")});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(child.waitForReadyRead(30000));
    // The child reports only after handing over its lines. Killing it before that would prove
    // nothing about lines it had handed over.
    ASSERT_EQ(child.readAllStandardOutput(), QByteArray("handed over\n"));
    // On Unix this is SIGKILL: the child gets no chance to flush or clean up, so only what is
    // already in files survives.
    child.kill();
    ASSERT_TRUE(child.waitForFinished(10000));
    // The pipe has to go, or the writer of this process would hang on it as well. The journal is a
    // file of its own and stays.
    ASSERT_TRUE(QFile::remove(path));
    const auto journalFiles = [&] {
        return QDir(dir.path()).entryList({QStringLiteral("Larkwire.log.journal*")});
    };
    ASSERT_FALSE(journalFiles().isEmpty());

    // The next run puts the lines into the log before its own.
    SetLogBatching(true);
    EXPECT_TRUE(WriteLog(path, QStringLiteral("next run"), true));
    EXPECT_TRUE(FlushLog());
    SetLogBatching(false);
    QStringList expected{QStringLiteral("next run")};
    // The child's lines count up from 0, so newest first means 299 down to 0, all below the line
    // of this run.
    for (int i = 299; i >= 0; --i)
        expected << QStringLiteral("line %1").arg(i);
    EXPECT_EQ(LogMessages(path), expected);
    EXPECT_TRUE(journalFiles().isEmpty()) << journalFiles().join(u' ').toStdString();
}

TEST_F(EventLog, JournalLinesAlreadyInTheLogAreNotWrittenTwice) {
    // Killed right after the rewrite, before the journal was emptied: its first two lines
    // are on top of the log already.
    const QString path = dir.filePath(QStringLiteral("Larkwire.log"));
    const QByteArray stamp = "14.12.2024 09:05:03: ";
    WriteFileBytes(path, stamp + "zwei\r\n" + stamp + "eins\r\n" + stamp + "alt\r\n");
    // The journal runs oldest first, the log newest first, so "eins", "zwei" here match "zwei",
    // "eins" at the top of the log. All stamps are equal, so only the text tells the lines apart.
    // "drei" is the one complete line still to be added.
    WriteFileBytes(path + QStringLiteral(".journal"),
                   stamp + "eins\r\n" + stamp + "zwei\r\n" + stamp + "drei\r\n" + stamp + "vie");
    SetLogBatching(true);
    EXPECT_TRUE(WriteLog(path, QStringLiteral("neu"), true));
    EXPECT_TRUE(FlushLog());
    SetLogBatching(false);
    // The unfinished last journal line was cut by the kill and is dropped.
    EXPECT_EQ(LogMessages(path),
              QStringList({QStringLiteral("neu"), QStringLiteral("drei"), QStringLiteral("zwei"),
                           QStringLiteral("eins"), QStringLiteral("alt")}));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".journal")));
}

// Every line of a log and its archives, newest first, as the operator reads them one after
// the other.
QStringList AllLines(const QString& path) {
    QStringList lines = LogMessages(path);
    // Archives come newest first and so do the lines in each, so appending them gives one unbroken
    // sequence from newest to oldest.
    for (const QString& archive : LogArchives(path))
        lines += LogMessages(archive);
    return lines;
}

// Runs the same check after single writes and after batches: the log stays within the limit, log
// and archives together hold each line once and in order, and an archive never changes once it was
// seen.
TEST_F(EventLog, ALogPastItsSizeMovesItsOldestLinesIntoArchivesAndKeepsEveryLineOnce) {
    const QString path = dir.filePath(QStringLiteral("Larkwire.log"));
    constexpr qint64 kLimit = 4000;
    SetLogMaxSize(kLimit);
    QStringList expected;
    QMap<QString, QByteArray> archives;  // each as it was first seen
    const auto write = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const QString message = QStringLiteral("Meldung Nummer %1 für die Ablage").arg(i);
            ASSERT_TRUE(WriteLog(path, message, true));
            expected.prepend(message);
        }
    };
    // Call it only when nothing is queued, after a flush or with batching off; otherwise the log
    // would lag behind the expected list.
    const auto check = [&] {
        EXPECT_LE(QFileInfo(path).size(), kLimit);
        EXPECT_EQ(AllLines(path), expected);
        for (const QString& archive : LogArchives(path)) {
            // A new archive is only recorded here, so the comparison below it starts to count from
            // the next check on.
            if (!archives.contains(archive))
                archives.insert(archive, ReadFileBytes(archive));
            EXPECT_EQ(ReadFileBytes(archive), archives.value(archive))
                << "an archive changed: " << archive.toStdString();
            EXPECT_EQ(FileMode(archive), 0600);
        }
    };

    // A line takes 55 to 57 bytes, so 300 of them make 16990. With at most 4000 in the log, nearly
    // 13000 bytes must have moved to archives.
    write(0, 300);  // one line at a time
    check();
    EXPECT_GE(LogArchives(path).size(), 3);
    // The last entry is the oldest archive. The clock stands still, so the stamp alone cannot tell
    // the archives apart, and only the start of the name is compared.
    EXPECT_TRUE(QFileInfo(LogArchives(path).last())
                    .fileName()
                    .startsWith(QStringLiteral("Larkwire.2024-12-14_09-05-03")));

    SetLogBatching(true);  // many lines at a time, the first batch larger than the limit
    write(300, 700);
    EXPECT_TRUE(FlushLog());
    check();
    write(700, 900);
    SetLogBatching(false);
    check();
    // The limit would otherwise carry over into later tests in the same process.
    SetLogMaxSize(0);  // back to the default
    EXPECT_EQ(LogMaxSize(), kDefaultLogMaxSize);
}

TEST_F(EventLog, ArchivedLinesLeftInTheLogByACrashAreNotKeptTwice) {
    // The run ended after writing the archive but before rewriting the log: the archived
    // lines are still at the end of the log.
    const QString path = dir.filePath(QStringLiteral("Larkwire.log"));
    const QByteArray stamp = "14.12.2024 09:05:03: ";
    const QByteArray archived = stamp + "alt 2\r\n" + stamp + "alt 1\r\n";
    // The log ends with exactly the bytes of the archive written next. The two "alt" lines have to
    // leave the log because the archive holds them already; this test sets no limit that would
    // push them out.
    WriteFileBytes(path, stamp + "neuer\r\n" + archived);
    WriteFileBytes(dir.filePath(QStringLiteral("Larkwire.2024-12-14_09-00-00.log")), archived);
    SetLogBatching(true);
    EXPECT_TRUE(WriteLog(path, QStringLiteral("neuste"), true));
    EXPECT_TRUE(FlushLog());
    SetLogBatching(false);
    EXPECT_EQ(LogMessages(path), QStringList({QStringLiteral("neuste"), QStringLiteral("neuer")}));
    EXPECT_EQ(AllLines(path), QStringList({QStringLiteral("neuste"), QStringLiteral("neuer"),
                                           QStringLiteral("alt 2"), QStringLiteral("alt 1")}));
}

// Newest stamp first, and within one second the highest number first, the name without a number
// being the oldest. Numbers compare as numbers: 10 comes before 2, where a comparison as text
// would put 2 first. The log itself, its journal, a copy named by hand and another log's archive
// are left out.
TEST_F(EventLog, ArchivesAreFoundByTheirOwnNamesOnly) {
    for (const char* name :
         {"Larkwire.2024-12-14_09-05-03.log", "Larkwire.2024-12-14_09-05-03_2.log",
          "Larkwire.2024-12-14_09-05-03_10.log", "Larkwire.2023-01-01_00-00-00.log", "Larkwire.log",
          "Larkwire.log.journal", "Larkwire.kopie.log", "Anders.2024-12-14_09-05-03.log"})
        WriteFileBytes(dir.filePath(QString::fromLatin1(name)), "x\r\n");
    QStringList names;
    for (const QString& archive : LogArchives(dir.filePath(QStringLiteral("Larkwire.log"))))
        names << QFileInfo(archive).fileName();
    EXPECT_EQ(names, QStringList({QStringLiteral("Larkwire.2024-12-14_09-05-03_10.log"),
                                  QStringLiteral("Larkwire.2024-12-14_09-05-03_2.log"),
                                  QStringLiteral("Larkwire.2024-12-14_09-05-03.log"),
                                  QStringLiteral("Larkwire.2023-01-01_00-00-00.log")}));
}

}  // namespace
