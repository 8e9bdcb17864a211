/*
 * Runs the operator's file commands on the register: each asks what it needs through the dialogs,
 * hands the reading or writing to LoadRegister or SaveRegister, and logs the outcome. New and Open
 * share one order: save prompt first, then the BeforeReplace hook, then the replacement, and a no
 * at either step leaves the register alone. CurrentFile and Changed in the server state link the
 * commands, deciding whether a name must be asked for and whether there is anything to save.
 */
#include "persistence/TFileCommands.h"

#include "core/TRegisterReplacement.h"
#include "core/TServerState.h"
#include "persistence/RegisterLoadSave.h"

#include <QFileInfo>

TFileCommands::TFileCommands(TServerState& state, TDialogs& dialogs,
                             TRegisterReplacement& replacement)
    : m_state(state), m_dialogs(dialogs), m_replacement(replacement) {}

bool TFileCommands::SavePrompt() {
    if (!m_state.Changed)
        return true;
    if (!m_dialogs.Confirm(
            QStringLiteral("Die Daten wurde geändert, soll diese gespeichert werden?")))
        return true;  // the operator gives the changes up
    // Saving from the prompt clears Changed on success, because keepChanged is false.
    if (m_state.CurrentFile.isEmpty())
        return SaveFileAs();
    return SaveRegister(m_state, m_dialogs, m_state.CurrentFile, false);
}

bool TFileCommands::NewFile() {
    // The hook is optional, and calling an empty std::function would throw, so it is tested first.
    if (!SavePrompt() || (BeforeReplace && !BeforeReplace()))
        return false;
    m_replacement.ReplaceRegister({});
    m_state.Log(QStringLiteral("Neue Datei erstellt"));
    return true;
}

bool TFileCommands::OpenFile() {
    if (!SavePrompt())
        return false;
    const QString path = m_dialogs.OpenFileName(OpenDialogOptions(m_state.Settings.CurrentDir));
    // The hook runs only after the file dialog has closed, since reports can arrive while it is
    // open and would be missing from a backup made earlier.
    if (path.isEmpty() || (BeforeReplace && !BeforeReplace()))
        return false;
    QString error;
    const TRegisterReadStatus status =
        LoadRegister(m_state, m_dialogs, m_replacement, path, &error);
    if (status == TRegisterReadStatus::Complete)
        m_state.Log(QStringLiteral("Datei %1 geöffnet").arg(path));
    else
        m_state.Log(QStringLiteral("Fehler beim Öffnen der Datei %1: %2").arg(path, error));
    // The folder is remembered even when loading failed, so the next dialog opens there again:
    // "/data/a.lkf" gives "/data".
    m_state.Settings.CurrentDir = QFileInfo(path).absolutePath();
    return status == TRegisterReadStatus::Complete;
}

bool TFileCommands::SaveFile() {
    // A failed load leaves CurrentFile empty, so saving then asks for a name instead of
    // overwriting the file that could not be read.
    if (m_state.CurrentFile.isEmpty())
        return SaveFileAs();
    const QString path = m_state.CurrentFile;
    QString error;
    if (!SaveRegister(m_state, m_dialogs, path, false, &error)) {
        m_state.Log(QStringLiteral("Fehler beim Speichern der Datei %1: %2").arg(path, error));
        return false;
    }
    m_state.Log(QStringLiteral("Datei %1 gespeichert").arg(path));
    return true;
}

bool TFileCommands::SaveFileAs() {
    const QString path =
        m_dialogs.SaveFileName(SaveDialogOptions(m_state.CurrentFile, m_state.Settings.CurrentDir));
    if (path.isEmpty())
        return false;
    m_state.CurrentFile = path;
    QString error;
    if (!SaveRegister(m_state, m_dialogs, path, false, &error)) {
        m_state.Log(QStringLiteral("Fehler beim Speichern der Datei %1: %2").arg(path, error));
        return false;
    }
    m_state.Log(QStringLiteral("Datei unter dem Namen %1 gespeichert").arg(path));
    return true;
}

bool TFileCommands::CanSave() const {
    return !m_state.CurrentFile.isEmpty() && m_state.Changed;
}

TFileDialogOptions TFileCommands::OpenDialogOptions(const QString& currentDir) {
    TFileDialogOptions options;
    options.Title = QStringLiteral("Datei öffnen");
    // Labels and patterns alternate, separated by bars; backups can be opened here, while the save
    // dialog does not offer their type.
    options.Filter = QStringLiteral(
        "Messenger Datei (*.lkf)|*.lkf|Messenger Backup Datei (*.lkfb)|*.lkfb|"
        "Alle Dateien (*.*)|*.*");
    options.DefaultExt = QStringLiteral(".lkf");
    options.InitialDir = currentDir;
    options.FileMustExist = true;
    return options;
}

TFileDialogOptions TFileCommands::SaveDialogOptions(const QString& currentFile,
                                                    const QString& currentDir) {
    TFileDialogOptions options;
    options.Title = QStringLiteral("Datie speichern unter ...");
    options.Filter = QStringLiteral("Messenger Datei (*.lkf)|*.lkf|Alle Dateien (*.*)|*.*");
    options.DefaultExt = QStringLiteral(".lkf");
    options.FileName = currentFile;
    options.InitialDir = currentDir;
    options.OverwritePrompt = true;
    return options;
}
