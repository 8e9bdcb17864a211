/*
 * Keeps a window attached to a running program's operator port over HTTPS with a pinned
 * certificate. Open() starts a chain: Begin() asks for the info, TakeInfo() checks API version and
 * instance, LoadSnapshot() fetches the register, and OpenStream() follows the events from
 * m_position on. A broken step ends in Fail(), which restarts the chain after a growing wait, or
 * in Refuse(), which stops it until the next Open(). Handlers recognise late answers by the
 * m_generation they captured and, for the stream, by comparing with m_stream.
 */
#include "ui/remote/TServiceLink.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

namespace {

// Writes the digest as upper-case hex pairs joined by colons, so bytes 0x0a 0xff begin as
// "sha256:0A:FF". Pin() compares the text exactly, so a stored fingerprint has to keep this prefix
// and case. A null certificate gives an empty string.
QString FingerprintOf(const QSslCertificate& certificate) {
    if (certificate.isNull())
        return {};
    return QStringLiteral("sha256:") +
           QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

// The chain is not checked: the certificate is trusted for being the pinned one, and
// whoever signed it makes no difference. That check comes in Pin().
QSslConfiguration PinnedConfiguration() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    return configuration;
}

// Property set on a reply that Pin() aborted. Without it the finished handlers could not tell a
// wrong certificate, which is refused, from a lost connection, which is tried again.
const char kPinMismatch[] = "larkwirePinMismatch";

// Right after the handshake and before the request goes out: a connection whose certificate
// is not the pinned one is dropped, so the token never reaches it.
void Pin(QNetworkReply* reply, const QString& fingerprint) {
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [reply, fingerprint] {
        if (FingerprintOf(reply->sslConfiguration().peerCertificate()) != fingerprint) {
            reply->setProperty(kPinMismatch, true);
            reply->abort();
        }
    });
}

bool PinMismatch(const QNetworkReply* reply) {
    return reply->property(kPinMismatch).toBool();
}

QString MismatchText(const QString& fingerprint) {
    return QStringLiteral(
               "Der Dienst zeigt ein anderes Zertifikat als beim Koppeln (erwartet "
               "%1). Die Verbindung wurde nicht benutzt; wenn das Zertifikat mit "
               "Absicht erneuert wurde, die Verbindung neu koppeln.")
        .arg(fingerprint);
}

QString Bracketed(const QString& host) {
    return host.contains(u':') ? u'[' + host + u']' : host;
}

}  // namespace

TServiceAddress TServiceAddress::Parse(const QString& text) {
    TServiceAddress address;
    QString rest = text.trimmed();
    if (rest.startsWith(QLatin1String("https://")))
        rest = rest.mid(8);
    while (rest.endsWith(u'/'))
        rest.chop(1);
    QString portText;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0)
            return {};
        address.Host = rest.mid(1, close - 1);
        const QString tail = rest.mid(close + 1);
        if (!tail.isEmpty()) {
            if (!tail.startsWith(u':'))
                return {};
            portText = tail.mid(1);
        }
    } else if (rest.count(u':') == 1) {
        // Exactly one colon separates name and port. With more, as in "fe80::1", the text is a
        // bare IPv6 address; an empty port, as in "box:", keeps the default.
        address.Host = rest.section(u':', 0, 0);
        portText = rest.section(u':', 1);
    } else {
        address.Host = rest;  // a name, IPv4 or a bare IPv6 address
    }
    if (!portText.isEmpty()) {
        bool ok = false;
        address.Port = portText.toInt(&ok);
        if (!ok || address.Port < 1 || address.Port > 65535)
            return {};
    }
    // Host is pasted into URLs, so a character that would begin another part of one, such as "/",
    // "@" or "?", makes the whole text invalid. An empty host fails as well.
    static const QRegularExpression hostCharacters(QStringLiteral("^[A-Za-z0-9.:_-]+$"));
    if (!hostCharacters.match(address.Host).hasMatch())
        return {};
    return address;
}

QString TServiceAddress::Text() const {
    // Parse() reads the result back to the same address: "::1" with port 8417 stays "::1", with
    // port 9000 it becomes "[::1]:9000".
    return Port == 8417 ? Host : QStringLiteral("%1:%2").arg(Bracketed(Host)).arg(Port);
}

QString TServiceAddress::Url(const QString& path) const {
    return QStringLiteral("https://%1:%2%3").arg(Bracketed(Host)).arg(Port).arg(path);
}

