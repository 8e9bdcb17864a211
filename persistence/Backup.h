#pragma once

#include <QDateTime>
#include <QString>

class TDialogs;
class TServerState;

// Automatic backups: a copy of the register in DataDir + "Backup/", named after the moment
// it was made, "yymmddhhmmss_Larkwire_Backup.lkfb".

QString BackupFolder(const TServerState& state);
QString BackupFileName(const TServerState& state, const QDateTime& moment);

// Writes the register to a backup named after TClock::Now(); a backup made within the same
// second replaces the earlier one. Neither Changed nor CurrentFile change. A backup folder
// that cannot be created drops the backup without a word; a failed save shows the save
// warning. Logs the outcome. True when the backup was written.
bool CreateBackup(TServerState& state, TDialogs& dialogs);
