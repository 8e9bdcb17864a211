/*
 * Turns a pairing code into a lasting token and later recognises that token by its hash.
 * CreatePairingCode puts a code in memory, Pair trades it for a token and writes the new list of
 * clients, and Authenticate compares the hash of a presented token with the owner's and the
 * clients' hashes. Load has to run first for the clients in the file to be known; after a failed
 * Load, Pair refuses until a later one succeeds. Helpers whose names end in Locked expect the
 * caller to hold m_mutex, which is not recursive.
 */
#include "service/operator/TOperatorClients.h"

#include "core/AtomicFile.h"
#include "service/operator/OperatorSecrets.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// Unprintable characters become spaces before simplified() trims the ends and folds runs of
// blanks, so "Front\n\tdesk" gives "Front desk". A name of nothing but such characters comes out
// empty, which callers treat as no name given.
QString CleanName(const QString& name) {
    QString clean;
    for (const QChar c : name)
        clean += c.isPrint() ? c : u' ';
    return clean.simplified().left(TOperatorClients::kLongestName);
}

}  // namespace

QString OperatorClientsFile(const QString& dataDir) {
    return dataDir + QStringLiteral("OperatorClients.json");
}

TOperatorClients::TOperatorClients(QString filePath)
    : m_filePath(std::move(filePath)), m_clock([] { return QDateTime::currentDateTime(); }) {}

void TOperatorClients::SetClock(std::function<QDateTime()> clock) {
    const std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}

bool TOperatorClients::Load(QString* error) {
    const std::lock_guard lock(m_mutex);
    m_clients.clear();
    m_readable = true;
    if (!QFileInfo::exists(m_filePath))
        return true;
    // Entries read before the failure are dropped too, so a half-read list admits nobody.
    // m_readable stays false to keep Pair from replacing the file with a shorter list.
    const auto fail = [this, error] {
        m_readable = false;
        m_clients.clear();
        if (error)
            *error = QStringLiteral(
                         "Die Liste der gekoppelten Clients %1 kann nicht gelesen "
                         "werden; bis sie repariert oder entfernt ist, kommt kein "
                         "Client mit seinem Token herein")
                         .arg(m_filePath);
        return false;
    };
    const std::optional<QJsonObject> document = ReadTokenFile(m_filePath);
    if (!document)
        return fail();
    for (const QJsonValue& value : document->value(QStringLiteral("Clients")).toArray()) {
        const QJsonObject entry = value.toObject();
        TStored stored;
        stored.Client.Name = entry.value(QStringLiteral("Name")).toString();
        const std::optional<TOperatorRole> role =
            RoleFromName(entry.value(QStringLiteral("Role")).toString());
        stored.Hash = entry.value(QStringLiteral("TokenSha256")).toString().toLatin1();
        stored.Client.Created =
            QDateTime::fromString(entry.value(QStringLiteral("Created")).toString(), Qt::ISODate);
        // One bad entry fails the whole file instead of being skipped, since the next write would
        // lose it. 64 is the length of a SHA-256 in hex: 32 bytes, two digits each.
        if (stored.Client.Name.isEmpty() || !role || stored.Hash.size() != 64)
            return fail();
        stored.Client.Role = *role;
        m_clients.push_back(std::move(stored));
    }
    return true;
}

// Writes the complete list each time, so callers change m_clients first and then call this.
// LastUsed is left out and does not survive a restart.
bool TOperatorClients::WriteLocked(QString* error) const {
    QJsonArray clients;
    for (const TStored& stored : m_clients)
        clients.append(QJsonObject{
            {QStringLiteral("Name"), stored.Client.Name},
            {QStringLiteral("Role"), RoleName(stored.Client.Role)},
            {QStringLiteral("TokenSha256"), QString::fromLatin1(stored.Hash)},
            {QStringLiteral("Created"), stored.Client.Created.toString(Qt::ISODateWithMs)},
        });
    const QJsonObject root{{QStringLiteral("Version"), 1}, {QStringLiteral("Clients"), clients}};
    return WriteFileAtomically(m_filePath, QJsonDocument(root).toJson(), TFileAccess::OwnerOnly,
                               error);
}

QByteArray TOperatorClients::MakeOwnerToken() {
    QByteArray token = MakeOperatorToken();
    const std::lock_guard lock(m_mutex);
    m_ownerHash = TokenHash(token);
    return token;
}

void TOperatorClients::DropExpiredLocked(const QDateTime& now) {
    std::erase_if(m_codes, [&now](const TWaitingCode& waiting) {
        // The bound is inclusive: a code expiring at 12:10:00 is already gone at 12:10:00.
        return waiting.Code.Expires <= now || waiting.WrongCodes >= kWrongCodesAllowed;
    });
}

TOperatorClients::TCode TOperatorClients::CreatePairingCode(const QString& name,
                                                            TOperatorRole role) {
    const std::lock_guard lock(m_mutex);
    const QDateTime now = m_clock();
    DropExpiredLocked(now);
    TWaitingCode waiting;
    waiting.Code.Code = MakePairingCode();
    waiting.Code.Name = CleanName(name);
    waiting.Code.Role = role;
    waiting.Code.Expires = now.addSecs(kCodeMinutes * 60);
    m_codes.push_back(waiting);
    return waiting.Code;
}

