/*
 * Checks recipient lists in memory, in their binary files and as a source of mail addresses. A
 * list keeps itself sorted by name, and saving writes it in that order as a four-byte count
 * followed by records of 88 bytes, with names and contacts scrambled. Loading reverses this, sorts
 * what it reads and compares the count with the file's size. The file tests share a fixture whose
 * data folder does not exist at first, and they lay out records by hand so that reader and writer
 * are checked against fixed bytes and not just against each other.
 */
#include "core/TDatenBank.h"
#include "core/TServerState.h"
#include "settings/AddressImport.h"
#include "settings/RecipientListFile.h"
#include "settings/TRecipientList.h"
#include "tests/fixtures/TestFiles.h"
#include "tests/settings/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <memory>

namespace {

// Keeps the list's own order, so comparing the result checks the sorting as well as the content.
QStringList Names(const TRecipientList& list) {
    QStringList names;
    for (const TRecipientData& entry : list)
        names << entry.Name();
    return names;
}

// Gives the four bytes of a number as the file holds them, lowest byte first on every machine: 3
// becomes 03 00 00 00 and -1 becomes four bytes FF. The array copies the bytes, so the local
// variable may go.
QByteArray Int32(qint32 value) {
    const qint32 little = qToLittleEndian(value);
    return QByteArray(reinterpret_cast<const char*>(&little), 4);
}

// One record laid out by hand from the file table, with junk where a reader must not look.
QByteArray HandMadeRecord(const QByteArray& name, const QByteArray& contact, qint32 aktiv) {
    // Byte 0 holds the name's length, 1 to 30 the name, 31 the contact's length, 32 to 81 the
    // contact, 82 and 83 are padding, and 84 to 87 hold the active flag. Each replace puts in as
    // many bytes as it takes out, so the record stays 88 long as long as names keep to 30 bytes
    // and contacts to 50. For "zeta" bytes 5 to 30 stay junk, which a reader that ignores the
    // length byte would pick up.
    QByteArray record(88, '\x7F');
    record[0] = static_cast<char>(name.size());
    record.replace(1, name.size(), ScrambleText(name));
    record[31] = static_cast<char>(contact.size());
    record.replace(32, contact.size(), ScrambleText(contact));
    record.replace(84, 4, Int32(aktiv));
    return record;
}

// The input is one repeated letter, so differences within the result come from the position alone.
TEST(ScrambleText, KeepsTheLengthChangesEveryByteAndUndoesItself) {
    const QByteArray text("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");  // 50 equal bytes
    const QByteArray scrambled = ScrambleText(text);
    ASSERT_EQ(scrambled.size(), text.size());
    for (qsizetype i = 0; i < text.size(); ++i)
        EXPECT_NE(scrambled[i], text[i]) << i;
    // The table repeats every 16 bytes and restarts with each text.
    EXPECT_EQ(scrambled.mid(16, 16), scrambled.left(16));
    // Shifted by one place the result must differ, which rules out a change that is the same for
    // every byte.
    EXPECT_NE(scrambled.mid(1, 15), scrambled.left(15));
    // A short text gives the same bytes as the start of a long one, so the result does not depend
    // on the length.
    EXPECT_EQ(ScrambleText(text.left(5)), scrambled.left(5));
    // Scrambling twice gives the text back, which is why the tests below also use this function to
    // read names out of a file.
    EXPECT_EQ(ScrambleText(scrambled), text);
    EXPECT_TRUE(ScrambleText(QByteArray()).isEmpty());
}

TEST(RecipientData, CutsTextsToTheirFieldsWithoutSplittingACharacter) {
    // 29 characters, 36 bytes in UTF-8; byte 30 would fall inside the "ü" of "Grün".
    const QString name = QStringLiteral("Ärztehaus Öhringen Büro Grün");
    const QString name29 = name + u'!';
    ASSERT_EQ(name29.size(), 29);
    ASSERT_GT(name29.toUtf8().size(), 30);
    const TRecipientData entry(name29, QString(60, u'x'), true);
    // Up to "Gr" the name has 26 characters, three of them two bytes long, which makes 29 bytes.
    // The next "ü" would need bytes 30 and 31, but the field ends at 30, so the whole character is
    // dropped and the length stays at 29.
    EXPECT_EQ(entry.RecipientName.Length, 29);
    EXPECT_EQ(entry.Name(), QStringLiteral("Ärztehaus Öhringen Büro Gr"));
    // The contact field holds 50 bytes, so 10 of the 60 letters are cut.
    EXPECT_EQ(entry.Contact.Length, 50);
    // Active is stored as -1, not 1; the value goes into the file as it is, so the byte
    // comparisons further down depend on it.
    EXPECT_EQ(entry.RecipientAktiv, -1);
}

TEST(RecipientList, KeepsDisplayOrderByNameIgnoringCase) {
    TRecipientList list;
    for (const char* name : {"zentrale", "Bauer", "Ärger", "anna", "Anna", "bernd", "Zander"})
        list.Add(TRecipientData(QString::fromUtf8(name), QStringLiteral("k"), true));
    // "Ä" sorts with "A" as a German reader expects; equal names keep their arrival order.
    EXPECT_EQ(Names(list),
              (QStringList{QStringLiteral("anna"), QStringLiteral("Anna"), QStringLiteral("Ärger"),
                           QStringLiteral("Bauer"), QStringLiteral("bernd"),
                           QStringLiteral("Zander"), QStringLiteral("zentrale")}));

    // A renamed entry moves to its new place; a same-named one keeps its place.
    EXPECT_EQ(list.Replace(4, TRecipientData(QStringLiteral("Xaver"), QStringLiteral("x"), false)),
              4);
    // Replace returns the index at which the entry ends up. Taking "anna" out moves the other six
    // up by one, and "Zzz" sorts behind "zentrale", at index 6.
    EXPECT_EQ(list.Replace(0, TRecipientData(QStringLiteral("Zzz"), QStringLiteral("z"), true)), 6);
    EXPECT_EQ(Names(list).first(), QStringLiteral("Anna"));
    // "ANNA" equals "Anna" when case is ignored, so the entry stays at index 0 while its name,
    // contact and flag are all replaced.
    EXPECT_EQ(list.Replace(0, TRecipientData(QStringLiteral("ANNA"), QStringLiteral("neu"), false)),
              0);
    EXPECT_EQ(list[0].ContactText(), QStringLiteral("neu"));
    EXPECT_FALSE(list[0].IsAktiv());

    list.SetAktiv(0, true);
    EXPECT_EQ(list[0].RecipientAktiv, -1);
    list.Remove(0);
    EXPECT_EQ(Names(list).first(), QStringLiteral("Ärger"));
    // Count() is one past the last index. Bad indexes throw on both sides of the range and are not
    // ignored.
    EXPECT_THROW(list.Remove(list.Count()), std::out_of_range);
    EXPECT_THROW(list.SetAktiv(-1, true), std::out_of_range);
}

// Gives each test its own temporary folder, so no list or log file is left over from another test.
class RecipientFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The slash at the end is required, because the paths below are made by joining the file
        // name straight on. The folder is only named here; a test that needs it to exist must make
        // it or leave that to a save or load.
        dataDir = dir.filePath(QStringLiteral("data/sub")) + u'/';  // missing, two levels
    }
    QString PathOf(int kind) const { return dataDir + RecipientListFileName(kind); }
    QString LogFile() const { return dataDir + QStringLiteral("Larkwire.log"); }
    // Makes the data folder first, so it does not suit tests about a missing one. A failed ASSERT
    // leaves just this helper and not the test that called it, and it needs a void return type.
    void WriteListFile(int kind, const QByteArray& content) {
        ASSERT_TRUE(QDir().mkpath(dataDir));
        WriteFileBytes(PathOf(kind), content);
    }
    // The entries are added out of order, which makes the list sort them to "Anna Schmidt",
    // "büro", "Werkstatt". The middle one is inactive, so both values of the flag get into a saved
    // file.
    static TRecipientList Sample() {
        TRecipientList list;
        list.Add(
            TRecipientData(QStringLiteral("Werkstatt"), QStringLiteral("werk@example.org"), true));
        list.Add(
            TRecipientData(QStringLiteral("büro"), QStringLiteral("buero@example.org"), false));
        list.Add(
            TRecipientData(QStringLiteral("Anna Schmidt"), QStringLiteral("u1x2y3z4k5"), true));
        return list;
    }

    QTemporaryDir dir;
    QString dataDir;
};

