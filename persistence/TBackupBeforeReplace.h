#pragma once

#include <QObject>

class TAutoBackup;
class TDialogs;
class TServerState;

// Before the register is replaced (a new file, a file opened, the file named on the command
// line), every report answered 200 is to be on disk, whatever the operator answered to
// saving: when reports came since the newest backup that reached the disk, a backup of the
// register as it is now is written first. Without that backup the register must stay.
class TBackupBeforeReplace : public QObject {
    Q_OBJECT
public:
    TBackupBeforeReplace(TServerState& state, TAutoBackup& autoBackup, TDialogs& dialogs,
                         QObject* parent = nullptr);

    // Call right before the register is replaced, with nothing in between that runs the
    // event loop. True when the register may go: every report taken so far is in a backup
    // on disk. False when the backup could not be written; the operator is told.
    bool Run();

private:
    TServerState& m_state;
    TAutoBackup& m_autoBackup;
    TDialogs& m_dialogs;
    quint64 m_inBackup = 0;      // ReportsTaken as held by the newest backup on disk
    quint64 m_beingWritten = 0;  // ReportsTaken as held by the automatic backup being written
};
