#include "persistence/RegisterLoadSave.h"

#include "core/TDialogs.h"
#include "core/TMainView.h"
#include "core/TServerState.h"

bool SaveRegister(TServerState& state, TDialogs& dialogs, const QString& fileName, bool keepChanged,
                  QString* errorText) {
    const QString target = fileName.isEmpty() ? state.CurrentFile : fileName;
    QString error;
    // The automatic backups are the program's own copies in the data folder: the user's only.
    const TFileAccess access = keepChanged ? TFileAccess::OwnerOnly : TFileAccess::Normal;
    if (!WriteRegisterFile(target, state.DatenBank, &error, access)) {
        dialogs.Warning(QStringLiteral("Fehler beim speichern der Daten ") + error);
        if (errorText)
            *errorText = error;
        return false;
    }
    if (!keepChanged)
        state.Changed = false;
    return true;
}

TRegisterReadStatus LoadRegister(TServerState& state, TDialogs& dialogs, TMainView& view,
                                 const QString& fileName, QString* errorText) {
    // The list shows records of the devices about to be destroyed.
    view.ClearReportList();
    state.DatenBank.Clear();
    // Until the file has been read whole, the register belongs to no file.
    state.CurrentFile.clear();

    TRegisterReadResult result = ReadRegisterFile(fileName);
    if (errorText)
        *errorText = result.ErrorText;
    if (result.Status == TRegisterReadStatus::VersionMismatch) {
        dialogs.Error(result.ErrorText);
        return result.Status;
    }
    for (auto& device : result.Devices)
        state.DatenBank.Append(std::move(device));
    if (result.IsComplete()) {
        state.CurrentFile = fileName;
        state.Changed = false;
    } else {
        dialogs.Error(result.ErrorText);
    }
    view.UpdateStatusBar();
    return result.Status;
}
