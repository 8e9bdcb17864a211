#pragma once

#include "core/TDatenBank.h"
#include "core/TMessageQueue.h"
#include "core/TRegisterJournal.h"
#include "core/TSettingsData.h"

#include <QString>

#include <atomic>

// Everything the main window owns for the whole run and the lower rooms work on:
// the register, the two queues, the settings fields and the shared flags.
class TServerState {
public:
    // `dataDir` and `programDir` end with "/".
    TServerState(const QString& dataDir, const QString& programDir);

    QString DataDir;
    QString ProgramDir;

    TDatenBank DatenBank;
    TMessageQueue EmailQueue;
    TMessageQueue PushQueue;
    TSettingsData Settings;

    bool Changed = false;    // register differs from the file
    QString CurrentFile;     // register file in use, empty for a new register
    bool BackupDue = false;  // automatic backup pending
    bool Ready = false;      // main window activated once
    int MonitorIndex = 0;    // next register position for the online monitor

    // Where every change of the register is journalled, when a journal runs; whoever changes
    // the register appends the change's entry right there (GUI thread).
    TRegisterJournal* Journal = nullptr;

    // Module connections whose request is being read or answered (a connection just taken
    // on counts until its first answer; one kept open between requests does not). Several
    // may overlap, so the flag is a count.
    std::atomic<int> ActiveConnections{0};
    bool ConnectionActive() const { return ActiveConnections.load() > 0; }

    // Reports answered 200 since the start: what a backup has to hold before the register
    // may be replaced.
    quint64 ReportsTaken = 0;

    QString LogFile() const { return DataDir + QStringLiteral("Larkwire.log"); }
    // One event-log line with the current LogAktiv.
    bool Log(const QString& message) const;
};
