/*
 * Serves the operators' HTTPS port with libmicrohttpd: it admits connections, checks who asks,
 * pairs new clients, answers requests and streams events. The library drives everything through
 * static callbacks that get the port as their self pointer: a request is gathered piece by piece,
 * then goes through Admit to a handler, the phone page or a stream. Each connection has a thread
 * of its own, so a stream may block there while it waits for events. Start opens the event store
 * before any daemon runs, and Stop closes it before it joins the threads, since a waiting stream
 * would otherwise hold up the join.
 */
#include "service/operator/TOperatorPort.h"

#include "service/operator/HostCheck.h"
#include "service/operator/TOperatorClients.h"
#include "service/operator/TOperatorEvents.h"
#include "service/operator/TPhonePage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <tuple>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// TLS 1.2 and 1.3 only, with GnuTLS's usual choice of ciphers.
const char kTlsPriorities[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

// Address is the numeric form without a port and stays empty when the peer has no IPv4 or IPv6
// address. It is the key both for the connection counts and for the failed sign-ins, so one
// machine must always yield the same text.
struct TPeer {
    QString Address;
    bool Loopback = false;
};

TPeer PeerOf(const sockaddr* address) {
    TPeer peer;
    // Without an address the peer counts as remote, so it gets none of the exemptions of loopback.
    if (!address)
        return peer;
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        peer.Loopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    } else if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            in_addr v4{};
            // The IPv4 address is the last 4 of the 16 bytes, already in network order as
            // inet_ntop expects it.
            std::memcpy(&v4, v6->sin6_addr.s6_addr + 12, sizeof v4);
            inet_ntop(AF_INET, &v4, text, sizeof text);
            peer.Loopback = (ntohl(v4.s_addr) >> 24) == 127;
        } else {
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            peer.Loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
        }
    }
    peer.Address = QString::fromLatin1(text);
    return peer;
}

TPeer PeerOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return PeerOf(info ? info->client_addr : nullptr);
}

// The map must be exactly a QMap of QByteArray to QByteArray, as the cast cannot check it. Names
// are stored in lower case because HTTP header names ignore case; of a repeated header the last
// value stays.
MHD_Result CollectHeader(void* map, MHD_ValueKind, const char* key, const char* value) {
    if (key)
        static_cast<QMap<QByteArray, QByteArray>*>(map)->insert(QByteArray(key).toLower(),
                                                                QByteArray(value ? value : ""));
    return MHD_YES;
}

// Unlike header names, query names keep their case. A name without a value is stored with an empty
// one, which the readers here treat like a missing parameter.
MHD_Result CollectQuery(void* map, MHD_ValueKind, const char* key, const char* value) {
    if (key)
        static_cast<QMap<QString, QString>*>(map)->insert(QString::fromUtf8(key),
                                                          QString::fromUtf8(value ? value : ""));
    return MHD_YES;
}

void AddCommonHeaders(MHD_Response* response) {
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
}

// Drops the one reference that Send put on the heap. The library calls it when it is done with the
// response, which may be long after the answer itself is gone.
void FreeLargeBody(void* body) {
    delete static_cast<std::shared_ptr<const QByteArray>*>(body);
}

MHD_Result Send(MHD_Connection* connection, const TOperatorAnswer& answer) {
    MHD_Response* response = nullptr;
    if (answer.LargeBody) {
        // The large body is sent from where it lies, without a copy; this extra reference keeps
        // the bytes alive until the library has finished with them.
        auto* held = new std::shared_ptr<const QByteArray>(answer.LargeBody);
        response = MHD_create_response_from_buffer_with_free_callback_cls(
            size_t((*held)->size()), const_cast<char*>((*held)->constData()), FreeLargeBody, held);
        // No response exists that could call FreeLargeBody later, so the reference has to be freed
        // here.
        if (!response)
            delete held;
    } else {
        // The small body is copied because the answer may be a temporary that ends as soon as Send
        // returns.
        response = MHD_create_response_from_buffer(size_t(answer.Body.size()),
                                                   const_cast<char*>(answer.Body.constData()),
                                                   MHD_RESPMEM_MUST_COPY);
    }
    if (!response)
        return MHD_NO;
    if (!answer.ContentType.isEmpty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                                answer.ContentType.constData());
    AddCommonHeaders(response);
    for (const auto& [name, value] : answer.Headers)
        MHD_add_response_header(response, name.constData(), value.constData());
    const MHD_Result result =
        MHD_queue_response(connection, static_cast<unsigned>(answer.Status), response);
    // This gives up only the reference held here; a queued response keeps its own until it is
    // sent. If queueing failed, this was the last one and the body is freed now.
    MHD_destroy_response(response);
    return result;
}

