#include "persistence/TBackupBeforeReplace.h"

#include "core/TDialogs.h"
#include "core/TServerState.h"
#include "persistence/TAutoBackup.h"

#include <algorithm>

TBackupBeforeReplace::TBackupBeforeReplace(TServerState& state, TAutoBackup& autoBackup,
                                           TDialogs& dialogs, QObject* parent)
    : QObject(parent), m_state(state), m_autoBackup(autoBackup), m_dialogs(dialogs) {
    // The automatic backup takes its snapshot on this thread when it starts, so what it holds
    // is known then; it counts once it is on disk.
    connect(&autoBackup, &TAutoBackup::Started, this,
            [this] { m_beingWritten = m_state.ReportsTaken; });
    connect(&autoBackup, &TAutoBackup::Finished, this, [this](const QString&, bool written) {
        if (written)
            m_inBackup = std::max(m_inBackup, m_beingWritten);
    });
}

bool TBackupBeforeReplace::Run() {
    const quint64 taken = m_state.ReportsTaken;
    if (taken == m_inBackup)
        return true;
    // Written here and now, after an automatic backup still being written, so that nothing
    // can arrive between this backup and the replacement.
    if (m_autoBackup.CreateNow()) {
        m_inBackup = taken;
        m_state.BackupDue = false;  // what it was due for is in this backup
        return true;
    }
    const QString message = QStringLiteral(
        "Die empfangenen Meldungen konnten nicht gesichert werden, die Daten werden nicht "
        "ersetzt.");
    m_state.Log(message);
    m_dialogs.Warning(message);
    return false;
}
