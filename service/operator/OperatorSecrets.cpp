/*
 * Makes, hashes and compares the secrets of the operator port with OpenSSL, and reads the JSON
 * files that keep hashed tokens. Tokens and pairing codes both draw from RandomBytes, which throws
 * when OpenSSL has no random bytes to give, so their callers must expect an exception. TokenHash
 * gives an empty array on failure and SameSecret never matches an empty one, so a failed hash
 * equals nothing.
 */
#include "service/operator/OperatorSecrets.h"

#include "core/ProgramError.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

const char kCodeAlphabet[] = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
// 31 characters; the 1 taken off is the terminating zero.
constexpr int kCodeAlphabetSize = sizeof(kCodeAlphabet) - 1;

void RandomBytes(unsigned char* buffer, int count) {
    if (RAND_bytes(buffer, count) != 1)
        throw ELarkwireError(QStringLiteral("Es konnten keine Zufallszahlen erzeugt werden."));
}

}  // namespace

QByteArray MakeOperatorToken() {
    unsigned char bytes[32];
    RandomBytes(bytes, sizeof bytes);
    const QByteArray token =
        QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Unlike a plain memset, this wipe is not optimised away.
    OPENSSL_cleanse(bytes, sizeof bytes);
    return token;
}

QString MakePairingCode() {
    QString code;
    while (code.size() < 8) {
        unsigned char byte = 0;
        RandomBytes(&byte, 1);
        // Rejection keeps every character equally likely.
        if (byte >= 256 - 256 % kCodeAlphabetSize)
            continue;
        // 256 % 31 is 8, so bytes from 248 on were skipped and each character is left with exactly
        // 8 byte values. Byte 40 gives index 9, a "B".
        code += QLatin1Char(kCodeAlphabet[byte % kCodeAlphabetSize]);
    }
    return code;
}

QString NormalisePairingCode(const QString& typed) {
    QString code;
    for (const QChar c : typed) {
        if (c.isSpace() || c == u'-')
            continue;
        code += c.toUpper();
    }
    return code;
}

QByteArray TokenHash(const QByteArray& token) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(token.constData(), static_cast<size_t>(token.size()), digest, &length,
                   EVP_sha256(), nullptr) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length))
        .toHex();
}

bool SameSecret(const QByteArray& a, const QByteArray& b) {
    // CRYPTO_memcmp needs equal lengths, so a differing length is given away, but not the content.
    if (a.size() != b.size() || a.isEmpty())
        return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

std::optional<QJsonObject> ReadTokenFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}