TEST_F(RecipientFiles, KindsHaveTheirOwnFiles) {
    // The spelling is part of the file name; a changed name would leave lists that are already
    // saved unfound.
    EXPECT_EQ(RecipientListFileName(0), QStringLiteral("SimplipushRecipentList.dat"));
    EXPECT_EQ(RecipientListFileName(1), QStringLiteral("MailRecipentList.dat"));
    TRecipientList list = Sample();
    // Kinds outside 0 and 1 are refused on both sides, and the refused load leaves the three
    // entries alone.
    EXPECT_FALSE(SaveRecipientList(list, 2, dataDir, true));
    EXPECT_FALSE(LoadRecipientList(list, -1, dataDir, true));
    EXPECT_EQ(list.Count(), 3);
}

TEST_F(RecipientFiles, AnEmptyListIsFourZeroBytesReadableByTheUserOnly) {
    // The data folder does not exist yet, so the save has to make it before it can write.
    ASSERT_TRUE(SaveRecipientList(TRecipientList(), EMailRecipients, dataDir, true));
    EXPECT_EQ(ReadFileBytes(PathOf(EMailRecipients)), QByteArray(4, '\0'));
    EXPECT_EQ(FileMode(PathOf(EMailRecipients)), 0600);
    EXPECT_EQ(
        LogMessages(LogFile()),
        QStringList{QStringLiteral("RecipentList wurde gespeichert: ") + PathOf(EMailRecipients)});
}

