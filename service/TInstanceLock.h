#pragma once

#include <QString>

#include <memory>

class QLockFile;

// One program per data folder: a lock file "Larkwire.lock" in the folder, held for the
// whole run. A lock left by a process that no longer runs is taken over.
class TInstanceLock {
public:
    explicit TInstanceLock(const QString& dataDir);
    ~TInstanceLock();

    // True when this program holds the folder now. Otherwise HolderPid() names the program
    // that does (0 when it could not be read) and Message() says so in German.
    bool TryLock();
    qint64 HolderPid() const { return m_holderPid; }
    QString Message() const;

private:
    std::unique_ptr<QLockFile> m_lock;
    qint64 m_holderPid = 0;
    QString m_error;
};
