#include "intake/TWebService.h"

#include "core/Clock.h"
#include "core/ProgramError.h"
#include "core/TServerState.h"
#include "intake/LocalAddresses.h"

#include <QThread>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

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

struct TWebServiceCallbacks {
    static inline int seen;  // marks a request whose header has been read

    // The first call only announces the request; the answer is queued once the whole
    // request has been read, so the connection can stay open for the next one.
    static MHD_Result Access(void* self, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char*, size_t* uploadDataSize,
                             void** requestContext) {
        auto* service = static_cast<TWebService*>(self);
        if (*requestContext != &seen) {
            *requestContext = &seen;
            service->m_requestsInProgress.fetch_add(1);
            return MHD_YES;
        }
        if (*uploadDataSize != 0) {
            *uploadDataSize = 0;  // a request body carries nothing for us
            return MHD_YES;
        }
        const TReportAnswer answer = service->IdHTTPServer1CommandGet(connection, url, method);
        return SendAnswer(connection, answer);
    }

    static void Completed(void* self, MHD_Connection*, void** requestContext,
                          MHD_RequestTerminationCode) {
        if (*requestContext == &seen)
            static_cast<TWebService*>(self)->m_requestsInProgress.fetch_sub(1);
    }

    static void Notify(void* self, MHD_Connection*, void**, MHD_ConnectionNotificationCode code) {
        auto* service = static_cast<TWebService*>(self);
        if (code == MHD_CONNECTION_NOTIFY_STARTED)
            service->IdHTTPServer1Connect();
        else if (code == MHD_CONNECTION_NOTIFY_CLOSED)
            service->IdHTTPServer1Disconnect();
    }

    static void Log(void* self, const char* format, va_list arguments) {
        char text[512];
        std::vsnprintf(text, sizeof(text), format, arguments);
        static_cast<TWebService*>(self)->IdHTTPServer1Exception(
            QString::fromLocal8Bit(text).trimmed());
    }
};

TWebService::TWebService(TServerState& state, TMainView& view, QObject* parent)
    : QObject(parent),
      m_state(state),
      m_view(view),
      m_applier([this](const TReportRequest& request, const TReportValues& values,
                       const QDateTime& received) {
          ApplyReport(m_state, m_view, request, values, received);
      }),
      m_port(state.Settings.WebServerPort),
      m_rememberedPort(m_port),
      m_caption(QStringLiteral("Server offline")) {}

TWebService::~TWebService() {
    SwitchOff();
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

void TWebService::SwitchOn(int port) {
    SwitchOff();
    if (port < 0 || port > 65535)
        throw ELarkwireError(
            QStringLiteral("Ungültiger Port für den Webserverdienst: %1").arg(port));
    m_port = port;

    m_startErrors.clear();
    m_starting = true;
    m_handOver.Open();
    const unsigned idleSeconds = static_cast<unsigned>(m_idleTimeout.count());
    // clang-format off
    MHD_Daemon* daemon = MHD_start_daemon(
        // ITC: a finished connection thread wakes the listening thread, which reports the
        // closed connection at once, and Stop can quiesce the listener.
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ITC |
            MHD_USE_ERROR_LOG,
        static_cast<uint16_t>(port), nullptr, nullptr, &TWebServiceCallbacks::Access, this,
        MHD_OPTION_EXTERNAL_LOGGER, &TWebServiceCallbacks::Log, this,
        MHD_OPTION_NOTIFY_CONNECTION, &TWebServiceCallbacks::Notify, this,
        MHD_OPTION_NOTIFY_COMPLETED, &TWebServiceCallbacks::Completed, this,
        MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryLimit,
        MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds,
        MHD_OPTION_END);
    // clang-format on
    m_starting = false;
    if (!daemon) {
        m_handOver.Close();
        const QString reason = m_startErrors.isEmpty()
                                   ? QStringLiteral(
                                         "Der Webserverdienst konnte auf Port %1 "
                                         "nicht gestartet werden")
                                         .arg(port)
                                   : m_startErrors.last();
        throw ELarkwireError(reason);
    }
    m_daemon = daemon;
    if (port == 0) {
        const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
        if (info)
            m_port = info->port;
    }
}

void TWebService::SwitchOff() {
    if (!m_daemon)
        return;
    // Release the connection threads that wait for this thread first: stopping the daemon
    // joins them, and they would otherwise wait for us while we wait for them.
    m_handOver.Close();
    // Let the released requests get their refusal out before the connections are cut, so a
    // module learns that its report was not taken; bounded, since a keep-alive client may
    // keep sending.
    const MHD_socket listener = MHD_quiesce_daemon(m_daemon);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (m_requestsInProgress.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    MHD_stop_daemon(m_daemon);
    if (listener != MHD_INVALID_SOCKET)
        ::close(listener);
    m_daemon = nullptr;
    m_requestsInProgress = 0;  // every connection thread has been joined
}

TReportAnswer TWebService::IdHTTPServer1CommandGet(MHD_Connection* connection, const char* url,
                                                   const char* method) {
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0)
        return DefaultAnswer(MHD_HTTP_METHOD_NOT_ALLOWED);

    TReportRequest request;
    request.Document = QString::fromUtf8(url);
    request.Command = QString::fromLatin1(method);
    request.RemoteIP = RemoteAddress(connection);
    MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, &CollectParameter,
                                &request.Params);

    TPreparedReport prepared = PrepareReport(request);
    if (prepared.Favicon)
        return prepared.Answer;
    const QDateTime received = TClock::Now();
    QStringList lines = ServerLogLines(request, received);
    if (!prepared.Apply) {
        PostToServerLog(lines);
        return prepared.Answer;
    }

    const THandOver::TOutcome outcome =
        m_handOver.Run([this, lines = std::move(lines), request = std::move(request),
                        values = prepared.Values, received] {
            m_serverLog.Add(lines);
            m_applier(request, values, received);
        });
    switch (outcome) {
        case THandOver::TOutcome::Done:
            return prepared.Answer;
        case THandOver::TOutcome::Failed:
            return DefaultAnswer(MHD_HTTP_INTERNAL_SERVER_ERROR);
        case THandOver::TOutcome::TimedOut:
            RefuseReport(prepared.Values.DeviceID,
                         QStringLiteral("das Programm war zu lange beschäftigt"));
            break;
        case THandOver::TOutcome::Refused:
        case THandOver::TOutcome::Cancelled:
            RefuseReport(prepared.Values.DeviceID,
                         QStringLiteral("der Webserverdienst wurde beendet"));
            break;
    }
    return DefaultAnswer(MHD_HTTP_SERVICE_UNAVAILABLE);
}

void TWebService::IdHTTPServer1Connect() {
    m_state.OpenConnections.fetch_add(1);
}

void TWebService::IdHTTPServer1Disconnect() {
    m_state.OpenConnections.fetch_sub(1);
}

void TWebService::IdHTTPServer1Exception(const QString& message) {
    if (QThread::currentThread() == thread() && m_starting) {
        m_startErrors << message;  // becomes the start error
        return;
    }
    PostToServerLog({QStringLiteral("Server Exception") + message});
}

void TWebService::PostToServerLog(const QStringList& lines) {
    QMetaObject::invokeMethod(
        this, [this, lines] { m_serverLog.Add(lines); }, Qt::QueuedConnection);
}