QString TServiceLink::OtherApiText(const TServiceAddress& address, const QString& version,
                                   const QString& api) {
    return QStringLiteral(
               "Der Dienst %1 (Version %2) spricht die Schnittstelle Version %3, "
               "dieses Programm die Version %4. Bitte beide auf denselben Stand "
               "bringen.")
        .arg(address.Text(), version.isEmpty() ? QStringLiteral("unbekannt") : version,
             api.isEmpty() ? QStringLiteral("unbekannt") : api)
        .arg(kApiVersion);
}

// A body that is not JSON, or has no text under "error", comes out of the lookups as an empty
// string and leads to the fallback.
QString TServiceLink::ErrorText(int status, const QByteArray& body) {
    const QString text =
        QJsonDocument::fromJson(body).object().value(QStringLiteral("error")).toString();
    if (!text.isEmpty())
        return text;
    return status == 0 ? QStringLiteral("Keine Antwort vom Dienst")
                       : QStringLiteral("Der Dienst antwortete mit %1").arg(status);
}

// m_retry runs Begin() once after a wait. m_silence aborts a stream that has gone quiet; the abort
// ends in the stream's finished handler, so a silent link goes through StreamEnded() and Fail()
// like a broken one.
TServiceLink::TServiceLink(QObject* parent)
    : QObject(parent),
      m_network(new QNetworkAccessManager(this)),
      m_retry(new QTimer(this)),
      m_silence(new QTimer(this)) {
    m_network->setStrictTransportSecurityEnabled(false);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &TServiceLink::Begin);
    m_silence->setSingleShot(true);
    m_silence->setInterval(kSilenceMs);
    connect(m_silence, &QTimer::timeout, this, [this] {
        if (m_stream)
            m_stream->abort();
    });
}

TServiceLink::~TServiceLink() {
    Close();
}

// Clearing instance and position keeps the events of an earlier program from being resumed at the
// new address. A link that was not closed reports Closed before Connecting.
void TServiceLink::Open(const TServiceAccess& access) {
    Close();
    m_access = access;
    m_haveSnapshot = false;
    m_position.clear();
    m_instance.clear();
    m_wait = kFirstWaitMs;
    SetState(TState::Connecting, QStringLiteral("Verbinde mit %1 …").arg(access.Address.Text()));
    Begin();
}

// The raised generation turns answers still on their way to Begin(), LoadSnapshot() and the stream
// handlers into late ones. A request made through Send() directly still gets its `done`.
void TServiceLink::Close() {
    ++m_generation;
    m_retry->stop();
    m_silence->stop();
    if (m_stream) {
        QNetworkReply* stream = m_stream;
        // Cleared before abort(): the finished handler then finds that this is not the current
        // stream and reports no loss.
        m_stream = nullptr;
        stream->abort();
        stream->deleteLater();
    }
    if (m_state != TState::Closed)
        SetState(TState::Closed, QString());
}

// Drops the stream first, so no event is taken between the old register and the new one, and
// raises the generation so that a snapshot already loading is ignored. The state stays as it is
// until the new stream answers or a request fails.
void TServiceLink::Reload() {
    if (m_state == TState::Closed || m_state == TState::Refused)
        return;
    if (m_stream) {
        QNetworkReply* stream = m_stream;
        m_stream = nullptr;
        stream->abort();
    }
    m_haveSnapshot = false;
    ++m_generation;
    LoadSnapshot();
}

void TServiceLink::SetState(TState state, const QString& text) {
    m_state = state;
    emit StateChanged(state, text);
}

QNetworkRequest TServiceLink::Request(const QString& path) const {
    QNetworkRequest request{QUrl(m_access.Address.Url(path))};
    request.setSslConfiguration(PinnedConfiguration());
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + m_access.Token);
    return request;
}

// For requests that end: the timeout aborts one on which nothing moves for a minute. OpenStream()
// does without it, since events may be far apart, and relies on m_silence.
QNetworkReply* TServiceLink::Start(const QByteArray& method, const QString& path,
                                   const QByteArray& body) {
    QNetworkRequest request = Request(path);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
    request.setTransferTimeout(60000);
    QNetworkReply* reply = m_network->sendCustomRequest(request, method, body);
    Pin(reply, m_access.Fingerprint);
    return reply;
}

