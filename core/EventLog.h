#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Puts one line "date time: message" above all earlier lines of the event log. Control
// characters in the message are written as blanks (see LogLineText).
// Returns true when the line was written (or queued, see below) or `active` is false;
// false when writing failed, in which case the existing log is left untouched.
//
// A log never grows past LogMaxSize(): the rewrite that would take it past that size first
// moves its oldest lines into an archive next to it ("Larkwire.log" keeps the newest half,
// "Larkwire.2024-12-14_09-05-03.log" gets the rest, newest first as well), so a line costs
// the same however long the program has been logging. An archive is written once, whole,
// and never changed again; no line is dropped on the way.
bool WriteLog(const QString& path, const QString& message, bool active);

// Every line costs a rewrite of the whole log, since the newest line comes first. The
// running program therefore batches: with batching on, WriteLog stamps the line and hands
// it to a writer thread, which rewrites the log at most once a second with every line that
// arrived meanwhile on top. The caller never waits for the disk. Off by default, so code and
// tests without it write at once.
//
// A line handed over is also appended at once to "<log>.journal" and leaves it when the log
// holds it, so a killed program loses no line it handed over: the next run with batching on
// puts what the journal still holds into the log first. The writer syncs the journal to the
// disk within a tenth of a second, so a power cut loses no line older than that. When the
// disk refuses (full, or the folder is gone), lines are kept (in the journal as far as it
// takes them, in memory up to 64 MiB) and written once a rewrite works again.
void SetLogBatching(bool on);
// With echo on, every line written also goes to standard error, one line each (for a
// service manager's journal). Off by default.
void SetLogEcho(bool on);
// Waits until every handed-over line is on disk; false when a rewrite failed since the last
// flush (its lines are kept and tried again). Call it before reading the log file.
bool FlushLog();
// The operator's delete: removes the log file at `path`, atomically with respect to the
// writer thread. A rewrite in progress ends first, and lines still queued for that file
// are dropped with it: they belong to the log that is being deleted, and writing them
// afterwards would start a new file holding only old lines. Archives stay. True when the
// file is gone.
bool DeleteLogFile(const QString& path);

// The size a log may reach before its oldest part goes into an archive ([General]
// LogMaxSize, in MiB); 16 MiB unless set. Taken up by the next rewrite.
void SetLogMaxSize(qint64 bytes);
qint64 LogMaxSize();
constexpr qint64 kDefaultLogMaxSize = 16 * 1024 * 1024;

// The archives of the log at `path`, newest first.
QStringList LogArchives(const QString& path);

// Text from outside (device names, messages, addresses, request parameters) may hold line
// breaks and other control characters that would start a forged line of their own in a log;
// they become blanks. Every log line goes through this where it is written.
QString LogLineText(const QString& text);