// One event stream: what it has sent up to, and what of the next piece is still to go.
struct TStream {
    // Not owned: the events must outlive every stream, and with it the port's threads.
    TOperatorEvents* Events = nullptr;
    // Moves on when chunks are taken into Next, not when their bytes are written, so it can be
    // ahead of what the client has received.
    TEventPosition After;
    // Asks for one resync event, which goes out once everything already taken has been written.
    bool Resync = false;
    // Being written, and the chunk whose text it is (null for a text of the stream's own).
    QByteArray Pending;
    // Pending may be just a view into this chunk's text, so the chunk has to be held for as long
    // as Pending is in use.
    TEventChunkRef PendingChunk;
    // Bytes of Pending already handed to the library; once it reaches the size of Pending, the
    // next piece is due.
    qsizetype Sent = 0;
    // Taken, to be written after Pending.
    std::deque<std::pair<TEventChunkRef, QByteArray>> Next;
    std::chrono::steady_clock::time_point LastWrite;
};

// The streams' threads give way to the GUI thread, which does the reports' work, as the
// module port's threads do.
constexpr int kStreamThreadNice = 10;

// Called by the library whenever it has room for more, on the connection's thread. It blocks until
// there are bytes to hand out or the port closes. The library's own byte position is ignored,
// since Sent keeps track within the current piece.
ssize_t ReadStream(void* self, uint64_t, char* buffer, size_t room) {
    auto* stream = static_cast<TStream*>(self);
    using namespace std::chrono;
    // One flag for each thread, so the priority is lowered on its first call only. On Linux,
    // setpriority with a thread id changes that thread alone and not the whole process.
    static thread_local bool lowered = false;
    if (!std::exchange(lowered, true))
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kStreamThreadNice);
    // Goes round until a piece with bytes left is at hand; an empty text is simply passed over.
    while (stream->Sent >= stream->Pending.size()) {
        // The text is let go before its chunk, because it may point into the chunk's memory.
        stream->Pending.clear();
        stream->PendingChunk.reset();
        stream->Sent = 0;
        if (!stream->Next.empty()) {
            std::tie(stream->PendingChunk, stream->Pending) = std::move(stream->Next.front());
            stream->Next.pop_front();
            continue;
        }
        if (stream->Resync) {
            stream->Resync = false;
            // The position is read once and used both as the new start and in the event. What is
            // published after this moment is therefore streamed, and what came before is in the
            // snapshot the client loads on the resync.
            const TEventPosition now = stream->Events->Current();
            stream->After = now;
            stream->Pending = TOperatorEvent{
                now,
                "resync",
                "{\"sequence\":" + QByteArray::number(now.Sequence) + "}",
                nullptr,
                {}}.StreamText();
            break;
        }
        // The wait ends when the keep-alive is due, counted from the last write: 4 seconds after
        // it, kKeepAliveSeconds minus 4 are left. If that time has already passed the difference
        // is negative and is raised to 0, so the events are only polled.
        const auto keepAlive = stream->LastWrite + seconds(TOperatorPort::kKeepAliveSeconds);
        const auto wait = duration_cast<milliseconds>(keepAlive - steady_clock::now());
        std::vector<TEventChunkRef> chunks;
        switch (
            stream->Events->ReadChunks(stream->After, chunks, std::max(wait, milliseconds(0)))) {
            case TOperatorEvents::TRead::Events:
                // Made once for every stream, here on the first that sends it.
                for (TEventChunkRef& chunk : chunks) {
                    // The text is taken before the chunk is moved away. It leaves out events up to
                    // After, which matters when a client resumes in the middle of a chunk.
                    QByteArray text = chunk->TextAfter(stream->After);
                    stream->Next.emplace_back(std::move(chunk), std::move(text));
                }
                // An Events result has to bring at least one chunk, as Next was empty before this
                // loop and back() needs an entry.
                stream->After = stream->Next.back().first->Last();
                break;
            case TOperatorEvents::TRead::Resync:
                stream->Resync = true;
                break;
            case TOperatorEvents::TRead::Timeout:
                // A line starting with a colon is a comment in an event stream: clients ignore it,
                // but it keeps the connection from looking idle.
                stream->Pending = ": -\n\n";
                break;
            case TOperatorEvents::TRead::Closed:
                return MHD_CONTENT_READER_END_OF_STREAM;
        }
    }
    // A text longer than the room goes out over several calls: 40000 bytes with a room of 16384
    // make 16384, 16384 and 7232.
    const size_t count = std::min(room, size_t(stream->Pending.size() - stream->Sent));
    std::memcpy(buffer, stream->Pending.constData() + stream->Sent, count);
    stream->Sent += qsizetype(count);
    stream->LastWrite = steady_clock::now();
    return ssize_t(count);
}

