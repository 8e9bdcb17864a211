#include "notify/SendMail.h"

#include "core/Clock.h"
#include "core/ProgramError.h"
#include "core/TDialogs.h"
#include "core/TWorker.h"
#include "notify/CurlSupport.h"
#include "notify/MimeText.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QRegularExpression>

#include <strings.h>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The message and how much of it libcurl has taken. `offset` never passes data.size(); ReadUpload
// relies on that when it subtracts the two as an unsigned value.
struct Upload {
    QByteArray data;
    qsizetype offset = 0;
};

// Hands out the next piece, as much as fits. With 100000 bytes and room for 65536 the calls return
// 65536, then 34464; after that 0, which tells libcurl that the data has ended.
size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const size_t room = size * count;
    const auto left = static_cast<size_t>(upload->data.size() - upload->offset);
    const size_t chunk = std::min(room, left);
    std::memcpy(buffer, upload->data.constData() + upload->offset, chunk);
    upload->offset += static_cast<qsizetype>(chunk);
    return chunk;
}

// What is taken from the conversation: whether it got past the login (once MAIL FROM went
// out, a failure is the server refusing the message or the transfer breaking, not a failed
// connection or login), and the server's last refusal, which the delivery log shows. Nothing
// the client sends is kept but what is needed to take it out of the server's replies again:
// a server may repeat the login in its refusal, and the refusal is logged and stored.
struct TConversation {
    bool MailFromSent = false;
    QByteArray Reply;        // the server's reply being read, its lines joined by blanks
    bool ReplyDone = true;   // the last line of a reply ("250 …", not "250-…") was read
    QByteArray LastRefusal;  // the last complete reply with a 4xx or 5xx code
    bool InLogin = false;    // between AUTH and the server's last challenge ("334 …")
    std::vector<QByteArray> Secrets;  // what the login sent, in every form it may come back
};

void AddSecret(TConversation& conversation, const QByteArray& secret) {
    if (!secret.isEmpty())
        conversation.Secrets.push_back(secret);
}

// The login's forms before anything is sent: the password in the clear and in Base64, the
// user name in Base64 (AUTH LOGIN), and the argument of AUTH PLAIN.
void AddLoginSecrets(TConversation& conversation, const QByteArray& user,
                     const QByteArray& password) {
    AddSecret(conversation, password);
    AddSecret(conversation, password.toBase64());
    if (!user.isEmpty())
        AddSecret(conversation, user.toBase64());
    if (!user.isEmpty() || !password.isEmpty()) {
        AddSecret(conversation, (QByteArray(1, '\0') + user + '\0' + password).toBase64());
        AddSecret(conversation, (user + '\0' + user + '\0' + password).toBase64());
    }
}

// `text` with everything that looks like the login replaced by "***", longest first so that
// no part of a longer one is left behind.
QString WithoutLogin(QString text, const TConversation& conversation) {
    std::vector<QByteArray> secrets = conversation.Secrets;
    std::sort(secrets.begin(), secrets.end(),
              [](const QByteArray& a, const QByteArray& b) { return a.size() > b.size(); });
    for (const QByteArray& secret : secrets)
        text.replace(QString::fromUtf8(secret), QStringLiteral("***"));
    return text;
}

void TakeReplyLine(TConversation& conversation, const QByteArray& line) {
    if (conversation.ReplyDone)
        conversation.Reply.clear();
    else
        conversation.Reply += ' ';
    const bool continued = line.size() > 3 && line.at(3) == '-';
    conversation.Reply += continued ? line.left(3) + ' ' + line.mid(4) : line;
    conversation.ReplyDone = !continued;
    if (conversation.ReplyDone && !line.startsWith("334"))
        conversation.InLogin = false;
    if (conversation.ReplyDone && (line.startsWith('4') || line.startsWith('5')))
        conversation.LastRefusal = conversation.Reply;
}

// A line the client sends: the arguments of AUTH and every answer to the server's
// challenges are the login.
void TakeSentLine(TConversation& conversation, const QByteArray& line) {
    static constexpr char kAuth[] = "AUTH ";
    if (line.size() >= qsizetype(sizeof(kAuth) - 1) &&
        strncasecmp(line.constData(), kAuth, sizeof(kAuth) - 1) == 0) {
        conversation.InLogin = true;
        const QList<QByteArray> words = line.simplified().split(' ');
        for (qsizetype i = 2; i < words.size(); ++i)
            AddSecret(conversation, words[i]);
    } else if (conversation.InLogin) {
        AddSecret(conversation, line);
    }
}

