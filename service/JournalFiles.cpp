/*
 * Names, fingerprints and moves the files that the journal depends on. DescribeBaseFile flushes
 * the folder and records size and digest, so that a later start can tell whether the base is still
 * the same file. The backup names carry a 12-digit stamp, which lets NewestProgramBackup find the
 * latest by comparing strings. SetJournalAside renames a journal together with its companions to a
 * name not yet in use.
 */
#include "service/JournalFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

// Plain concatenation: dataDir must already end with a separator, here and in the backup
// functions.
QString JournalFileName(const QString& dataDir) {
    return dataDir + QStringLiteral("Journal.sqlite");
}

QByteArray FileDigest(const QString& path, QString* error) {
    QFile file(path);
    // Qt's own buffering is off because the loop below already reads in blocks of 1 MiB.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = file.errorString();
        return {};
    }
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        if (error)
            *error = QStringLiteral("SHA-256 steht nicht zur Verfügung");
        return {};
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const qint64 read = file.read(buffer.data(), qint64(buffer.size()));
        if (read < 0) {
            if (error)
                *error = file.errorString();
            return {};
        }
        // End of file. An empty file still yields a full 32-byte digest, so an empty result means
        // failure and nothing else.
        if (read == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), size_t(read));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

bool SyncFolderOf(const QString& path) {
    // A rename changes the folder, not the file, so it is the folder that has to be opened and
    // synced.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int descriptor = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return synced;
}

bool DescribeBaseFile(TJournalBase& base, QString* error) {
    if (base.IsEmptyRegister())
        return true;
    SyncFolderOf(base.Path);
    const QFileInfo info(base.Path);
    if (!info.isFile()) {
        if (error)
            *error = QStringLiteral("Datei \"%1\" fehlt").arg(base.Path);
        return false;
    }
    QByteArray digest = FileDigest(base.Path, error);
    if (digest.isEmpty())
        return false;
    // Size and digest are filled in only after the digest succeeded; on failure both keep their
    // previous values.
    base.Size = QFileInfo(base.Path).size();
    base.Digest = std::move(digest);
    return true;
}

namespace {

const QString kAutomaticSuffix = QStringLiteral("_Larkwire_Backup.lkfb");
const QString kRecoveredSuffix = QStringLiteral("_Larkwire_Backup_wiederhergestellt.lkfb");

bool HasStampAndSuffix(const QString& fileName, const QString& suffix) {
    static const QRegularExpression stamp(QStringLiteral("^[0-9]{12}$"));
    // The exact length makes left(12) precisely the part before the suffix, so a name with extra
    // characters in between is refused. The two suffixes end differently, so no name passes for
    // both kinds.
    return fileName.size() == 12 + suffix.size() && fileName.endsWith(suffix) &&
           stamp.match(fileName.left(12)).hasMatch();
}

}  // namespace

QString RecoveredBackupFileName(const QString& dataDir, const QDateTime& moment) {
    return dataDir + QStringLiteral("Backup/") + moment.toString(QStringLiteral("yyMMddHHmmss")) +
           kRecoveredSuffix;
}

bool IsAutomaticBackupName(const QString& fileName) {
    return HasStampAndSuffix(fileName, kAutomaticSuffix);
}

bool IsRecoveredBackupName(const QString& fileName) {
    return HasStampAndSuffix(fileName, kRecoveredSuffix);
}

QString NewestProgramBackup(const QString& dataDir) {
    const QDir folder(dataDir + QStringLiteral("Backup/"));
    QString newest;
    const QStringList names =
        folder.entryList({QStringLiteral("*.lkfb")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        // The folder may hold other .lkfb files, such as copies named by the operator; their names
        // say nothing about a moment and must not win the comparison.
        if (!IsAutomaticBackupName(name) && !IsRecoveredBackupName(name))
            continue;
        // The stamps order the moments within a century; at the same moment the recovered
        // backup ("_w…" after ".") comes last, as it was made from the later state.
        if (newest.isEmpty() || name > newest)
            newest = name;
    }
    return newest.isEmpty() ? QString() : folder.filePath(newest);
}

QString SetJournalAside(const QString& journalFile, const QString& suffix) {
    static const QString companions[] = {QStringLiteral("-wal"), QStringLiteral("-shm")};
    auto taken = [](const QString& name) {
        // exists() follows links and is false for a dangling one, hence the separate link test.
        if (QFileInfo::exists(name) || QFileInfo(name).isSymLink())
            return true;
        for (const QString& companion : companions)
            if (QFileInfo::exists(name + companion))
                return true;
        return false;
    };
    QString target = journalFile + suffix;
    // Companions count as taken too, or the moved journal could end up beside a foreign "-wal". If
    // "Journal.sqlite.unlesbar" is taken, ".unlesbar.2" is tried, then ".unlesbar.3".
    for (int number = 2; taken(target); ++number)
        target = journalFile + suffix + QStringLiteral(".%1").arg(number);
    // The main file moves first; if that fails, the companions stay with it. A missing main file
    // is no failure, and the target name is still returned.
    if (QFileInfo::exists(journalFile) && !QFile::rename(journalFile, target))
        return {};
    // SQLite finds these files by the main file's name plus the ending, so they must follow the
    // rename to stay a pair.
    for (const QString& companion : companions)
        if (QFileInfo::exists(journalFile + companion))
            QFile::rename(journalFile + companion, target + companion);
    SyncFolderOf(journalFile);
    return target;
}
