#pragma once

#include "ui/remote/TServiceLink.h"

#include <QString>

#include <optional>
#include <vector>

// A connection the window remembers: where, the token it was given and the certificate it
// pinned when it paired.
struct TRemoteConnection {
    TServiceAccess Access;
    QString ClientName;  // the name the program knows this window by
    QString Role;
};

// The remembered connections of this user, in "$XDG_CONFIG_HOME/Larkwire Server/
// connections.json" (usually ~/.config/), readable by the user only: the tokens are in it.
class TRemoteConnections {
public:
    static QString DefaultFile();
    explicit TRemoteConnections(QString file = DefaultFile());

    // A missing file holds none. False, with a German reason, when it cannot be read.
    bool Load(QString* error = nullptr);
    const std::vector<TRemoteConnection>& List() const { return m_connections; }
    std::optional<TRemoteConnection> Find(const TServiceAddress& address) const;
    // Keeps `connection`, replacing one to the same address, and writes the file.
    bool Remember(const TRemoteConnection& connection, QString* error = nullptr);
    bool Forget(const TServiceAddress& address, QString* error = nullptr);

private:
    bool Write(QString* error) const;

    QString m_file;
    std::vector<TRemoteConnection> m_connections;
};
