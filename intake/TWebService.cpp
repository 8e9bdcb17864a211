#include "intake/TWebService.h"

#include "intake/PortOpenError.h"

#include "core/Clock.h"
#include "core/EventLog.h"
#include "core/GermanFormat.h"
#include "core/ProgramError.h"
#include "core/TServerState.h"
#include "intake/LocalAddresses.h"
#include "intake/PortOpenError.h"

#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

QString RemoteAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof(text));
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                  sizeof(text));
    return QString::fromLatin1(text);
}

// Percent escapes are decoded to bytes by the library; the bytes are read as UTF-8, and
// whatever is not UTF-8 becomes U+FFFD.
MHD_Result CollectParameter(void* list, MHD_ValueKind, const char* key, size_t keySize,
                            const char* value, size_t valueSize) {
    if (keySize == 0 && !value)
        return MHD_YES;  // an empty stretch between two "&"
    QString entry = QString::fromUtf8(key, static_cast<qsizetype>(keySize));
    if (value) {
        entry += u'=';
        entry += QString::fromUtf8(value, static_cast<qsizetype>(valueSize));
    }
    static_cast<QStringList*>(list)->append(entry);
    return MHD_YES;
}

int ConnectionSocket(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info ? info->connect_fd : -1;
}

// The path of a request target, cut for a log line.
QString LoggedPath(const char* uri, int length) {
    const char* query = std::strchr(uri, '?');
    const qsizetype end = query ? query - uri : qsizetype(std::strlen(uri));
    QString path = QString::fromUtf8(uri, std::min<qsizetype>(end, length));
    if (end > length)
        path += QStringLiteral("...");
    return path;
}

MHD_Result SendAnswer(MHD_Connection* connection, const TReportAnswer& answer) {
    MHD_Response* response = MHD_create_response_from_buffer(
        static_cast<size_t>(answer.Body.size()), const_cast<char*>(answer.Body.constData()),
        MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.ContentType.constData());
    if (answer.Status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, MHD_HTTP_METHOD_GET);
    const MHD_Result result =
        MHD_queue_response(connection, static_cast<unsigned>(answer.Status), response);
    MHD_destroy_response(response);
    return result;
}

}  // namespace

// How much less processor time a service thread gets than the GUI thread when both want it.
constexpr int kServiceThreadNice = 10;

// A report handed to the GUI thread, from its hand-over to its answer. Owned by the library's
// request context; lives until the library reports the request completed.
struct TWebService::TRequest final : THandOver::TJob {
    TWebService* Service = nullptr;
    MHD_Connection* Connection = nullptr;
    TReportRequest Request;
    TReportValues Values;
    TReportAnswer Accepted;  // the 200 answer, made on the service thread
    QStringList Lines;       // for the server log
    QDateTime Received;
    // Filled on the GUI thread.
    QString Refusal;
    quint64 Ticket = 0;
    // Set before the connection goes on; read by the service thread afterwards.
    TReportAnswer Answer;
    bool Close = false;
    std::atomic<bool> Answered{false};

    void Work() override {
        Service->m_serverLog.AddClean(std::move(Lines));
        const TDurability& durability = Service->m_durability;
        if (durability.Refusal) {
            Refusal = durability.Refusal();
            if (!Refusal.isEmpty())
                return;
        }
        if (Service->m_applier)
            Service->m_applier(Request, Values, Received);
        if (durability.Ticket)
            Ticket = durability.Ticket();
    }

