#pragma once

#include "core/TDialogs.h"

#include <functional>

class TRegisterReplacement;
class TServerState;

// The file commands of the main window ("Neu Datei", "Öffnen", "Speichern",
// "Speichern unter") and the save prompt that guards unsaved changes. The window only
// wires its actions to these.
class TFileCommands {
public:
    // `replacement` replaces the register for New and Open.
    TFileCommands(TServerState& state, TDialogs& dialogs, TRegisterReplacement& replacement);

    // Set by the program: runs right before New and Open replace the register, after every
    // question, and keeps what must not be lost with it; false stops the command and leaves
    // the register as it is.
    std::function<bool()> BeforeReplace;

    // Asks whether changed data is to be saved and saves it on Yes. True when the caller
    // may go on and replace or drop the register: nothing was changed, the operator
    // answered No, or the save succeeded. False when the save failed or "Speichern unter"
    // was cancelled; the command that asked must then stop.
    bool SavePrompt();

    // True when the register was replaced by an empty one.
    bool NewFile();
    // True when a file was chosen and loaded completely. A failed BeforeReplace stops it
    // after the file was chosen.
    bool OpenFile();
    // Saves to CurrentFile; without one, asks for a name as SaveFileAs does. True when saved.
    bool SaveFile();
    // True when a name was chosen and the register saved under it.
    bool SaveFileAs();

    // Whether "Speichern" is enabled: there is a file and the register differs from it.
    bool CanSave() const;

    static TFileDialogOptions OpenDialogOptions(const QString& currentDir);
    static TFileDialogOptions SaveDialogOptions(const QString& currentFile,
                                                const QString& currentDir);

private:
    TServerState& m_state;
    TDialogs& m_dialogs;
    TRegisterReplacement& m_replacement;
};
