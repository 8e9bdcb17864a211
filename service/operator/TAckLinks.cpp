/*
 * Turns one report into a random link token and back, remembering just the token's hash, the
 * report and three times: arrival, creation and use. The entries live in a map that is read from a
 * JSON file at first need and written out whole after every new link and every use. The public
 * members that touch the map take the mutex and then call the helpers ending in Locked, which
 * expect it to be held. A file that cannot be read blocks creating, finding and using links alike,
 * so that its contents are not overwritten.
 */
#include "service/operator/TAckLinks.h"

#include "core/AtomicFile.h"
#include "service/operator/OperatorSecrets.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <vector>

QString AckLinksFile(const QString& dataDir) {
    return dataDir + QStringLiteral("AckLinks.json");
}

// Wall-clock time rather than a steady clock, because creation times are stored in the file and
// compared again after a restart.
TAckLinks::TAckLinks(QString filePath)
    : m_filePath(std::move(filePath)), m_clock([] { return QDateTime::currentDateTime(); }) {}

void TAckLinks::SetClock(std::function<QDateTime()> clock) {
    const std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}

bool TAckLinks::LooksLikeToken(const QByteArray& token) {
    // 256 bits at 6 bits a character come to 42.67, so 43 characters when the Base64 has no
    // padding.
    if (token.size() != 43)
        return false;
    return std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

bool TAckLinks::LoadLocked(QString* error) {
    // The file is read once; afterwards the map in memory is the authority and the first outcome
    // stands for every later call.
    if (m_loaded)
        return m_readable;
    m_loaded = true;
    m_readable = true;
    // A missing file is the normal state before the first link, not an error.
    if (!QFileInfo::exists(m_filePath))
        return true;
    // Entries read before the bad one are dropped too, so no part of a damaged file counts as
    // valid.
    const auto fail = [this, error] {
        m_readable = false;
        m_links.clear();
        if (error)
            *error = QStringLiteral(
                         "Die Datei der Bestätigungslinks %1 kann nicht gelesen "
                         "werden; bis sie repariert oder entfernt ist, gilt kein "
                         "Link und es wird keiner verschickt")
                         .arg(m_filePath);
        return false;
    };
    const std::optional<QJsonObject> document = ReadTokenFile(m_filePath);
    if (!document)
        return fail();
    for (const QJsonValue& value : document->value(QStringLiteral("Links")).toArray()) {
        const QJsonObject object = value.toObject();
        const QByteArray hash = object.value(QStringLiteral("TokenSha256")).toString().toLatin1();
        TEntry entry;
        entry.DeviceID = object.value(QStringLiteral("Module")).toString();
        entry.Received = object.value(QStringLiteral("Received")).toDouble();
        entry.Created =
            QDateTime::fromString(object.value(QStringLiteral("Created")).toString(), Qt::ISODate);
        const QString used = object.value(QStringLiteral("Used")).toString();
        if (!used.isEmpty())
            entry.Used = QDateTime::fromString(used, Qt::ISODate);
        // A SHA-256 in hex has 64 digits. One entry that does not fit rejects the whole file
        // instead of being skipped, since the next write would otherwise lose it for good.
        if (hash.size() != 64 || entry.DeviceID.isEmpty() || !entry.Created.isValid())
            return fail();
        m_links[hash] = std::move(entry);
    }
    return true;
}

bool TAckLinks::WriteLocked(QString* error) {
    QJsonArray links;
    for (const auto& [hash, entry] : m_links) {
        QJsonObject object{
            {QStringLiteral("TokenSha256"), QString::fromLatin1(hash)},
            {QStringLiteral("Module"), entry.DeviceID},
            {QStringLiteral("Received"), entry.Received},
            {QStringLiteral("Created"), entry.Created.toString(Qt::ISODateWithMs)},
        };
        // An unused link has no "Used" key, which LoadLocked reads back as an invalid time.
        if (entry.Used.isValid())
            object.insert(QStringLiteral("Used"), entry.Used.toString(Qt::ISODateWithMs));
        links.append(object);
    }
    const QJsonObject root{{QStringLiteral("Version"), 1}, {QStringLiteral("Links"), links}};
    QString reason;
    if (WriteFileAtomically(m_filePath, QJsonDocument(root).toJson(QJsonDocument::Compact),
                            TFileAccess::OwnerOnly, &reason))
        return true;
    if (error)
        *error = QStringLiteral("Die Bestätigungslinks konnten nicht gespeichert werden: %1")
                     .arg(reason);
    return false;
}

// Drops links in memory only; the removal reaches the disk with the WriteLocked that follows in
// Create. The limit is 7 + 30 = 37 days, so a link made on 1 March goes after the same hour of 7
// April.
void TAckLinks::ForgetOldLocked(const QDateTime& now) {
    const QDateTime forgotten = now.addDays(-(kValidDays + kRememberedDays));
    std::erase_if(m_links, [&](const auto& link) { return link.second.Created < forgotten; });
    // At the limit room is made for one more: with 50000 links left the oldest one goes, even if
    // it is still valid, and the new one fills the place.
    if (m_links.size() < kMostLinks)
        return;
    std::vector<std::pair<QDateTime, QByteArray>> byAge;
    byAge.reserve(m_links.size());
    for (const auto& [hash, entry] : m_links)
        byAge.emplace_back(entry.Created, hash);
    std::sort(byAge.begin(), byAge.end());
    for (size_t i = 0; m_links.size() >= kMostLinks && i < byAge.size(); ++i)
        m_links.erase(byAge[i].second);
}

QByteArray TAckLinks::Create(const QString& deviceId, double received, QString* error) {
    const std::lock_guard lock(m_mutex);
    if (!LoadLocked(error))
        return {};
    const QDateTime now = m_clock();
    // Before the new link is added, so that the cleaning up cannot remove it.
    ForgetOldLocked(now);
    QByteArray token = MakeOperatorToken();
    const QByteArray hash = TokenHash(token);
    m_links[hash] = TEntry{deviceId, received, now, {}};
    if (!WriteLocked(error)) {
        // Without this the map would hold a link whose token nobody received.
        m_links.erase(hash);
        return {};
    }
    return token;
}

TAckLinks::TLink TAckLinks::Find(const QByteArray& token) {
    const std::lock_guard lock(m_mutex);
    TLink link;
    // The form is checked first, so a malformed token costs neither a file read nor a hash. Each
    // early return gives the default state, Unknown.
    if (!LooksLikeToken(token) || !LoadLocked(nullptr))
        return link;
    const auto found = m_links.find(TokenHash(token));
    if (found == m_links.end())
        return link;
    const TEntry& entry = found->second;
    link.DeviceID = entry.DeviceID;
    link.Received = entry.Received;
    link.Created = entry.Created;
    link.Expires = entry.Created.addDays(kValidDays);
    link.Used = entry.Used;
    // Use outranks age: a link used on its second day still reports Used after its seventh. The
    // end is exclusive, so at exactly Created plus 7 days an unused link is Expired.
    if (entry.Used.isValid())
        link.State = TState::Used;
    else if (m_clock() >= link.Expires)
        link.State = TState::Expired;
    else
        link.State = TState::Valid;
    return link;
}

// Does not look at the age of the link; a caller that cares asks Find first. Links already used
// keep their first time.
bool TAckLinks::MarkUsed(const QByteArray& token, QString* error) {
    const std::lock_guard lock(m_mutex);
    if (!LooksLikeToken(token) || !LoadLocked(error))
        return false;
    const auto found = m_links.find(TokenHash(token));
    if (found == m_links.end())
        return false;
    const QDateTime now = m_clock();
    const QString deviceId = found->second.DeviceID;
    const double received = found->second.Received;
    // Every link of the report: the reminders' as well as the first mail's.
    for (auto& [hash, entry] : m_links)
        if (entry.DeviceID == deviceId && entry.Received == received && !entry.Used.isValid())
            entry.Used = now;
    return WriteLocked(error);
}
