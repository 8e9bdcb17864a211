#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The secrets of the operator port, drawn from OpenSSL's random source.

// A bearer token: 256 random bits, written as 43 characters of URL-safe Base64.
QByteArray MakeOperatorToken();
// A pairing code: 8 characters from an alphabet without look-alikes (no 0/O, 1/I/L), each
// drawn uniformly.
QString MakePairingCode();
// A code as typed: capitals, without blanks and dashes.
QString NormalisePairingCode(const QString& typed);
// How a token is kept: its SHA-256, hex. A token has 256 bits of chance, so one round of a
// fast hash is enough: nobody can search that space, salt or no salt.
QByteArray TokenHash(const QByteArray& token);
// Compares two secrets (or their hashes) in time that does not depend on where they differ.
bool SameSecret(const QByteArray& a, const QByteArray& b);
// A file of hashed tokens (the paired clients, the done links) as one JSON object; nothing
// when it cannot be opened, is no JSON or no object.
std::optional<QJsonObject> ReadTokenFile(const QString& path);
