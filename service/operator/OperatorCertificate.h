#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The certificate the operator port shows, with its key, both as PEM.
struct TOperatorCertificate {
    QByteArray CertificatePem;
    QByteArray KeyPem;
    QString Fingerprint;  // "sha256:AB:CD:…", of the certificate's DER bytes
};

// A fresh self-signed certificate with an ECDSA P-256 key, for `hostNames` (the first is its
// common name; every name and the loopback addresses are in its alternative names), valid for
// ten years from now. Empty PEMs when OpenSSL fails.
TOperatorCertificate MakeSelfSignedCertificate(const QStringList& hostNames);

// "sha256:…" of the first certificate in `pem`; empty when it holds none.
QString CertificateFingerprint(const QByteArray& pem);
// The same of a certificate's DER bytes.
QString DerFingerprint(const QByteArray& der);

// The certificate of the operator port: the files named in the settings (`certFile`,
// `keyFile`, both or neither), or else "Operator.crt" and "Operator.key" in the data folder,
// made at the first start (readable by the user only). False, with a German reason, when
// they cannot be read or made, or the key does not belong to the certificate.
bool LoadOperatorCertificate(const QString& dataDir, const QString& certFile,
                             const QString& keyFile, const QStringList& hostNames,
                             TOperatorCertificate& certificate, QString* error);
