#pragma once

#include "service/operator/OperatorHttp.h"

#include <QString>

#include <functional>

class TLarkwireEngine;
class TOperatorClients;
class TOperatorEvents;

// The operator API, version 1 (docs/api.md): answers the requests the operator port lets
// in. Runs on the connection threads; whatever touches the register, the settings or the
// engine runs on the GUI thread through `onGui`, which waits for it and says false when the
// program is ending.
class TOperatorApi {
public:
    using TOnGui = std::function<bool(const std::function<void()>&)>;
    using TLog = std::function<void(const QString&)>;

    TOperatorApi(TLarkwireEngine& engine, TOperatorClients& clients, TOperatorEvents& events,
                 TOnGui onGui, TLog log);

    void SetInstance(const QString& instance) { m_instance = instance; }
    // What a pairing code's answer tells the client: the certificate and where to connect.
    void SetAddress(const QString& fingerprint, int port, bool remote);
    // The addresses a client reaches the port at, "https://host:port".
    QStringList Addresses() const;

    TOperatorAnswer Handle(const TOperatorRequest& request);

    static constexpr int kDefaultReports = 100;
    static constexpr int kMostReports = 100000;
    static constexpr int kDefaultLogLines = 200;
    static constexpr int kMostLogLines = 100000;

private:
    TOperatorAnswer Info(const TOperatorRequest& request);
    TOperatorAnswer Modules();
    TOperatorAnswer Module(const QString& serialText);
    TOperatorAnswer Reports(const TOperatorRequest& request);
    TOperatorAnswer Register(bool identities);
    TOperatorAnswer Log(const TOperatorRequest& request);
    TOperatorAnswer Settings();
    TOperatorAnswer Recipients(const QString& which);
    TOperatorAnswer Deliveries(const TOperatorRequest& request);
    TOperatorAnswer CreatePairingCode(const TOperatorRequest& request);
    // The changes (OperatorCommandsApi.cpp).
    TOperatorAnswer Report(const QString& identity);
    // action: done, open, hide, show, delete.
    TOperatorAnswer ReportCommand(const TOperatorRequest& request, const QString& identity,
                                  const QString& action);
    TOperatorAnswer EditModule(const TOperatorRequest& request, const QString& serialText);
    TOperatorAnswer DeleteModule(const QString& serialText);
    TOperatorAnswer DeleteModuleReports(const QString& serialText);
    TOperatorAnswer ChangeSettings(const TOperatorRequest& request);
    TOperatorAnswer ChangeRecipients(const TOperatorRequest& request, const QString& which);
    TOperatorAnswer Clients();
    TOperatorAnswer RevokeClient(const TOperatorRequest& request, const QString& name);

    // Runs `work` on the GUI thread; false (and `answer` set to 503) when the program ends.
    bool OnGui(const std::function<void()>& work, TOperatorAnswer& answer);
    // The same for a read of the register, until what it saw holds no report the journal
    // has not on disk yet and then refuses: such a report is shown nowhere. `read` may run
    // more than once and must start afresh each time.
    bool DurableRead(const std::function<void()>& read, TOperatorAnswer& answer);

    TLarkwireEngine& m_engine;
    TOperatorClients& m_clients;
    TOperatorEvents& m_events;
    TOnGui m_onGui;
    TLog m_log;
    QString m_instance;
    QString m_fingerprint;
    int m_port = 0;
    bool m_remote = false;
};