// Reading from a data folder that is not there yet makes it, private to the user at every
// level, and finds an empty list.
TEST_F(RecipientFiles, LoadingMakesAMissingDataFolderPrivate) {
    TRecipientList list = Sample();
    // A missing file counts as success and leaves the entries passed in untouched, so the count is
    // still that of the sample.
    ASSERT_TRUE(LoadRecipientList(list, EMailRecipients, dataDir, false));
    EXPECT_EQ(list.Count(), Sample().Count());
    EXPECT_EQ(FileMode(dir.filePath(QStringLiteral("data"))), 0700);
    EXPECT_EQ(FileMode(dataDir), 0700);
}

TEST_F(RecipientFiles, SaveAndLoadRestoreEveryEntryInDisplayOrder) {
    for (int kind : {SimplepushRecipients, EMailRecipients}) {
        SCOPED_TRACE(kind);
        const TRecipientList saved = Sample();
        ASSERT_TRUE(SaveRecipientList(saved, kind, dataDir, true));

        const QByteArray file = ReadFileBytes(PathOf(kind));
        // 4 bytes for the count and three records of 88 make 268; nothing may follow them.
        ASSERT_EQ(file.size(), 4 + 3 * 88);
        EXPECT_EQ(file.left(4), Int32(3));
        // Neither names nor contacts can be read in the file; the active flags can.
        for (const TRecipientData& entry : saved) {
            EXPECT_FALSE(file.contains(entry.Contact.Bytes()));
            EXPECT_FALSE(file.contains(entry.RecipientName.Bytes()));
        }
        // Records follow the display order: "Anna Schmidt", "büro", "Werkstatt".
        EXPECT_EQ(file.mid(4 + 84, 4), Int32(-1));
        // The second record starts at 4 + 88 = 92 and its flag at 92 + 84 = 176. It belongs to
        // "büro", the inactive entry, so it is 0.
        EXPECT_EQ(file.mid(4 + 88 + 84, 4), Int32(0));
        // file[4] is the length byte of the first record, here 12, and the name begins right
        // behind it at offset 5.
        EXPECT_EQ(ScrambleText(file.mid(4 + 1, file[4])), QByteArray("Anna Schmidt"));
        // Nothing but the text behind a length byte, and no padding, carries data.
        EXPECT_EQ(file.mid(4 + 1 + 12, 30 - 12), QByteArray(30 - 12, '\0'));
        // The two texts with their length bytes take 31 + 51 = 82 bytes; the two that follow fill
        // the gap before the flag at 84.
        EXPECT_EQ(file.mid(4 + 82, 2), QByteArray(2, '\0'));

        TRecipientList loaded;
        // This entry must be gone after the load, which replaces the content of the list and does
        // not add to it.
        loaded.Add(TRecipientData(QStringLiteral("wird ersetzt"), QStringLiteral("x"), true));
        ASSERT_TRUE(LoadRecipientList(loaded, kind, dataDir, true));
        ASSERT_EQ(loaded.Count(), saved.Count());
        for (int i = 0; i < saved.Count(); ++i) {
            EXPECT_EQ(loaded[i].Name(), saved[i].Name());
            EXPECT_EQ(loaded[i].ContactText(), saved[i].ContactText());
            // Compares the stored number, as IsAktiv() would also accept a flag that came back as
            // 1.
            EXPECT_EQ(loaded[i].RecipientAktiv, saved[i].RecipientAktiv);
        }
        // The newest message comes first in the log, so the load stands in front of the save.
        EXPECT_EQ(LogMessages(LogFile()).first(),
                  QStringLiteral("RecipentList wurde geladen: ") + PathOf(kind));
    }
}

