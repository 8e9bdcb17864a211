#pragma once

#include "service/operator/OperatorCertificate.h"
#include "service/operator/OperatorHttp.h"
#include "service/operator/TFailureBan.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

struct MHD_Connection;
struct MHD_Daemon;
class TOperatorClients;
class TOperatorEvents;
class TPhonePage;

// The operator port: HTTPS only (TLS 1.2 or newer), on the loopback addresses or, when
// remote, on every address. It lets a request in only with a Host that names this machine
// (421 otherwise), from an address that is not barred for failing (429), with a valid
// bearer token (401 with WWW-Authenticate otherwise) — except the pairing, which trades a
// code for a token. It streams the events itself and hands every other request to the API.
// It never sends CORS headers: no page of another origin may read what it answers.
//
// One thread per connection; the API runs on that thread and hands its work on the
// register to the GUI thread itself.
class TOperatorPort {
public:
    struct TConfig {
        int Port = 8417;      // 0: any free port
        bool Remote = false;  // false: loopback only
        QStringList Hosts;    // names besides the machine's own
        TOperatorCertificate Certificate;
    };
    using THandler = std::function<TOperatorAnswer(const TOperatorRequest&)>;

    TOperatorPort(TOperatorClients& clients, TOperatorEvents& events);
    ~TOperatorPort();  // stops

    // The API: every request that the port lets in, but the pairing and the events.
    void SetHandler(THandler handler) { m_handler = std::move(handler); }
    // The phone page and the links of the notifications (/m/, /q/): past the Host check and the
    // bar they are its own, and its sign-in cookie stands for a bearer token.
    void SetPhonePage(TPhonePage* page) { m_phone = page; }
    // Where the port's own log lines go (pairings, barred addresses); from any thread.
    void SetLog(std::function<void(const QString&)> log) { m_log = std::move(log); }
    // The run's instance: an event stream asked for another one starts with a resync.
    void SetInstance(const QString& instance) { m_instance = instance; }
    // Opens the port. False, with a German reason, when it cannot listen.
    bool Start(const TConfig& config, QString* error = nullptr);
    // Closes the port: open streams end, connection threads are joined.
    void Stop();

    bool IsActive() const { return !m_daemons.empty(); }
    int Port() const { return m_port; }
    const QString& Fingerprint() const { return m_config.Certificate.Fingerprint; }
    TFailureBan& Ban() { return m_ban; }

    static constexpr unsigned kConnectionLimit = 256;
    static constexpr int kConnectionsPerRemoteAddress = 32;
    static constexpr qsizetype kLongestBody = 1024 * 1024;
    static constexpr int kKeepAliveSeconds = 15;

private:
    friend struct TOperatorPortCallbacks;
    struct TPending;

    // What every request passes: the Host check, the bar on failing addresses, and for all
    // but the pairing the token. Fills `request`; an answer when the request is refused.
    std::optional<TOperatorAnswer> Admit(MHD_Connection* connection, const TPending& pending,
                                         TOperatorRequest& request);
    TOperatorAnswer Answer(MHD_Connection* connection, TPending& pending);
    // The events, from the position the client names (Last-Event-ID) on. Returns the
    // library's result.
    int StartStream(MHD_Connection* connection, TPending& pending);
    TOperatorAnswer Pair(const TOperatorRequest& request);
    // Counts a failed attempt to get in; the address is barred at the limit.
    void Failure(const QString& address);
    bool AdmitConnection(const QString& address, bool loopback);
    void ConnectionClosed(const QString& address, bool loopback);

    TOperatorClients& m_clients;
    TOperatorEvents& m_events;
    THandler m_handler;
    TPhonePage* m_phone = nullptr;
    std::function<void(const QString&)> m_log;
    TConfig m_config;
    QStringList m_names;  // the Host names let in
    QString m_instance;
    std::vector<MHD_Daemon*> m_daemons;
    int m_port = 0;
    TFailureBan m_ban;
    std::atomic<bool> m_stopping{false};
    std::mutex m_connectionsMutex;
    std::map<QString, int> m_remoteConnections;
};