int WatchConversation(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    static constexpr char kMailFrom[] = "MAIL FROM:";
    auto* conversation = static_cast<TConversation*>(user);
    if (type == CURLINFO_HEADER_OUT && size >= sizeof(kMailFrom) - 1 &&
        strncasecmp(data, kMailFrom, sizeof(kMailFrom) - 1) == 0)
        conversation->MailFromSent = true;
    if (type == CURLINFO_HEADER_OUT) {
        const QByteArray text(data, static_cast<qsizetype>(std::min<size_t>(size, 16384)));
        for (const QByteArray& line : text.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (!trimmed.isEmpty())
                TakeSentLine(*conversation, trimmed);
        }
    }
    if (type == CURLINFO_HEADER_IN) {
        // A reply of a few hundred bytes is all that is worth keeping of a line.
        const QByteArray text(data, static_cast<qsizetype>(std::min<size_t>(size, 4096)));
        for (const QByteArray& line : text.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (!trimmed.isEmpty())
                TakeReplyLine(*conversation, trimmed.left(512));
        }
    }
    return 0;
}

// Adds the extra CA bundle to the roots libcurl loaded, so that both are trusted.
CURLcode AddExtraCertificates(CURL*, void* sslContext, void* user) {
    // Runs while libcurl sets up the TLS connection. A return value other than CURLE_OK stops the
    // connection and becomes the result of curl_easy_perform, which is how FailureHint gets to
    // name the CA file.
    const auto* path = static_cast<const QByteArray*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (store == nullptr || X509_STORE_load_file(store, path->constData()) != 1) {
        // OpenSSL keeps its errors in a queue per thread; an entry left there could be taken for
        // the failure of a later call.
        ERR_clear_error();
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

bool IsUsableHost(const QString& host) {
    // Shuts out the characters that would give the URL another structure, such as '/' for a path,
    // '@' for a user part or ':' for a port. An IPv6 address therefore needs the second pattern:
    // "mail.example.org" passes the first, "::1" the second.
    static const QRegularExpression name(QStringLiteral("^[^\\s/?#@\\[\\]\\\\%:]+$"));
    static const QRegularExpression ipv6(QStringLiteral("^\\[?[0-9A-Fa-f:.]+\\]?$"));
    // Checked separately because `\s` does not cover all control characters and `$` also matches
    // before a final line break.
    for (const QChar c : host) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return name.match(host).hasMatch() || (host.contains(u':') && ipv6.match(host).hasMatch());
}

QString ServerUrl(const QString& host, int port) {
    QString bracketed = host;
    if (host.contains(u':') && !host.startsWith(u'['))
        bracketed = u'[' + host + u']';
    return QStringLiteral("smtps://%1:%2").arg(bracketed).arg(port);
}

// What the operator should check after a failure, for the failures a set-up can cause.
// `loggedIn`: the conversation got past the login.
QString FailureHint(CURLcode code, bool loggedIn) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
            return QStringLiteral(
                "Hinweis: Die verschlüsselte Verbindung kam nicht zustande. Das Programm "
                "verschlüsselt vom ersten Byte an (implizites TLS), das bieten fast alle "
                "Anbieter auf Port 465 an: bitte den SMTP Port prüfen.");
        case CURLE_PEER_FAILED_VERIFICATION:
            return QStringLiteral(
                "Hinweis: Dem Zertifikat des Mailservers wird nicht vertraut. Stammt es von "
                "einer eigenen Zertifizierungsstelle, deren Zertifikat in der Einstellungsdatei "
                "unter [EMail] als CAFile eintragen; der SMTP Host muss so lauten, wie es im "
                "Zertifikat steht.");
        case CURLE_SSL_CACERT_BADFILE:
            return QStringLiteral(
                "Hinweis: Die Datei der Zertifizierungsstelle (CAFile im Abschnitt [EMail] der "
                "Einstellungsdatei) kann nicht gelesen werden: bitte den Pfad prüfen.");
        case CURLE_LOGIN_DENIED:
            return QStringLiteral(
                "Hinweis: Der Mailserver hat die Anmeldung abgelehnt: bitte Benutzername und "
                "Kennwort prüfen.");
        case CURLE_COULDNT_RESOLVE_HOST:
            return QStringLiteral(
                "Hinweis: Der SMTP Host ist nicht bekannt: bitte den Namen "
                "prüfen.");
        case CURLE_COULDNT_CONNECT:
            return QStringLiteral(
                "Hinweis: Unter diesem SMTP Host und Port nimmt niemand Verbindungen an: bitte "
                "beides prüfen (implizites TLS meist auf Port 465).");
        case CURLE_OPERATION_TIMEDOUT:
            if (!loggedIn)
                return QStringLiteral(
                    "Hinweis: Der Mailserver antwortet nicht: bitte SMTP Host und Port prüfen "
                    "(implizites TLS meist auf Port 465).");
            return {};
        default:
            return {};
    }
}

