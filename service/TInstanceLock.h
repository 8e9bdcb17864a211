#pragma once

#include <QString>

// One program per data folder: "Larkwire.lock" in the folder, with an advisory lock of the
// kernel on it held for the whole run. The kernel lets go of it when the process ends, in
// whatever way (kill -9, a power cut), so a lock left behind is never mistaken for a running
// program, whatever the file holds; its content (the holder's process number) is only for
// people to read.
class TInstanceLock {
public:
    explicit TInstanceLock(const QString& dataDir);
    // Removes the file while still holding it, then lets go.
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // True when this program holds the folder now. Otherwise Running() says whether another
    // program holds it (HolderPid() is its process as the kernel names it, 0 when the kernel
    // does not say), or the lock could not be taken at all (a folder that cannot be written);
    // Message() says which in German.
    bool TryLock();
    bool Running() const { return m_running; }
    qint64 HolderPid() const { return m_holderPid; }
    QString Message() const;

private:
    QString m_dataDir;
    QString m_path;
    int m_fd = -1;
    bool m_running = false;
    qint64 m_holderPid = 0;
    QString m_error;
};