TEST_F(RecipientFiles, LoadsAFileBuiltByteByByteAndSortsIt) {
    // A 30-byte name cut after "Grü": the last stored byte is the first half of nothing.
    const QByteArray longName = QStringLiteral("Ärztehaus Öhringen Büro Grün!").toUtf8().left(30);
    // The three flags are 1, 0 and -1, and the records stand out of order, so the load has to sort
    // them and to accept more than one value as active.
    WriteListFile(SimplepushRecipients, Int32(3) + HandMadeRecord("zeta", "key-z", 1) +
                                            HandMadeRecord(longName, "key-a", 0) +
                                            HandMadeRecord("Beta", "", -1));
    TRecipientList list;
    ASSERT_TRUE(LoadRecipientList(list, SimplepushRecipients, dataDir, false));
    ASSERT_EQ(list.Count(), 3);
    // Compares bytes because the name ends in half a character, which decoding could not give
    // back. A load keeps such a name as the file has it, while the constructor cuts in front of
    // the character.
    EXPECT_EQ(list[0].RecipientName.Bytes(), longName);
    EXPECT_EQ(list[0].ContactText(), QStringLiteral("key-a"));
    EXPECT_FALSE(list[0].IsAktiv());
    EXPECT_EQ(list[1].Name(), QStringLiteral("Beta"));
    // The length byte is 0, so the junk that fills the contact field must not show up as text.
    EXPECT_TRUE(list[1].ContactText().isEmpty());
    EXPECT_EQ(list[2].Name(), QStringLiteral("zeta"));
    EXPECT_TRUE(list[2].IsAktiv());              // any non-zero value is active
    EXPECT_FALSE(QFileInfo::exists(LogFile()));  // logging was off

    // Written back, the junk behind the texts and in the padding is gone.
    ASSERT_TRUE(SaveRecipientList(list, SimplepushRecipients, dataDir, false));
    const QByteArray file = ReadFileBytes(PathOf(SimplepushRecipients));
    // After sorting, "Beta" is the second record. Its name field starts at 4 + 88 + 1, the name
    // takes 4 of the 30 bytes, and the other 26 must be zero.
    EXPECT_EQ(file.mid(4 + 88 + 1 + 4, 26), QByteArray(26, '\0'));  // behind "Beta"
    EXPECT_EQ(file.mid(4 + 88 + 82, 2), QByteArray(2, '\0'));
}

