#pragma once

#include "persistence/RegisterFile.h"

#include <QString>

class TDialogs;
class TRegisterReplacement;
class TServerState;

// Writes the whole register to `fileName` (empty: CurrentFile). Unless `keepChanged` is
// set (the automatic backup, written readable by the user only), a successful save clears
// Changed. A failure shows the
// warning "Fehler beim speichern der Daten " followed by the system's reason, leaves
// Changed as it was and leaves an existing file of that name untouched. True when saved;
// otherwise `errorText`, when given, receives the system's reason.
bool SaveRegister(TServerState& state, TDialogs& dialogs, const QString& fileName, bool keepChanged,
                  QString* errorText = nullptr);

// Replaces the register with the content of `fileName`, through `replacement` (the old
// register goes before the file is read). Complete: CurrentFile becomes `fileName` and
// Changed is cleared.
// Otherwise an error dialog shows the reason, the devices read completely stay in the
// register (none after a version mismatch), Changed keeps its value and CurrentFile is
// left empty, so that neither "Speichern" nor the save prompt can overwrite the file that
// failed to load with what was left of it. `errorText`, when given, receives the text of
// the error dialog.
TRegisterReadStatus LoadRegister(TServerState& state, TDialogs& dialogs,
                                 TRegisterReplacement& replacement, const QString& fileName,
                                 QString* errorText = nullptr);
