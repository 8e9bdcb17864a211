#pragma once

#include "settings/TRecipientList.h"

#include <QString>

class TServerState;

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

// More entries than a person keeps in such a list; a file that claims more is not read, and
// no more are ever read from a file.
constexpr int MaxRecipientEntries = 10000;

// Replaces the entries of `list` by the file's, sorted once. A missing file: true, the list
// untouched, no log line. A file that cannot be opened: false, the list untouched. The count
// is checked before anything is read: more than MaxRecipientEntries fails with the list left
// empty; a count of zero or less stands for no entries. When the file's size is not
// 4 + 88 * count, the load fails, and the list gets the complete records the file holds (at
// most MaxRecipientEntries). On success logs "RecipentList wurde geladen: <path>".
bool LoadRecipientList(TRecipientList& list, int kind, const QString& dataDir, bool logAktiv,
                       QString* error = nullptr);

// Save and load with the data folder and log switch of `state`, for the windows. A failure
// is logged as "Fehler beim speichern der RecipentList: <why>" or "Fehler beim laden der
// RecipentList: <why>"; that text is returned for the operator to see, empty on success.
QString SaveRecipientListAndReport(const TRecipientList& list, int kind, const TServerState& state);
QString LoadRecipientListAndReport(TRecipientList& list, int kind, const TServerState& state);
