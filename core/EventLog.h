#pragma once

#include <QString>

// Puts one line "date time: message" above all earlier lines of the event log.
// Returns true when the line was written (or queued, see below) or `active` is false;
// false when writing failed, in which case the existing log is left untouched.
bool WriteLog(const QString& path, const QString& message, bool active);

// Every line costs a rewrite of the whole log, since the newest line comes first. The
// running program therefore batches: with batching on, WriteLog stamps the line and queues
// it, and all lines queued while the event loop is busy go to disk in one rewrite when it
// gets to the flush. Off by default, so code without an event loop writes at once.
void SetLogBatching(bool on);
// Writes the queued lines now; false when a rewrite failed (those lines are lost).
bool FlushLog();