// After a wrong certificate Refuse() runs first, and `done` still gets its call, with status 0.
// The body passed on is a temporary: a callback that needs it later has to keep a copy.
void TServiceLink::Send(const QByteArray& method, const QString& path, const QByteArray& body,
                        TDone done) {
    QNetworkReply* reply = Start(method, path, body);
    connect(reply, &QNetworkReply::finished, this, [this, reply, done = std::move(done)] {
        reply->deleteLater();
        if (PinMismatch(reply))
            Refuse(MismatchText(m_access.Fingerprint));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (done)
            done(status, reply->readAll());
    });
}

// The generation is captured when the request is sent; an answer arriving after Open(), Close(),
// Reload() or Refuse() finds another number and is dropped.
void TServiceLink::Begin() {
    const quint64 generation = m_generation;
    Send("GET", QStringLiteral("/api/v1/info"), {},
         [this, generation](int status, const QByteArray& body) {
             if (generation == m_generation)
                 TakeInfo(status, body);
         });
}

// Sorts answers by whether waiting can help: no answer or an unexpected status goes to Fail() and
// is tried again, while 401, 404 and another API version go to Refuse().
void TServiceLink::TakeInfo(int status, const QByteArray& body) {
    if (m_state == TState::Refused)
        return;
    if (status == 0)
        return Fail(QStringLiteral("Keine Verbindung zu %1").arg(m_access.Address.Text()));
    if (status == 401)
        return Refuse(QStringLiteral("Der Dienst %1 kennt diese Verbindung nicht mehr (der "
                                     "Client wurde gesperrt oder nie gekoppelt). Bitte neu "
                                     "koppeln.")
                          .arg(m_access.Address.Text()));
    // A program without this version of the API has no such address: waiting for it helps
    // nothing.
    if (status == 404)
        return Refuse(OtherApiText(m_access.Address, {}, {}));
    if (status != 200)
        return Fail(ErrorText(status, body));
    const QJsonObject info = QJsonDocument::fromJson(body).object();
    m_version = info.value(QStringLiteral("version")).toString();
    const QJsonValue api = info.value(QStringLiteral("api"));
    // A missing or non-numeric "api" reads as 0 and is refused too, with the version shown as
    // unknown.
    if (api.toInt() != kApiVersion)
        return Refuse(OtherApiText(m_access.Address, m_version,
                                   api.isDouble() ? QString::number(api.toInt()) : QString()));
    m_role = info.value(QStringLiteral("role")).toString();
    const QString instance = info.value(QStringLiteral("instance")).toString();
    // Another run of the program: its identities and positions are not those of the last.
    if (instance != m_instance)
        m_haveSnapshot = false;
    m_instance = instance;
    if (m_haveSnapshot)
        OpenStream();
    else
        LoadSnapshot();
}

// One answer carries two parts: the register file, as long as the Larkwire-Register-Length header
// says, and behind it the identities. Larkwire-Sequence gives the position from which the event
// stream continues.
void TServiceLink::LoadSnapshot() {
    const quint64 generation = m_generation;
    QNetworkReply* reply = Start("GET", QStringLiteral("/api/v1/register?identities=1"), {});
    // Taken as it comes, into one buffer of the announced size: a large register is held once,
    // not once in the reply's pieces and once more joined.
    auto body = std::make_shared<QByteArray>();
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, body] {
        const qint64 size = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (size > 0 && size < (qint64(1) << 34))
            body->reserve(qsizetype(size));
    });
    connect(reply, &QNetworkReply::readyRead, this,
            [reply, body] { body->append(reply->readAll()); });
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation, body] {
        reply->deleteLater();
        if (generation != m_generation)
            return;
        if (PinMismatch(reply))
            return Refuse(MismatchText(m_access.Fingerprint));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        body->append(reply->readAll());
        if (status != 200)
            return Fail(
                status == 0
                    ? QStringLiteral("Verbindung zu %1 verloren").arg(m_access.Address.Text())
                    : ErrorText(status, *body));
        // A missing header reads as 0 and fails the check below, as does a length beyond what
        // arrived. A length of 1000 in a body of 1200 bytes leaves 200 bytes of identities.
        const qsizetype length = reply->rawHeader("Larkwire-Register-Length").toLongLong();
        if (length <= 0 || length > body->size())
            return Fail(QStringLiteral("Der Dienst schickte kein lesbares Register"));
        m_position = reply->rawHeader("Larkwire-Sequence");
        m_haveSnapshot = true;
        const QByteArray identities = body->mid(length);
        QByteArray file = std::move(*body);
        file.truncate(length);
        emit SnapshotArrived(file, identities, m_position);
        // The window may have given up on what came.
        if (generation != m_generation || m_state == TState::Refused)
            return;
        OpenStream();
    });
}

