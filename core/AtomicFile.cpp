#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

std::atomic<TDiskSync> diskSync{nullptr};

int SyncToDisk(int fd, bool folder) {
    if (const TDiskSync sync = diskSync.load())
        return sync(fd, folder);
    return folder ? ::fsync(fd) : ::fdatasync(fd);
}

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

constexpr int TemporarySuffixLength = 6;

// Whether `suffix` looks like what a random name is made of rather than a word someone gave
// a copy ("backup", "Backup", "BACKUP" stay): letters or digits, both upper and lower case,
// and not a capital followed by small letters only.
bool RandomLooking(QStringView suffix) {
    if (suffix.size() != TemporarySuffixLength)
        return false;
    bool upper = false;
    bool lower = false;
    bool lowerAfterFirst = true;
    for (qsizetype i = 0; i < suffix.size(); ++i) {
        const char16_t c = suffix[i].unicode();
        const bool isUpper = c >= u'A' && c <= u'Z';
        const bool isLower = c >= u'a' && c <= u'z';
        if (!isUpper && !isLower && !(c >= u'0' && c <= u'9'))
            return false;
        upper = upper || isUpper;
        lower = lower || isLower;
        if (i > 0 && !isLower)
            lowerAfterFirst = false;
    }
    return upper && lower && !lowerAfterFirst;
}

QString TemporarySuffix() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (;;) {
        QString suffix;
        for (int i = 0; i < TemporarySuffixLength; ++i)
            suffix +=
                QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
        if (RandomLooking(suffix))
            return suffix;
    }
}

// The file a write replaces: a symbolic link is written through to its target, as the
// program always did.
QString FinalPath(const QString& path) {
    QFileInfo file(path);
    for (int depth = 0; depth < 40 && file.isSymLink(); ++depth)
        file.setFile(file.symLinkTarget());
    return file.isSymLink() ? path : file.filePath();
}

}  // namespace

bool IsTemporaryOf(const QString& fileName, const QString& ofName) {
    return fileName.size() == ofName.size() + 1 + TemporarySuffixLength &&
           fileName.startsWith(ofName) && fileName.at(ofName.size()) == u'.' &&
           RandomLooking(QStringView(fileName).mid(ofName.size() + 1));
}

QStringList RemoveStaleTemporaries(const QString& folder,
                                   const std::function<bool(const QString& name)>& ownFile,
                                   const QDateTime& before) {
    QStringList removed;
    const QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name.size() <= 1 + TemporarySuffixLength || entry.isSymLink())
            continue;
        const QString of = name.left(name.size() - 1 - TemporarySuffixLength);
        if (!IsTemporaryOf(name, of) || !ownFile(of) || entry.lastModified() >= before)
            continue;
        if (QFile::remove(entry.filePath()))
            removed << entry.filePath();
    }
    return removed;
}

bool SyncFolder(const QString& folder, QString* error) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("Der Ordner \"%1\" kann nicht geöffnet werden: %2")
                         .arg(folder, SystemReason(errno));
        return false;
    }
    int result = SyncToDisk(fd, true);
    const int syncError = errno;
    ::close(fd);
    // Some file systems cannot sync a folder at all; they keep nothing to lose by it.
    if (result != 0 && syncError == EINVAL)
        result = 0;
    if (result != 0 && error)
        *error = QStringLiteral("Der Ordner \"%1\" wurde nicht auf die Platte geschrieben: %2")
                     .arg(folder, SystemReason(syncError));
    return result == 0;
}

