#pragma once

#include <QString>
#include <QStringList>

// The names this machine answers to: its host name and "localhost". Lower case.
QStringList MachineNames();

// Whether a request's Host header names this machine: an IP literal (with or without a port,
// IPv6 in brackets), one of `names` (the machine's own and those the operator listed), any
// case, with or without a trailing dot. Anything else, and no Host at all, is refused: a
// page on a name that was made to point here (DNS rebinding) never reaches the API.
bool HostAllowed(const QString& host, const QStringList& names);

// The names of the setting `[Operator] Hosts`, separated by commas or blanks.
QStringList SplitHostNames(const QString& setting);