// Asks for the events after m_position and names the instance that position belongs to. The
// parser's fields are cleared because a lost stream can leave half a line or half an event behind.
void TServiceLink::OpenStream() {
    QNetworkRequest request = Request(QStringLiteral("/api/v1/events?instance=") + m_instance);
    request.setRawHeader("Accept", "text/event-stream");
    if (!m_position.isEmpty())
        request.setRawHeader("Last-Event-ID", m_position);
    QNetworkReply* stream = m_network->get(request);
    Pin(stream, m_access.Fingerprint);
    m_stream = stream;
    m_streamBuffer.clear();
    m_eventName.clear();
    m_eventData.clear();
    m_eventId.clear();
    m_eventHasData = false;
    const quint64 generation = m_generation;
    connect(stream, &QNetworkReply::metaDataChanged, this, [this, stream, generation] {
        if (generation != m_generation || stream != m_stream)
            return;
        const int status = stream->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 200) {
            // The wait is reset when the stream answers, not after the info request, so a program
            // whose info works but whose stream fails is still asked at growing intervals.
            m_wait = kFirstWaitMs;
            SetState(TState::Connected,
                     QStringLiteral("Verbunden mit %1").arg(m_access.Address.Text()));
        }
    });
    connect(stream, &QNetworkReply::readyRead, this, [this, stream, generation] {
        if (generation == m_generation && stream == m_stream)
            ReadStream();
    });
    connect(stream, &QNetworkReply::finished, this, [this, stream, generation] {
        stream->deleteLater();
        if (generation != m_generation || stream != m_stream)
            return;
        StreamEnded();
    });
    // Started together with the request, so a stream that gets no answer at all is given up too.
    m_silence->start();
}

// Parses the event stream line by line. A read may end anywhere: "event: x\nda" sets the name and
// leaves "da" in m_streamBuffer for the next read, while the fields of an unfinished event wait in
// the members for its empty line.
void TServiceLink::ReadStream() {
    m_silence->start();
    m_streamBuffer += m_stream->readAll();
    qsizetype start = 0;
    for (qsizetype end; (end = m_streamBuffer.indexOf('\n', start)) >= 0; start = end + 1) {
        QByteArray line = m_streamBuffer.mid(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty()) {
            // An empty line ends an event.
            if (m_eventHasData || !m_eventName.isEmpty()) {
                const QByteArray name = m_eventName.isEmpty() ? "message" : m_eventName;
                // The position moves when an event is complete, not when its id line is read;
                // after a break in the middle of an event the next stream asks for that event
                // again.
                if (!m_eventId.isEmpty())
                    m_position = m_eventId;
                if (name == "resync") {
                    // The program cannot resume from where this one stood: a new snapshot.
                    m_haveSnapshot = false;
                    // What is left in the buffer belongs to the old position. m_stream is cleared
                    // before abort() so that no retry starts beside the new snapshot.
                    m_streamBuffer.clear();
                    QNetworkReply* stream = m_stream;
                    m_stream = nullptr;
                    stream->abort();
                    LoadSnapshot();
                    return;
                }
                emit EventArrived(name, m_eventData, m_eventId);
            }
            m_eventName.clear();
            m_eventData.clear();
            m_eventHasData = false;
            continue;
        }
        if (line.startsWith(':'))
            continue;
        // Splits at the first colon and drops one space after it: "data: a:b" gives the field
        // "data" and the value "a:b".
        const qsizetype colon = line.indexOf(':');
        const QByteArray field = colon < 0 ? line : line.left(colon);
        QByteArray value = colon < 0 ? QByteArray() : line.mid(colon + 1);
        if (value.startsWith(' '))
            value.remove(0, 1);
        if (field == "event") {
            m_eventName = value;
        } else if (field == "data") {
            // Several data lines form one value: "data: a" and "data: b" give "a\nb". The flag is
            // needed because an empty first line counts as well.
            if (m_eventHasData)
                m_eventData += '\n';
            m_eventData += value;
            m_eventHasData = true;
        } else if (field == "id") {
            m_eventId = value;
        }
    }
    m_streamBuffer.remove(0, start);
}