    void Ended(THandOver::TOutcome outcome) override {
        switch (outcome) {
            case THandOver::TOutcome::Done:
                if (!Refusal.isEmpty()) {
                    Service->RefuseReport(Values.DeviceID, Refusal);
                    Service->Answer(*this, RefusalAnswer(Refusal));
                } else if (Ticket != 0 && Service->m_durability.Wait) {
                    // In the register; the answer 200 waits until it is on disk.
                    Service->WaitForCommit(*this);
                } else {
                    Service->Answer(*this, Accepted);
                }
                return;
            case THandOver::TOutcome::Failed:
                Service->Answer(*this, DefaultAnswer(MHD_HTTP_INTERNAL_SERVER_ERROR));
                return;
            case THandOver::TOutcome::TimedOut:
                Refuse(QStringLiteral("das Programm war zu lange beschäftigt"));
                return;
            case THandOver::TOutcome::Cancelled:
            case THandOver::TOutcome::Refused:
                Refuse(QStringLiteral("der Webserverdienst wurde beendet"));
                return;
        }
    }

    void Refuse(const QString& reason) {
        Service->RefuseReport(Values.DeviceID, reason);
        Service->Answer(*this, DefaultAnswer(MHD_HTTP_SERVICE_UNAVAILABLE));
    }
};

struct TWebServiceCallbacks {
    static inline int lineRead;  // the request line is acceptable
    static inline int refused;   // the request line was answered already; close
    static inline int seen;      // marks a request whose header has been read

    static bool IsReport(void* context) {
        return context && context != &lineRead && context != &refused && context != &seen;
    }

    // The service threads only read and answer; the report's work is done by the GUI thread.
    // Under a flood of requests they must not crowd it out of the processor.
    static void LowerPriority() {
        static thread_local bool lowered = false;
        if (!std::exchange(lowered, true))
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kServiceThreadNice);
    }

    // Service thread, before a connection is taken on: a client holding its share of
    // connections gets no more, and when the slots are nearly full the slowest one goes.
    static MHD_Result Accept(void* self, const sockaddr* address, socklen_t length) {
        LowerPriority();
        auto* service = static_cast<TWebService*>(self);
        if (service->m_closing.load())
            return MHD_NO;
        return service->m_guard.Admit(address, length) ? MHD_YES : MHD_NO;
    }

    // Called with the request line before the library splits the parameters; what is
    // returned here is the request's context.
    static void* RequestLine(void* self, const char* uri, MHD_Connection* connection) {
        LowerPriority();
        Hear(connection);
        auto* service = static_cast<TWebService*>(self);
        // A request on a kept-open connection begins: it counts as active again.
        if (service->m_guard.RequestStarted(connection))
            service->ConnectionBusy();
        if (!service->RefuseRequestLine(connection, uri))
            return &lineRead;
        quietConnection = connection;
        return &refused;
    }

    // The first call only announces the request; the answer is queued once the whole
    // request has been read, so the connection can stay open for the next one. A report
    // suspends its connection; the call after its resumption sends the answer.
    static MHD_Result Access(void* self, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char*, size_t* uploadDataSize,
                             void** requestContext) {
        auto* service = static_cast<TWebService*>(self);
        Hear(connection);
        if (*requestContext == &refused)
            return MHD_NO;
        if (IsReport(*requestContext)) {
            auto* request = static_cast<TWebService::TRequest*>(*requestContext);
            return request->Close ? MHD_NO : SendAnswer(connection, request->Answer);
        }
        if (*requestContext != &seen) {
            *requestContext = &seen;
            service->m_requestsInProgress.fetch_add(1);
            return MHD_YES;
        }
        if (*uploadDataSize != 0) {
            *uploadDataSize = 0;  // a request body carries nothing for us
            return MHD_YES;
        }
        service->m_guard.RequestArrived(connection);
        TReportAnswer immediate;
        const TReportAnswer* answer =
            service->IdHTTPServer1CommandGet(connection, url, method, requestContext, immediate);
        return answer ? SendAnswer(connection, *answer) : MHD_YES;
    }

    static void Completed(void* self, MHD_Connection* connection, void** requestContext,
                          MHD_RequestTerminationCode) {
        auto* service = static_cast<TWebService*>(self);
        if (IsReport(*requestContext)) {
            delete static_cast<TWebService::TRequest*>(*requestContext);
            *requestContext = &seen;
        }
        if (*requestContext == &seen)
            service->m_requestsInProgress.fetch_sub(1);
        // Kept open for the next request, the connection waits idle.
        if (service->m_guard.AnswerSent(connection))
            service->ConnectionIdle();
    }

    static void Notify(void* self, MHD_Connection* connection, void**,
                       MHD_ConnectionNotificationCode code) {
        auto* service = static_cast<TWebService*>(self);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            Hear(connection);
            const MHD_ConnectionInfo* address =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            const sockaddr* client = address ? address->client_addr : nullptr;
            const socklen_t length = !client                         ? 0
                                     : client->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                                     : sizeof(sockaddr_in);
            service->m_guard.Opened(connection, ConnectionSocket(connection), client, length);
            service->IdHTTPServer1Connect();
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            service->IdHTTPServer1Disconnect(service->m_guard.Closed(connection));
            if (quietConnection == connection)
                quietConnection = nullptr;
        }
    }

    // The connection whose request was refused, while this thread still works on it: the
    // library's complaints about it would only repeat the one line the refusal already
    // wrote. A thread serves many connections; the first word of another one ends it.
    static inline thread_local MHD_Connection* quietConnection = nullptr;

    static void Hear(MHD_Connection* connection) {
        if (quietConnection != connection)
            quietConnection = nullptr;
    }

    static void Log(void* self, const char* format, va_list arguments) {
        if (quietConnection)
            return;
        char text[512];
        std::vsnprintf(text, sizeof(text), format, arguments);
        static_cast<TWebService*>(self)->IdHTTPServer1Exception(
            QString::fromLocal8Bit(text).trimmed());
    }
};

