/*
 * Sends one HTTPS request through libcurl and accepts the peer by the fingerprint of its
 * certificate. PinnedRequest gives curl a TPin from its own stack, SetUpContext hooks CheckPinned
 * into OpenSSL with it, and CheckPinned decides during the handshake, before the request with its
 * token is sent. Collect and CollectHeader fill the answer while the data arrives.
 */
#include "service/operator/PinnedRequest.h"

#include "notify/CurlSupport.h"
#include "service/operator/OperatorCertificate.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

// Fingerprint goes into the handshake and Mismatch comes out, so that PinnedRequest can tell a
// wrong certificate from an ordinary connection failure.
struct TPin {
    QString Fingerprint;
    bool Mismatch = false;
};

// Takes the place of the usual chain check: the peer's certificate must be the pinned one.
int CheckPinned(X509_STORE_CTX* context, void* argument) {
    auto* pin = static_cast<TPin*>(argument);
    X509* certificate = X509_STORE_CTX_get0_cert(context);
    // With a null pointer i2d_X509 allocates the buffer itself, hence the OPENSSL_free below; a
    // length of 0 or less means there is nothing to hash.
    unsigned char* der = nullptr;
    const int length = certificate ? i2d_X509(certificate, &der) : 0;
    QString fingerprint;
    if (length > 0) {
        fingerprint = DerFingerprint(QByteArray(reinterpret_cast<const char*>(der), length));
        OPENSSL_free(der);
    }
    // An empty fingerprint is refused even if the expected one is empty too.
    if (!fingerprint.isEmpty() && fingerprint == pin->Fingerprint)
        return 1;
    pin->Mismatch = true;
    X509_STORE_CTX_set_error(context, X509_V_ERR_CERT_REJECTED);
    return 0;
}

CURLcode SetUpContext(CURL*, void* sslContext, void* pin) {
    // This replaces OpenSSL's whole chain verification, so neither the issuer nor the expiry date
    // is looked at.
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), &CheckPinned, pin);
    SSL_CTX_set_min_proto_version(static_cast<SSL_CTX*>(sslContext), TLS1_2_VERSION);
    return CURLE_OK;
}

size_t Collect(char* data, size_t size, size_t count, void* body) {
    static_cast<QByteArray*>(body)->append(data, qsizetype(size * count));
    // Any other count would make curl abort the transfer.
    return size * count;
}

size_t CollectHeader(char* data, size_t size, size_t count, void* headers) {
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    const qsizetype colon = line.indexOf(':');
    // The status line "HTTP/1.1 200 OK" and the closing blank line have no colon and are skipped.
    // Of several headers with one name the last stays.
    if (colon > 0)
        static_cast<QMap<QByteArray, QByteArray>*>(headers)->insert(
            line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    return size * count;
}

}  // namespace

TPinnedAnswer PinnedRequest(const QString& url, const QString& fingerprint,
                            const QByteArray& method, const QByteArray& authorization,
                            const QByteArray& body, const QList<QByteArray>& extraHeaders,
                            int timeoutSeconds) {
    TPinnedAnswer answer;
    CurlEasyHandle handle = NewCurlHandle();
    CURL* curl = handle.get();
    TPin pin{fingerprint};
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    // A URL with another scheme fails instead of sending the token unencrypted.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(timeoutSeconds));
    // The pin decides; the name in the certificate does not matter once it is the one pinned.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    // The verdict of CheckPinned counts because VERIFYPEER is on; with it off the handshake would
    // go on after a refusal.
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &SetUpContext);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &pin);
    // Sets the method word even where POSTFIELDS would otherwise make it a POST.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.Body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.Headers);
    CurlList headers;
    curl_slist* list = nullptr;
    if (!authorization.isEmpty())
        list = curl_slist_append(list, ("Authorization: " + authorization).constData());
    for (const QByteArray& header : extraHeaders)
        list = curl_slist_append(list, header.constData());
    if (!body.isEmpty()) {
        list = curl_slist_append(list, "Content-Type: application/json");
        // curl keeps this pointer without copying, so body must live until the transfer has ended.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    }
    // From here the list is freed on each return path. curl does not copy it either, so it has to
    // outlive curl_easy_perform.
    headers.reset(list);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // CURLOPT_TIMEOUT covers the whole transfer, so an event stream ends here as a matter of
    // course. A status above 0 shows that an answer had begun; its partial body is kept. A
    // time-out before that falls through to the error below.
    if (result == CURLE_OPERATION_TIMEDOUT && status > 0) {
        answer.Status = int(status);
        return answer;
    }
    if (result != CURLE_OK) {
        // Status stays 0 on this path, and a partly received body is thrown away.
        answer.Error = pin.Mismatch ? QStringLiteral(
                                          "Der Bedienzugang zeigt ein anderes Zertifikat als "
                                          "erwartet (%1); die Verbindung wurde nicht benutzt")
                                          .arg(fingerprint)
                                    : QStringLiteral("Keine Verbindung zum Bedienzugang %1: %2")
                                          .arg(url, QString::fromUtf8(curl_easy_strerror(result)));
        answer.Body.clear();
        return answer;
    }
    answer.Status = int(status);
    return answer;
}