// Names are compared without regard to case because Revoke looks clients up the same way and must
// hit exactly one. With "Kasse" and "kasse 2" present, a wanted "Kasse" becomes "Kasse 3".
QString TOperatorClients::FreeNameLocked(const QString& wanted) const {
    const auto taken = [this](const QString& name) {
        return std::any_of(m_clients.begin(), m_clients.end(), [&name](const TStored& stored) {
            return stored.Client.Name.compare(name, Qt::CaseInsensitive) == 0;
        });
    };
    QString name = wanted.isEmpty() ? QStringLiteral("Client") : wanted;
    for (int number = 2; taken(name); ++number)
        name = QStringLiteral("%1 %2")
                   .arg(wanted.isEmpty() ? QStringLiteral("Client") : wanted)
                   .arg(number);
    return name;
}

TOperatorClients::TPaired TOperatorClients::Pair(const QString& code, const QString& proposedName) {
    TPaired paired;
    const std::lock_guard lock(m_mutex);
    const QDateTime now = m_clock();
    DropExpiredLocked(now);
    const QByteArray typed = NormalisePairingCode(code).toLatin1();
    const auto match = std::find_if(m_codes.begin(), m_codes.end(), [&typed](const auto& waiting) {
        return SameSecret(waiting.Code.Code.toLatin1(), typed);
    });
    // Checked before a code is spent or a miss is counted, so the waiting codes are still usable
    // once the file has been repaired and loaded.
    if (!m_readable) {
        paired.WriteFailed = true;
        return paired;
    }
    if (match == m_codes.end()) {
        // The typed text cannot be tied to one code, so each waiting code takes the miss. A code
        // created after three misses starts at 0: two more void the older one, while the newer
        // stands at 2.
        for (TWaitingCode& waiting : m_codes)
            ++waiting.WrongCodes;
        // The second call removes codes that this very miss brought to the limit.
        DropExpiredLocked(now);
        return paired;
    }
    // Copied out because erase invalidates `match`.
    const TCode used = match->Code;
    m_codes.erase(match);  // single use, whatever follows

    TStored stored;
    // The name set when the code was made wins over the one the client proposes. It went through
    // CleanName at that time, so only the proposed name needs it here.
    stored.Client.Name = FreeNameLocked(used.Name.isEmpty() ? CleanName(proposedName) : used.Name);
    stored.Client.Role = used.Role;
    stored.Client.Created = now;
    QByteArray token = MakeOperatorToken();
    stored.Hash = TokenHash(token);
    m_clients.push_back(stored);
    // The list in memory must match the file, so the new entry is taken back if writing fails. The
    // code stays spent, and the client needs a new one.
    if (!WriteLocked(nullptr)) {
        m_clients.pop_back();
        paired.WriteFailed = true;
        return paired;
    }
    paired.Paired = true;
    paired.Token = std::move(token);
    paired.Client = stored.Client;
    return paired;
}

std::optional<TOperatorClients::TClient> TOperatorClients::Authenticate(const QByteArray& token,
                                                                        bool fromLoopback) {
    if (token.isEmpty())
        return std::nullopt;
    const QByteArray hash = TokenHash(token);
    const std::lock_guard lock(m_mutex);
    // An owner token arriving from elsewhere falls through to the search below, where the owner's
    // hash is not listed.
    if (fromLoopback && SameSecret(hash, m_ownerHash)) {
        TClient owner;
        owner.Name = QStringLiteral("Besitzer (lokal)");
        owner.Role = TOperatorRole::Verwalten;
        owner.Owner = true;
        return owner;
    }
    // Every stored hash is compared, so the time taken says nothing about which one matched.
    TStored* found = nullptr;
    for (TStored& stored : m_clients)
        if (SameSecret(stored.Hash, hash))
            found = &stored;
    if (!found)
        return std::nullopt;
    // Kept in memory only, which spares a file write on each request.
    found->Client.LastUsed = m_clock();
    return found->Client;
}

std::vector<TOperatorClients::TClient> TOperatorClients::List() const {
    const std::lock_guard lock(m_mutex);
    std::vector<TClient> list;
    for (const TStored& stored : m_clients)
        list.push_back(stored.Client);
    return list;
}

bool TOperatorClients::Revoke(const QString& name, QString* error) {
    const std::lock_guard lock(m_mutex);
    const auto found = std::find_if(m_clients.begin(), m_clients.end(), [&name](const auto& s) {
        return s.Client.Name.compare(name.trimmed(), Qt::CaseInsensitive) == 0;
    });
    if (found == m_clients.end()) {
        if (error)
            *error = QStringLiteral("Es gibt keinen Client \"%1\"").arg(name);
        return false;
    }
    // Unlike in Pair, a failed write does not undo the change: the entry is gone from memory
    // first, so Authenticate refuses the token as soon as the lock is released.
    m_clients.erase(found);
    QString reason;
    if (!WriteLocked(&reason)) {
        if (error)
            *error = QStringLiteral(
                         "Der Client ist gesperrt, aber die Liste konnte nicht "
                         "geschrieben werden: %1")
                         .arg(reason);
        return false;
    }
    return true;
}
