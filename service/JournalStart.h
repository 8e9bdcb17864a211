#pragma once

#include "service/JournalRecovery.h"

#include <QString>

class TJournal;
class TRegisterReplacement;
class TServerState;

// The question after an unclean end, asked once the recovered register is open and reports
// are taken again; "Nein" empties the register after a backup of what it then holds.
QString RecoveryQuestion(const QString& recoveredFile);

// At program start, before reports are taken: recovers what the journal of the last run
// holds past its base (RecoverJournal) and logs what was found. A recovered register is
// opened at once: it replaces the register (through `replacement`), attached to the last
// run's CurrentFile and marked changed (whether the operator is asked to keep it is the caller's
// business, once reports flow again). Then starts `journal` on the register now in memory (the
// recovered backup, or the empty register) and makes it the state's journal. Returns what the
// recovery found; after an orderly end its CurrentFile is the register file in use at that end.
TJournalRecovery StartJournal(TServerState& state, TRegisterReplacement& replacement,
                              TJournal& journal);
