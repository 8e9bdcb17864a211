#pragma once

#include "settings/TRecipientList.h"

#include <QString>

// The two recipient lists and their files in the data folder.
enum TRecipientKind : int {
    SimplepushRecipients = 0,  // "SimplipushRecipentList.dat"
    EMailRecipients = 1,       // "MailRecipentList.dat"
};

// The file name of a kind; empty for an unknown kind.
QString RecipientListFileName(int kind);

// Writes the list of `kind` to `dataDir` (ending with "/"): a 32-bit count and the 88-byte
// records in display order, texts scrambled. Atomic and readable by the user only (it holds
// addresses and push keys). On success logs "RecipentList wurde gespeichert: <path>" and
// returns true; on failure returns false, logs nothing and, when `error` is given, says why.
bool SaveRecipientList(const TRecipientList& list, int kind, const QString& dataDir, bool logAktiv,
                       QString* error = nullptr);

// Replaces the entries of `list` by the file's. A missing file: true, the list untouched, no
// log line. A count of zero or less: an empty list. A file that cannot be opened: false, the
// list untouched. A file holding fewer records than its count: false, keeping the entries read
// before. On success logs "RecipentList wurde geladen: <path>".
bool LoadRecipientList(TRecipientList& list, int kind, const QString& dataDir, bool logAktiv,
                       QString* error = nullptr);
