#pragma once

#include "service/operator/OperatorRole.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// The clients of the operator port and how they get in: the tokens handed out (kept only as
// their hashes, in a file readable by the user only), the pairing codes waiting to be used
// (in memory, for ten minutes, once) and the owner token of the running program (in memory
// as its hash; the program writes the token itself to the data folder for the local
// command line). Used from the connection threads: every member locks.
class TOperatorClients {
public:
    struct TClient {
        QString Name;
        TOperatorRole Role = TOperatorRole::Ansehen;
        QDateTime Created;
        QDateTime LastUsed;  // this run only; invalid when not used since the start
        bool Owner = false;  // the local owner token
    };
    struct TCode {
        QString Code;
        QString Name;  // empty: the client names itself
        TOperatorRole Role = TOperatorRole::Bedienen;
        QDateTime Expires;
    };
    struct TPaired {
        bool Paired = false;
        bool WriteFailed = false;  // the code was right, but the token could not be kept
        QByteArray Token;
        TClient Client;
    };

    static constexpr int kCodeMinutes = 10;
    static constexpr int kWrongCodesAllowed = 5;
    static constexpr qsizetype kLongestName = 64;

    // `filePath`: where the hashed tokens are kept.
    explicit TOperatorClients(QString filePath);

    // Reads the kept tokens; a missing file holds none. False, with a German reason, when the
    // file cannot be read; nobody is let in by a token then, and nothing is written over it.
    bool Load(QString* error = nullptr);

    // A fresh owner token for this run, replacing any earlier one.
    QByteArray MakeOwnerToken();

    // A pairing code for a client of `role`, named `name` (empty: as it names itself).
    TCode CreatePairingCode(const QString& name, TOperatorRole role);
    // Exchanges a code for a token. A wrong code counts against every code waiting; at
    // kWrongCodesAllowed wrong codes a waiting code is void.
    TPaired Pair(const QString& code, const QString& proposedName);

    // The client a token belongs to; the owner token only from the machine itself.
    std::optional<TClient> Authenticate(const QByteArray& token, bool fromLoopback);

    std::vector<TClient> List() const;
    // Takes the token of `name` away at once and from the file. False when there is no such
    // client, or (with `error`) when the file could not be written; the token is void anyway.
    bool Revoke(const QString& name, QString* error = nullptr);

    // Tests move the clock.
    void SetClock(std::function<QDateTime()> clock);

private:
    struct TStored {
        TClient Client;
        QByteArray Hash;  // hex SHA-256 of the token
    };
    struct TWaitingCode {
        TCode Code;
        int WrongCodes = 0;
    };

    bool WriteLocked(QString* error) const;
    QString FreeNameLocked(const QString& wanted) const;
    void DropExpiredLocked(const QDateTime& now);

    QString m_filePath;
    std::function<QDateTime()> m_clock;
    mutable std::mutex m_mutex;
    std::vector<TStored> m_clients;
    std::vector<TWaitingCode> m_codes;
    QByteArray m_ownerHash;
    bool m_readable = true;
};

// Where the hashed tokens of `dataDir` are kept.
QString OperatorClientsFile(const QString& dataDir);