// The library calls this when the stream's response is destroyed, which also covers a client that
// just went away.
void FreeStream(void* self) {
    delete static_cast<TStream*>(self);
}

}  // namespace

// What is gathered of one request between the calls of Access. It hangs on the library's context
// pointer from the first call until Completed deletes it.
struct TOperatorPort::TPending {
    QByteArray Method;
    QByteArray Url;
    QByteArray Body;
    // Once set it stays set, and Admit refuses the request before the incomplete Body reaches a
    // handler.
    bool TooLarge = false;
};

struct TOperatorPortCallbacks {
    // Decides on a connection before a request is read from it; a refused one is closed without an
    // answer.
    static MHD_Result Accept(void* self, const sockaddr* address, socklen_t) {
        const TPeer peer = PeerOf(address);
        return static_cast<TOperatorPort*>(self)->AdmitConnection(peer.Address, peer.Loopback)
                   ? MHD_YES
                   : MHD_NO;
    }

    static void Notify(void* self, MHD_Connection* connection, void**,
                       MHD_ConnectionNotificationCode code) {
        // The start of a connection needs no work, as Accept has already counted it. The address
        // is derived by the same PeerOf as there, so the count is found again under the same key.
        if (code != MHD_CONNECTION_NOTIFY_CLOSED)
            return;
        const TPeer peer = PeerOf(connection);
        static_cast<TOperatorPort*>(self)->ConnectionClosed(peer.Address, peer.Loopback);
    }

    // Runs several times for one request: first without a context, then once for each piece of the
    // body, and at last with an upload size of 0, when the answer is due.
    static MHD_Result Access(void* self, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char* upload,
                             size_t* uploadSize, void** context) {
        auto* port = static_cast<TOperatorPort*>(self);
        auto* pending = static_cast<TOperatorPort::TPending*>(*context);
        if (!pending) {
            pending = new TOperatorPort::TPending;
            pending->Method = method;
            pending->Url = url;
            *context = pending;
            // Accepts the headers without answering yet, so that the body can arrive.
            return MHD_YES;
        }
        // Setting the size to 0 tells the library that the piece was consumed. This happens for a
        // body that is too large as well, so the request runs to its end and gets a proper 413.
        if (*uploadSize != 0) {
            if (pending->Body.size() + qsizetype(*uploadSize) > TOperatorPort::kLongestBody)
                pending->TooLarge = true;
            else
                pending->Body.append(upload, qsizetype(*uploadSize));
            *uploadSize = 0;
            return MHD_YES;
        }
        if (pending->Method == "GET" && pending->Url == "/api/v1/events")
            return static_cast<MHD_Result>(port->StartStream(connection, *pending));
        return Send(connection, port->Answer(connection, *pending));
    }

