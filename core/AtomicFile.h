#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

class QFileDevice;

// Every file the program rewrites goes through a temporary file that is renamed over the
// old one, so a failed write never destroys the previous content; and the write counts as
// done only once the disk holds it: the file's data and the folder's new entry are synced,
// and a sync the disk refuses makes the write fail.
enum class TFileAccess {
    Normal,     // a new file as the user's umask gives it; a file replaced keeps its mode
    OwnerOnly,  // files holding secrets: readable and writable by the user only
};

// Whether missing parent folders are made (see CreateFolderForUser).
enum class TParentFolders { Create, MustExist };

// Writes the content into the open, empty temporary file; false, with the reason in
// `error`, when it could not.
using TFileWriter = std::function<bool(QFileDevice& file, QString* error)>;

// Writes through `writer` into a temporary file next to `path` (TemporaryNameOf), syncs it,
// renames it over `path` and syncs the folder. On failure returns false with the reason in
// `error` (when given); the temporary file is gone and `path` is as it was, except that a
// folder sync that failed after the rename leaves the new content in place all the same.
bool WriteFileAtomically(const QString& path, const TFileWriter& writer,
                         TFileAccess access = TFileAccess::Normal, QString* error = nullptr,
                         TParentFolders folders = TParentFolders::Create);
bool WriteFileAtomically(const QString& path, const QByteArray& content,
                         TFileAccess access = TFileAccess::Normal, QString* error = nullptr);

// The name pattern of the temporary files: the file's own name, a dot and six random letters
// or digits ("Larkwire.ini.a3X9kQ"), as the program has always named them. Whether `fileName`
// is such a temporary of `ofName`; a word someone gave a copy ("Larkwire.ini.backup",
// ".Backup") is not taken for one.
bool IsTemporaryOf(const QString& fileName, const QString& ofName);

// Removes the temporary files that interrupted writes of `folder`'s own files left behind:
// those of the names `ownFile` accepts, last changed before `before` (what a write of this
// run has open stays). Returns their paths.
QStringList RemoveStaleTemporaries(const QString& folder,
                                   const std::function<bool(const QString& name)>& ownFile,
                                   const QDateTime& before);

// Syncs the folder itself, so that an entry renamed, created or removed in it survives a
// power cut. False, with the reason, when the disk refused.
bool SyncFolder(const QString& folder, QString* error = nullptr);

// Makes sure the folder of `path` exists, creating missing parents (see CreateFolderForUser).
bool EnsureParentFolder(const QString& path, QString* error = nullptr);

// Makes sure `folder` exists. Every level created here is readable by the user only (0700):
// the program's folders hold module addresses and recipients. Existing folders are left as
// they are. On failure `error` says why in German, with the system's reason behind it.
bool CreateFolderForUser(const QString& folder, QString* error = nullptr);

// For tests: what puts a file's data (`folder` false) or a folder's entries (true) on the
// disk, in place of fdatasync and fsync; returns 0 or -1 with errno set, as they do. Null
// puts the system's calls back.
using TDiskSync = int (*)(int fd, bool folder);
void SetDiskSyncForTests(TDiskSync sync);
