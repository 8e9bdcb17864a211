/*
 * Creates folders and replaces files so that a reader sees either the old content or the complete
 * new one. WriteFileAtomically first secures the parent folder through EnsureParentFolder, which
 * hands the work to CreateFolderForUser, and only then writes. Each function returns false at the
 * first failing step.
 */
#include "core/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

bool CreateFolderForUser(const QString& folder, QString* error) {
    const QString absolute = QDir::cleanPath(QDir(folder).absolutePath());
    if (QFileInfo(absolute).isDir())
        return true;
    // Level by level from the top, so that each folder made here is private to the user
    // and folders that exist keep their mode.
    const QStringList parts = absolute.split(u'/', Qt::SkipEmptyParts);
    // Grows by one level per round: for "/a/b/c" it is "/a", then "/a/b", then "/a/b/c".
    QString path;
    for (const QString& part : parts) {
        path += u'/' + part;
        if (QFileInfo(path).isDir())
            continue;
        // EEXIST is tolerated because another process may create the folder between the check
        // above and this call. A plain file of that name also passes here and is caught by a later
        // mkdir or the final check.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
            if (error)
                *error = QStringLiteral("Der Ordner \"%1\" konnte nicht angelegt werden: %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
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

bool WriteFileAtomically(const QString& path, const QByteArray& content, TFileAccess access,
                         QString* error) {
    if (!EnsureParentFolder(path, error))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Set before the first byte is written, so secret content never lies on disk under wider
    // permissions.
    if (access == TFileAccess::OwnerOnly &&
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    // Only commit() renames the temporary file over the target; a short write skips it and leaves
    // the old file untouched.
    if (file.write(content) != content.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}
