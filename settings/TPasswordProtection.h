#pragma once

#include <QByteArray>
#include <QString>

// Keeps the mail password out of the settings file in readable form: AES-256-GCM with a
// random key of the user's own, held in a key file that only the user may read and that
// lives in the user's configuration folder, away from the data folder and its backups.
//
// Protected text: Base64 of  version byte (1) | 12-byte nonce | ciphertext | 16-byte tag.
class TPasswordProtection {
public:
    // `keyFilePath` empty: DefaultKeyFilePath() at the time of each call.
    explicit TPasswordProtection(QString keyFilePath = {});

    // $XDG_CONFIG_HOME (or ~/.config) + "/Larkwire Server/password.key".
    static QString DefaultKeyFilePath();
    QString KeyFilePath() const;

    // An empty password gives an empty text and needs no key. Otherwise the key file is
    // created (mode 0600, atomically) when there is none; an existing key file is never
    // replaced, even when it cannot be read or holds no key, since every password stored with
    // it would then be lost for good. On failure returns false, leaves `protectedText` alone
    // and, when `error` is given, says why in German (a system reason follows the sentence).
    bool Protect(const QString& password, QString& protectedText, QString* error = nullptr) const;

    // The password, or an empty text when `protectedText` cannot be decrypted: not in the
    // protected form, no key file or one that cannot be read, another key, truncated,
    // altered, unknown version. `why`, when given, receives the German reason whenever a
    // stored (non-empty) text reads as empty.
    QString Unprotect(const QString& protectedText, QString* why = nullptr) const;

    // True when `text` has the shape of a protected text (it may still fail to decrypt).
    static bool LooksProtected(const QString& text);

private:
    QString m_keyFilePath;
};
