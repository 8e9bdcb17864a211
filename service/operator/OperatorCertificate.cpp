/*
 * Produces the certificate and private key for the operator port, either by generating a
 * self-signed pair or by reading two PEM files. LoadOperatorCertificate is the entry point: it
 * picks the paths, generates and stores a pair when the data folder holds neither file, and
 * otherwise reads both files and checks that they belong together. Either way the fingerprint is
 * computed from the certificate's DER form. OpenSSL objects are held in TOwned, so the early
 * returns free them. Failures come back as empty results or false, not as exceptions.
 */
#include "service/operator/OperatorCertificate.h"

#include "core/AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// One deleter with an overload for each OpenSSL type used here, so TOwned<T> picks the matching
// free function at compile time. Another OpenSSL type needs its own overload before TOwned can
// hold it.
struct TFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
template <typename T>
using TOwned = std::unique_ptr<T, TFree>;

// The pointer from BIO_get_mem_data points into the BIO's own buffer. QByteArray copies the bytes,
// so the result outlives the BIO.
QByteArray BioBytes(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(length));
}

// Parses the first certificate in the PEM text; null when there is none. The BIO reads straight
// from `pem` without copying it, so `pem` has to live as long as the BIO does.
TOwned<X509> ReadCertificate(const QByteArray& pem) {
    TOwned<BIO> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    if (!bio)
        return nullptr;
    return TOwned<X509>(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

TOwned<EVP_PKEY> ReadKey(const QByteArray& pem) {
    TOwned<BIO> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    if (!bio)
        return nullptr;
    return TOwned<EVP_PKEY>(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// Builds the extension from OpenSSL's text syntax, such as "critical,CA:FALSE". The certificate is
// passed as both issuer and subject because it signs itself.
bool AddExtension(X509* certificate, int nid, const QByteArray& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    TOwned<X509_EXTENSION> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value.constData()));
    // X509_add_ext stores a copy, so the local extension is still freed here; -1 appends it after
    // those already present.
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

bool ReadFile(const QString& path, QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // readAll returns whatever it got even when reading breaks off, so only the error state tells
    // a failed read from a short file. An empty file counts as read and is refused later by the
    // PEM parser.
    bytes = file.readAll();
    return file.error() == QFileDevice::NoError;
}

}  // namespace

TOperatorCertificate MakeSelfSignedCertificate(const QStringList& hostNames) {
    TOperatorCertificate result;
    TOwned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    TOwned<X509> certificate(X509_new());
    if (!key || !certificate)
        return result;
    // The version field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(certificate.get(), 2);
    // A random serial: a browser refuses two certificates of one issuer with the same serial.
    ASN1_INTEGER* serial = X509_get_serialNumber(certificate.get());
    // `number` is a plain pointer, so both ways out free it by hand; BN_free accepts null. 120
    // random bits take at most 16 bytes in DER, within the 20 that X.509 allows a serial.
    BIGNUM* number = BN_new();
    if (!number || BN_rand(number, 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        !BN_to_ASN1_INTEGER(number, serial)) {
        BN_free(number);
        return result;
    }
    BN_free(number);
    // Starts an hour in the past, so a client whose clock is slightly slow does not find the
    // certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60 * 60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 10L * 365 * 24 * 60 * 60);
    X509_set_pubkey(certificate.get(), key.get());

    // X.509 limits a common name to 64 characters, so the UTF-8 text is cut to 64 bytes.
    const QByteArray commonName =
        (hostNames.isEmpty() ? QStringLiteral("localhost") : hostNames.first()).toUtf8().left(64);
    // This is the certificate's own name object, filled in place and not freed here. Setting the
    // same name as issuer below is what marks the certificate as self-issued.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Larkwire Server"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.constData()), -1,
                               -1, 0);
    X509_set_issuer_name(certificate.get(), name);

    QStringList alternatives;
    for (const QString& host : hostNames) {
        // Only names a certificate can carry: letters, digits, dots and dashes.
        bool plain = !host.isEmpty();
        for (const QChar c : host)
            plain = plain && (c.isLetterOrNumber() || c == u'.' || c == u'-') && c.unicode() < 128;
        if (plain && !alternatives.contains(QStringLiteral("DNS:") + host))
            alternatives << QStringLiteral("DNS:") + host;
    }
    if (!alternatives.contains(QStringLiteral("DNS:localhost")))
        alternatives << QStringLiteral("DNS:localhost");
    alternatives << QStringLiteral("IP:127.0.0.1") << QStringLiteral("IP:::1");
    if (!AddExtension(certificate.get(), NID_subject_alt_name, alternatives.join(u',').toUtf8()) ||
        !AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !AddExtension(certificate.get(), NID_key_usage, "critical,digitalSignature") ||
        !AddExtension(certificate.get(), NID_ext_key_usage, "serverAuth"))
        return result;
    // Signing comes last because the signature covers all fields and extensions; a later change
    // would make it invalid. X509_sign returns the signature's size, or 0 on failure.
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0)
        return result;

    TOwned<BIO> certificateBio(BIO_new(BIO_s_mem()));
    TOwned<BIO> keyBio(BIO_new(BIO_s_mem()));
    if (!certificateBio || !keyBio ||
        PEM_write_bio_X509(certificateBio.get(), certificate.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1)
        return result;
    // The result is filled only after every step has succeeded, so an empty CertificatePem is a
    // reliable sign of failure.
    result.CertificatePem = BioBytes(certificateBio.get());
    result.KeyPem = BioBytes(keyBio.get());
    result.Fingerprint = CertificateFingerprint(result.CertificatePem);
    return result;
}

// SHA-256 gives 32 bytes, so the text is "sha256:" and 95 characters of hex pairs and colons. Only
// the digest is upper-cased; two bytes ab cd would read "sha256:AB:CD".
QString DerFingerprint(const QByteArray& der) {
    if (der.isEmpty())
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(der.constData(), static_cast<size_t>(der.size()), digest, &length, EVP_sha256(),
                   nullptr) != 1)
        return {};
    return QStringLiteral("sha256:") +
           QString::fromLatin1(
               QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length))
                   .toHex(':')
                   .toUpper());
}