    // Runs after aborted requests too. The pointer is cleared so that nothing is left of the
    // finished request; deleting a null context does nothing.
    static void Completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
        delete static_cast<TOperatorPort::TPending*>(*context);
        *context = nullptr;
    }

    // Only what the library says while the port opens is of interest; later complaints
    // (a scanner that speaks no TLS) would only fill the log.
    static inline thread_local QStringList* startErrors = nullptr;
    static void Log(void*, const char* format, va_list arguments) {
        if (!startErrors)
            return;
        // Longer messages are cut to 511 characters and the closing zero.
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        *startErrors << QString::fromLocal8Bit(text).trimmed();
    }
};

TOperatorPort::TOperatorPort(TOperatorClients& clients, TOperatorEvents& events)
    : m_clients(clients), m_events(events) {}

TOperatorPort::~TOperatorPort() {
    Stop();
}

// Counts a remote connection when it lets it in; ConnectionClosed takes it off again. Loopback is
// not counted in either place, so the two must agree on what loopback is.
bool TOperatorPort::AdmitConnection(const QString& address, bool loopback) {
    if (m_stopping.load())
        return false;
    if (loopback)
        return true;
    const std::lock_guard lock(m_connectionsMutex);
    // A new address starts at 0. A refusal leaves the count untouched, since the entry is then
    // already at the limit.
    int& count = m_remoteConnections[address];
    if (count >= kConnectionsPerRemoteAddress)
        return false;
    ++count;
    return true;
}

void TOperatorPort::ConnectionClosed(const QString& address, bool loopback) {
    if (loopback)
        return;
    const std::lock_guard lock(m_connectionsMutex);
    // An entry is erased when its count falls from 1 to 0, so the map holds just the addresses
    // with open connections and does not grow with every visitor.
    const auto found = m_remoteConnections.find(address);
    if (found != m_remoteConnections.end() && --found->second <= 0)
        m_remoteConnections.erase(found);
}

