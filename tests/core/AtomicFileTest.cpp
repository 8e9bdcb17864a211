// The one atomic file writer: a temporary file next to the target, its data synced, renamed
// over the target, the folder synced; a sync the disk refuses fails the write.

#include "core/AtomicFile.h"
#include "tests/fixtures/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace {

// What the disk is asked to sync, in order, and what the target held at that moment.
struct TSyncRecord {
    bool Folder = false;
    QString Path;  // the synced file or folder, from the descriptor
    QByteArray TargetThen;
};
std::vector<TSyncRecord> syncs;
QString watchedTarget;
std::optional<bool> refuse;  // the sync to refuse: of the data (false) or of the folder (true)

int RecordingSync(int fd, bool folder) {
    char link[4096] = {};
    const ssize_t length =
        ::readlink(QByteArrayLiteral("/proc/self/fd/").append(QByteArray::number(fd)).constData(),
                   link, sizeof link - 1);
    syncs.push_back({folder, QString::fromLocal8Bit(link, int(std::max<ssize_t>(length, 0))),
                     ReadFileBytes(watchedTarget)});
    if (refuse == folder) {
        errno = EIO;
        return -1;
    }
    return 0;
}

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        target = dir.filePath(QStringLiteral("Larkwire.ini"));
        watchedTarget = target;
        syncs.clear();
        refuse.reset();
        SetDiskSyncForTests(&RecordingSync);
    }
    void TearDown() override { SetDiskSyncForTests(nullptr); }

    QStringList Entries() const {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    static mode_t Mode(const QString& path) {
        struct stat status = {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
        return status.st_mode & 07777;
    }

    QTemporaryDir dir;
    QString target;
};

}  // namespace

// The data is on the disk before the new name, the new name before the write counts as
// done: the data sync sees the old content under the name, the folder sync the new one.
TEST_F(AtomicFile, SyncsTheDataBeforeTheRenameAndTheFolderAfterIt) {
    WriteFileBytes(target, "alt");
    QString error;
    ASSERT_TRUE(WriteFileAtomically(target, QByteArray("neu"), TFileAccess::OwnerOnly, &error))
        << error.toStdString();
    ASSERT_EQ(syncs.size(), 2u);
    EXPECT_FALSE(syncs[0].Folder);
    EXPECT_TRUE(IsTemporaryOf(QFileInfo(syncs[0].Path).fileName(), QStringLiteral("Larkwire.ini")))
        << syncs[0].Path.toStdString();
    EXPECT_EQ(syncs[0].TargetThen, QByteArray("alt"));
    EXPECT_TRUE(syncs[1].Folder);
    EXPECT_EQ(syncs[1].Path, QDir(dir.path()).canonicalPath());
    EXPECT_EQ(syncs[1].TargetThen, QByteArray("neu"));
    EXPECT_EQ(ReadFileBytes(target), QByteArray("neu"));
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("Larkwire.ini")});
}

// A write the disk refused counts as failed, with the reason: refused data leaves the old
// file and no temporary; a refused folder sync comes after the rename (the new content is in
// place, but nothing may rely on it being on the disk). A writer that fails, or a folder
// where the file belongs, leave everything as it was.
TEST_F(AtomicFile, ARefusedSyncOrAFailedWriteFailsTheWriteAndLeavesNoTemporary) {
    const auto failingWriter = [](QFileDevice& file, QString* reason) {
        file.write("halb");
        *reason = QStringLiteral("Schreibfehler");
        return false;
    };
    const struct {
        const char* name;
        std::optional<bool> refused;
        bool folderInPlace;
        TFileWriter writer;
        QByteArray after;
        const char* reason;
    } cases[] = {
        {"data refused", false, false, {}, "alt", "Die Daten wurden nicht auf die Platte "},
        {"folder refused", true, false, {}, "neu", "Der Ordner \""},
        {"writer failed", std::nullopt, false, failingWriter, "alt", "Schreibfehler"},
        {"a folder in the file's place", std::nullopt, true, {}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(target).removeRecursively();
        QFile::remove(target);
        if (c.folderInPlace)
            ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/inhalt")));
        else
            WriteFileBytes(target, "alt");
        refuse = c.refused;
        QString error;
        const bool written =
            c.writer ? WriteFileAtomically(target, c.writer, TFileAccess::Normal, &error)
                     : WriteFileAtomically(target, QByteArray("neu"), TFileAccess::Normal, &error);
        EXPECT_FALSE(written);
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.reason))) << error.toStdString();
        EXPECT_FALSE(error.isEmpty());
        if (c.folderInPlace)
            EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/inhalt")));
        else
            EXPECT_EQ(ReadFileBytes(target), c.after);
        EXPECT_EQ(Entries(), QStringList{QStringLiteral("Larkwire.ini")});
    }
}

