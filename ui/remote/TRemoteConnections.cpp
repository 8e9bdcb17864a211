/*
 * Holds the paired connections in memory and mirrors them to a JSON file. Load fills the list;
 * Remember and Forget change it first and then write the whole file anew. Load therefore has to
 * run before either of them, or the entries already in the file are replaced by the shorter list.
 */
#include "ui/remote/TRemoteConnections.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// Compares hosts as text, without resolving them: "Werkstatt" and "werkstatt" on port 8417 are the
// same, but a name and its IP address are two entries, as are two ports on one host.
bool SameAddress(const TServiceAddress& a, const TServiceAddress& b) {
    return a.Host.compare(b.Host, Qt::CaseInsensitive) == 0 && a.Port == b.Port;
}

}  // namespace

QString TRemoteConnections::DefaultFile() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path is ignored, as the XDG base directory specification demands. With
    // "/home/a/cfg/" the slash at the end is cleaned away, giving "/home/a/cfg/Larkwire
    // Server/connections.json".
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base) + QStringLiteral("/Larkwire Server/connections.json");
}

TRemoteConnections::TRemoteConnections(QString file) : m_file(std::move(file)) {}

// The list is cleared first, so it is empty after a failed load.
bool TRemoteConnections::Load(QString* error) {
    m_connections.clear();
    QFile file(m_file);
    if (!file.exists())
        return true;
    QJsonParseError parseError;
    const QJsonDocument document = file.open(QIODevice::ReadOnly)
                                       ? QJsonDocument::fromJson(file.readAll(), &parseError)
                                       : QJsonDocument();
    // A file that cannot be opened, broken JSON, an empty file and a top level other than an
    // object all end here.
    if (!document.isObject()) {
        if (error)
            *error = QStringLiteral(
                         "Die gespeicherten Verbindungen in %1 können nicht gelesen "
                         "werden")
                         .arg(m_file);
        return false;
    }
    for (const QJsonValue& value :
         document.object().value(QStringLiteral("Connections")).toArray()) {
        const QJsonObject entry = value.toObject();
        TRemoteConnection connection;
        connection.Access.Address.Host = entry.value(QStringLiteral("Host")).toString();
        connection.Access.Address.Port = entry.value(QStringLiteral("Port")).toInt(8417);
        connection.Access.Token = entry.value(QStringLiteral("Token")).toString().toLatin1();
        connection.Access.Fingerprint = entry.value(QStringLiteral("Fingerprint")).toString();
        connection.ClientName = entry.value(QStringLiteral("Name")).toString();
        connection.Role = entry.value(QStringLiteral("Role")).toString();
        // Entries lacking a valid address, a token or a pinned fingerprint are skipped without an
        // error, and the next Write drops them from the file. Name and role may be empty.
        if (connection.Access.Address.IsValid() && !connection.Access.Token.isEmpty() &&
            connection.Access.Fingerprint.startsWith(QLatin1String("sha256:")))
            m_connections.push_back(connection);
    }
    return true;
}

// Returns a copy, which stays valid when the list changes later.
std::optional<TRemoteConnection> TRemoteConnections::Find(const TServiceAddress& address) const {
    const auto found = std::find_if(
        m_connections.begin(), m_connections.end(),
        [&address](const TRemoteConnection& c) { return SameAddress(c.Access.Address, address); });
    if (found == m_connections.end())
        return std::nullopt;
    return *found;
}

bool TRemoteConnections::Remember(const TRemoteConnection& connection, QString* error) {
    // Erasing first keeps one entry per address and moves the renewed one to the end. `connection`
    // must not refer to an element of List(), as it is still needed after the erase.
    std::erase_if(m_connections, [&connection](const TRemoteConnection& c) {
        return SameAddress(c.Access.Address, connection.Access.Address);
    });
    m_connections.push_back(connection);
    // False concerns the file alone; the list in memory already holds the connection.
    return Write(error);
}

// For an unknown address nothing is erased, yet the file is still written.
bool TRemoteConnections::Forget(const TServiceAddress& address, QString* error) {
    std::erase_if(m_connections, [&address](const TRemoteConnection& c) {
        return SameAddress(c.Access.Address, address);
    });
    return Write(error);
}

// The token passes through Latin-1 here and in Load, so its bytes come back unchanged.
bool TRemoteConnections::Write(QString* error) const {
    QJsonArray list;
    for (const TRemoteConnection& connection : m_connections)
        list.append(QJsonObject{
            {QStringLiteral("Host"), connection.Access.Address.Host},
            {QStringLiteral("Port"), connection.Access.Address.Port},
            {QStringLiteral("Token"), QString::fromLatin1(connection.Access.Token)},
            {QStringLiteral("Fingerprint"), connection.Access.Fingerprint},
            {QStringLiteral("Name"), connection.ClientName},
            {QStringLiteral("Role"), connection.Role},
        });
    // The folder is made readable by the user only, like the password's key beside it.
    if (!CreateFolderForUser(QFileInfo(m_file).absolutePath(), error))
        return false;
    // Reached only once the folder is there; the error text of either step goes to the caller.
    return WriteFileAtomically(m_file,
                               QJsonDocument(QJsonObject{{QStringLiteral("Version"), 1},
                                                         {QStringLiteral("Connections"), list}})
                                   .toJson(),
                               TFileAccess::OwnerOnly, error);
}
