/*
 * Turns a password into Base64 text and back with AES-256-GCM, using a key read from a file on
 * each call. Protect reads the key, creates one if the file is missing, encrypts and encodes.
 * Unprotect checks the shape of the text first, then reads the key and decrypts, and it does not
 * create a key. Both go through ReadKey, whose three outcomes decide whether a key may be created.
 * Encrypt and Decrypt must agree on the blob layout and on authenticating the version byte before
 * the text.
 */
#include "settings/TPasswordProtection.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <optional>

namespace {

// Stored as the first byte of each blob and compared when reading, so changing it makes texts
// already stored unreadable.
constexpr char FormatVersion = 1;
constexpr int KeySize = 32;
// Twelve bytes is the default nonce length for GCM in OpenSSL, which is why no call sets a length.
constexpr int NonceSize = 12;
constexpr int TagSize = 16;
constexpr int HeaderSize = 1 + NonceSize;

using TKey = std::array<unsigned char, KeySize>;

// Wipes the key from memory when it goes out of scope.
struct TKeyHolder {
    TKey Bytes{};
    // OPENSSL_cleanse is used because a plain memset on memory that is about to go away may be
    // optimized out.
    ~TKeyHolder() { OPENSSL_cleanse(Bytes.data(), Bytes.size()); }
};

// Lets the context be freed on every early return in Encrypt and Decrypt.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using TCipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* Unsigned(const char* bytes) {
    return reinterpret_cast<const unsigned char*>(bytes);
}
unsigned char* Unsigned(char* bytes) {
    return reinterpret_cast<unsigned char*>(bytes);
}

// Missing and Unusable are kept apart because only Missing allows a new key to be written.
enum class TKeyFile { Read, Missing, Unusable };

// An existing key file is only ever read: replacing it would make every password stored with
// it unrecoverable for good. `error` says, in German, why an existing file is unusable.
TKeyFile ReadKey(const QString& path, TKeyHolder& key, QString* error) {
    const QFileInfo info(path);
    // A link whose target is gone is not reported as missing; opening it then fails and gives
    // Unusable, so no new key takes its place.
    if (!info.exists() && !info.isSymLink())
        return TKeyFile::Missing;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Die Schlüsseldatei \"%1\" kann nicht gelesen werden: %2")
                         .arg(path, file.errorString());
        return TKeyFile::Unusable;
    }
    // One byte more than a key, so that a longer file is noticed as not being a key.
    QByteArray bytes = file.read(KeySize + 1);
    const bool readFailed = file.error() != QFileDevice::NoError;
    const bool complete = !readFailed && bytes.size() == KeySize;
    if (complete)
        std::copy(bytes.cbegin(), bytes.cend(), key.Bytes.begin());
    // This buffer is a second copy of the key that TKeyHolder does not cover, so it is wiped
    // before either outcome returns.
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    if (complete)
        return TKeyFile::Read;
    if (error)
        *error = readFailed
                     ? QStringLiteral("Die Schlüsseldatei \"%1\" kann nicht gelesen werden: %2")
                           .arg(path, file.errorString())
                     : QStringLiteral(
                           "Die Schlüsseldatei \"%1\" enthält keinen gültigen "
                           "Schlüssel; sie bleibt unverändert, bis sie entfernt wird")
                           .arg(path);
    return TKeyFile::Unusable;
}

// The key must be stored before anything is encrypted with it. When writing fails, Protect stops,
// so no text is handed out whose key exists only in memory.
bool CreateKey(const QString& path, TKeyHolder& key, QString* error) {
    if (RAND_bytes(key.Bytes.data(), KeySize) != 1) {
        if (error)
            *error = QStringLiteral("Es konnte kein zufälliger Schlüssel erzeugt werden");
        return false;
    }
    QByteArray bytes(reinterpret_cast<const char*>(key.Bytes.data()), KeySize);
    const bool written = WriteFileAtomically(path, bytes, TFileAccess::OwnerOnly, error);
    OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    return written;
}

std::optional<QByteArray> Encrypt(const TKey& key, const QByteArray& plain) {
    // Sized once for header, ciphertext and tag, as GCM ciphertext is as long as its plain text.
    // An 8-byte password gives 13 + 8 + 16 = 37 bytes, which is 52 Base64 characters.
    QByteArray blob(HeaderSize + plain.size() + TagSize, '\0');
    blob[0] = FormatVersion;
    unsigned char* nonce = Unsigned(blob.data()) + 1;
    // A fresh nonce for each call: GCM loses its protection when a nonce repeats under the same
    // key. It also means the same password gives a different text each time.
    if (RAND_bytes(nonce, NonceSize) != 1)
        return std::nullopt;
    TCipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    // The version byte is authenticated too, so it cannot be swapped unnoticed.
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
        EVP_EncryptUpdate(context.get(), nullptr, &length, Unsigned(blob.constData()), 1) != 1)
        return std::nullopt;
    unsigned char* cipher = Unsigned(blob.data()) + HeaderSize;
    // The order matters: the tag can be fetched only after the final step, and it goes directly
    // behind the ciphertext.
    if (EVP_EncryptUpdate(context.get(), cipher, &length, Unsigned(plain.constData()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), cipher + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TagSize, cipher + plain.size()) !=
            1)
        return std::nullopt;
    return blob;
}