// May be called again to apply a new configuration, as it stops the running daemons first. Names,
// configuration and the open event store have to be in place before the first daemon starts,
// because its threads read them without a lock.
bool TOperatorPort::Start(const TConfig& config, QString* error) {
    Stop();
    m_config = config;
    m_names = MachineNames() + config.Hosts;
    m_stopping = false;
    m_events.Open();

    QStringList startErrors;
    TOperatorPortCallbacks::startErrors = &startErrors;
    const auto open = [this](const sockaddr* address, bool ipv6, bool dualStack) {
        unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD |
                         MHD_USE_TLS | MHD_USE_ERROR_LOG;
        // Dual stack already includes IPv6, so the ipv6 argument counts only without it.
        if (dualStack)
            flags |= MHD_USE_DUAL_STACK;
        else if (ipv6)
            flags |= MHD_USE_IPv6;
        // The port argument is 0 because the socket address carries the port. The options are a C
        // argument list without type checks: each value must have exactly the type its option
        // expects, hence unsigned(60), and MHD_OPTION_END has to close the list.
        return MHD_start_daemon(
            flags, 0, &TOperatorPortCallbacks::Accept, this, &TOperatorPortCallbacks::Access, this,
            MHD_OPTION_SOCK_ADDR, address, MHD_OPTION_HTTPS_MEM_CERT,
            m_config.Certificate.CertificatePem.constData(), MHD_OPTION_HTTPS_MEM_KEY,
            m_config.Certificate.KeyPem.constData(), MHD_OPTION_HTTPS_PRIORITIES, kTlsPriorities,
            MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, MHD_OPTION_CONNECTION_TIMEOUT,
            unsigned(60), MHD_OPTION_NOTIFY_COMPLETED, &TOperatorPortCallbacks::Completed, this,
            MHD_OPTION_NOTIFY_CONNECTION, &TOperatorPortCallbacks::Notify, this,
            MHD_OPTION_EXTERNAL_LOGGER, &TOperatorPortCallbacks::Log, this, MHD_OPTION_END);
    };
    // Asks the daemon for its real port, which differs from the configured one when that is 0 and
    // the system chooses. Yields 0 if the library cannot say.
    const auto boundPort = [](MHD_Daemon* daemon) {
        const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
        return info ? int(info->port) : 0;
    };

    int port = config.Port;
    if (config.Remote) {
        sockaddr_in6 any6{};
        any6.sin6_family = AF_INET6;
        any6.sin6_addr = in6addr_any;
        any6.sin6_port = htons(uint16_t(port));
        MHD_Daemon* daemon = open(reinterpret_cast<const sockaddr*>(&any6), true, true);
        // Without IPv6 on the machine the dual-stack socket fails, and plain IPv4 on all
        // interfaces is tried instead.
        if (!daemon) {
            sockaddr_in any4{};
            any4.sin_family = AF_INET;
            any4.sin_addr.s_addr = htonl(INADDR_ANY);
            any4.sin_port = htons(uint16_t(port));
            daemon = open(reinterpret_cast<const sockaddr*>(&any4), false, false);
        }
        if (daemon)
            m_daemons.push_back(daemon);
    } else {
        sockaddr_in loop4{};
        loop4.sin_family = AF_INET;
        loop4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        loop4.sin_port = htons(uint16_t(port));
        if (MHD_Daemon* daemon = open(reinterpret_cast<const sockaddr*>(&loop4), false, false)) {
            m_daemons.push_back(daemon);
            // If the configured port was 0 and the system chose 40123, the IPv6 socket below must
            // ask for 40123 and not for 0, or the two would differ.
            port = boundPort(daemon);
            // ::1 as well where the machine has it, on the same port.
            sockaddr_in6 loop6{};
            loop6.sin6_family = AF_INET6;
            loop6.sin6_addr = in6addr_loopback;
            loop6.sin6_port = htons(uint16_t(port));
            // Failing to open ::1 is no error as IPv4 loopback already works, so its messages go
            // into a list that nobody reads.
            QStringList ignored;
            TOperatorPortCallbacks::startErrors = &ignored;
            if (MHD_Daemon* six = open(reinterpret_cast<const sockaddr*>(&loop6), true, false))
                m_daemons.push_back(six);
        }
    }
    // The pointer must not outlive the call, because the lists it pointed to are locals.
    TOperatorPortCallbacks::startErrors = nullptr;
    if (m_daemons.empty()) {
        if (error)
            *error = QStringLiteral("Der Bedienzugang konnte Port %1 nicht öffnen: %2")
                         .arg(config.Port)
                         .arg(startErrors.isEmpty() ? QString::fromLocal8Bit(std::strerror(errno))
                                                    : startErrors.join(QStringLiteral("; ")));
        return false;
    }
    m_port = boundPort(m_daemons.front());
    return true;
}

// Does nothing when no daemon runs, so Start and the destructor can call it freely. It waits for
// the connections' threads and therefore must not be called on one of them.
void TOperatorPort::Stop() {
    if (m_daemons.empty())
        return;
    m_stopping = true;
    // Streams wait for events: woken, they end, and their threads can be joined.
    m_events.Close();
    for (MHD_Daemon* daemon : m_daemons)
        MHD_stop_daemon(daemon);
    m_daemons.clear();
    // Taken only after the daemons have stopped: ending connections pass through ConnectionClosed,
    // which needs this mutex, and holding it during the join would block both sides.
    const std::lock_guard lock(m_connectionsMutex);
    m_remoteConnections.clear();
}

