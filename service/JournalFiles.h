#pragma once

#include "core/TRegisterJournal.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The files around the journal: its own name in the data folder, the register file it
// builds on, the recovered backups and the place a journal that cannot be used is kept.

// DataDir + "Journal.sqlite".
QString JournalFileName(const QString& dataDir);

// SHA-256 of the file's bytes; empty with `error` set when it cannot be read.
QByteArray FileDigest(const QString& path, QString* error = nullptr);

// Makes a file that was just renamed into place survive a power cut (its folder entry is
// flushed), then fills in its size and digest. False when the file cannot be read.
bool DescribeBaseFile(TJournalBase& base, QString* error = nullptr);

// Flushes the folder entry of `path` to the disk.
bool SyncFolderOf(const QString& path);

// DataDir + "Backup/" + "yymmddhhmmss_Larkwire_Backup_wiederhergestellt.lkfb": a recovered
// backup sorts among the automatic backups by its moment and, at the same moment, after the
// automatic one; its name tells it apart, so that nothing that thins automatic backups
// removes it.
QString RecoveredBackupFileName(const QString& dataDir, const QDateTime& moment);
// The names the program gives its automatic and its recovered backups (file name only).
bool IsAutomaticBackupName(const QString& fileName);
bool IsRecoveredBackupName(const QString& fileName);
// The newest backup the program made itself in DataDir + "Backup/", by the moment in its
// name; empty when there is none.
QString NewestProgramBackup(const QString& dataDir);

// Moves the journal file and its companion files ("-wal", "-shm") aside to "<file><suffix>"
// (then "<suffix>.2", ...), where nothing of the program touches them again. Returns the new
// name of the main file, empty when it could not be moved.
QString SetJournalAside(const QString& journalFile, const QString& suffix);
