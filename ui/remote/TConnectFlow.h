#pragma once

#include "ui/remote/TRemoteConnections.h"

#include <QObject>
#include <QString>

#include <functional>

class TDialogs;
class TInstanceLock;

// The program on `dataDir` runs already (`lock` could not be taken): when it is this user's
// and its operator port is open, the window offers to attach to it with the owner token it
// left in the folder (no pairing). The access when the operator says yes.
std::optional<TServiceAccess> OfferToAttach(const TInstanceLock& lock, const QString& dataDir,
                                            TDialogs& dialogs);

// How the window gets to a running program's operator port: a remembered connection is used
// as it is; a new one shows the certificate's fingerprint to confirm against the one
// `larkwire-server pair` printed, asks for the pairing code, pairs and remembers the token
// with the pinned fingerprint. Asks through the dialog seam.
class TConnectFlow : public QObject {
    Q_OBJECT
public:
    TConnectFlow(TDialogs& dialogs, TRemoteConnections& connections, QObject* parent = nullptr);

    // `done` gets the access to open, or nothing when the operator gave up or it failed
    // (which has been said then).
    using TDone = std::function<void(const std::optional<TServiceAccess>&)>;
    void Connect(const QString& addressText, TDone done);

    // The name the window proposes for itself when it pairs.
    static QString ClientName();

private:
    void Paired(const TServiceAddress& address, const QString& fingerprint,
                const TServiceLink::TPairing& pairing, const TDone& done);

    TDialogs& m_dialogs;
    TRemoteConnections& m_connections;
};
