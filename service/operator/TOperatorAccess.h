#pragma once

#include <QObject>
#include <QString>

#include <memory>

class TLarkwireEngine;
struct TChangeEvent;
class THandOver;
class TOperatorApi;
class TOperatorClients;
class TOperatorEvents;
class TOperatorPort;

// The operator access of a running program: the operator port with its certificate, the
// paired clients, the events of the run and the API on top of the engine. The window and
// the headless program both run one, through their engine. Lives on the GUI thread.
class TOperatorAccess : public QObject {
    Q_OBJECT
public:
    explicit TOperatorAccess(TLarkwireEngine& engine, QObject* parent = nullptr);
    ~TOperatorAccess() override;

    // Opens the port on the [Operator] settings and leaves Operator.local for the owner's
    // tools. A port that cannot be opened is logged and the program goes on without it;
    // false then, with the German reason.
    bool Start(QString* error = nullptr);
    void Stop();

    bool IsActive() const;
    int Port() const;
    QString Fingerprint() const;
    // Changes with every start of the program: a client that sees another one reloads.
    QString Instance() const { return m_instance; }
    TOperatorEvents& Events() { return *m_events; }
    TOperatorClients& Clients() { return *m_clients; }

private:
    void Log(const QString& line);
    // Every change of the engine becomes an event of the stream, with the journal sequence.
    void Forward(const TChangeEvent& event);

    TLarkwireEngine& m_engine;
    QString m_instance;
    std::unique_ptr<TOperatorClients> m_clients;
    std::unique_ptr<TOperatorEvents> m_events;
    std::unique_ptr<THandOver> m_handOver;
    std::unique_ptr<TOperatorApi> m_api;
    std::unique_ptr<TOperatorPort> m_port;
    bool m_localFileWritten = false;
};