// A failure found before anything went out.
TMailDelivery Failed(int result, const QString& reason) {
    TMailDelivery delivery(result);
    delivery.Answer = reason;
    return delivery;
}

// Sends the mail and tells what became of it; `error` receives libcurl's error text of a
// failure (the text the dialogs show).
TMailDelivery Deliver(const TMailAccount& account, const TMailMessage& message,
                      const TTransferCancel* cancel, QString& error);

}  // namespace

void ShowSendMailOutcome(int result, const QString& errorText, TDialogs& dialogs,
                         const QString& hint) {
    // Without a hint the dialog shows the error text alone.
    const QString secondLine = hint.isEmpty() ? QString() : u'\n' + hint;
    switch (result) {
        case SendMailOk:
            dialogs.Information(QStringLiteral("Email sent successfully!"));
            break;
        case SendMailLoginFailed:
            dialogs.Warning(QStringLiteral("Email Client can not authenticate: ") + errorText +
                            secondLine);
            break;
        // Every result other than the two above is shown as a sending error.
        default:
            dialogs.Warning(QStringLiteral("Error while sending Email message: ") + errorText +
                            secondLine);
            break;
    }
}

// Each of the output pointers and `dialogs` may be null. `error` stays empty on success, so the
// caller's old error text is cleared as well.
int SendMail(const TMailAccount& account, const TMailMessage& message, TDialogs* dialogs,
             QString* errorText, const TTransferCancel* cancel, QString* hint) {
    QString error;
    const TMailDelivery delivery = Deliver(account, message, cancel, error);
    if (errorText)
        *errorText = error;
    if (hint)
        *hint = delivery.Hint;
    // Shows libcurl's text, while delivery.Answer may hold the server's own words instead.
    if (dialogs)
        ShowSendMailOutcome(delivery.Result, error, *dialogs, delivery.Hint);
    return delivery.Result;
}

// The same delivery without dialogs. The separate error text is dropped, since Answer already
// carries it unless the server refused.
TMailDelivery DeliverMail(const TMailAccount& account, const TMailMessage& message,
                          const TTransferCancel* cancel) {
    QString error;
    return Deliver(account, message, cancel, error);
}

void SendTestMail(TWorker& worker, const TMailAccount& account, const TMailMessage& message,
                  std::shared_ptr<const TTransferCancel> cancel, QObject* context,
                  TDialogs& dialogs, std::function<void()> back,
                  std::function<void(int result)> shown) {
    struct TOutcome {
        int Result = SendMailSendFailed;
        QString ErrorText;
        QString Hint;
        QString Raised;  // the client could not be made
    };
    worker.Run<TOutcome>(
        [account, message, cancel = std::move(cancel)] {
            TOutcome outcome;
            try {
                outcome.Result = SendMail(account, message, nullptr, &outcome.ErrorText,
                                          cancel.get(), &outcome.Hint);
            } catch (const ELarkwireError& error) {
                outcome.Raised = error.Message();
            }
            return outcome;
        },
        context,
        [&dialogs, back = std::move(back), shown = std::move(shown)](TOutcome outcome) {
            if (back)
                back();
            if (!outcome.Raised.isEmpty())
                throw ELarkwireError(outcome.Raised);
            ShowSendMailOutcome(outcome.Result, outcome.ErrorText, dialogs, outcome.Hint);
            if (shown)
                shown(outcome.Result);
        });
}

