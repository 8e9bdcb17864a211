#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class TAckLinks;
class TLarkwireEngine;
struct TChangeEvent;
class THandOver;
class TOperatorApi;
class TOperatorClients;
class TOperatorEvents;
class TOperatorPort;
class TPhonePage;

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
    TPhonePage& PhonePage() { return *m_phone; }
    TAckLinks& AckLinks() { return *m_ackLinks; }

    // With the setting AckLinks on: what makes the link that marks the report of `deviceId`
    // that arrived at `received` done (run on a delivery thread; empty when the link could not
    // be kept). Nothing with the setting off. GUI thread.
    std::function<QString()> AckLinkMaker(const QString& deviceId, double received);
    // Where a link points: [Operator] PublicAddress, or this machine's name and the port.
    QString LinkBase() const;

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
    std::shared_ptr<TAckLinks> m_ackLinks;
    std::unique_ptr<TPhonePage> m_phone;
    bool m_localFileWritten = false;
};