QString CertificateFingerprint(const QByteArray& pem) {
    const TOwned<X509> certificate = ReadCertificate(pem);
    if (!certificate)
        return {};
    // With a null pointer i2d_X509 allocates the buffer itself. The bytes are copied into a
    // QByteArray before OPENSSL_free releases it.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate.get(), &der);
    if (length <= 0)
        return {};
    const QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return DerFingerprint(bytes);
}

// `certificate` is written only on success; on failure it keeps its old value and `error`, if
// given, holds the reason. `dataDir` must end with a separator, since the file names are appended
// directly.
bool LoadOperatorCertificate(const QString& dataDir, const QString& certFile,
                             const QString& keyFile, const QStringList& hostNames,
                             TOperatorCertificate& certificate, QString* error) {
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (certFile.isEmpty() != keyFile.isEmpty())
        return fail(
            QStringLiteral("CertFile und KeyFile im Abschnitt [Operator] müssen "
                           "beide angegeben werden oder beide leer sein"));
    const bool own = certFile.isEmpty();
    const QString certPath = own ? dataDir + QStringLiteral("Operator.crt") : certFile;
    const QString keyPath = own ? dataDir + QStringLiteral("Operator.key") : keyFile;

    // A pair is generated only when both files are absent, so an existing key is not replaced.
    // `hostNames` matter only here; a stored certificate keeps the names it was made with.
    if (own && !QFileInfo::exists(certPath) && !QFileInfo::exists(keyPath)) {
        TOperatorCertificate made = MakeSelfSignedCertificate(hostNames);
        if (made.CertificatePem.isEmpty())
            return fail(
                QStringLiteral("Das Zertifikat des Bedienzugangs konnte nicht erzeugt "
                               "werden"));
        QString reason;
        // The key first: a certificate without its key would be of no use at the next start.
        if (!WriteFileAtomically(keyPath, made.KeyPem, TFileAccess::OwnerOnly, &reason) ||
            !WriteFileAtomically(certPath, made.CertificatePem, TFileAccess::OwnerOnly, &reason))
            return fail(QStringLiteral("Das Zertifikat des Bedienzugangs konnte nicht "
                                       "gespeichert werden: %1")
                            .arg(reason));
        certificate = std::move(made);
        return true;
    }

    TOperatorCertificate read;
    if (!ReadFile(certPath, read.CertificatePem))
        return fail(QStringLiteral("Das Zertifikat %1 kann nicht gelesen werden").arg(certPath));
    if (!ReadFile(keyPath, read.KeyPem))
        return fail(QStringLiteral("Der Schlüssel %1 kann nicht gelesen werden").arg(keyPath));
    const TOwned<X509> x509 = ReadCertificate(read.CertificatePem);
    if (!x509)
        return fail(QStringLiteral("%1 enthält kein Zertifikat im PEM-Format").arg(certPath));
    const TOwned<EVP_PKEY> key = ReadKey(read.KeyPem);
    if (!key)
        return fail(QStringLiteral("%1 enthält keinen Schlüssel im PEM-Format").arg(keyPath));
    // Compares the certificate's public key with the private key, so a mixed-up pair is reported
    // here and not at the first TLS handshake.
    if (X509_check_private_key(x509.get(), key.get()) != 1)
        return fail(QStringLiteral("Der Schlüssel %1 gehört nicht zum Zertifikat %2")
                        .arg(keyPath, certPath));
    read.Fingerprint = CertificateFingerprint(read.CertificatePem);
    certificate = std::move(read);
    return true;
}