TEST_F(RecipientFiles, CountsAndSizesThatDisagreeKeepTheCompleteRecords) {
    const QByteArray one = HandMadeRecord("Eins", "1", -1);
    const QByteArray two = HandMadeRecord("Zwei", "2", -1);
    const QByteArray three = HandMadeRecord("Drei", "3", 0);
    // A count beyond what anyone keeps refuses the file; any other count that disagrees with
    // the file's size fails the load, but every complete record it holds is kept, sorted.
    const QString kept = QStringLiteral("; %1 vollständige Einträge wurden übernommen");
    const QString tooMany = QStringLiteral("mehr als %1").arg(MaxRecipientEntries);
    const QString tooShort = QStringLiteral("\" ist zu kurz");
    // The number in the message counts the whole records behind the first four bytes, whatever the
    // count says. With 40 bytes of a third record there are 216 bytes, which is two records and a
    // rest, so two are kept; 87 bytes hold none. A zero or negative count with nothing behind it
    // is a valid empty list.
    const struct {
        const char* name;
        QByteArray content;
        // An empty list here means that the sample entries must be gone even though the load
        // failed.
        QStringList names;
        QString error;  // how the error ends; none when the load succeeds
    } cases[] = {
        {"count and size agree", Int32(2) + two + one, {"Eins", "Zwei"}, {}},
        {"zero count", Int32(0), {}, {}},
        {"negative count", Int32(-5), {}, {}},
        {"fewer records than counted",
         Int32(3) + two + one + three.left(40),
         {"Eins", "Zwei"},
         kept.arg(2)},
        {"more records than counted",
         Int32(1) + two + three + one,
         {"Drei", "Eins", "Zwei"},
         kept.arg(3)},
        {"records behind a zero count", Int32(0) + two, {"Zwei"}, kept.arg(1)},
        {"records behind a negative count", Int32(-5) + one, {"Eins"}, kept.arg(1)},
        {"bytes behind the last record", Int32(1) + one + "junk", {"Eins"}, kept.arg(1)},
        {"half a record and no more", Int32(1) + one.left(87), {}, kept.arg(0)},
        {"more than anyone keeps", Int32(MaxRecipientEntries + 1) + three + one, {}, tooMany},
        {"an absurd count", Int32(0x7FFFFFFF) + three + one, {}, tooMany},
        {"no count at all", QByteArray("\x01\x00", 2), {}, tooShort},
        {"empty file", QByteArray(), {}, tooShort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the log of an earlier successful case would make the check for its
        // existence meaningless.
        QFile::remove(LogFile());
        WriteListFile(EMailRecipients, c.content);
        TRecipientList list = Sample();
        QString error;
        const bool loaded = LoadRecipientList(list, EMailRecipients, dataDir, true, &error);
        EXPECT_EQ(loaded, c.error.isEmpty());
        EXPECT_EQ(Names(list), c.names);
        EXPECT_EQ(QFileInfo::exists(LogFile()), loaded);  // failures log nothing
        EXPECT_TRUE(error.endsWith(c.error)) << error.toStdString();
        // Needed beside the check above, because every text ends with an empty one and a stray
        // message on success would pass there.
        EXPECT_EQ(error.isEmpty(), loaded);
        EXPECT_EQ(ReadFileBytes(PathOf(EMailRecipients)), c.content) << "a load never writes";
    }

    // What was kept goes back into the file with the next change, whole and counted right.
    WriteListFile(EMailRecipients, Int32(7) + two + one);
    TRecipientList list;
    // The count says 7 and two records follow, so the load fails but fills the list, and the
    // caller can go on with it.
    EXPECT_FALSE(LoadRecipientList(list, EMailRecipients, dataDir, false));
    list.Add(TRecipientData(QStringLiteral("Neu"), QStringLiteral("neu"), true));
    ASSERT_TRUE(SaveRecipientList(list, EMailRecipients, dataDir, false));
    TRecipientList reloaded;
    // This load succeeds only if the save wrote the real number of entries, 3, and not the wrong
    // count from before.
    ASSERT_TRUE(LoadRecipientList(reloaded, EMailRecipients, dataDir, false));
    EXPECT_EQ(Names(reloaded), (QStringList{"Eins", "Neu", "Zwei"}));
}

TEST_F(RecipientFiles, AFullListLoadsSortedAndOneEntryMoreIsRefused) {
    // Written in descending order, so every entry read belongs in front of all before it.
    QByteArray content = Int32(MaxRecipientEntries);
    for (int i = MaxRecipientEntries - 1; i >= 0; --i) {
        // Starting at 100000 gives every name six digits, so sorting as text gives the same order
        // as sorting by number.
        const QByteArray name = QByteArray::number(100000 + i);
        // The flag follows from the number in the name, so a flag that got separated from its
        // record while sorting is noticed.
        content += HandMadeRecord(name, "k" + name, i % 2);
    }
    WriteListFile(SimplepushRecipients, content);
    TRecipientList list;
    ASSERT_TRUE(LoadRecipientList(list, SimplepushRecipients, dataDir, false));
    ASSERT_EQ(list.Count(), MaxRecipientEntries);
    for (int i = 0; i < MaxRecipientEntries; ++i) {
        // ASSERT stops at the first wrong entry and spares the output thousands of follow-up
        // failures.
        ASSERT_EQ(list[i].Name(), QString::number(100000 + i)) << i;
        ASSERT_EQ(list[i].IsAktiv(), i % 2 == 1) << i;
    }

    // One more entry, with a file size that matches the count.
    content.replace(0, 4, Int32(MaxRecipientEntries + 1));
    content += HandMadeRecord("zuviel", "x", 0);
    WriteListFile(SimplepushRecipients, content);
    QString error;
    // The list is still full from the load before, so finding it empty afterwards shows that a
    // refused count clears it.
    EXPECT_FALSE(LoadRecipientList(list, SimplepushRecipients, dataDir, false, &error));
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("10001"))) << error.toStdString();

    // A count that fits with more records behind it than anyone keeps: no more are read.
    content.replace(0, 4, Int32(3));
    WriteListFile(SimplepushRecipients, content);
    EXPECT_FALSE(LoadRecipientList(list, SimplepushRecipients, dataDir, false, &error));
    // The count of 3 does not limit what is kept; the upper limit does. Of the 10001 records the
    // first 10000 are taken and "zuviel", the last one, is left out.
    EXPECT_EQ(list.Count(), MaxRecipientEntries);
    EXPECT_FALSE(Names(list).contains(QStringLiteral("zuviel")));
}

