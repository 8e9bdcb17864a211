/*
 * Reads and writes the per-module hours and reminder minutes as one small JSON object. Reading
 * checks the file step by step, from kind and size through JSON and version to each module, and
 * the first failed check ends in a damaged result that carries no settings. Writing merges the two
 * maps into one object per module, copies a damaged file aside when asked, and then replaces the
 * file atomically. Both directions share the key names and version numbers, so a change to the
 * written form has to be matched in the reader.
 */
#include "settings/SilenceWatchFile.h"

#include "core/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <optional>

namespace {

const QString kVersion = QStringLiteral("Version");
const QString kModules = QStringLiteral("Modules");
const QString kHours = QStringLiteral("Hours");
const QString kReminderMinutes = QStringLiteral("ReminderMinutes");
constexpr int kVersion1 = 1;
constexpr int kCurrentVersion = 2;

// A whole number from `low` to `high`, or nothing when the value is not one.
std::optional<int> WholeNumber(const QJsonValue& value, int low, int high) {
    // The range is checked before the cast, because casting a double that does not fit into int is
    // undefined. The negated comparison also turns away NaN. With limits 1 to 8760, 24 gives 24,
    // while 1.5 is cut to 1, differs from itself and gives nothing.
    const double number = value.toDouble(-1);
    if (!value.isDouble() || !(number >= low) || number > high ||
        number != static_cast<int>(number))
        return std::nullopt;
    return static_cast<int>(number);
}

// Starts from a fresh result, so whatever the reader had already collected from earlier modules is
// dropped.
TSilenceWatchRead Damaged(const QString& reason) {
    TSilenceWatchRead read;
    read.Damaged = true;
    read.Reason = reason;
    return read;
}

QString FreeKeepName(const QString& path) {
    QString name = path + QStringLiteral(".unlesbar");
    // exists() follows links and is false for a link whose target is gone, so links are tested
    // separately. With ".unlesbar" and ".unlesbar.2" taken, the result is ".unlesbar.3".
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
    // A link that leads nowhere does not count as a missing file; it goes on to the next check and
    // is reported as damaged.
    if (!info.exists() && !info.isSymLink())
        return {};
    if (!info.isFile())
        return Damaged(QStringLiteral("keine Datei"));
    if (info.size() > kSilenceWatchMaxFileBytes)
        return Damaged(QStringLiteral("zu groß (%1 Bytes)").arg(info.size()));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Damaged(QStringLiteral("nicht lesbar (%1)").arg(file.errorString()));
    // The read is bounded as well, since the file may grow after its size was checked.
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
    const QJsonValue version = root.value(kVersion);
    // The comparison includes the JSON type: a missing version or the text "2" matches neither
    // number.
    if (version != QJsonValue(kVersion1) && version != QJsonValue(kCurrentVersion))
        return Damaged(QStringLiteral("unbekannte Version"));
    const bool first = version == QJsonValue(kVersion1);
    if (!root.value(kModules).isObject())
        return Damaged(QStringLiteral("\"Modules\" fehlt"));

    // Filled module by module, but returned only once every module has passed.
    TSilenceWatchRead read;
    const QJsonObject modules = root.value(kModules).toObject();
    for (auto it = modules.begin(); it != modules.end(); ++it) {
        const QJsonObject module = it.value().toObject();
        const bool hasHours = module.contains(kHours);
        const bool hasReminder = !first && module.contains(kReminderMinutes);
        const std::optional<int> hours =
            hasHours ? WholeNumber(module.value(kHours), 1, kSilenceWatchMaxHours) : std::nullopt;
        // toObject() turns a non-object into an empty object, so the value itself is tested too.
        // Version 1 needs hours; version 2 accepts {"ReminderMinutes": 30} alone but not {}. In a
        // version 1 file a reminder entry is ignored.
        if (!it.value().isObject() || (first && !hasHours) || (!hasHours && !hasReminder) ||
            (hasHours && !hours))
            return Damaged(QStringLiteral("ungültige Stundenzahl für Modul \"%1\"").arg(it.key()));
        const std::optional<int> minutes =
            hasReminder ? WholeNumber(module.value(kReminderMinutes), 1, kReminderMaxMinutes)
                        : std::nullopt;
        if (hasReminder && !minutes)
            return Damaged(QStringLiteral("ungültige Minutenzahl für Modul \"%1\"").arg(it.key()));
        if (hours)
            read.Hours.insert(it.key(), *hours);
        if (minutes)
            read.ReminderMinutes.insert(it.key(), *minutes);
    }
    return read;
}

bool WriteSilenceWatch(const QString& path, const TSilenceWatchHours& hours,
                       const TReminderMinutes& reminders, bool keepDamaged, QString* error,
                       QString* keptAs) {
    QJsonObject modules;
    for (auto it = hours.begin(); it != hours.end(); ++it)
        if (it.value() > 0)
            modules.insert(it.key(), QJsonObject{{kHours, it.value()}});
    // Starts from the object the hours loop left, because insert replaces the whole module and
    // would otherwise lose its hours. Hours {a: 24} with reminders {a: 30, b: 60} give a both
    // values and b only the reminder.
    for (auto it = reminders.begin(); it != reminders.end(); ++it) {
        if (it.value() <= 0)
            continue;
        QJsonObject module = modules.value(it.key()).toObject();
        module.insert(kReminderMinutes, it.value());
        modules.insert(it.key(), module);
    }
    // The current version is written whatever was read, so a version 1 file moves to version 2
    // with its next save.
    const QJsonObject root{{kVersion, kCurrentVersion}, {kModules, modules}};

    // The copy comes before the write, and a failed copy ends the call with the damaged file still
    // in place. `keptAs` is set before the write, so it names the copy even if the write then
    // fails.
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
