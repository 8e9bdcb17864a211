/*
 * Sends push messages as HTTP GET requests through libcurl, with the recipient's key, the title
 * and the message as path segments of the URL. DeliverSimplepush does the transfer and turns every
 * outcome into a TPushDelivery; SendSimplepush reduces that to its Sent flag. SendToPushRecipients
 * walks a recipient list through an exchangeable transport and only collects outcomes, while
 * LogPushOutcomes writes them to the server state's log. SendPushMessages runs both steps in a row
 * on the calling thread, which waits for each request in turn.
 */
#include "notify/Push.h"

#include "core/TDeviceData.h"
#include "core/TDialogs.h"
#include "core/TServerState.h"
#include "notify/CurlSupport.h"

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr qsizetype kMaxBody = 64 * 1024;  // the answer that counts is 15 bytes

struct Body {
    QByteArray data;
};

// libcurl may deliver the answer in several pieces, so each call appends to the Body passed as
// CURLOPT_WRITEDATA. Returning a number other than the length offered makes curl_easy_perform
// fail, so an oversized answer ends as a failed transfer with Refused still false.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const size_t length = size * count;
    if (body->data.size() + static_cast<qsizetype>(length) > kMaxBody)
        return 0;  // aborts the transfer
    body->data.append(data, static_cast<qsizetype>(length));
    return length;
}

// The service's answer as one line of at most 200 characters.
QString CleanAnswer(const QByteArray& body) {
    // Cutting the bytes first keeps the decoding small however long the body is; simplified() then
    // folds line breaks and runs of blanks into single blanks.
    QString text = QString::fromUtf8(body.left(400)).simplified();
    if (text.size() > 200)
        text = text.left(200) + u'…';
    return text.isEmpty() ? QStringLiteral("(leere Antwort)") : text;
}

}  // namespace

QByteArray EncodePushSegment(const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QByteArray encoded;
    // Three bytes per input byte is the worst case, when every byte is escaped.
    encoded.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // char may be signed, and a negative value shifted right would index outside the hex
        // table. For "ä" the UTF-8 bytes C3 and A4 become "%C3%A4".
        const auto byte = static_cast<quint8>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9')) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

bool SendSimplepush(const QString& title, const QString& message, const QString& key,
                    const QString& baseUrl, int timeoutMs, const TTransferCancel* cancel) {
    return DeliverSimplepush(title, message, key, baseUrl, timeoutMs, cancel).Sent;
}

TPushDelivery DeliverSimplepush(const QString& title, const QString& message, const QString& key,
                                const QString& baseUrl, int timeoutMs,
                                const TTransferCancel* cancel) {
    TPushDelivery delivery(false);
    // Without a key the service has nobody to deliver to, whatever it answers.
    if (key.trimmed().isEmpty()) {
        delivery.Answer = QStringLiteral("kein API-Key eingetragen");
        return delivery;
    }
    try {
        QByteArray url = baseUrl.toUtf8();
        if (!url.endsWith('/'))
            url += '/';
        url += "send/" + key.toUtf8() + '/' + EncodePushSegment(title) + '/' +
               EncodePushSegment(message);

        CurlEasyHandle handle = NewCurlHandle();
        CURL* curl = handle.get();
        Body body;
        char curlError[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // the key goes out as stored
        // A redirect is not followed, so a 3xx status ends below as a refusal.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // The connection phase never gets more than the whole request: a timeoutMs of 3000 gives
        // 3000 here, the default 10000 gives 5000.
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::min(kConnectTimeoutMs, timeoutMs)));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
        // Keeps libcurl from using signals for its time-outs, which matters when requests run
        // outside the main thread.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Larkwire Server/" LARKWIRE_VERSION);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
        WatchForCancel(curl, cancel);
        const CURLcode code = curl_easy_perform(curl);
        if (code != CURLE_OK) {
            // The URL holds the recipient's key: libcurl's own text is shown, never the URL.
            delivery.Answer = curlError[0] != '\0' ? QString::fromUtf8(curlError)
                                                   : QString::fromUtf8(curl_easy_strerror(code));
            delivery.Answer.replace(QString::fromUtf8(url), QStringLiteral("…"));
            return delivery;
        }
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // The body must match byte for byte, so even a trailing line break counts as not sent.
        delivery.Sent = status >= 200 && status <= 299 && body.data == R"({"status":"OK"})";
        if (!delivery.Sent) {
            delivery.Refused = true;
            // The answer is inserted last, so a "%1" inside it is not taken for a placeholder. A
            // 404 with an empty body gives "HTTP 404: (leere Antwort)".
            delivery.Answer = QStringLiteral("HTTP %1: %2").arg(status).arg(CleanAnswer(body.data));
        }
        return delivery;
    } catch (...) {
        // Keeps the promise not to raise when something throws while the request is being set up.
        delivery.Answer = QStringLiteral("Anfrage konnte nicht erstellt werden");
        return delivery;
    }
}

void ShowTestPushOutcome(bool sent, TDialogs& dialogs) {
    dialogs.Information(sent ? QStringLiteral("Nachricht wurde versendet")
                             : QStringLiteral("Versand fehlgeschlagen"));
}

std::vector<TPushOutcome> SendToPushRecipients(const QString& title, const QString& message,
                                               const std::vector<TPushRecipient>& recipients,
                                               const QString& baseUrl,
                                               const TPushTransport& transport) {
    std::vector<TPushOutcome> outcomes;
    for (const TPushRecipient& recipient : recipients) {
        // Inactive recipients leave no outcome, so positions in the result need not match those in
        // the recipient list.
        if (!recipient.Active)
            continue;
        const TPushDelivery delivery = transport(title, message, recipient.Key, baseUrl);
        outcomes.push_back(
            {recipient.Name, delivery.Sent, delivery.Answer, delivery.Refused, recipient.Key});
    }
    return outcomes;
}

bool LogPushOutcomes(const std::vector<TPushOutcome>& outcomes, const TServerState& state) {
    bool allSent = true;
    for (const TPushOutcome& outcome : outcomes) {
        if (outcome.Sent) {
            state.Log(QStringLiteral("Push Nachricht an %1 wurde versendet").arg(outcome.Name));
        } else {
            state.Log(QStringLiteral("Push Nachricht an %1 gescheitert").arg(outcome.Name));
            // The loop goes on after a failure, so the later outcomes are logged too.
            allSent = false;
        }
    }
    return allSent;
}

bool SendPushMessages(const QString& text, const TDeviceData& device,
                      const std::vector<TPushRecipient>& recipients, const TServerState& state) {
    // The bool result converts implicitly to a TPushDelivery, so Answer stays empty and Refused
    // false on this path. The default time-out applies and nothing can cancel: three active
    // recipients may hold the caller for about 30 s.
    const auto send = [](const QString& title, const QString& message, const QString& key,
                         const QString& baseUrl) {
        return SendSimplepush(title, message, key, baseUrl);
    };
    return LogPushOutcomes(
        SendToPushRecipients(device.DeviceName, text, recipients, state.Settings.PushBaseURL, send),
        state);
}
