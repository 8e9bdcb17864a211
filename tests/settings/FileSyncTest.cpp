// The files of the settings room that the program relies on after a power cut (the settings,
// the recipient lists, the silence watch, the key of the mail password) count as written only
// once the disk holds them and their folder entry; a sync the disk refuses fails the write.

#include "core/AtomicFile.h"
#include "settings/RecipientListFile.h"
#include "settings/SilenceWatchFile.h"
#include "settings/TPasswordProtection.h"
#include "settings/TRecipientList.h"
#include "settings/TSettingsFile.h"
#include "tests/fixtures/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

#include <cerrno>
#include <functional>

namespace {

QString watched;            // the file whose folder sync is looked for
bool folderSynced = false;  // its folder was synced while the file held its new content
bool refuseData = false;

int Sync(int fd, bool folder) {
    if (!folder && refuseData) {
        errno = EIO;
        return -1;
    }
    if (folder) {
        char link[4096] = {};
        const ssize_t length = ::readlink(
            QByteArrayLiteral("/proc/self/fd/").append(QByteArray::number(fd)).constData(), link,
            sizeof link - 1);
        const QString path = QString::fromLocal8Bit(link, int(std::max<ssize_t>(length, 0)));
        if (path == QFileInfo(watched).absoluteDir().canonicalPath() &&
            QFileInfo(watched).size() > 0)
            folderSynced = true;
    }
    return 0;
}

}  // namespace

TEST(SettingsFilesOnDisk, EachIsSyncedWithItsFolderAndARefusedSyncFailsIt) {
    QTemporaryDir dir;
    const QString dataDir = dir.path() + u'/';
    const QString keyFile = dir.filePath(QStringLiteral("config/Larkwire Server/password.key"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(keyFile).absolutePath()));
    TRecipientList recipients;
    recipients.Add(
        TRecipientData(QStringLiteral("Anna"), QStringLiteral("anna@example.org"), true));
    TSettingsData settings;
    settings.CurrentDir = dataDir;
    const struct {
        const char* name;
        QString file;
        std::function<bool()> write;
    } cases[] = {
        {"Larkwire.ini", dataDir + QStringLiteral("Larkwire.ini"),
         [&] { return TSettingsFile(dataDir).Write(settings); }},
        {"the mail recipients", dataDir + RecipientListFileName(1),
         [&] { return SaveRecipientList(recipients, 1, dataDir, false); }},
        {"the push recipients", dataDir + RecipientListFileName(0),
         [&] { return SaveRecipientList(recipients, 0, dataDir, false); }},
        {"SilenceWatch.json", dataDir + SilenceWatchFileName(),
         [&] {
             return WriteSilenceWatch(dataDir + SilenceWatchFileName(),
                                      {{QStringLiteral("m1"), 24}}, {}, false);
         }},
        {"the key file", keyFile,
         [&] {
             QString protectedText;
             return TPasswordProtection(keyFile).Protect(QStringLiteral("geheim"), protectedText);
         }},
    };
    SetDiskSyncForTests(&Sync);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        watched = c.file;
        QFile::remove(c.file);
        refuseData = true;
        folderSynced = false;
        EXPECT_FALSE(c.write());
        EXPECT_FALSE(QFileInfo::exists(c.file));
        refuseData = false;
        EXPECT_TRUE(c.write());
        EXPECT_TRUE(folderSynced);
    }
    SetDiskSyncForTests(nullptr);
}