bool CreateFolderForUser(const QString& folder, QString* error) {
    const QString absolute = QDir::cleanPath(QDir(folder).absolutePath());
    if (QFileInfo(absolute).isDir())
        return true;
    // Level by level from the top, so that each folder made here is private to the user
    // and folders that exist keep their mode.
    const QStringList parts = absolute.split(u'/', Qt::SkipEmptyParts);
    QString path;
    for (const QString& part : parts) {
        path += u'/' + part;
        if (QFileInfo(path).isDir())
            continue;
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
            if (error)
                *error = QStringLiteral("Der Ordner \"%1\" konnte nicht angelegt werden: %2")
                             .arg(path, SystemReason(errno));
            return false;
        }
    }
    if (QFileInfo(absolute).isDir())
        return true;
    if (error)
        *error = QStringLiteral("Der Ordner \"%1\" konnte nicht angelegt werden").arg(absolute);
    return false;
}

bool EnsureParentFolder(const QString& path, QString* error) {
    return CreateFolderForUser(QFileInfo(path).absolutePath(), error);
}

bool WriteFileAtomically(const QString& path, const TFileWriter& writer, TFileAccess access,
                         QString* error, TParentFolders folders) {
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    const QString target = FinalPath(path);
    if (folders == TParentFolders::Create && !EnsureParentFolder(target, error))
        return false;
    const QString folder = QFileInfo(target).absolutePath();

    // A file replaced keeps the mode it was given; a new one gets what the umask allows.
    mode_t mode = access == TFileAccess::OwnerOnly ? 0600 : 0666;
    struct stat existing = {};
    const bool replacing = ::stat(QFile::encodeName(target).constData(), &existing) == 0;
    QString temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = target + u'.' + TemporarySuffix();
        fd = ::open(QFile::encodeName(temporary).constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            return fail(SystemReason(errno));
    }
    if (fd < 0)
        return fail(SystemReason(EEXIST));
    const QByteArray temporaryName = QFile::encodeName(temporary);
    const auto discard = [&](const QString& reason) {
        ::close(fd);
        ::unlink(temporaryName.constData());
        return fail(reason);
    };
    bool modeSet = true;
    if (access == TFileAccess::OwnerOnly)
        modeSet = ::fchmod(fd, 0600) == 0;  // whatever the umask
    else if (replacing && S_ISREG(existing.st_mode))
        modeSet = ::fchmod(fd, existing.st_mode & 07777) == 0;
    if (!modeSet)
        return discard(SystemReason(errno));
    // Written by root for another user (the command line on the folder of a service that runs
    // as its own user): the file replaced stays that user's, or the service could no longer
    // read it.
    if (replacing && S_ISREG(existing.st_mode) && ::geteuid() == 0 &&
        (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) &&
        ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
        return discard(SystemReason(errno));

    {
        QFile file;
        // The descriptor stays open for the syncs below.
        if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                       QFileDevice::DontCloseHandle))
            return discard(file.errorString());
        QString reason;
        if (!writer(file, &reason) || file.error() != QFileDevice::NoError)
            return discard(reason.isEmpty() ? file.errorString() : reason);
        file.close();
    }
    // The data first: once the new name is on disk, its content must be there too. Checked
    // here, not left to a library that may let a refusal pass.
    if (SyncToDisk(fd, false) != 0)
        return discard(QStringLiteral("Die Daten wurden nicht auf die Platte geschrieben: %1")
                           .arg(SystemReason(errno)));
    if (::close(fd) != 0) {
        const int closeError = errno;
        ::unlink(temporaryName.constData());
        return fail(SystemReason(closeError));
    }
    if (::rename(temporaryName.constData(), QFile::encodeName(target).constData()) != 0) {
        const int renameError = errno;
        ::unlink(temporaryName.constData());
        return fail(SystemReason(renameError));
    }
    return SyncFolder(folder, error);
}

bool WriteFileAtomically(const QString& path, const QByteArray& content, TFileAccess access,
                         QString* error) {
    return WriteFileAtomically(
        path,
        [&content](QFileDevice& file, QString* reason) {
            if (file.write(content) == content.size())
                return true;
            *reason = file.errorString();
            return false;
        },
        access, error);
}

void SetDiskSyncForTests(TDiskSync sync) {
    diskSync = sync;
}
