#include "service/TInstanceLock.h"

#include <QDir>
#include <QLockFile>

TInstanceLock::TInstanceLock(const QString& dataDir) {
    QDir().mkpath(dataDir);
    m_lock = std::make_unique<QLockFile>(QDir(dataDir).filePath(QStringLiteral("Larkwire.lock")));
    // Never stale by age: a program may run for years. A lock whose process is gone (or whose
    // number now belongs to another program) is stale all the same.
    m_lock->setStaleLockTime(0);
}

TInstanceLock::~TInstanceLock() = default;

bool TInstanceLock::TryLock() {
    if (m_lock->tryLock(0))
        return true;
    m_holderPid = 0;
    QString host;
    QString application;
    if (m_lock->error() == QLockFile::LockFailedError)
        m_lock->getLockInfo(&m_holderPid, &host, &application);
    else
        m_error = QStringLiteral("Die Sperrdatei im Datenordner kann nicht angelegt werden.");
    return false;
}

QString TInstanceLock::Message() const {
    if (!m_error.isEmpty())
        return m_error;
    return QStringLiteral("Larkwire Server läuft bereits mit diesem Datenordner (Prozess %1).")
        .arg(m_holderPid);
}
