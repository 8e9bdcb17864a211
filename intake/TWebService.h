#pragma once

#include "intake/ReportIntake.h"
#include "intake/TConnectionGuard.h"
#include "intake/THandOver.h"
#include "intake/TServerLog.h"
#include "intake/TServiceLoops.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

struct MHD_Connection;
struct MHD_Daemon;
class TServerState;

// The web service the modules report to: an event-driven HTTP server (epoll, a few threads
// for all connections), listening on one port on all local IPv4 addresses. Requests are read
// and answered on the service's threads; everything that touches the register, the queues,
// the windows, the event log or the server log runs on the GUI thread, where this object
// lives. A report waiting for the GUI thread or for its journal commit holds no thread: its
// connection is suspended until its answer is known. One thread of its own waits for the
// commits and releases the answers of every report a commit made durable.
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

    bool IsActive() const { return m_loops.IsRunning(); }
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
    // Connections served at once (default kConnectionLimit, less when the process may not
    // open that many files); takes effect at the next start.
    void SetConnectionLimit(int limit) { m_wantedConnectionLimit = limit; }
    // What the running service serves at most, and what the guard has shut down to make room.
    int ConnectionLimit() const { return m_connectionLimit; }
    const TConnectionGuard& Guard() const { return m_guard; }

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

    // Connections served at once; a client may hold TConnectionGuard::PerClientLimit of them.
    // From the last twentieth on, each new connection shuts down the one that has waited
    // longest for its request line.
    static constexpr int kConnectionLimit = 12000;
    static constexpr size_t kConnectionMemoryLimit = 64 * 1024;
    // The threads that read and answer every connection.
    static constexpr unsigned kServiceThreads = 4;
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
    struct TRequest;                     // a report on its way through the GUI thread

    // Service thread. Answers at once what needs no GUI thread; a report is handed over and
    // its connection suspended (returns null then).
    const TReportAnswer* IdHTTPServer1CommandGet(MHD_Connection* connection, const char* url,
                                                 const char* method, void** requestContext,
                                                 TReportAnswer& immediate);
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
    // Any thread: the answer of a suspended report is known; its connection goes on.
    void Answer(TRequest& request, TReportAnswer answer);
    // The reports of one commit, answered 200 with one wake-up per service thread.
    void AnswerAccepted(const std::vector<TRequest*>& requests);
    void CloseWithoutAnswer(TRequest& request);
    // GUI thread: the report is in the register; its answer waits for its commit.
    void WaitForCommit(TRequest& request);
    void CommitLoop();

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
    TServiceLoops m_loops;
    int m_port;
    int m_rememberedPort;
    QString m_caption;
    bool m_panelRed = false;
    std::chrono::seconds m_idleTimeout{5};
    std::chrono::milliseconds m_requestDeadline{10000};
    int m_wantedConnectionLimit = kConnectionLimit;
    int m_connectionLimit = kConnectionLimit;
    TConnectionGuard m_guard;
    // Reports suspended and not answered yet.
    std::atomic<int> m_unanswered{0};
    std::atomic<bool> m_closing{false};  // stopping: no connection is taken on
    // Reports in the register whose answer waits for their commit, in ticket order.
    std::mutex m_commitMutex;
    std::condition_variable m_commitWake;
    std::deque<TRequest*> m_commits;
    bool m_commitStopping = false;
    std::thread m_commitThread;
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
