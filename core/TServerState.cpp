/*
 * Points the current folder at the data folder on construction and gates event-log lines by
 * LogAktiv.
 */
#include "core/TServerState.h"

#include "core/EventLog.h"

TServerState::TServerState(const QString& dataDir, const QString& programDir)
    : DataDir(dataDir), ProgramDir(programDir) {
    Settings.CurrentDir = dataDir;
}

bool TServerState::Log(const QString& message) const {
    return WriteLog(LogFile(), message, Settings.LogAktiv);
}
