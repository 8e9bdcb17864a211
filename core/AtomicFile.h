#pragma once

#include <QByteArray>
#include <QString>

// Every file the program rewrites goes through a temporary file that is renamed over the
// old one, so a failed write never destroys the previous content.
enum class TFileAccess {
    Normal,     // permissions as the user's umask gives them
    OwnerOnly,  // files holding secrets: readable and writable by the user only
};

// Creates missing parent folders, writes `content` and renames it over `path`.
// On failure returns false and, when `error` is given, the reason.
bool WriteFileAtomically(const QString& path, const QByteArray& content,
                         TFileAccess access = TFileAccess::Normal, QString* error = nullptr);

// Makes sure the folder of `path` exists, creating missing parents (see CreateFolderForUser).
bool EnsureParentFolder(const QString& path, QString* error = nullptr);

// Makes sure `folder` exists. Every level created here is readable by the user only (0700):
// the program's folders hold module addresses and recipients. Existing folders are left as
// they are. On failure `error` says why in German, with the system's reason behind it.
bool CreateFolderForUser(const QString& folder, QString* error = nullptr);
