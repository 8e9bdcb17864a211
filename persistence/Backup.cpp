/*
 * Writes time-stamped copies of the register into a folder of their own, and lists and deletes old
 * ones. CreateBackup prepares the folder, builds the name and leaves the writing to SaveRegister.
 * For the clean-up, ListOldBackups fills a vector, and DeleteOldBackups takes positions in that
 * same vector, so it must not be reordered or refilled between showing the lines and deleting the
 * selected ones.
 */
#include "persistence/Backup.h"

#include "core/AtomicFile.h"
#include "core/Clock.h"
#include "core/GermanFormat.h"
#include "core/TServerState.h"
#include "persistence/RegisterLoadSave.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <functional>

// DataDir must end in a slash, as the folder name is simply appended.
QString BackupFolder(const TServerState& state) {
    return state.DataDir + QStringLiteral("Backup/");
}

// 14.12.2024 09:05:07 gives "241214090507" in front of the suffix. The thinning of backups reads
// the moment back from this name, so the pattern must stay in step with AutomaticBackupMoment.
QString BackupFileName(const TServerState& state, const QDateTime& moment) {
    return BackupFolder(state) + moment.toString(QStringLiteral("yyMMddHHmmss")) +
           QStringLiteral("_Larkwire_Backup.lkfb");
}

bool PrepareBackupFolder(const TServerState& state) {
    const QString folder = BackupFolder(state);
    if (!CreateFolderForUser(folder))
        return false;
    // A folder made by an earlier version may be open to others; the backups hold module
    // addresses and recipients.
    constexpr QFileDevice::Permissions userOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QFileDevice::Permissions now = QFileInfo(folder).permissions();
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Changes only a folder that gives the group or others some right: 0755 becomes 0700, 0700 is
    // left alone. The owner's execute bit has to stay, since a directory cannot be entered without
    // it.
    if (now & others)
        QFile::setPermissions(folder, userOnly);
    return true;
}

bool CreateBackup(TServerState& state, TDialogs& dialogs) {
    if (!PrepareBackupFolder(state))
        return false;
    const QString fileName = BackupFileName(state, TClock::Now());
    QString error;
    if (!SaveRegister(state, dialogs, fileName, true, &error)) {
        state.Log(QStringLiteral("Fehler beim Programm Backup %1: %2").arg(fileName, error));
        return false;
    }
    state.Log(QStringLiteral("Programm Backup erstellt: %1").arg(fileName));
    return true;
}

// The last write decides, not the moment in the name, and any "*.lkfb" file counts. With `before`
// 14.12.2024, a file written on the 13th at 23:59:59 is listed and one written on the 14th at
// 00:00:00 is not.
std::vector<TFileInfo> ListOldBackups(const TServerState& state, const QDate& before) {
    const QDateTime limit(before, QTime(0, 0));
    std::vector<TFileInfo> files;
    const QDir folder(BackupFolder(state));
    const QFileInfoList entries = folder.entryInfoList(
        {QStringLiteral("*.lkfb")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        const QDateTime written = entry.lastModified();
        if (written < limit)
            files.push_back({entry.absoluteFilePath(), written});
    }
    return files;
}

QString OldBackupLine(const TFileInfo& file) {
    return QFileInfo(file.FileName).fileName() + QStringLiteral("    vom    ") +
           FormatDateTimeShort(file.FileDate);
}

int DeleteOldBackups(const TServerState& state, std::vector<TFileInfo>& files,
                     std::vector<int> selected) {
    // Going from the back keeps the remaining positions valid: for 1 and 3, erasing 3 first leaves
    // 1 where it was. Sorting also brings duplicates together for std::unique; a position handled
    // twice would hit the line that moved up into its place.
    std::sort(selected.begin(), selected.end(), std::greater<>());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    int deleted = 0;
    for (const int row : selected) {
        if (row < 0 || static_cast<size_t>(row) >= files.size())
            continue;
        const auto position = files.begin() + row;
        const QString path = position->FileName;
        QFile file(path);
        // Asked before the removal, because afterwards a file just deleted and one long gone look
        // the same. Only the former is counted.
        const bool existed = QFileInfo::exists(path);
        if (existed && !file.remove()) {
            // Counting it or dropping its line would tell the operator it is gone.
            state.Log(QStringLiteral("Backup Datei \"%1\" konnte nicht gelöscht werden: %2")
                          .arg(path, file.errorString()));
            continue;
        }
        state.Log(QStringLiteral("Backup Datei \"%1\" wurde gelöscht").arg(path));
        files.erase(position);
        if (existed)
            ++deleted;
    }
    state.Log(QStringLiteral("%1 Backup Datei wurden gelöscht").arg(deleted));
    return deleted;
}
