#include "persistence/Backup.h"

#include "core/AtomicFile.h"
#include "core/Clock.h"
#include "core/TServerState.h"
#include "persistence/RegisterLoadSave.h"

#include <QDir>
#include <QFileInfo>

QString BackupFolder(const TServerState& state) {
    return state.DataDir + QStringLiteral("Backup/");
}

QString BackupFileName(const TServerState& state, const QDateTime& moment) {
    return BackupFolder(state) + moment.toString(QStringLiteral("yyMMddHHmmss")) +
           QStringLiteral("_Larkwire_Backup.lkfb");
}

bool CreateBackup(TServerState& state, TDialogs& dialogs) {
    const QString folder = BackupFolder(state);
    if (!CreateFolderForUser(folder))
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
