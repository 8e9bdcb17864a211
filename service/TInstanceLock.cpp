#include "service/TInstanceLock.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A lock of the whole file. A process's own locks never conflict with each other, and
// closing any descriptor of the file ends them: only this class opens the file.
struct flock WholeFile(short type) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// Whether another process holds a lock on `fd`'s file, and which (0 when not said).
bool HeldByOther(int fd, qint64* pid) {
    struct flock probe = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK)
        return false;
    // A holder outside this process's view of processes comes back as 0.
    *pid = probe.l_pid > 0 ? probe.l_pid : 0;
    return true;
}

bool SameFile(int fd, const QByteArray& path) {
    struct stat open = {};
    struct stat named = {};
    return ::fstat(fd, &open) == 0 && ::stat(path.constData(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

TInstanceLock::TInstanceLock(const QString& dataDir)
    : m_dataDir(dataDir), m_path(QDir(dataDir).filePath(QStringLiteral("Larkwire.lock"))) {}

TInstanceLock::~TInstanceLock() {
    if (m_fd < 0)
        return;
    // Removed before it is let go: whoever opens the name afterwards finds a new file.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
}

bool TInstanceLock::TryLock() {
    if (m_fd >= 0)
        return true;
    m_running = false;
    m_holderPid = 0;
    m_error.clear();
    QString folderError;
    if (!CreateFolderForUser(m_dataDir, &folderError)) {
        m_error = folderError;
        return false;
    }
    const QByteArray path = QFile::encodeName(m_path);
    // A program that ends removes the file before it lets go of its lock; one that opened the
    // name just before finds its lock on a removed file and tries again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            const int openError = errno;
            // Not writable here: a program that runs may still hold it, and the kernel knows.
            const int look = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (look >= 0) {
                m_running = HeldByOther(look, &m_holderPid);
                ::close(look);
                if (m_running)
                    return false;
            }
            m_error = QStringLiteral("Die Sperrdatei \"%1\" kann nicht angelegt werden: %2")
                          .arg(m_path, QString::fromLocal8Bit(std::strerror(openError)));
            return false;
        }
        struct flock lock = WholeFile(F_WRLCK);
        if (::fcntl(fd, F_SETLK, &lock) != 0) {
            const int lockError = errno;
            if (lockError == EAGAIN || lockError == EACCES) {
                m_running = HeldByOther(fd, &m_holderPid);
                ::close(fd);
                if (m_running)
                    return false;
                continue;  // let go of just now
            }
            ::close(fd);
            m_error = QStringLiteral("Die Sperrdatei \"%1\" kann nicht gesperrt werden: %2")
                          .arg(m_path, QString::fromLocal8Bit(std::strerror(lockError)));
            return false;
        }
        if (!SameFile(fd, path)) {
            ::close(fd);
            continue;
        }
        // Whatever an earlier program left in it goes. Should this write fail, the folder is
        // held all the same: the lock, not the content, says that this program runs.
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(fd, 0) == 0) {
            [[maybe_unused]] const ssize_t written =
                ::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
        }
        m_fd = fd;
        return true;
    }
    m_error = QStringLiteral("Die Sperrdatei \"%1\" kann nicht gesperrt werden").arg(m_path);
    return false;
}

QString TInstanceLock::Message() const {
    if (!m_running)
        return m_error;
    if (m_holderPid > 0)
        return QStringLiteral("Larkwire Server läuft bereits mit diesem Datenordner (Prozess %1).")
            .arg(m_holderPid);
    return QStringLiteral("Larkwire Server läuft bereits mit diesem Datenordner.");
}