TWebService::TWebService(TServerState& state, QObject* parent)
    : QObject(parent),
      m_state(state),
      m_port(state.Settings.WebServerPort),
      m_rememberedPort(m_port),
      m_caption(QStringLiteral("Server offline")) {}

TWebService::~TWebService() {
    SwitchOff();
    {
        const std::lock_guard lock(m_commitMutex);
        m_commitStopping = true;
    }
    m_commitWake.notify_all();
    if (m_commitThread.joinable())
        m_commitThread.join();
}

void TWebService::Answer(TRequest& request, TReportAnswer answer) {
    if (request.Answered.exchange(true))
        return;
    request.Answer = std::move(answer);
    // From the resumption on, the request may be gone at any moment.
    m_loops.Resume(request.Connection);
    m_unanswered.fetch_sub(1);
}

void TWebService::AnswerAccepted(const std::vector<TRequest*>& requests) {
    std::vector<MHD_Connection*> connections;
    connections.reserve(requests.size());
    for (TRequest* request : requests) {
        if (request->Answered.exchange(true))
            continue;
        request->Answer = request->Accepted;
        connections.push_back(request->Connection);
    }
    // From the resumption on, the requests may be gone at any moment.
    m_loops.Resume(connections);
    m_unanswered.fetch_sub(static_cast<int>(connections.size()));
}

void TWebService::CloseWithoutAnswer(TRequest& request) {
    if (request.Answered.exchange(true))
        return;
    request.Close = true;
    m_loops.Resume(request.Connection);
    m_unanswered.fetch_sub(1);
}

void TWebService::WaitForCommit(TRequest& request) {
    {
        const std::lock_guard lock(m_commitMutex);
        if (!m_commitThread.joinable())
            m_commitThread = std::thread([this] { CommitLoop(); });
        m_commits.push_back(&request);
        if (m_commits.size() > 1)
            return;  // the thread is on its way already
    }
    m_commitWake.notify_one();
}