// Returns nothing when the request may go on, otherwise the refusal to send. The request's
// address, path and headers are filled in before the first check, so the caller can use them after
// a refusal too.
std::optional<TOperatorAnswer> TOperatorPort::Admit(MHD_Connection* connection,
                                                    const TPending& pending,
                                                    TOperatorRequest& request) {
    const TPeer peer = PeerOf(connection);
    request.Address = peer.Address;
    request.Loopback = peer.Loopback;
    request.Method = pending.Method;
    const QByteArray url = pending.Url;
    request.Path = QString::fromUtf8(url);
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectHeader, &request.Headers);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &CollectQuery, &request.Query);
    request.Body = pending.Body;

    // Checked before anything else, so a foreign host name gets 421 whatever token comes with it.
    if (!HostAllowed(QString::fromUtf8(request.Header("host")), m_names))
        return ErrorAnswer(421, QStringLiteral("Dieser Rechnername ist für den Bedienzugang "
                                               "nicht freigegeben"));
    // The phone page keeps its own count of failures; a ban in either place closes the whole port
    // to the address.
    if (m_ban.Banned(request.Address) || (m_phone && m_phone->Banned(request.Address)))
        return ErrorAnswer(429, QStringLiteral("Zu viele fehlgeschlagene Anmeldungen von "
                                               "dieser Adresse; bitte in einer Stunde erneut "
                                               "versuchen"));
    if (pending.TooLarge)
        return ErrorAnswer(413, QStringLiteral("Die Anfrage ist zu groß"));
    // Pairing needs no token, since the client is only about to get one; the code in the body
    // takes its place.
    if (request.Method == "POST" && request.Path == QLatin1String("/api/v1/pair"))
        return std::nullopt;
    if (m_phone && TPhonePage::Owns(request.Path))
        return std::nullopt;

    const QByteArray authorization = request.Header("authorization").trimmed();
    TOperatorAnswer unauthorised =
        ErrorAnswer(401, QStringLiteral("Anmeldung erforderlich: Dieser Client ist nicht "
                                        "gekoppelt oder sein Token ist ungültig"));
    // Without Authorization, the phone page's sign-in cookie, for the page's own requests.
    QByteArray token;
    // The cookie is looked at only when there is no Authorization header, so an explicit token
    // always wins. CookieToken can refuse the request itself, and leaves the token empty when
    // there is nothing to use.
    if (authorization.isEmpty() && m_phone) {
        if (std::optional<TOperatorAnswer> refused = TPhonePage::CookieToken(request, token))
            return refused;
    }
    const bool byCookie = !token.isEmpty();
    // A request without credentials is refused but not counted as a failure; only a wrong token
    // is. The scheme name is compared in lower case, so "BEARER x" works as well.
    if (!byCookie && !authorization.toLower().startsWith("bearer ")) {
        unauthorised.Headers.emplace_back("WWW-Authenticate", "Bearer realm=\"Larkwire\"");
        return unauthorised;
    }
    // Skips the 7 characters of "Bearer ": "Bearer abc" gives "abc". A bare "Bearer " never gets
    // here, because trimming took its space and the check above refused it.
    if (!byCookie)
        token = authorization.mid(7).trimmed();
    const std::optional<TOperatorClients::TClient> client =
        m_clients.Authenticate(token, request.Loopback);
    if (!client) {
        Failure(request.Address);
        unauthorised.Headers.emplace_back("WWW-Authenticate",
                                          "Bearer realm=\"Larkwire\", error=\"invalid_token\"");
        // Makes the browser drop the invalid cookie; otherwise each further request would send it
        // again and count as another failure.
        if (byCookie)
            unauthorised.Headers.emplace_back("Set-Cookie", TPhonePage::ClearCookieHeader());
        return unauthorised;
    }
    request.Client = *client;
    return std::nullopt;
}

TOperatorAnswer TOperatorPort::Answer(MHD_Connection* connection, TPending& pending) {
    TOperatorRequest request;
    if (std::optional<TOperatorAnswer> refused = Admit(connection, pending, request))
        return m_phone && TPhonePage::Owns(request.Path) ? TPhonePage::AsPage(request, *refused)
                                                         : *refused;
    // These two cases mirror the ones Admit lets through without a client. They must stay in step:
    // a path exempted there but not caught here would reach the handler with no client set.
    if (request.Method == "POST" && request.Path == QLatin1String("/api/v1/pair"))
        return Pair(request);
    if (m_phone && TPhonePage::Owns(request.Path))
        return m_phone->Handle(request);
    // Until a handler is set, even a signed-in client gets 503.
    if (!m_handler)
        return ErrorAnswer(503, QStringLiteral("Der Bedienzugang ist noch nicht bereit"));
    return m_handler(request);
}

// The failure has to be counted even without a log, so m_ban.Failure stands first in the
// condition.
void TOperatorPort::Failure(const QString& address) {
    if (m_ban.Failure(address) && m_log)
        m_log(QStringLiteral("Bedienzugang: Adresse %1 nach %2 Fehlversuchen für eine Stunde "
                             "gesperrt")
                  .arg(address)
                  .arg(TFailureBan::kFailures));
}