TEST_F(RecipientFiles, FailuresAreLoggedAndReturnedForTheOperator) {
    TServerState state(dataDir, dataDir);
    WriteListFile(SimplepushRecipients, Int32(0x7FFFFFFF) + QByteArray(1000, '\x55'));
    TRecipientList list = Sample();
    // The returned text and the log line must be the same, so what the operator sees can be found
    // in the log.
    const QString loadFailure = LoadRecipientListAndReport(list, SimplepushRecipients, state);
    EXPECT_TRUE(loadFailure.startsWith(QStringLiteral("Fehler beim laden der RecipentList: Die "
                                                      "Datei \"") +
                                       PathOf(SimplepushRecipients)))
        << loadFailure.toStdString();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(LogMessages(LogFile()), QStringList{loadFailure});

    // A folder standing where the file should be makes the save fail.
    ASSERT_TRUE(QDir().mkpath(PathOf(EMailRecipients) + QStringLiteral("/x")));
    // The folder has a child and so is not empty; it can be neither overwritten by a file nor
    // removed by a plain rmdir.
    const QString saveFailure = SaveRecipientListAndReport(Sample(), EMailRecipients, state);
    EXPECT_TRUE(saveFailure.startsWith(QStringLiteral("Fehler beim speichern der RecipentList: ")))
        << saveFailure.toStdString();
    // The prefix alone is 40 characters long, so anything longer means that a reason follows it.
    EXPECT_GT(saveFailure.size(), 40);
    EXPECT_EQ(LogMessages(LogFile()).first(), saveFailure);

    // Success returns nothing and logs the usual line.
    QDir(PathOf(EMailRecipients)).removeRecursively();
    EXPECT_EQ(SaveRecipientListAndReport(Sample(), EMailRecipients, state), QString());
    EXPECT_EQ(LoadRecipientListAndReport(list, EMailRecipients, state), QString());
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(LogMessages(LogFile()).first(),
              QStringLiteral("RecipentList wurde geladen: ") + PathOf(EMailRecipients));
}

