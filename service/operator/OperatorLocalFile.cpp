/*
 * Keeps one small JSON file in the data folder that tells local tools how to reach the running
 * operator port, and checks its values on reading.
 */
#include "service/operator/OperatorLocalFile.h"

#include "core/AtomicFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

QString LocalOperatorFile(const QString& dataDir) {
    // Joined without a separator, so dataDir has to end in one.
    return dataDir + QStringLiteral("Operator.local");
}

bool WriteLocalOperator(const QString& dataDir, const TLocalOperator& local, QString* error) {
    const QJsonObject object{
        {QStringLiteral("port"), local.Port},
        {QStringLiteral("token"), QString::fromLatin1(local.Token)},
        {QStringLiteral("fingerprint"), local.Fingerprint},
        {QStringLiteral("pid"), double(local.Pid)},
        {QStringLiteral("instance"), local.Instance},
    };
    return WriteFileAtomically(LocalOperatorFile(dataDir), QJsonDocument(object).toJson(),
                               TFileAccess::OwnerOnly, error);
}

std::optional<TLocalOperator> ReadLocalOperator(const QString& dataDir) {
    QFile file(LocalOperatorFile(dataDir));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reads at most 64 KiB. Broken or cut JSON becomes an empty object, which leaves Port at 0 and
    // is refused below.
    const QJsonObject object = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    TLocalOperator local;
    local.Port = object.value(QStringLiteral("port")).toInt();
    local.Token = object.value(QStringLiteral("token")).toString().toLatin1();
    local.Fingerprint = object.value(QStringLiteral("fingerprint")).toString();
    local.Pid = qint64(object.value(QStringLiteral("pid")).toDouble());
    local.Instance = object.value(QStringLiteral("instance")).toString();
    // Missing keys read as 0 or empty and fail here. Pid and Instance are not tested, so a caller
    // may get 0 or an empty text there.
    if (local.Port <= 0 || local.Port > 65535 || local.Token.isEmpty() ||
        !local.Fingerprint.startsWith(QLatin1String("sha256:")))
        return std::nullopt;
    return local;
}

void RemoveLocalOperator(const QString& dataDir) {
    // The result is dropped: a file already gone is no error.
    QFile::remove(LocalOperatorFile(dataDir));
}