TOperatorAnswer TOperatorPort::Pair(const TOperatorRequest& request) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.Body, &parseError);
    // Reading before the checks is harmless: a document that is no object yields an empty one, and
    // a value that is no string yields an empty string. {"code": 123456} thus ends in the 400
    // below, as the code must be a string.
    const QString code = document.object().value(QStringLiteral("code")).toString();
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || code.isEmpty()) {
        Failure(request.Address);
        return ErrorAnswer(400, QStringLiteral("Die Anfrage braucht ein JSON-Objekt mit "
                                               "\"code\" und \"name\""));
    }
    const TOperatorClients::TPaired paired =
        m_clients.Pair(code, document.object().value(QStringLiteral("name")).toString());
    // Checked before Paired and not counted as a failure, since the client did nothing wrong.
    if (paired.WriteFailed)
        return ErrorAnswer(500, QStringLiteral("Der Client konnte nicht gespeichert werden; "
                                               "bitte einen neuen Kopplungscode verwenden"));
    if (!paired.Paired) {
        Failure(request.Address);
        return ErrorAnswer(403, QStringLiteral("Der Kopplungscode ist falsch, abgelaufen oder "
                                               "schon verwendet"));
    }
    if (m_log)
        m_log(QStringLiteral("Client \"%1\" mit der Rolle \"%2\" von %3 gekoppelt")
                  .arg(paired.Client.Name, RoleName(paired.Client.Role), request.Address));
    // The token goes to the client in this answer; the log line above leaves it out.
    return JsonAnswer(QJsonObject{
        {QStringLiteral("token"), QString::fromLatin1(paired.Token)},
        {QStringLiteral("name"), paired.Client.Name},
        {QStringLiteral("role"), RoleName(paired.Client.Role)},
        {QStringLiteral("fingerprint"), m_config.Certificate.Fingerprint},
    });
}

// Runs the same admission as other requests, then hands the connection to ReadStream. The method
// returns at once; the events are sent later, when the library asks for them.
int TOperatorPort::StartStream(MHD_Connection* connection, TPending& pending) {
    TOperatorRequest request;
    if (std::optional<TOperatorAnswer> refused = Admit(connection, pending, request))
        return Send(connection, *refused);
    auto stream = std::make_unique<TStream>();
    stream->Events = &m_events;
    // A reconnecting browser repeats the old URL but adds the id of the last event it received.
    // The header is therefore newer than the "after" parameter and goes first.
    QByteArray lastId = request.Header("last-event-id");
    if (lastId.isEmpty())
        lastId = request.Query.value(QStringLiteral("after")).toLatin1();
    const QString instance = request.Query.value(QStringLiteral("instance"));
    if (lastId.isEmpty()) {
        // Without a position the stream starts at the present, and earlier events are not sent.
        stream->After = m_events.Current();
    } else if (const std::optional<TEventPosition> after = TEventPosition::Parse(lastId)) {
        // "120.2" becomes Sequence 120 and After 2, so the stream goes on with 120.3 or, if there
        // is none, with the next change.
        stream->After = *after;
    } else {
        stream->Resync = true;
    }
    // Positions count within one instance. One from another could parse well and still mean
    // different events, so the client has to reload.
    if (!instance.isEmpty() && instance != m_instance)
        stream->Resync = true;
    // Something at once, so the client knows the stream stands; then a retry hint for
    // browsers.
    stream->Pending = ": Larkwire Server\nretry: 2000\n\n";
    stream->LastWrite = std::chrono::steady_clock::now();
    // The length is unknown as the stream has no planned end. Until the response exists the
    // unique_ptr owns the stream and frees it on failure; from then on FreeStream does, hence the
    // release below.
    MHD_Response* response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 16 * 1024, &ReadStream, stream.get(), &FreeStream);
    if (!response)
        return MHD_NO;
    stream.release();
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                            "text/event-stream; charset=utf-8");
    AddCommonHeaders(response);
    const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return result;
}