void TServiceLink::StreamEnded() {
    QNetworkReply* stream = m_stream;
    m_stream = nullptr;
    m_silence->stop();
    if (PinMismatch(stream))
        return Refuse(MismatchText(m_access.Fingerprint));
    const int status = stream->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 401)
        return Refuse(QStringLiteral("Der Dienst %1 kennt diese Verbindung nicht mehr. Bitte neu "
                                     "koppeln.")
                          .arg(m_access.Address.Text()));
    Fail(QStringLiteral("Verbindung zu %1 verloren").arg(m_access.Address.Text()));
}

// Waits the current time, then doubles it for the next failure: 500, 1000, 2000, 4000, 8000, 16000
// and from then on 30000 ms, since 32000 is cut to kLongestWaitMs. After Close() or Refuse() no
// retry is started.
void TServiceLink::Fail(const QString& text) {
    if (m_state == TState::Refused || m_state == TState::Closed)
        return;
    SetState(TState::Lost, text);
    m_retry->start(m_wait);
    m_wait = std::min(m_wait * 2, kLongestWaitMs);
}

// The state is reported last, so a slot that answers with Open() finds the timers and the stream
// already stopped.
void TServiceLink::Refuse(const QString& text) {
    if (m_state == TState::Refused)
        return;
    ++m_generation;
    m_retry->stop();
    m_silence->stop();
    if (m_stream) {
        QNetworkReply* stream = m_stream;
        m_stream = nullptr;
        stream->abort();
    }
    SetState(TState::Refused, text);
}

// Makes a TLS handshake, reads the certificate and hangs up without sending a request. The socket
// is a child of `context`; if that goes first, `done` is not called.
void TServiceLink::FetchFingerprint(const TServiceAddress& address, QObject* context,
                                    TFingerprintDone done) {
    auto* socket = new QSslSocket(context);
    socket->setSslConfiguration(PinnedConfiguration());
    // Success, error and timeout may follow one another, and abort() can raise a further signal.
    // The shared flag lets the first through, so `done` runs at most once.
    auto finished = std::make_shared<bool>(false);
    const auto finish = [socket, finished, done](const QString& fingerprint, const QString& error) {
        if (std::exchange(*finished, true))
            return;
        socket->abort();
        socket->deleteLater();
        done(fingerprint, error);
    };
    QObject::connect(socket, &QSslSocket::encrypted, socket, [socket, finish] {
        finish(FingerprintOf(socket->peerCertificate()), QString());
    });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [socket, finish, address] {
        finish({}, QStringLiteral("Keine verschlüsselte Verbindung zu %1: %2")
                       .arg(address.Text(), socket->errorString()));
    });
    QTimer::singleShot(10000, socket, [finish, address] {
        finish({}, QStringLiteral("%1 antwortet nicht").arg(address.Text()));
    });
    socket->connectToHostEncrypted(address.Host, quint16(address.Port));
}

void TServiceLink::Pair(const TServiceAddress& address, const QString& fingerprint,
                        const QString& code, const QString& name, QObject* context,
                        std::function<void(const TPairing&)> done) {
    auto* network = new QNetworkAccessManager(context);
    QNetworkRequest request{QUrl(address.Url(QStringLiteral("/api/v1/pair")))};
    request.setSslConfiguration(PinnedConfiguration());
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(30000);
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("name"), name}})
            .toJson(QJsonDocument::Compact);
    QNetworkReply* reply = network->post(request, body);
    Pin(reply, fingerprint);
    QObject::connect(
        reply, &QNetworkReply::finished, network,
        [network, reply, address, fingerprint, done = std::move(done)] {
            TPairing pairing;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray answer = reply->readAll();
            const QJsonObject paired = QJsonDocument::fromJson(answer).object();
            // Asked first, because the aborted request has status 0 and would otherwise read as no
            // answer.
            if (PinMismatch(reply)) {
                pairing.Error = MismatchText(fingerprint);
            } else if (status == 404) {
                pairing.Error = OtherApiText(address, {}, {});
            } else if (status != 200) {
                pairing.Error = ErrorText(status, answer);
            } else {
                pairing.Token = paired.value(QStringLiteral("token")).toString().toLatin1();
                pairing.Name = paired.value(QStringLiteral("name")).toString();
                pairing.Role = paired.value(QStringLiteral("role")).toString();
            }
            reply->deleteLater();
            network->deleteLater();
            done(pairing);
        });
}