void TWebService::CommitLoop() {
    std::unique_lock lock(m_commitMutex);
    for (;;) {
        m_commitWake.wait(lock, [this] { return !m_commits.empty() || m_commitStopping; });
        if (m_commits.empty())
            return;
        // The oldest report waiting; once it is on disk, so is every one before its ticket.
        const quint64 ticket = m_commits.front()->Ticket;
        lock.unlock();
        QString reason;
        const bool durable = m_durability.Wait(ticket, reason);
        lock.lock();
        std::vector<TRequest*> done;
        if (durable) {
            while (!m_commits.empty() && m_commits.front()->Ticket <= ticket) {
                done.push_back(m_commits.front());
                m_commits.pop_front();
            }
        } else if (!m_commits.empty() && m_commits.front()->Ticket == ticket) {
            done.push_back(m_commits.front());
            m_commits.pop_front();
        }
        lock.unlock();
        // Only the reports whose commit is done are woken.
        if (durable) {
            AnswerAccepted(done);
            lock.lock();
            continue;
        }
        for (TRequest* request : done) {
            if (reason.isEmpty())
                reason = QStringLiteral("die Meldung konnte nicht gespeichert werden");
            RefuseReport(request->Values.DeviceID, reason);
            Answer(*request, RefusalAnswer(reason));
        }
        lock.lock();
    }
}

void TWebService::RefuseReport(const QString& deviceId, const QString& reason) {
    {
        const std::lock_guard lock(m_refusalsMutex);
        m_refusals
            << QStringLiteral("Meldung von DeviceID \"%1\" abgewiesen, %2").arg(deviceId, reason);
    }
    QMetaObject::invokeMethod(this, &TWebService::WriteRefusals, Qt::QueuedConnection);
}

void TWebService::WriteRefusals() {
    QStringList refusals;
    {
        const std::lock_guard lock(m_refusalsMutex);
        refusals.swap(m_refusals);
    }
    for (const QString& refusal : refusals) {
        m_serverLog.Add(QStringLiteral("Server Exception") + refusal);
        m_state.Log(refusal);
    }
}

void TWebService::Start(int port) {
    try {
        SwitchOn(port);
    } catch (...) {
        emit StateChanged();  // a restart that fails leaves the service off
        throw;
    }
    m_panelRed = false;
    m_serverLog.Clear();
    m_serverLog.Add(QStringLiteral("Lister aller lockalen IP-Adressen:"));
    const QStringList addresses = GetLocalIPs();
    m_serverLog.Add(addresses);
    if (addresses.isEmpty()) {
        emit StateChanged();
        throw ELarkwireError(QStringLiteral(
            "Der Webserverdienst läuft, aber es wurde keine lokale IP-Adresse gefunden"));
    }
    m_caption = AddressCaption(addresses);
    const QString message =
        QStringLiteral("Der Webserverdienst wurde aktiviert, und ist erreichbar unter http://") +
        m_caption;
    m_state.Log(message);
    m_serverLog.Add(QStringList{message, QString()});
    emit StateChanged();
}

void TWebService::Stop() {
    SwitchOff();
    // Every connection thread has ended: the reports refused by the stop go before its line.
    WriteRefusals();
    m_panelRed = true;
    m_caption = QStringLiteral("!!! Server offline !!!");
    const QString message = QStringLiteral("Der Webserverdienst wurde gestoppt!");
    m_serverLog.Add(message);
    m_state.Log(message);
    emit StateChanged();
}

void TWebService::RememberPortForCancel() {
    m_rememberedPort = m_port;
}

void TWebService::RestorePortOnCancel() {
    const bool wasOn = IsActive();
    SwitchOff();
    m_port = m_rememberedPort;
    const QStringList addresses = GetLocalIPs();
    m_serverLog.Add(addresses);
    if (!addresses.isEmpty())
        m_caption = AddressCaption(addresses);
    if (wasOn) {
        try {
            SwitchOn(m_port);
        } catch (...) {
            emit StateChanged();
            throw;
        }
    }
    emit StateChanged();
}

QString TWebService::AddressCaption(const QStringList& addresses) const {
    return addresses.last() + u':' + QString::number(m_port);
}