TEST_F(RecipientFiles, MissingOrUnreadableFilesLeaveTheListAsItWas) {
    TRecipientList list = Sample();
    ASSERT_TRUE(LoadRecipientList(list, SimplepushRecipients, dataDir, true));
    EXPECT_EQ(list.Count(), 3);
    EXPECT_TRUE(QFileInfo(dataDir).isDir());  // the data folder is made for later saves
    // Logging is on, but a missing file is not reported as a loaded list.
    EXPECT_FALSE(QFileInfo::exists(LogFile()));

    ASSERT_TRUE(QDir().mkpath(PathOf(SimplepushRecipients)));  // a folder in the file's place
    EXPECT_FALSE(LoadRecipientList(list, SimplepushRecipients, dataDir, true));
    // A file that cannot be read leaves the list as it was, unlike one that is read and refused
    // for its count, which empties it.
    EXPECT_EQ(list.Count(), 3);
    EXPECT_FALSE(SaveRecipientList(list, SimplepushRecipients, dataDir, true));
    // Load and save by themselves log just their successes; failures reach the log through the
    // variants that report.
    EXPECT_FALSE(QFileInfo::exists(LogFile()));
}

TEST_F(RecipientFiles, AFailedSaveKeepsThePreviousFile) {
    ASSERT_TRUE(SaveRecipientList(Sample(), EMailRecipients, dataDir, false));
    const QByteArray before = ReadFileBytes(PathOf(EMailRecipients));

    const QString blocker = dir.filePath(QStringLiteral("plainfile"));
    WriteFileBytes(blocker, "keep");
    QString error;
    // The path treats a regular file as a folder, so nothing can be created below it and the save
    // has to return a reason.
    EXPECT_FALSE(SaveRecipientList(Sample(), EMailRecipients, blocker + u'/', true, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadFileBytes(blocker), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo::exists(blocker + QStringLiteral("/Larkwire.log")));
    EXPECT_EQ(ReadFileBytes(PathOf(EMailRecipients)), before);
}

TEST(AddressImport, TemplatesGiveActiveAddressesSortedOnce) {
    TRecipientList templates;
    const struct {
        const char* name;
        const char* contact;
        bool aktiv;
    } entries[] = {
        {"A", "zoe@example.org", true},
        {"B", "Bernd@example.org", true},
        {"C", "inaktiv@example.org", false},
        {"D", "bernd@EXAMPLE.org", true},
        {"E", "  ", true},
        {"F", "Änne@example.org", true},
        {"G", "anton@example.org", true},
    };
    for (const auto& e : entries)
        templates.Add(
            TRecipientData(QString::fromUtf8(e.name), QString::fromUtf8(e.contact), e.aktiv));
    // The first spelling of an address met in display order stays.
    EXPECT_EQ(
        ImportTemplateAddresses(templates),
        (QStringList{QStringLiteral("Änne@example.org"), QStringLiteral("anton@example.org"),
                     QStringLiteral("Bernd@example.org"), QStringLiteral("zoe@example.org")}));

    TRecipientList noneActive;
    noneActive.Add(TRecipientData(QStringLiteral("A"), QStringLiteral("a@example.org"), false));
    EXPECT_TRUE(ImportTemplateAddresses(noneActive).isEmpty());
}

TEST(AddressImport, DevicesGiveEveryStoredAddressOnce) {
    TDatenBank datenBank;
    EXPECT_TRUE(ImportDeviceAddresses(datenBank).isEmpty());
    const QStringList addresses[] = {
        {QStringLiteral("wart@example.org"), QStringLiteral("chef@example.org")},
        {},
        {QStringLiteral("Chef@Example.org"), QString(), QStringLiteral("auch@example.org")},
    };
    for (const QStringList& list : addresses) {
        auto device = std::make_unique<TDeviceData>();
        device->EmailAdress = list;
        // The data store takes over the device and the local pointer is null afterwards, so the
        // addresses have to be set before this call.
        datenBank.Append(std::move(device));
    }
    EXPECT_EQ(ImportDeviceAddresses(datenBank),
              (QStringList{QStringLiteral("auch@example.org"), QStringLiteral("chef@example.org"),
                           QStringLiteral("wart@example.org")}));
}

}  // namespace