namespace {

TMailDelivery Deliver(const TMailAccount& account, const TMailMessage& message,
                      const TTransferCancel* cancel, QString& error) {
    const auto fail = [&error](int result, const QString& reason) {
        error = reason;
        return Failed(result, reason);
    };
    const QString host = account.Host.trimmed();
    if (!IsUsableHost(host))
        return fail(SendMailLoginFailed,
                    QStringLiteral("Ungültiger SMTP Host \"%1\"").arg(CleanHeaderText(host)));
    if (account.Port < 1 || account.Port > 65535)
        return fail(SendMailLoginFailed,
                    QStringLiteral("Ungültiger SMTP Port %1").arg(account.Port));

    const QStringList recipients = MailRecipients(message);
    if (recipients.isEmpty())
        return fail(SendMailSendFailed, QStringLiteral("Keine Empfänger Adresse angegeben"));
    QStringList addresses = recipients;
    addresses << account.DeliverAdress.trimmed();
    if (!message.ReplyTo.trimmed().isEmpty())
        addresses << message.ReplyTo.trimmed();
    for (const QString& address : addresses) {
        if (!IsUsableMailAddress(address))
            return fail(
                SendMailSendFailed,
                QStringLiteral("Ungültige E-Mail Adresse \"%1\"").arg(CleanHeaderText(address)));
    }
    CurlEasyHandle handle = NewCurlHandle();
    CURL* curl = handle.get();

    Upload upload;
    upload.data =
        BuildMailMessage(account, message, TClock::Now(), NewMessageId(account.DeliverAdress));
    CurlList rcpt;
    for (const QString& address : recipients) {
        curl_slist* extended =
            curl_slist_append(rcpt.get(), ("<" + address.toLatin1() + ">").constData());
        if (!extended)
            throw ELarkwireError(QStringLiteral("Zu wenig Speicher für die Empfängerliste."));
        rcpt.release();
        rcpt.reset(extended);
    }

    const QByteArray url = ServerUrl(host, account.Port).toUtf8();
    const QByteArray from = "<" + account.DeliverAdress.trimmed().toLatin1() + ">";
    const QByteArray userName = account.UserName.toUtf8();
    const QByteArray password = account.Password.toUtf8();
    const QByteArray caFile = account.CAFile.trimmed().toLocal8Bit();
    char curlError[CURL_ERROR_SIZE] = {};
    TConversation conversation;
    if (!userName.isEmpty())
        AddLoginSecrets(conversation, userName, password);

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtps");
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty()) {
        // A shared CA cache would let one call's extra CA leak into the next.
        curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, AddExtraCertificates);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &caFile);
    }
    if (!userName.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, userName.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.data.size()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(account.ConnectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(account.TotalTimeoutMs));
    // libcurl waits for the answer to the end of the message with a time-out of its own
    // (two minutes by default) that the whole-mail time-out does not shorten.
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     static_cast<long>(std::max(1, (account.TotalTimeoutMs + 999) / 1000)));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);  // feeds WatchConversation, prints nothing
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, WatchConversation);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &conversation);
    WatchForCancel(curl, cancel);

    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK)
        return TMailDelivery(SendMailOk);

    error = WithoutLogin(curlError[0] != '\0' ? QString::fromUtf8(curlError)
                                              : QString::fromUtf8(curl_easy_strerror(code)),
                         conversation);
    const bool loginFailed = code == CURLE_LOGIN_DENIED || !conversation.MailFromSent;
    TMailDelivery delivery(loginFailed ? SendMailLoginFailed : SendMailSendFailed);
    delivery.Refused = !conversation.LastRefusal.isEmpty();
    // The server's words where it refused; otherwise what broke the conversation.
    delivery.Answer = delivery.Refused
                          ? CleanHeaderText(WithoutLogin(
                                QString::fromUtf8(conversation.LastRefusal), conversation))
                          : error;
    delivery.Hint =
        cancel && cancel->Cancelled() ? QString() : FailureHint(code, conversation.MailFromSent);
    return delivery;
}

}  // namespace
