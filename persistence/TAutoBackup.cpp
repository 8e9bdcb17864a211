#include "persistence/TAutoBackup.h"

#include "core/Clock.h"
#include "core/TDialogs.h"
#include "core/TServerState.h"
#include "persistence/Backup.h"
#include "persistence/RegisterFile.h"

#include <QDir>
#include <QFileInfo>

struct TAutoBackup::TWrite {
    std::mutex Mutex;
    std::condition_variable Ended;
    bool Done = false;
};

namespace {
struct TWriteResult {
    bool Written = false;
    QString Error;
};
}  // namespace

TAutoBackup::TAutoBackup(TServerState& state, TDialogs& dialogs, QObject* parent)
    : QObject(parent),
      m_state(state),
      m_dialogs(dialogs),
      m_writer([](const QString& fileName, const TDatenBank& snapshot, QString* error) {
          return WriteRegisterFile(fileName, snapshot, error);
      }) {
    m_spacing.setSingleShot(true);
    connect(&m_spacing, &QTimer::timeout, this, [this] {
        if (m_waiting && !m_writing)
            StartWrite();
    });
}

TAutoBackup::~TAutoBackup() {
    Stop();
}

void TAutoBackup::Request() {
    if (m_stopped)
        return;
    m_waiting = true;
    if (m_writing || m_spacing.isActive())
        return;  // served when the running write ends or the spacing has passed
    const qint64 since = m_sinceSnapshot.isValid() ? m_sinceSnapshot.elapsed() : kMinSpacingMs;
    if (since < kMinSpacingMs) {
        m_spacing.start(static_cast<int>(kMinSpacingMs - since));
        return;
    }
    StartWrite();
}

void TAutoBackup::StartWrite() {
    m_waiting = false;
    const QString folder = BackupFolder(m_state);
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return;  // dropped without a word, as the synchronous backup does
    const QString fileName = BackupFileName(m_state, TClock::Now());
    TakeSnapshot();
    m_sinceSnapshot.start();
    m_writing = true;
    auto write = std::make_shared<TWrite>();
    m_write = write;
    m_worker.Run<TWriteResult>(
        [snapshot = m_snapshot, write, fileName, writer = m_writer] {
            TWriteResult result;
            result.Written = writer(fileName, *snapshot, &result.Error);
            {
                const std::lock_guard<std::mutex> lock(write->Mutex);
                write->Done = true;
            }
            write->Ended.notify_all();
            return result;
        },
        this,
        [this, fileName](TWriteResult result) {
            WriteDone(fileName, result.Written, result.Error);
        });
    emit Started(fileName);
}

void TAutoBackup::TakeSnapshot() {
    // The snapshot's modules and report arrays are kept from one backup to the next and
    // copied over, which spares the allocation of the whole register each time.
    TDatenBank& snapshot = *m_snapshot;
    const TDatenBank& datenBank = m_state.DatenBank;
    while (snapshot.Count() > datenBank.Count())
        snapshot.Remove(snapshot.Count() - 1);
    for (int i = 0; i < datenBank.Count(); ++i) {
        if (i == snapshot.Count())
            snapshot.Append(std::make_unique<TDeviceData>());
        CopyStoredFields(datenBank[i], snapshot[i]);
    }
}

void TAutoBackup::WriteDone(const QString& fileName, bool written, const QString& error) {
    m_writing = false;
    m_write.reset();
    // Any request that came meanwhile gets its backup before the outcome is shown, so a box
    // left open does not hold up the next backup.
    if (m_waiting)
        Request();
    if (written) {
        m_state.Log(QStringLiteral("Programm Backup erstellt: %1").arg(fileName));
    } else {
        m_state.Log(QStringLiteral("Fehler beim Programm Backup %1: %2").arg(fileName, error));
        m_dialogs.Warning(QStringLiteral("Fehler beim speichern der Daten ") + error);
    }
    emit Finished(fileName, written);
}

void TAutoBackup::WaitForWrite() {
    const std::shared_ptr<TWrite> write = m_write;
    if (!write)
        return;
    std::unique_lock<std::mutex> lock(write->Mutex);
    write->Ended.wait(lock, [&write] { return write->Done; });
}

bool TAutoBackup::CreateNow() {
    WaitForWrite();
    m_waiting = false;
    m_spacing.stop();
    const bool written = CreateBackup(m_state, m_dialogs);
    // The next backup keeps its distance from this one too, so it cannot take this one's name
    // and replace it (the register may be replaced right after this backup).
    m_sinceSnapshot.start();
    return written;
}

void TAutoBackup::Stop() {
    if (m_stopped)
        return;
    m_stopped = true;
    m_spacing.stop();
    m_waiting = false;
    WaitForWrite();
    m_worker.Stop();
    m_writing = false;
    m_write.reset();
}
