#include "settings/SilenceWatchFile.h"

#include "core/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

const QString kVersion = QStringLiteral("Version");
const QString kModules = QStringLiteral("Modules");
const QString kHours = QStringLiteral("Hours");

TSilenceWatchRead Damaged(const QString& reason) {
    TSilenceWatchRead read;
    read.Damaged = true;
    read.Reason = reason;
    return read;
}

QString FreeKeepName(const QString& path) {
    QString name = path + QStringLiteral(".unlesbar");
    for (int number = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++number)
        name = path + QStringLiteral(".unlesbar.%1").arg(number);
    return name;
}

}  // namespace

QString SilenceWatchFileName() {
    return QStringLiteral("SilenceWatch.json");
}

TSilenceWatchRead ReadSilenceWatch(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return {};
    if (!info.isFile())
        return Damaged(QStringLiteral("keine Datei"));
    if (info.size() > kSilenceWatchMaxFileBytes)
        return Damaged(QStringLiteral("zu groß (%1 Bytes)").arg(info.size()));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Damaged(QStringLiteral("nicht lesbar (%1)").arg(file.errorString()));
    const QByteArray bytes = file.read(kSilenceWatchMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return Damaged(QStringLiteral("nicht lesbar (%1)").arg(file.errorString()));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Damaged(QStringLiteral("kein gültiges JSON an Stelle %1 (%2)")
                           .arg(parseError.offset)
                           .arg(parseError.errorString()));
    if (!document.isObject())
        return Damaged(QStringLiteral("kein JSON-Objekt"));
    const QJsonObject root = document.object();
    if (root.value(kVersion) != QJsonValue(1))
        return Damaged(QStringLiteral("unbekannte Version"));
    if (!root.value(kModules).isObject())
        return Damaged(QStringLiteral("\"Modules\" fehlt"));

    TSilenceWatchRead read;
    const QJsonObject modules = root.value(kModules).toObject();
    for (auto it = modules.begin(); it != modules.end(); ++it) {
        const QJsonValue hours = it.value().toObject().value(kHours);
        const double value = hours.toDouble(-1);
        if (!it.value().isObject() || !hours.isDouble() || !(value >= 1) ||
            value > kSilenceWatchMaxHours || value != static_cast<int>(value))
            return Damaged(QStringLiteral("ungültige Stundenzahl für Modul \"%1\"").arg(it.key()));
        read.Hours.insert(it.key(), static_cast<int>(value));
    }
    return read;
}

bool WriteSilenceWatch(const QString& path, const TSilenceWatchHours& hours, bool keepDamaged,
                       QString* error, QString* keptAs) {
    QJsonObject modules;
    for (auto it = hours.begin(); it != hours.end(); ++it)
        if (it.value() > 0)
            modules.insert(it.key(), QJsonObject{{kHours, it.value()}});
    const QJsonObject root{{kVersion, 1}, {kModules, modules}};

    if (keepDamaged && QFileInfo(path).isFile()) {
        const QString name = FreeKeepName(path);
        if (!QFile::copy(path, name)) {
            if (error)
                *error = QStringLiteral(
                             "Die beschädigte Datei konnte nicht nach %1 gesichert "
                             "werden")
                             .arg(name);
            return false;
        }
        if (keptAs)
            *keptAs = name;
    }
    return WriteFileAtomically(path, QJsonDocument(root).toJson(QJsonDocument::Indented),
                               TFileAccess::OwnerOnly, error);
}
