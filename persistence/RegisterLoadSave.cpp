#include "persistence/RegisterLoadSave.h"

#include "core/TDialogs.h"
#include "core/TRegisterReplacement.h"
#include "core/TServerState.h"

bool SaveRegister(TServerState& state, TDialogs& dialogs, const QString& fileName, bool keepChanged,
                  QString* errorText) {
    const QString target = fileName.isEmpty() ? state.CurrentFile : fileName;
    // A complete backup holds every change so far, and so does the saved file when there
    // are no automatic backups, or when the journal builds on that very file: the journal
    // then builds on it. A file the journal builds on is written over only once the journal
    // knows, so that after a crash in between it is not taken for the file it was.
    TRegisterJournal* journal = state.Journal;
    const bool checkpoint =
        journal && (keepChanged || !state.Settings.AutoBackup || journal->BasePath() == target);
    const TRegisterJournal::TTicket snapshot = journal ? journal->LastTicket() : 0;
    if (journal && journal->BasePath() == target)
        journal->PrepareOverwrite(target, snapshot);
    QString error;
    // The register names the modules' recipients: like the backups and every other file of
    // the program, it is readable by the user only.
    const TFileAccess access = TFileAccess::OwnerOnly;
    if (!WriteRegisterFile(target, state.DatenBank, &error, access)) {
        dialogs.Warning(QStringLiteral("Fehler beim speichern der Daten ") + error);
        if (errorText)
            *errorText = error;
        return false;
    }
    if (checkpoint)
        journal->Checkpoint(TJournalBase::File(target), snapshot);
    if (!keepChanged) {
        state.Changed = false;
        if (journal)
            journal->SetCurrentFile(state.CurrentFile);
    }
    return true;
}

TRegisterReadStatus LoadRegister(TServerState& state, TDialogs& dialogs,
                                 TRegisterReplacement& replacement, const QString& fileName,
                                 QString* errorText) {
    replacement.ReleaseRegister();

    TRegisterReadResult result = ReadRegisterFile(fileName);
    if (errorText)
        *errorText = result.ErrorText;
    TRegisterContent content;
    content.Devices = std::move(result.Devices);
    // Until the file has been read whole, the register belongs to no file.
    if (result.IsComplete())
        content.CurrentFile = fileName;
    content.Changed = result.IsComplete() ? false : state.Changed;
    // The journal builds on the file from here, before any box lets a report in. Reading the
    // file again gives the same register, also when only a part or nothing of it was read.
    content.Base = result.Status == TRegisterReadStatus::OpenFailed ? TJournalBase::EmptyRegister()
                                                                    : TJournalBase::File(fileName);
    replacement.ReplaceRegister(std::move(content));
    if (!result.IsComplete())
        dialogs.Error(result.ErrorText);
    return result.Status;
}
