#pragma once

#include "service/ChangeEvents.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class TDatenBank;
class TDeviceData;

// The copy of a running program's register that an attached window shows: loaded from the
// program's snapshot with the identities its modules and reports have there, and kept up to
// date with its change events, so that the window's views work on it as on a register of
// their own.

// The modules of the snapshot (a register file and the identities behind it), with the
// serials and report identities they have in the program. False, with a German reason, when
// they cannot be read or do not fit.
bool ReadRemoteSnapshot(const QByteArray& registerFile, const QByteArray& identities,
                        std::vector<std::unique_ptr<TDeviceData>>& modules,
                        QString* error = nullptr);

// An event of the stream as the change event it was made from; nothing for an event of
// another kind or data that cannot be read.
std::optional<TChangeEvent> ParseChangeEvent(const QByteArray& name, const QByteArray& data);

// Applies the change to `mirror` as it was made in the program. False when it does not fit
// the mirror (a module or report it does not have): the mirror must be reloaded then. Events
// that change no register entry (settings, deliveries, a whole new register) return true and
// leave it as it is.
// A module that leaves the mirror is handed to `released` (when given), so that the views can
// let go of it before it is freed.
bool ApplyChangeEvent(TDatenBank& mirror, const TChangeEvent& event,
                      std::unique_ptr<TDeviceData>* released = nullptr);
