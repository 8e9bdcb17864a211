/*
 * Obtains what a link needs to open: address, token and certificate fingerprint. OfferToAttach
 * takes them from the file of a program running on this machine, Connect from a remembered
 * connection or a new pairing. A pairing runs through callbacks, from fetching the fingerprint
 * over two questions to the operator to Paired, and each way out calls `done` once, with nothing
 * on failure.
 */
#include "ui/remote/TConnectFlow.h"

#include "core/TDialogs.h"
#include "service/TInstanceLock.h"
#include "service/operator/OperatorLocalFile.h"

#include <QSysInfo>

#include <optional>

// Returns nothing when no program runs, its file is unusable or belongs to another process, or the
// operator declines.
std::optional<TServiceAccess> OfferToAttach(const TInstanceLock& lock, const QString& dataDir,
                                            TDialogs& dialogs) {
    if (!lock.Running())
        return std::nullopt;
    // The file of the very program that holds the lock, when the kernel names it.
    const std::optional<TLocalOperator> local = ReadLocalOperator(dataDir);
    // A file left by an earlier run would offer a stale port and token. With holder 4711 and 4700
    // in the file there is no offer; a holder of 0 means the process is unknown, and the file is
    // accepted without this comparison.
    if (!local || (lock.HolderPid() > 0 && local->Pid != lock.HolderPid()))
        return std::nullopt;
    if (!dialogs.Confirm(lock.Message() +
                         QStringLiteral("\r\n\r\nMit dem laufenden Programm verbinden? Das "
                                        "Fenster zeigt dann dessen Daten und gibt seine Befehle "
                                        "dorthin.")))
        return std::nullopt;
    return TServiceAccess{
        {QStringLiteral("127.0.0.1"), local->Port}, local->Token, local->Fingerprint};
}

TConnectFlow::TConnectFlow(TDialogs& dialogs, TRemoteConnections& connections, QObject* parent)
    : QObject(parent), m_dialogs(dialogs), m_connections(connections) {}

// On a machine named werkstatt this gives "Fenster auf werkstatt".
QString TConnectFlow::ClientName() {
    return QStringLiteral("Fenster auf %1").arg(QSysInfo::machineHostName());
}

void TConnectFlow::Connect(const QString& addressText, TDone done) {
    const TServiceAddress address = TServiceAddress::Parse(addressText);
    if (!address.IsValid()) {
        m_dialogs.Warning(QStringLiteral("\"%1\" ist keine Adresse eines Dienstes. Bitte als "
                                         "RECHNER oder RECHNER:PORT angeben, zum Beispiel "
                                         "werkstatt:8417.")
                              .arg(addressText));
        done(std::nullopt);
        return;
    }
    // A known address ends here without any contact with the service or question to the operator.
    if (const std::optional<TRemoteConnection> known = m_connections.Find(address)) {
        done(known->Access);
        return;
    }
    // `done` and the address are captured by value, since the answer may come after Connect has
    // returned.
    TServiceLink::FetchFingerprint(
        address, this, [this, address, done](const QString& fingerprint, const QString& error) {
            if (fingerprint.isEmpty()) {
                m_dialogs.Warning(error);
                done(std::nullopt);
                return;
            }
            // This question must stay before the one for the code: the code is sent only to a
            // service whose certificate was confirmed, and Pair gets that same fingerprint.
            if (!m_dialogs.Confirm(
                    QStringLiteral("Der Dienst auf %1 zeigt dieses Zertifikat:\r\n%2\r\n\r\n"
                                   "Stimmt der Fingerabdruck mit dem überein, den "
                                   "\"larkwire-server pair\" auf dem Rechner des Dienstes "
                                   "ausgegeben hat?")
                        .arg(address.Text(), fingerprint))) {
                done(std::nullopt);
                return;
            }
            QString code;
            // The query runs first and fills `code`, which the blank test then reads. Cancelling
            // and a blank entry both give up without a message.
            if (!m_dialogs.InputQuery(QStringLiteral("Mit Dienst verbinden"),
                                      QStringLiteral("Kopplungscode (von \"larkwire-server "
                                                     "pair\"):"),
                                      code) ||
                code.trimmed().isEmpty()) {
                done(std::nullopt);
                return;
            }
            TServiceLink::Pair(address, fingerprint, code, ClientName(), this,
                               [this, address, fingerprint, done](const auto& pairing) {
                                   Paired(address, fingerprint, pairing, done);
                               });
        });
}

void TConnectFlow::Paired(const TServiceAddress& address, const QString& fingerprint,
                          const TServiceLink::TPairing& pairing, const TDone& done) {
    // An empty token is the mark of a failed pairing; the reason is then in Error.
    if (pairing.Token.isEmpty()) {
        m_dialogs.Warning(QStringLiteral("Die Kopplung mit %1 ist gescheitert: %2")
                              .arg(address.Text(), pairing.Error));
        done(std::nullopt);
        return;
    }
    TRemoteConnection connection;
    // Stores the fingerprint the operator confirmed. Name and role are taken from the service's
    // answer, so the name may differ from the one ClientName proposed.
    connection.Access = {address, pairing.Token, fingerprint};
    connection.ClientName = pairing.Name;
    connection.Role = pairing.Role;
    QString error;
    // Without the file the connection still works for this run; it is only not remembered.
    if (!m_connections.Remember(connection, &error))
        m_dialogs.Warning(
            QStringLiteral("Die Verbindung konnte nicht gespeichert werden: %1").arg(error));
    done(connection.Access);
}
