#pragma once

#include "intake/ReportIntake.h"
#include "intake/TConnectionGuard.h"
#include "intake/THandOver.h"
#include "intake/TServerLog.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

struct MHD_Connection;
struct MHD_Daemon;
class TServerState;

// The web service the modules report to: an HTTP server with one thread per connection,
// listening on one port on all local IPv4 addresses. Requests are read and answered on
// the connection threads; everything that touches the register, the queues, the windows,
// the event log or the server log runs on the GUI thread, where this object lives.
//
// The settings window mirrors the state shown here (IsActive, Port, PanelCaption,
// PanelRed, ServerLog) and calls Start, Stop, RememberPortForCancel and
// RestorePortOnCancel from its buttons; StateChanged tells it to look again.
class TWebService : public QObject {
    Q_OBJECT
public:
    TWebService(TServerState& state, QObject* parent = nullptr);
    ~TWebService() override;  // switches the server off without logging

    // Start button, tool button and program start: switches the server off, sets the port
    // and switches it on again, then lists the local addresses in the server log and logs
    // the activation. Port 0 takes any free port (Port() tells which). When the server
    // cannot be switched on it stays off, nothing else changes, and ELarkwireError carries
    // the system's error text for the program-wide handler.
    void Start(int port);
    // Stop button: switches the server off (open connections are closed, reports still
    // waiting for the GUI thread are answered 503, never applied and logged as refused) and
    // logs it.
    void Stop();
    // The settings window is shown: remembers the current port for Cancel.
    void RememberPortForCancel();
    // Cancel button: puts the remembered port back, listing the local addresses in the
    // server log; the server is switched on again only if it was on (ELarkwireError when
    // that fails). The panel colour is left as it is.
    void RestorePortOnCancel();

    bool IsActive() const { return m_daemon != nullptr; }
    int Port() const { return m_port; }
    // "Server offline" before the first start, "address:port" while on or after Cancel,
    // "!!! Server offline !!!" after Stop.
    QString PanelCaption() const { return m_caption; }
    // Red after Stop, lime before the first start and after Start.
    bool PanelRed() const { return m_panelRed; }
    // MLog of the settings window.
    TServerLog& ServerLog() { return m_serverLog; }

    // How long the GUI thread may take up no report at all before the waiting reports are
    // refused (default 30 s): a guard against a hung thread, not a busy one. A refused report
    // is answered 503, never applied, and logged in both logs.
    void SetHandOverLimit(std::chrono::milliseconds limit) { m_handOver.SetLimit(limit); }
    // Time after which a silent connection is closed (default 5 s); takes effect at the
    // next start.
    void SetIdleTimeout(std::chrono::seconds timeout) { m_idleTimeout = timeout; }
    // Time a request has to arrive whole, from the moment its connection was accepted or
    // its previous answer went out (default 10 s); takes effect at the next start.
    void SetRequestDeadline(std::chrono::milliseconds deadline) { m_requestDeadline = deadline; }

    // What an accepted report does on the GUI thread: the engine enters it into the register
    // (TRegisterCommands::StoreReport); the benchmark of the bare hand-over does nothing.
    // Set before Start().
    using TReportApplier =
        std::function<void(const TReportRequest&, const TReportValues&, const QDateTime& received)>;
    void SetReportApplier(TReportApplier applier) { m_applier = std::move(applier); }

    // How a report's answer 200 waits until the report is on disk (the register's journal).
    // Without it the answer goes out as soon as the report is in the register.
    struct TDurability {
        // GUI thread, before a report is applied: a German reason refuses the report (503
        // with that reason, logged like every refusal) without applying it; empty takes it.
        std::function<QString()> Refusal;
        // GUI thread, right after the report was applied: what its answer waits for.
        std::function<quint64()> Ticket;
        // Connection thread: waits until `ticket` is on disk; false, with a German `reason`,
        // when it cannot get there: the answer is then 503 with that reason.
        std::function<bool(quint64 ticket, QString& reason)> Wait;
    };
    // Set before Start().
    void SetDurability(TDurability durability) { m_durability = std::move(durability); }

    // One thread per connection; a client may hold TConnectionGuard::PerClientLimit of them.
    static constexpr unsigned kConnectionLimit = 512;
    static constexpr size_t kConnectionMemoryLimit = 64 * 1024;
    // A module's report is a few hundred bytes with eight parameters. Longer request lines
    // are answered 414, more parameters 400, and the connection is closed.
    static constexpr int kMaxRequestLine = 16 * 1024;
    static constexpr int kMaxParameters = 64;
    // Longest path or parameter entry quoted in the server log for a request that brings no
    // report.
    static constexpr int kLoggedPathLength = 200;
    // Lines of requests that bring no report the window takes up in one second at most.
    static constexpr qsizetype kPostedLinesPerSecond = 100;

signals:
    void StateChanged();

private:
    friend struct TWebServiceCallbacks;  // the library's entry points

    // Connection thread.
    TReportAnswer IdHTTPServer1CommandGet(MHD_Connection* connection, const char* url,
                                          const char* method);
    // A connection counts as active (ConnectionActive) only while a request on it is being
    // read or answered, so that a client keeping a connection open between its requests
    // holds nothing back.
    void IdHTTPServer1Connect();
    void IdHTTPServer1Disconnect(bool wasBusy);
    void ConnectionBusy();
    void ConnectionIdle();
    void IdHTTPServer1Exception(const QString& message);
    // Lines for the server log from connection threads (requests without a module, refused
    // requests, connection errors), handed over in batches. However many such requests come,
    // the window takes up at most kPostedLinesPerSecond of their lines a second; what is
    // left out is counted in one line instead.
    void PostToServerLog(const QStringList& lines);
    void TakeUpServerLogLines();
    // Request lines that cannot be served are answered here, before the library reads the
    // parameters into memory; false when the request line is acceptable.
    bool RefuseRequestLine(MHD_Connection* connection, const char* uri);
    // A report answered 503: noted here, written to both logs by the GUI thread.
    void RefuseReport(const QString& deviceId, const QString& reason);

    // GUI thread.
    void SwitchOn(int port);
    void SwitchOff();
    void WriteRefusals();
    QString AddressCaption(const QStringList& addresses) const;

    TServerState& m_state;
    TServerLog m_serverLog;
    THandOver m_handOver;
    TReportApplier m_applier;
    TDurability m_durability;
    MHD_Daemon* m_daemon = nullptr;
    int m_port;
    int m_rememberedPort;
    QString m_caption;
    bool m_panelRed = false;
    std::chrono::seconds m_idleTimeout{5};
    std::chrono::milliseconds m_requestDeadline{10000};
    TConnectionGuard m_guard;
    std::mutex m_pendingMutex;
    QStringList m_pendingServerLines;  // oldest first, at most kPostedLinesPerSecond
    qint64 m_leftOutLines = 0;         // not taken into m_pendingServerLines
    bool m_pendingPosted = false;
    std::chrono::steady_clock::time_point m_secondStart;
    qsizetype m_linesThisSecond = 0;
    std::atomic<int> m_requestsInProgress{0};  // handler entered, answer not yet sent
    bool m_starting = false;                   // GUI thread only
    QStringList m_startErrors;                 // what the library reported while switching on
    std::mutex m_refusalsMutex;
    QStringList m_refusals;  // refused reports not yet in the logs
};
