#pragma once

#include "service/JournalRecovery.h"

#include <QString>

class TDialogs;
class TJournal;
class TRegisterReplacement;
class TServerState;

// The question after an unclean end, naming the recovered backup.
QString RecoveryQuestion(const QString& recoveredFile);

// At program start, before reports are taken: recovers what the journal of the last run
// holds past its base (RecoverJournal) and logs what was found. When a recovered backup was
// written, asks whether to open it (or, with `withoutQuestion`, opens it at once); opened, it
// replaces the register (through `replacement`), attached to the last run's CurrentFile and marked
// changed. Then starts `journal` on the register now in memory (the recovered backup, or the empty
// register) and makes it the state's journal. Returns what the recovery found; after an
// orderly end its CurrentFile is the register file in use at that end.
TJournalRecovery StartJournal(TServerState& state, TDialogs& dialogs,
                              TRegisterReplacement& replacement, TJournal& journal,
                              bool withoutQuestion);