namespace {

// Every connection is a file; the usual soft limit of 1024 would cap the service far below
// its connection limit. Returns how many connections the process can hold.
int RaiseFileLimit(int wanted) {
    constexpr int kOtherFiles = 512;  // the journal, the log, backups, mail, ping...
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return wanted;
    const rlim_t needed = rlim_t(wanted) + kOtherFiles;
    if (limit.rlim_cur < needed && limit.rlim_cur != RLIM_INFINITY) {
        rlimit raised = limit;
        raised.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed)
        return wanted;
    return std::max(64, int(limit.rlim_cur) - kOtherFiles);
}

}  // namespace

void TWebService::SwitchOn(int port) {
    SwitchOff();
    if (port < 0 || port > 65535)
        throw ELarkwireError(
            QStringLiteral("Ungültiger Port für den Webserverdienst: %1").arg(port));
    m_port = port;

    m_startErrors.clear();
    m_starting = true;
    m_closing = false;
    m_handOver.Open();
    m_connectionLimit = RaiseFileLimit(std::max(1, m_wantedConnectionLimit));
    // The last twentieth of the slots is where the slowest connections make room.
    const int reserve = std::max(1, m_connectionLimit / 20);
    m_guard.Start(m_requestDeadline, m_connectionLimit, reserve,
                  [this] { m_handOver.ExpireStale(); });
    const unsigned idleSeconds = static_cast<unsigned>(m_idleTimeout.count());
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, kServiceThreads);
    const auto makeDaemon = [this, port, idleSeconds](int listenSocket, unsigned limit) {
        // clang-format off
        return MHD_start_daemon(
            // The threads are TServiceLoops's; it wakes them for a resumed connection.
            MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG,
            static_cast<uint16_t>(port), &TWebServiceCallbacks::Accept, this,
            &TWebServiceCallbacks::Access, this,
            MHD_OPTION_LISTEN_SOCKET, listenSocket,
            MHD_OPTION_EXTERNAL_LOGGER, &TWebServiceCallbacks::Log, this,
            MHD_OPTION_URI_LOG_CALLBACK, &TWebServiceCallbacks::RequestLine, this,
            MHD_OPTION_NOTIFY_CONNECTION, &TWebServiceCallbacks::Notify, this,
            MHD_OPTION_NOTIFY_COMPLETED, &TWebServiceCallbacks::Completed, this,
            MHD_OPTION_CONNECTION_LIMIT, limit,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryLimit,
            MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds,
            MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u,
            MHD_OPTION_END);
        // clang-format on
    };
    const bool started =
        m_loops.Start(threads, static_cast<unsigned>(m_connectionLimit), makeDaemon);
    m_starting = false;
    if (!started) {
        m_handOver.Close();
        m_guard.Stop();
        throw ELarkwireError(PortOpenErrorText(port, m_startErrors.isEmpty()
                                                         ? QStringLiteral("unbekannter Fehler")
                                                         : m_startErrors.last()));
    }
    if (port == 0) {
        const MHD_DaemonInfo* info =
            MHD_get_daemon_info(m_loops.First(), MHD_DAEMON_INFO_BIND_PORT);
        if (info)
            m_port = info->port;
    }
}

void TWebService::SwitchOff() {
    if (!m_loops.IsRunning())
        return;
    using namespace std::chrono;
    // No report is taken from here on; those still waiting for this thread are answered 503
    // at once. Nothing of the service ever waits for this thread, so stopping cannot
    // deadlock.
    m_handOver.Close();
    // Reports already in the register get their answer once their commit is on disk. A
    // journal that does not get there in time costs the answer, not the report: the module
    // sends it again.
    const auto committedBy = steady_clock::now() + seconds(5);
    while (m_unanswered.load() > 0 && steady_clock::now() < committedBy)
        std::this_thread::sleep_for(milliseconds(1));
    {
        std::vector<TRequest*> left;
        {
            const std::lock_guard lock(m_commitMutex);
            left.assign(m_commits.begin(), m_commits.end());
            m_commits.clear();
        }
        for (TRequest* request : left)
            CloseWithoutAnswer(*request);
    }
    // The library must not be stopped with a connection still suspended.
    while (m_unanswered.load() > 0)
        std::this_thread::sleep_for(milliseconds(1));
    // Let the answers go out before the connections are cut, so a module learns whether its
    // report was taken; bounded, since a keep-alive client may keep sending. New connections
    // are turned away meanwhile (the library's own quiesce races with its epoll threads).
    m_closing = true;
    const auto deadline = steady_clock::now() + seconds(1);
    while (m_requestsInProgress.load() > 0 && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(1));
    m_loops.Stop();
    m_requestsInProgress = 0;  // every service thread has been joined
    m_guard.Stop();            // after the daemon: no connection is left to watch
}

