#pragma once

#include <QString>

// Puts one line "date time: message" above all earlier lines of the event log.
// Returns true when the line was written or `active` is false; false when writing
// failed, in which case the existing log is left untouched.
bool WriteLog(const QString& path, const QString& message, bool active);
