#pragma once

#include <QString>

// Puts one line "date time: message" above all earlier lines of the event log. Control
// characters in the message are written as blanks (see LogLineText).
// Returns true when the line was written (or queued, see below) or `active` is false;
// false when writing failed, in which case the existing log is left untouched.
bool WriteLog(const QString& path, const QString& message, bool active);

// Every line costs a rewrite of the whole log, since the newest line comes first. The
// running program therefore batches: with batching on, WriteLog stamps the line and hands
// it to a writer thread, which puts all lines that arrived during one rewrite on top in the
// next one. The caller never waits for the disk. Off by default, so code and tests without
// it write at once. A line handed over is also appended at once to "<log>.journal" and
// leaves it when the log holds it, so a killed program loses no line it handed over: the
// next run with batching on puts what the journal still holds into the log first.
void SetLogBatching(bool on);
// With echo on, every line written also goes to standard error, one line each (for a
// service manager's journal). Off by default.
void SetLogEcho(bool on);
// Waits until every handed-over line is on disk; false when a rewrite failed since the last
// flush (those lines are lost). Call it before reading the log file.
bool FlushLog();
// The operator's delete: removes the log file at `path`, atomically with respect to the
// writer thread. A rewrite in progress ends first, and lines still queued for that file
// are dropped with it: they belong to the log that is being deleted, and writing them
// afterwards would start a new file holding only old lines. True when the file is gone.
bool DeleteLogFile(const QString& path);

// Text from outside (device names, messages, addresses, request parameters) may hold line
// breaks and other control characters that would start a forged line of their own in a log;
// they become blanks. Every log line goes through this where it is written.
QString LogLineText(const QString& text);