const TReportAnswer* TWebService::IdHTTPServer1CommandGet(MHD_Connection* connection,
                                                          const char* url, const char* method,
                                                          void** requestContext,
                                                          TReportAnswer& immediate) {
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0) {
        immediate = DefaultAnswer(MHD_HTTP_METHOD_NOT_ALLOWED);
        return &immediate;
    }

    auto request = std::make_unique<TRequest>();
    TReportRequest& report = request->Request;
    report.Document = QString::fromUtf8(url);
    report.Command = QString::fromLatin1(method);
    report.RemoteIP = RemoteAddress(connection);
    MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, &CollectParameter,
                                &report.Params);

    TPreparedReport prepared = PrepareReport(report);
    if (prepared.Favicon) {
        immediate = std::move(prepared.Answer);
        return &immediate;
    }
    const QDateTime received = TClock::Now();
    if (prepared.Answer.Status == MHD_HTTP_NOT_FOUND) {
        // The request and its parameters go into the server log like a report's, each cut
        // short, and within the lines the window takes up in a second.
        const auto cut = [](const QString& text) {
            return text.size() > kLoggedPathLength
                       ? text.left(kLoggedPathLength) + QStringLiteral("...")
                       : text;
        };
        TReportRequest shown;
        shown.RemoteIP = report.RemoteIP;
        shown.Command = report.Command;
        shown.Document = cut(report.Document);
        shown.Params.reserve(report.Params.size());
        for (const QString& entry : report.Params)
            shown.Params << cut(entry);
        PostToServerLog(ServerLogLines(shown, received));
        immediate = std::move(prepared.Answer);
        return &immediate;
    }
    QStringList lines = ServerLogLines(report, received);
    // Cleaned here, so that the GUI thread only files them.
    for (QString& line : lines)
        line = LogLineText(line);
    if (!prepared.Apply) {
        PostToServerLog(lines);
        immediate = std::move(prepared.Answer);
        return &immediate;
    }

    // A report: its connection waits, suspended, until the GUI thread has taken it (and its
    // commit is on disk). Suspended first, so that no answer can come before.
    request->Service = this;
    request->Connection = connection;
    request->Values = std::move(prepared.Values);
    request->Accepted = std::move(prepared.Answer);
    request->Lines = std::move(lines);
    request->Received = received;
    TRequest& taken = *request;
    *requestContext = request.release();
    m_unanswered.fetch_add(1);
    MHD_suspend_connection(connection);
    if (!m_handOver.Submit(taken))
        taken.Refuse(QStringLiteral("der Webserverdienst wurde beendet"));
    return nullptr;
}

void TWebService::IdHTTPServer1Connect() {
    ConnectionBusy();  // its first request is on the way
}

void TWebService::IdHTTPServer1Disconnect(bool wasBusy) {
    if (wasBusy)
        ConnectionIdle();
}

void TWebService::ConnectionBusy() {
    m_state.ActiveConnections.fetch_add(1);
}

void TWebService::ConnectionIdle() {
    m_state.ActiveConnections.fetch_sub(1);
}

void TWebService::IdHTTPServer1Exception(const QString& message) {
    if (QThread::currentThread() == thread() && m_starting) {
        m_startErrors << message;  // becomes the start error
        return;
    }
    PostToServerLog({QStringLiteral("Server Exception") + message});
}