std::optional<QByteArray> Decrypt(const TKey& key, const QByteArray& blob) {
    // The smallest blob, with no ciphertext, is 13 + 16 = 29 bytes; anything shorter would make
    // `cipherSize` negative.
    if (blob.size() < HeaderSize + TagSize || blob[0] != FormatVersion)
        return std::nullopt;
    const int cipherSize = static_cast<int>(blob.size()) - HeaderSize - TagSize;
    const unsigned char* nonce = Unsigned(blob.constData()) + 1;
    const unsigned char* cipher = nonce + NonceSize;
    QByteArray tag = blob.right(TagSize);
    QByteArray plain(cipherSize, '\0');
    TCipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    // Mirrors Encrypt: the version byte goes in first as authenticated data, without an output
    // buffer. The expected tag has to be set before the final step, which compares it and fails if
    // key, nonce, version, ciphertext or tag differ.
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(context.get(), nullptr, &length, Unsigned(blob.constData()), 1) != 1 ||
        EVP_DecryptUpdate(context.get(), Unsigned(plain.data()), &length, cipher, cipherSize) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TagSize, Unsigned(tag.data())) !=
            1 ||
        EVP_DecryptFinal_ex(context.get(), Unsigned(plain.data()) + length, &length) != 1) {
        // By now the buffer may hold decrypted bytes that failed the tag check, so they are wiped
        // and not returned.
        OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
        return std::nullopt;
    }
    return plain;
}

}  // namespace

TPasswordProtection::TPasswordProtection(QString keyFilePath)
    : m_keyFilePath(std::move(keyFilePath)) {}

QString TPasswordProtection::DefaultKeyFilePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory specification asks.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base) + QStringLiteral("/Larkwire Server/password.key");
}

QString TPasswordProtection::KeyFilePath() const {
    return m_keyFilePath.isEmpty() ? DefaultKeyFilePath() : m_keyFilePath;
}

bool TPasswordProtection::Protect(const QString& password, QString& protectedText,
                                  QString* error) const {
    if (password.isEmpty()) {
        protectedText.clear();
        return true;
    }
    const QString path = KeyFilePath();
    TKeyHolder key;
    // ReadKey has already filled `error` in the Unusable case.
    switch (ReadKey(path, key, error)) {
        case TKeyFile::Read:
            break;
        case TKeyFile::Missing:
            if (!CreateKey(path, key, error))
                return false;
            break;
        case TKeyFile::Unusable:
            return false;
    }
    QByteArray plain = password.toUtf8();
    const std::optional<QByteArray> blob = Encrypt(key.Bytes, plain);
    // Wiped before the result is looked at, so the failure path is covered too.
    OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
    if (!blob) {
        if (error)
            *error = QStringLiteral("Das Kennwort konnte nicht verschlüsselt werden");
        return false;
    }
    // Apart from the empty password, this is the only assignment, so a failed call leaves the
    // caller's text as it was.
    protectedText = QString::fromLatin1(blob->toBase64());
    return true;
}

bool TPasswordProtection::LooksProtected(const QString& text) {
    // Strict decoding makes any character outside the Base64 alphabet fail, so a text such as
    // "geheim!" is turned away. Characters outside Latin-1 become "?" and fail likewise.
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() >= HeaderSize + TagSize &&
           decoded.decoded.at(0) == FormatVersion;
}

QString TPasswordProtection::Unprotect(const QString& protectedText, QString* why) const {
    if (protectedText.isEmpty())
        return {};
    if (!LooksProtected(protectedText)) {
        if (why)
            *why = QStringLiteral(
                "Das gespeicherte Kennwort liegt nicht in geschützter Form vor "
                "und wird nicht verwendet");
        return {};
    }
    // The lenient decoder is enough here, since LooksProtected has just decoded the same text
    // strictly.
    const QByteArray blob = QByteArray::fromBase64(protectedText.toLatin1());
    TKeyHolder key;
    switch (ReadKey(KeyFilePath(), key, why)) {
        case TKeyFile::Read:
            break;
        // No key is created here, because a new one could not decrypt a text made with another.
        case TKeyFile::Missing:
            if (why)
                *why = QStringLiteral(
                           "Die Schlüsseldatei \"%1\" fehlt, das gespeicherte Kennwort "
                           "kann nicht entschlüsselt werden")
                           .arg(KeyFilePath());
            return {};
        case TKeyFile::Unusable:
            return {};
    }
    std::optional<QByteArray> plain = Decrypt(key.Bytes, blob);
    // A wrong key and an altered text fail the same tag check, so the message cannot tell which it
    // was.
    if (!plain) {
        if (why)
            *why = QStringLiteral(
                       "Das gespeicherte Kennwort kann mit der Schlüsseldatei \"%1\" "
                       "nicht entschlüsselt werden")
                       .arg(KeyFilePath());
        return {};
    }
    const QString password = QString::fromUtf8(*plain);
    OPENSSL_cleanse(plain->data(), static_cast<size_t>(plain->size()));
    return password;
}
