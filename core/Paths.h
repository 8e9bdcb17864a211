#pragma once

#include <QString>

// The data folder with a trailing "/": $LARKWIRE_DATA_DIR when set, otherwise
// $XDG_DATA_HOME (or ~/.local/share) followed by "Larkwire Server/". It holds the
// settings, the event log, the recipient lists and the "Backup/" folder.
QString DetermineDataDir();

// The folder of the program file, with a trailing "/".
QString DetermineProgramDir();