void TWebService::PostToServerLog(const QStringList& lines) {
    using namespace std::chrono;
    bool post = false;
    milliseconds delay{0};
    {
        std::lock_guard lock(m_pendingMutex);
        for (const QString& line : lines) {
            if (m_pendingServerLines.size() < kPostedLinesPerSecond)
                m_pendingServerLines << line;
            else
                ++m_leftOutLines;
        }
        const auto now = steady_clock::now();
        if (now - m_secondStart >= seconds(1)) {
            m_secondStart = now;
            m_linesThisSecond = 0;
        }
        post = !std::exchange(m_pendingPosted, true);
        // Within the budget of this second the lines go up at once, otherwise with the
        // next second.
        if (m_linesThisSecond >= kPostedLinesPerSecond)
            delay = duration_cast<milliseconds>(m_secondStart + seconds(1) - now) + milliseconds(1);
    }
    if (!post)
        return;
    if (delay.count() <= 0)
        QMetaObject::invokeMethod(this, &TWebService::TakeUpServerLogLines, Qt::QueuedConnection);
    else
        QMetaObject::invokeMethod(
            this,
            [this, delay] { QTimer::singleShot(delay, this, &TWebService::TakeUpServerLogLines); },
            Qt::QueuedConnection);
}

void TWebService::TakeUpServerLogLines() {
    QStringList lines;
    {
        std::lock_guard lock(m_pendingMutex);
        lines.swap(m_pendingServerLines);
        if (m_leftOutLines > 0)
            lines << QStringLiteral("%1 - %2 weitere Zeilen ausgelassen, zu viele Anfragen")
                         .arg(FormatDateTimeFull(TClock::Now()))
                         .arg(std::exchange(m_leftOutLines, 0));
        m_linesThisSecond += lines.size();
        m_pendingPosted = false;
    }
    m_serverLog.Add(lines);
}

bool TWebService::RefuseRequestLine(MHD_Connection* connection, const char* uri) {
    const size_t length = std::strlen(uri);
    const char* query = std::strchr(uri, '?');
    const long parameters = query ? 1 + std::count(query, uri + length, '&') : 0;
    int status = 0;
    // The limit is the whole line, "GET <uri> HTTP/1.1": the library hands over the address
    // only, so the rest is counted as a module's GET has it (other methods are refused).
    constexpr size_t frame = sizeof("GET  HTTP/1.1") - 1;
    if (length + frame > size_t(kMaxRequestLine))
        status = MHD_HTTP_URI_TOO_LONG;
    else if (parameters > kMaxParameters)
        status = MHD_HTTP_BAD_REQUEST;
    if (status == 0)
        return false;

    // The library would read every parameter into the connection's memory first and, when
    // that runs out, close the connection without a word; so the answer goes out here, on
    // the connection's own thread, before it reads on. Shutting down the sending side ends
    // the connection once the library gets back to it.
    const TReportAnswer answer = DefaultAnswer(status);
    const QByteArray reason(ReasonPhrase(status));
    const QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                             "\r\nConnection: close\r\nContent-Type: " + answer.ContentType +
                             "\r\nContent-Length: " + QByteArray::number(answer.Body.size()) +
                             "\r\n\r\n" + answer.Body;
    const int socket = ConnectionSocket(connection);
    if (socket >= 0) {
        [[maybe_unused]] const ssize_t sent =
            ::send(socket, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
        ::shutdown(socket, SHUT_WR);
    }
    PostToServerLog({QStringLiteral("%1 - IP:%2, Anfrage abgewiesen (%3): %4")
                         .arg(FormatDateTimeFull(TClock::Now()), RemoteAddress(connection),
                              QString::fromLatin1(QByteArray::number(status) + ' ' + reason),
                              LoggedPath(uri, kLoggedPathLength))});
    return true;
}