// A new secret file is the user's only, a replaced ordinary file keeps the mode it was given,
// a new ordinary one gets what the umask allows; a link is written through to its target.
// Missing folders are made private to the user, or not made at all when they must exist.
TEST_F(AtomicFile, ModesLinksAndFolders) {
    const mode_t umaskBefore = ::umask(022);
    ASSERT_TRUE(WriteFileAtomically(target, QByteArray("geheim"), TFileAccess::OwnerOnly));
    EXPECT_EQ(Mode(target), 0600u);
    const QString ordinary = dir.filePath(QStringLiteral("Update.ini"));
    ASSERT_TRUE(WriteFileAtomically(ordinary, QByteArray("1")));
    EXPECT_EQ(Mode(ordinary), 0644u);
    ASSERT_EQ(::chmod(QFile::encodeName(ordinary).constData(), 0640), 0);
    ASSERT_TRUE(WriteFileAtomically(ordinary, QByteArray("2")));
    EXPECT_EQ(Mode(ordinary), 0640u);
    ::umask(umaskBefore);

    const QString link = dir.filePath(QStringLiteral("Verweis.ini"));
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(WriteFileAtomically(link, QByteArray("durch")));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadFileBytes(target), QByteArray("durch"));

    const QString deep = dir.filePath(QStringLiteral("a/b/Datei"));
    const auto writeByte = [](QFileDevice& file, QString*) { return file.write("x") == 1; };
    EXPECT_FALSE(WriteFileAtomically(deep, writeByte, TFileAccess::Normal, nullptr,
                                     TParentFolders::MustExist));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("a"))));
    ASSERT_TRUE(WriteFileAtomically(deep, writeByte));
    EXPECT_EQ(Mode(dir.filePath(QStringLiteral("a"))), 0700u);
    EXPECT_EQ(Mode(dir.filePath(QStringLiteral("a/b"))), 0700u);
    EXPECT_EQ(ReadFileBytes(deep), QByteArray("x"));
}

// Only names the program makes: a word someone gave a copy is never taken for one.
TEST(AtomicFileNames, TemporariesAreTheNameADotAndSixRandomLettersOrDigits) {
    const struct {
        const char* file;
        bool temporary;
    } cases[] = {
        {"Larkwire.ini.a3X9kQ", true},  {"Larkwire.ini.QbXzWe", true},
        {"Larkwire.ini.kWmnop", true},  {"Larkwire.ini", false},
        {"Larkwire.ini.a3X9k", false},  {"Larkwire.ini.a3X9kQz", false},
        {"Larkwire.ini.a3X-kQ", false}, {"Larkwire.ini.unlesbar", false},
        {"Larkwire.ini.backup", false}, {"Larkwire.ini.Backup", false},
        {"Larkwire.ini.BACKUP", false}, {"Larkwire.ini.000000", false},
        {"Larkwire.iniXa3X9kQ", false}, {"XLarkwire.ini.a3X9kQ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsTemporaryOf(QString::fromUtf8(c.file), QStringLiteral("Larkwire.ini")),
                  c.temporary)
            << c.file;
}
