#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <vector>

class TDialogs;
class TServerState;

// Automatic backups: a copy of the register in DataDir + "Backup/", named after the moment
// it was made, "yymmddhhmmss_Larkwire_Backup.lkfb".

QString BackupFolder(const TServerState& state);
// Makes sure the backup folder exists and is the user's only (0700), whoever made it. False
// when it cannot be made.
bool PrepareBackupFolder(const TServerState& state);
QString BackupFileName(const TServerState& state, const QDateTime& moment);

// Writes the register to a backup named after TClock::Now(); a backup made within the same
// second replaces the earlier one. Neither Changed nor CurrentFile change. A backup folder
// that cannot be created drops the backup without a word; a failed save shows the save
// warning. Logs the outcome. True when the backup was written.
bool CreateBackup(TServerState& state, TDialogs& dialogs);

// The "Backup" page of the settings window: old backups and their deletion.

// One line of the old-backups list.
struct TFileInfo {
    QString FileName;    // full path
    QDateTime FileDate;  // last write
};

// The "*.lkfb" files of the backup folder last written before midnight at the start of
// `before`, in the order the folder lists them.
std::vector<TFileInfo> ListOldBackups(const TServerState& state, const QDate& before);

// "<file name>    vom    <last write as date and time>"
QString OldBackupLine(const TFileInfo& file);

// Deletes the backups at the positions `selected` of `files`, from the last position to the
// first. Each line is logged as "Backup Datei "<path>" wurde gelöscht" and leaves `files`; a
// file that is already gone counts as deleted but not in the result. A file the system
// refuses to delete stays in `files` and is logged as not deleted. Logs "<n> Backup Datei
// wurden gelöscht" and returns n, the number of files actually deleted.
int DeleteOldBackups(const TServerState& state, std::vector<TFileInfo>& files,
                     std::vector<int> selected);
