#include "core/EventLog.h"
#include "core/ProgramError.h"
#include "intake/LocalAddresses.h"
#include "tests/fixtures/RunUntil.h"
#include "tests/fixtures/TScriptedDialogs.h"
#include "tests/intake/IntakeFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using WebService = TIntakeFixture;

// Waits without serving the GUI side: the GUI thread counts as busy meanwhile.
bool WaitBusy(const std::function<bool()>& done, std::chrono::seconds hangLimit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + hangLimit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    return done();
}

bool Answers(int port) {
    return HttpGet(port, "/favicon.ico").Status == 200;  // served without the GUI thread
}

// Both ends of every connection live in this process: room for many of them.
void RaiseFileLimit(rlim_t wanted) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < wanted)
        limit.rlim_max = wanted;  // tests run as root
    limit.rlim_cur = std::max(limit.rlim_cur, std::min(wanted, limit.rlim_max));
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GE(limit.rlim_cur, wanted) << "too few files allowed for this test";
}

// Tests that open thousands of connections take their local ports from below the range the
// system hands out for port 0, so that other programs running at the same time, which ask for
// a free port and then listen on it, never find it taken by one of them.
std::unique_ptr<TRawConnection> ConnectFrom(int port, const std::string& source) {
    static std::atomic<int> next{0};
    for (int tries = 0; tries < 64; ++tries) {
        const int sourcePort = 20000 + next.fetch_add(1) % 12000;
        auto connection = std::make_unique<TRawConnection>(port, source.c_str(), sourcePort);
        if (connection->Connected())
            return connection;
    }
    return std::make_unique<TRawConnection>(port, source.c_str());
}

int ThreadsOfThisProcess() {
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

TEST_F(WebService, StartStopAndCancelShowTheirStateInBothLogsAndThePanel) {
    const QStringList addresses = GetLocalIPs();
    ASSERT_FALSE(addresses.isEmpty());
    const int port = service->Port();
    const QString where = addresses.last() + u':' + QString::number(port);
    const QString activated =
        QStringLiteral("Der Webserverdienst wurde aktiviert, und ist erreichbar unter http://") +
        where;
    const QStringList expected = QStringList{QStringLiteral("Lister aller lockalen IP-Adressen:")} +
                                 addresses + QStringList{activated, QString()};
    EXPECT_EQ(ServerLog(), expected);
    EXPECT_EQ(service->PanelCaption(), where);
    EXPECT_FALSE(service->PanelRed());
    EXPECT_EQ(LogLines(), QStringList{activated});

    service->RememberPortForCancel();
    service->Stop();
    EXPECT_FALSE(service->IsActive());
    EXPECT_EQ(service->PanelCaption(), QStringLiteral("!!! Server offline !!!"));
    EXPECT_TRUE(service->PanelRed());
    EXPECT_EQ(ServerLog().last(), QStringLiteral("Der Webserverdienst wurde gestoppt!"));
    EXPECT_EQ(LogLines().first(), QStringLiteral("Der Webserverdienst wurde gestoppt!"));
    EXPECT_FALSE(TRawConnection(port).Connected());

    // Cancel after Stop: still off and red, but the address is back in the caption.
    qsizetype lines = ServerLog().size();
    service->RestorePortOnCancel();
    EXPECT_FALSE(service->IsActive());
    EXPECT_TRUE(service->PanelRed());
    EXPECT_EQ(service->PanelCaption(), where);
    EXPECT_EQ(ServerLog().mid(lines), addresses);

    // Start while on moves the service to the new port.
    service->Start(0);
    const int second = service->Port();
    service->Start(0);
    const int third = service->Port();
    ASSERT_NE(second, third);
    EXPECT_FALSE(service->PanelRed());
    EXPECT_FALSE(TRawConnection(second).Connected());
    EXPECT_TRUE(Answers(third));
    EXPECT_EQ(ServerLog().first(), QStringLiteral("Lister aller lockalen IP-Adressen:"));

    // Cancel while on goes back to the port remembered when the window was shown.
    service->RestorePortOnCancel();
    EXPECT_TRUE(service->IsActive());
    EXPECT_EQ(service->Port(), port);
    EXPECT_TRUE(Answers(port));
    EXPECT_FALSE(TRawConnection(third).Connected());
}

TEST_F(WebService, StartingOnAPortInUseLeavesTheServiceOffWithTheSystemsErrorText) {
    const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(blocker, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t size = sizeof(address);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    ASSERT_EQ(::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int busyPort = ntohs(address.sin_port);

    const QStringList serverLog = ServerLog();
    const QString caption = service->PanelCaption();
    int stateChanges = 0;
    QObject::connect(service.get(), &TWebService::StateChanged, [&] { ++stateChanges; });
    QString error;
    try {
        service->Start(busyPort);
    } catch (const ELarkwireError& e) {
        error = e.Message();
    }
    ::close(blocker);
    // In German, with what to do.
    EXPECT_TRUE(
        error.startsWith(QStringLiteral("Der Webserverdienst kann Port %1 nicht öffnen: ein "
                                        "anderes Programm benutzt ihn schon")
                             .arg(busyPort)))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("einen anderen Port wählen")));
    EXPECT_FALSE(service->IsActive());
    EXPECT_EQ(stateChanges, 1);  // the window learns that the running service went off
    EXPECT_EQ(ServerLog(), serverLog);
    EXPECT_EQ(service->PanelCaption(), caption);
    EXPECT_FALSE(service->PanelRed());

    // What the main window does with it.
    TScriptedDialogs dialogs;
    HandleProgramError(error, state->LogFile(), true, dialogs);
    EXPECT_EQ(LogLines().first(), QStringLiteral("Programmfehler aufgetreten: ") + error + u' ');
    EXPECT_EQ(dialogs.Asked.size(), 1);
}

TEST_F(WebService, AConnectionIsActiveWhileARequestOnItIsReadOrAnswered) {
    const int port = service->Port();
    auto active = [this](int count) {
        return RunUntil([&] { return state->ActiveConnections.load() == count; });
    };
    // Just taken on, a connection is reading its first request, however long it takes.
    TRawConnection first(port);
    TRawConnection second(port);
    ASSERT_TRUE(active(2));
    first.Close();
    ASSERT_TRUE(active(1));
    EXPECT_TRUE(state->ConnectionActive());

    // Answered and kept open for the next request, it waits idle and holds nothing back.
    ASSERT_TRUE(second.Send("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(second.ReadAnswer().Status, 200);
    ASSERT_TRUE(active(0));
    EXPECT_FALSE(state->ConnectionActive());

    // The next request on it is active from its request line until its answer: here it waits
    // for this thread, which is busy, so it stays active however long that lasts.
    ASSERT_TRUE(second.Send("GET /?deviceid=warten HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(WaitBusy([&] { return state->ActiveConnections.load() == 1; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(state->ConnectionActive());
    auto answer = std::async(std::launch::async, [&] { return second.ReadAnswer(); });
    ASSERT_TRUE(RunUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(answer.get().Status, 200);
    ASSERT_TRUE(active(0));

    // A request broken off half-way ends the activity with its connection.
    ASSERT_TRUE(second.Send("GET /?deviceid=halb HTTP/1.1\r\n"));
    ASSERT_TRUE(active(1));
    second.Close();
    ASSERT_TRUE(active(0));

    // Stop closes what is still open.
    TRawConnection idle(port);
    ASSERT_TRUE(active(1));
    service->Stop();
    EXPECT_FALSE(state->ConnectionActive());
    EXPECT_TRUE(idle.WaitForClose());
}

TEST_F(WebService, HostileRequestsDoNotHurtTheService) {
    service->SetIdleTimeout(1s);
    service->Start(0);
    const int port = service->Port();

    // Every request either makes one whole new device with its report or changes nothing.
    int devices = 0;
    auto expectWholeOrNothing = [&](const THttpAnswer& answer) {
        if (answer.Status == 200) {
            ASSERT_EQ(state->DatenBank.Count(), ++devices);
            EXPECT_EQ(state->DatenBank[devices - 1].GetDataCount(), 1);
        } else {
            EXPECT_EQ(state->DatenBank.Count(), devices);
        }
    };
    auto raw = [port](const QByteArray& bytes) {
        TRawConnection connection(port);
        connection.Send(bytes);
        return connection.ReadAnswer();
    };

    const THttpAnswer huge = WhileServing(
        [&] { return HttpGet(port, "/?deviceid=huge&message=" + QByteArray(1 << 20, 'a')); });
    EXPECT_NE(huge.Status, 200);
    expectWholeOrNothing(huge);

    const THttpAnswer many = WhileServing(
        [&] { return HttpGet(port, "/?deviceid=many&" + QByteArray("a=1&").repeated(10000)); });
    expectWholeOrNothing(many);

    const THttpAnswer escapes =
        WhileServing([&] { return HttpGet(port, "/?deviceid=%E2%82%&message=%&vdd=%G1%"); });
    EXPECT_EQ(escapes.Status, 200);
    expectWholeOrNothing(escapes);
    EXPECT_EQ(state->DatenBank[devices - 1].GetData[0].VDD, -1);

    const THttpAnswer bytes = WhileServing([&] {
        return raw("GET /?deviceid=raw\xFF\xFE&message=nul%00x HTTP/1.1\r\nHost: x\r\n\r\n");
    });
    expectWholeOrNothing(bytes);

    const THttpAnswer garbage = WhileServing([&] { return raw("HELLO\r\n\r\n"); });
    EXPECT_NE(garbage.Status, 200);
    expectWholeOrNothing(garbage);

    const THttpAnswer post = WhileServing([&] {
        return raw("POST /?deviceid=post HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
    });
    EXPECT_EQ(post.Status, 405);
    expectWholeOrNothing(post);

    // Silent and half-sent connections do not hold up the next module.
    TRawConnection silent(port);
    {
        TRawConnection half(port);
        half.Send("GET /?deviceid=half&wifi=1 HTTP/1.1\r\nHost: x\r\n");
    }
    const THttpAnswer next = Get("/?deviceid=next");
    EXPECT_EQ(next.Status, 200);
    expectWholeOrNothing(next);
    expectWholeOrNothing({});
    EXPECT_TRUE(silent.WaitForClose());  // the idle time-out
    EXPECT_TRUE(RunUntil([&] { return state->ActiveConnections.load() == 0; }));
    EXPECT_TRUE(RunUntil([&] {
        for (const QString& line : ServerLog())
            if (line.startsWith(QStringLiteral("Server Exception")))
                return true;
        return false;
    })) << "the broken-off request shows in the server log";
    EXPECT_TRUE(service->IsActive());
}

TEST_F(WebService, AReportTheGuiThreadDoesNotTakeUpInTimeIsRefusedAndNeverApplied) {
    service->SetHandOverLimit(300ms);
    const int port = service->Port();
    auto client =
        std::async(std::launch::async, [port] { return HttpGet(port, "/?deviceid=late"); });
    ASSERT_EQ(client.wait_for(20s), std::future_status::ready);  // the GUI thread stays busy
    const THttpAnswer answer = client.get();
    EXPECT_EQ(answer.Status, 503);

    QCoreApplication::processEvents();  // now the GUI thread gets to the posted work
    EXPECT_EQ(state->DatenBank.Count(), 0);
    EXPECT_TRUE(view.Calls.isEmpty());
    const QString refusal = QStringLiteral(
        "Meldung von DeviceID \"late\" abgewiesen, das Programm war zu lange beschäftigt");
    EXPECT_EQ(LogLines().size(), 2);  // the activation and the refusal
    EXPECT_EQ(LogLines().first(), refusal);
    EXPECT_FALSE(state->Changed);
    EXPECT_TRUE(ServerLog().contains(QStringLiteral("Server Exception") + refusal));

    EXPECT_EQ(Get("/?deviceid=prompt").Status, 200);
    EXPECT_EQ(state->DatenBank.Count(), 1);
}

TEST_F(WebService, AQueueLongerThanTheLimitIsNoHangAndEveryReportIsTaken) {
    // Each report keeps the GUI thread busy for a while; twenty waiting at once take far
    // longer than the limit, but the thread keeps taking them up, so none is refused.
    service->SetHandOverLimit(1s);
    service->SetReportApplier([this](const TReportRequest& request, const TReportValues& values,
                                     const QDateTime& received) {
        std::this_thread::sleep_for(100ms);
        commands->StoreReport(request, values, received);
    });
    const int port = service->Port();
    constexpr int kClients = 20;
    std::vector<std::future<THttpAnswer>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::async(std::launch::async, [port, i] {
            return HttpGet(port, "/?deviceid=queued" + QByteArray::number(i));
        }));
    // All of them wait before the GUI thread takes up the first.
    ASSERT_TRUE(WaitBusy([&] { return state->ActiveConnections.load() == kClients; }));

    ASSERT_TRUE(RunUntil(
        [&] {
            for (auto& client : clients)
                if (client.wait_for(0s) != std::future_status::ready)
                    return false;
            return true;
        },
        60s));
    for (auto& client : clients)
        EXPECT_EQ(client.get().Status, 200);
    EXPECT_EQ(state->DatenBank.Count(), kClients);
    EXPECT_TRUE(LogLines().filter(QStringLiteral("abgewiesen")).isEmpty());
}

TEST_F(WebService, StopReleasesWaitingReportsAtOnceAndNeverAppliesThem) {
    const int port = service->Port();
    constexpr int kClients = 12;
    std::vector<std::future<THttpAnswer>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::async(std::launch::async, [port, i] {
            return HttpGet(port, "/?deviceid=waiting" + QByteArray::number(i));
        }));
    // The GUI thread is busy while the reports arrive and wait for it.
    ASSERT_TRUE(WaitBusy([&] { return state->ActiveConnections.load() == kClients; }));
    std::this_thread::sleep_for(200ms);

    service->Stop();

    int refused = 0;
    for (auto& client : clients) {
        ASSERT_EQ(client.wait_for(10s), std::future_status::ready);
        const THttpAnswer answer = client.get();
        EXPECT_TRUE(!answer.Received || answer.Status == 503) << answer.Status;
        refused += answer.Status == 503;
    }
    EXPECT_GT(refused, 0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(state->DatenBank.Count(), 0);
    EXPECT_TRUE(view.Calls.isEmpty());
    EXPECT_FALSE(state->Changed);
    // Each refused report is in the event log, written before the stop's own line.
    const QStringList log = LogLines();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first(), QStringLiteral("Der Webserverdienst wurde gestoppt!"));
    const QStringList refusals =
        log.filter(QStringLiteral("abgewiesen, der Webserverdienst wurde beendet"));
    EXPECT_GE(refusals.size(), refused);
    EXPECT_EQ(refusals.size() + 2, log.size());  // besides the activation and the stop

    service->Start(port);
    EXPECT_EQ(Get("/?deviceid=after").Status, 200);
    EXPECT_EQ(state->DatenBank.Count(), 1);
}

TEST_F(WebService, StoppingAndRestartingUnderLoadLosesNoAcceptedReport) {
    const int port = service->Port();
    struct Outcome {
        QString message;
        int status;
    };
    std::mutex outcomesMutex;
    std::vector<Outcome> outcomes;
    std::atomic<bool> running{true};
    std::atomic<int> answered{0};
    std::vector<std::future<void>> clients;
    for (int t = 0; t < 24; ++t)
        clients.push_back(std::async(std::launch::async, [&, t] {
            for (int k = 0; running; ++k) {
                const QString message = QStringLiteral("c%1-%2").arg(t).arg(k);
                const THttpAnswer answer =
                    HttpGet(port, "/?deviceid=load&message=" + message.toUtf8());
                if (!answer.Received) {
                    std::this_thread::sleep_for(5ms);  // the service is off for a moment
                    continue;
                }
                ++answered;
                std::lock_guard lock(outcomesMutex);
                outcomes.push_back({message, answer.Status});
            }
        }));

    for (int round = 0; round < 3; ++round) {
        const int target = answered + 60;
        ASSERT_TRUE(RunUntil([&] { return answered >= target; }, 60s));
        const auto before = std::chrono::steady_clock::now();
        service->Stop();
        service->Start(port);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 10s) << "stop and start hang";
    }
    const int target = answered + 60;
    ASSERT_TRUE(RunUntil([&] { return answered >= target; }, 60s));
    running = false;
    for (auto& client : clients)
        ASSERT_TRUE(
            RunUntil([&] { return client.wait_for(0s) == std::future_status::ready; }, 30s));
    QCoreApplication::processEvents();

    std::map<QString, int> applied;
    const int index = state->DatenBank.FindDevice(QStringLiteral("load"));
    ASSERT_GE(index, 0);
    for (const TGetData& report : state->DatenBank[index].GetData)
        ++applied[report.Message.Text()];
    int accepted = 0;
    for (const Outcome& outcome : outcomes) {
        const auto found = applied.find(outcome.message);
        if (outcome.status == 200) {
            ++accepted;
            EXPECT_TRUE(found != applied.end())
                << "answered 200 but lost: " << outcome.message.toStdString();
        } else {
            EXPECT_EQ(outcome.status, 503);
            EXPECT_TRUE(found == applied.end())
                << "refused but applied: " << outcome.message.toStdString();
        }
    }
    for (const auto& [message, count] : applied)
        EXPECT_EQ(count, 1) << message.toStdString();
    EXPECT_GE(accepted, 240);
    EXPECT_EQ(state->DatenBank[index].ReceivedCount, state->DatenBank[index].GetDataCount());
}

TEST_F(WebService, AClientGetsAFewConnectionsWhileTheMachineItselfIsNotLimited) {
    service->SetIdleTimeout(60s);
    service->SetRequestDeadline(60s);
    service->Start(0);
    const int port = service->Port();
    constexpr int kLimit = TConnectionGuard::PerClientLimit;

    std::vector<std::unique_ptr<TRawConnection>> other;
    for (int i = 0; i < kLimit + 6; ++i) {
        other.push_back(std::make_unique<TRawConnection>(port, "127.0.0.2"));
        ASSERT_TRUE(other.back()->Connected());
    }
    // A few are taken on and kept; the rest are closed at once. (Several threads take
    // connections on, so which ones are kept depends on which thread came first.)
    ASSERT_TRUE(RunUntil([&] { return state->ActiveConnections.load() == kLimit; }));
    std::vector<bool> closed(other.size(), false);
    const auto closedCount = [&] { return std::count(closed.begin(), closed.end(), true); };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (closedCount() < 6 && std::chrono::steady_clock::now() < deadline)
        for (size_t i = 0; i < other.size(); ++i)
            closed[i] = closed[i] || other[i]->ClosedWithin(1ms);
    std::this_thread::sleep_for(200ms);  // and no more than those
    for (size_t i = 0; i < other.size(); ++i)
        closed[i] = closed[i] || other[i]->ClosedWithin(0ms);
    EXPECT_EQ(closedCount(), 6);
    std::vector<std::unique_ptr<TRawConnection>> kept;
    for (size_t i = 0; i < other.size(); ++i)
        if (!closed[i])
            kept.push_back(std::move(other[i]));
    other = std::move(kept);
    EXPECT_EQ(state->ActiveConnections.load(), kLimit);

    // A module elsewhere still gets in, and so does this machine, as often as it likes.
    EXPECT_EQ(Get("/?deviceid=modul").Status, 200);
    std::vector<std::unique_ptr<TRawConnection>> local;
    for (int i = 0; i < 3 * kLimit; ++i)
        local.push_back(std::make_unique<TRawConnection>(port));
    ASSERT_TRUE(RunUntil([&] { return state->ActiveConnections.load() == 4 * kLimit; }));
    local.clear();

    // A connection given back makes room for the next one of that client.
    other[0]->Close();
    ASSERT_TRUE(RunUntil([&] { return state->ActiveConnections.load() == kLimit - 1; }));
    TRawConnection again(port, "127.0.0.2");
    ASSERT_TRUE(again.Send("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(again.ReadAnswer().Status, 200);
}

TEST_F(WebService, ARequestThatDoesNotArriveWholeInTimeIsCutWhateverItTrickles) {
    // The idle time is far away: only the deadline can end the trickle.
    service->SetIdleTimeout(60s);
    service->SetRequestDeadline(1s);
    service->Start(0);
    const int port = service->Port();

    TRawConnection drip(port);
    ASSERT_TRUE(drip.Send("GET /?deviceid=drip&wifi=1 HTTP/1.1\r\nX-Slow: "));
    // A report whose answer waits for this (busy) thread longer than the deadline.
    auto waiting =
        std::async(std::launch::async, [port] { return HttpGet(port, "/?deviceid=waits"); });

    // A byte every 100 ms, without serving the GUI thread, until the service cuts it.
    bool cut = false;
    for (int i = 0; i < 600 && !cut; ++i) {
        cut = !drip.Send("x");
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(cut) << "the trickle went on for a minute";
    EXPECT_TRUE(drip.WaitForClose());

    // The waiting report is answered once this thread gets to it: its deadline did not run
    // while its answer was being worked out.
    ASSERT_TRUE(RunUntil([&] { return waiting.wait_for(0s) == std::future_status::ready; }, 20s));
    EXPECT_EQ(waiting.get().Status, 200);
    QCoreApplication::processEvents();
    ASSERT_EQ(state->DatenBank.Count(), 1);
    EXPECT_EQ(state->DatenBank[0].DeviceID, QStringLiteral("waits"));
}

TEST_F(WebService, RequestsTooLargeToServeAreAnsweredAndClosed) {
    const int port = service->Port();
    const QByteArray manyParameters = "/?deviceid=many" + QByteArray("&a=1").repeated(64);
    const QByteArray thousandIn4k = "/?deviceid=1k" + QByteArray("&a=1").repeated(999);
    const QByteArray longLine = "/?deviceid=long&message=" + QByteArray(17 * 1024, 'm');
    // The limit counts the whole line, "GET " and " HTTP/1.1" included.
    const auto lineOf = [](int bytes) {
        const QByteArray start = "/?deviceid=edge&message=";
        return start + QByteArray(bytes - 13 - start.size(), 'm');
    };
    const QByteArray hugeLine = "/?deviceid=huge&message=" + QByteArray(70 * 1024, 'm');
    const struct {
        const char* name;
        QByteArray target;
        int status;
        const char* logged;  // the one server-log line, or nothing for the library's own
    } cases[] = {
        {"65 parameters", manyParameters, 400, "Anfrage abgewiesen (400 Bad Request): /"},
        {"1000 parameters in 4 KB", thousandIn4k, 400, "Anfrage abgewiesen (400 Bad Request): /"},
        {"a request line of 17 KB", longLine, 414, "Anfrage abgewiesen (414 URI Too Long): /"},
        {"a request line a byte over 16 KB", lineOf(16 * 1024 + 1), 414,
         "Anfrage abgewiesen (414 URI Too Long): /"},
        {"an address of 16 KB in a longer line", lineOf(16 * 1024 + 13), 414,
         "Anfrage abgewiesen (414 URI Too Long): /"},
        {"more than a connection's memory", hugeLine, 414, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype lines = ServerLog().size();
        TRawConnection connection(port);
        ASSERT_TRUE(connection.Send("GET " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        const THttpAnswer answer = connection.ReadAnswer();
        ASSERT_TRUE(answer.Received);
        EXPECT_EQ(answer.Status, c.status);
        EXPECT_EQ(answer.Connection, "close");
        EXPECT_TRUE(connection.WaitForClose());
        if (c.logged) {
            ASSERT_TRUE(RunUntil([&] { return ServerLog().size() > lines; }));
            EXPECT_EQ(ServerLog().size(), lines + 1);
            EXPECT_TRUE(ServerLog().last().endsWith(QString::fromUtf8(c.logged)))
                << ServerLog().last().toStdString();
        }
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(state->DatenBank.Count(), 0);

    // At the limits the report is taken.
    const QByteArray atTheLimit = "/?deviceid=limit" + QByteArray("&a=1").repeated(63);
    EXPECT_EQ(Get(atTheLimit).Status, 200);
    EXPECT_EQ(state->DatenBank.Count(), 1);
    EXPECT_EQ(Get(lineOf(16 * 1024)).Status, 200);
    EXPECT_EQ(state->DatenBank.Count(), 2);
    EXPECT_TRUE(service->IsActive());
}

TEST_F(WebService, SlowAndSilentClientsElsewhereDoNotKeepAModuleOut) {
    const int port = service->Port();
    std::vector<std::unique_ptr<TRawConnection>> silent;
    for (int i = 0; i < 500; ++i)
        silent.push_back(std::make_unique<TRawConnection>(port, "127.0.0.2"));
    std::vector<std::unique_ptr<TRawConnection>> drips;
    for (int i = 0; i < 200; ++i) {
        drips.push_back(std::make_unique<TRawConnection>(port, "127.0.0.2"));
        drips.back()->Send("GET /?deviceid=d");
    }
    std::atomic<bool> dripping{true};
    std::thread dripper([&] {
        while (dripping) {
            for (auto& drip : drips)
                drip->Send("x");
            std::this_thread::sleep_for(500ms);
        }
    });

    const THttpAnswer answer = Get("/?deviceid=modul&message=durch");
    dripping = false;
    dripper.join();
    EXPECT_EQ(answer.Status, 200);
    ASSERT_EQ(state->DatenBank.Count(), 1);
    EXPECT_EQ(state->DatenBank[0].DeviceID, QStringLiteral("modul"));
    EXPECT_LE(state->ActiveConnections.load(), TConnectionGuard::PerClientLimit);
}

TEST_F(WebService, AFloodWithoutAModuleCostsTheWindowAFewLinesASecond) {
    const int port = service->Port();
    constexpr int kRequests = 1000;
    // Sent while this thread is busy, as a flood finds the window.
    auto flood = std::async(std::launch::async, [port] {
        TRawConnection connection(port);
        int answered = 0;
        for (int i = 0; i < kRequests; ++i)
            if (connection.Send("GET /nix?i=" + QByteArray::number(i) +
                                " HTTP/1.1\r\nHost: x\r\n\r\n") &&
                connection.ReadAnswer().Status == 404)
                ++answered;
        return answered;
    });
    ASSERT_EQ(flood.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(flood.get(), kRequests);

    const QString left = QStringLiteral(" weitere Zeilen ausgelassen, zu viele Anfragen");
    const qsizetype before = ServerLog().size();
    ASSERT_TRUE(
        RunUntil([&] { return !ServerLog().isEmpty() && ServerLog().last().endsWith(left); }));
    // Each request brings its line and the line of its one parameter.
    qint64 shown = 0;
    qint64 leftOut = 0;
    QString previous;
    for (const QString& line : ServerLog().mid(before)) {
        if (line.endsWith(left)) {
            leftOut += line.section(u' ', 3, 3).toLongLong();
        } else if (line.contains(QStringLiteral(" - IP:127.0.0.1, GET, /nix"))) {
            ++shown;
        } else if (line.contains(QStringLiteral(" - i="))) {
            ++shown;
            EXPECT_TRUE(previous.contains(QStringLiteral(", GET, /nix"))) << line.toStdString();
        }
        previous = line;
    }
    EXPECT_EQ(shown, TWebService::kPostedLinesPerSecond);
    EXPECT_EQ(shown + leftOut, 2 * kRequests) << "every line is shown or counted";

    // Later requests are shown again, with their parameters.
    EXPECT_EQ(Get("/nix?later=1").Status, 404);
    EXPECT_TRUE(
        RunUntil([&] { return ServerLog().last().endsWith(QStringLiteral(" - later=1")); }, 5s));
    EXPECT_TRUE(ServerLog().value(ServerLog().size() - 2).endsWith(QStringLiteral("/nix")));

    // Long parameters of a request without a module are cut like its path.
    const QByteArray longValue(5000, 'v');
    EXPECT_EQ(Get("/nix?lang=" + longValue).Status, 404);
    ASSERT_TRUE(RunUntil([&] { return ServerLog().last().contains(QStringLiteral(" - lang=")); }));
    EXPECT_TRUE(ServerLog().last().endsWith(QStringLiteral(" - lang=") +
                                            QString(TWebService::kLoggedPathLength - 5, u'v') +
                                            QStringLiteral("...")))
        << ServerLog().last().toStdString();
}

TEST_F(WebService, SlowClientsFromTwoHundredAddressesDoNotDelayAModuleReportingEverySecond) {
    RaiseFileLimit(8192);
    const int port = service->Port();
    constexpr int kAddresses = 200;
    constexpr int kPerAddress = TConnectionGuard::PerClientLimit;
    // Each address keeps its share of connections open, sends their request one byte a
    // second and opens a new one whenever the service cuts one.
    struct TDrip {
        std::string source;
        std::unique_ptr<TRawConnection> connection;
    };
    std::vector<TDrip> drips;
    for (int a = 0; a < kAddresses; ++a)
        for (int k = 0; k < kPerAddress; ++k)
            drips.push_back({"127.0.0." + std::to_string(2 + a), nullptr});
    std::atomic<bool> flooding{true};
    std::atomic<int> reconnects{0};
    std::thread flood([&] {
        while (flooding) {
            for (TDrip& drip : drips) {
                if (!drip.connection || !drip.connection->Send("x")) {
                    drip.connection = ConnectFrom(port, drip.source);
                    drip.connection->Send("GET /?deviceid=langsam");
                    ++reconnects;
                }
            }
            std::this_thread::sleep_for(1s);
        }
        drips.clear();
    });
    ASSERT_TRUE(
        RunUntil([&] { return state->ActiveConnections.load() >= kAddresses * kPerAddress; }, 60s));

    // A module on an address of its own reports once a second, through the cuts at the
    // deadline and the new connections that follow them.
    constexpr int kReports = 14;
    std::vector<std::pair<int, std::chrono::milliseconds>> answers;
    auto module = std::async(std::launch::async, [&] {
        for (int i = 0; i < kReports; ++i) {
            const auto sent = std::chrono::steady_clock::now();
            const auto connection = ConnectFrom(port, "127.0.1.1");
            connection->Send("GET /?deviceid=modul&message=" + QByteArray::number(i) +
                             " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
            const THttpAnswer answer = connection->ReadAnswer();
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - sent);
            answers.emplace_back(answer.Status, took);
            std::this_thread::sleep_until(sent + 1s);
        }
    });
    const bool done =
        RunUntil([&] { return module.wait_for(0s) == std::future_status::ready; }, 120s);
    flooding = false;
    flood.join();
    ASSERT_TRUE(done);
    ASSERT_EQ(answers.size(), size_t(kReports));
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].first, 200) << "report " << i;
        EXPECT_LT(answers[i].second, 2s) << "report " << i;
    }
    EXPECT_GE(reconnects.load(), 2 * kAddresses * kPerAddress) << "the deadline cut the drips";
    QCoreApplication::processEvents();
    const int index = state->DatenBank.FindDevice(QStringLiteral("modul"));
    ASSERT_GE(index, 0);
    EXPECT_EQ(state->DatenBank[index].GetDataCount(), kReports);
}

TEST_F(WebService, WhenTheSlotsAreNearlyFullTheLongestWaitingForARequestLineGoFirst) {
    service->SetConnectionLimit(64);
    service->SetIdleTimeout(60s);
    service->SetRequestDeadline(60s);
    service->Start(0);
    const int port = service->Port();
    ASSERT_EQ(service->ConnectionLimit(), 64);
    // Eight slow clients fill every slot with requests that never get past their first bytes.
    std::vector<std::unique_ptr<TRawConnection>> slow;
    for (int i = 0; i < 64; ++i) {
        slow.push_back(ConnectFrom(port, "127.0.0." + std::to_string(2 + i / 8)));
        ASSERT_TRUE(slow.back()->Send("GET /?dev"));
        // Taken on one after the other, so that the order is known.
        if (i < 60)
            ASSERT_TRUE(RunUntil([&] { return state->ActiveConnections.load() == i + 1; }));
        else
            std::this_thread::sleep_for(50ms);
    }
    // A connection that has sent its request line waits for nothing: it is not cut for room.
    TRawConnection started(port);
    ASSERT_TRUE(started.Send("GET /favicon.ico HTTP/1.1\r\n"));

    // A module still gets in; room was made by the slow connections that came first.
    const THttpAnswer answer = WhileServing([port] {
        TRawConnection connection(port, "127.0.1.1");
        connection.Send("GET /?deviceid=modul HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        return connection.ReadAnswer();
    });
    EXPECT_EQ(answer.Status, 200);
    EXPECT_GE(service->Guard().EvictedConnections(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(slow[size_t(i)]->ClosedWithin(5s)) << i;
    for (int i = 10; i < 64; ++i)
        EXPECT_FALSE(slow[size_t(i)]->ClosedWithin(0ms)) << i;
    ASSERT_TRUE(started.Send("Host: x\r\n\r\n"));
    EXPECT_EQ(started.ReadAnswer().Status, 200);
}

TEST_F(WebService, TenThousandIdleConnectionsAreHeldByAFewThreads) {
    RaiseFileLimit(TWebService::kConnectionLimit + 1024);
    service->SetIdleTimeout(300s);
    service->SetRequestDeadline(300s);
    service->Stop();
    const int withoutService = ThreadsOfThisProcess();
    service->Start(0);
    const int port = service->Port();
    ASSERT_GE(service->ConnectionLimit(), 10000);
    const int idleService = ThreadsOfThisProcess();

    QProcess clients;
    clients.start(QStringLiteral(IDLE_CLIENTS), {QString::number(port), QStringLiteral("10000")});
    ASSERT_TRUE(clients.waitForStarted(10000));
    ASSERT_TRUE(clients.waitForReadyRead(120000));
    ASSERT_EQ(clients.readAllStandardOutput(), QByteArray("OPEN 10000\n"));
    ASSERT_TRUE(RunUntil([&] { return service->Guard().OpenConnections() == 10000; }, 60s))
        << service->Guard().OpenConnections();

    const int held = ThreadsOfThisProcess();
    EXPECT_LE(held, idleService + 1) << "threads grow with connections";
    EXPECT_LE(held - withoutService, int(TWebService::kServiceThreads) + 3);
    EXPECT_EQ(service->Guard().EvictedConnections(), 0);
    EXPECT_EQ(Get("/?deviceid=modul").Status, 200);

    clients.closeWriteChannel();
    ASSERT_TRUE(clients.waitForFinished(60000));
    EXPECT_TRUE(RunUntil([&] { return service->Guard().OpenConnections() == 0; }, 60s))
        << service->Guard().OpenConnections();
}

// The service threads of a loopback web service in a process of its own
// (intake_loops_server), asked how many connections are open.
class TLoopsServer {
public:
    TLoopsServer(int threads, int limit) {
        m_process.start(QStringLiteral(LOOPS_SERVER),
                        {QString::number(threads), QString::number(limit)});
        if (!m_process.waitForStarted(10000) || !m_process.waitForReadyRead(10000))
            return;
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith("PORT "))
            m_port = line.mid(5).toInt();
    }
    ~TLoopsServer() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }
    int Port() const { return m_port; }
    int Open() {
        m_process.write("?\n");
        if (!m_process.waitForReadyRead(10000))
            return -1;
        return m_process.readLine().trimmed().toInt();
    }
    bool Signal(int signal) { return ::kill(pid_t(m_process.processId()), signal) == 0; }

private:
    QProcess m_process;
    int m_port = 0;
};

// The library's epoll threads take 128 events at a time; after a batch of exactly that many
// they wait for more before they work on it, up to the next connection time-out. The service's
// own threads serve every event that piled up, however many.
TEST(ServiceLoops, ClosesThatPiledUpWhileTheThreadsStoodStillAreServed) {
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        TLoopsServer server(threads, 4096);
        ASSERT_GT(server.Port(), 0);
        // Whole batches for any thread: 128 each, or all 512 on the one thread.
        constexpr int kConnections = 512;
        std::vector<std::unique_ptr<TRawConnection>> connections;
        for (int i = 0; i < kConnections; ++i) {
            connections.push_back(std::make_unique<TRawConnection>(server.Port()));
            ASSERT_TRUE(connections.back()->Connected());
        }
        ASSERT_TRUE(WaitBusy([&] { return server.Open() == kConnections; }, 30s));

        ASSERT_TRUE(server.Signal(SIGSTOP));
        connections.clear();  // on loopback each close is queued at the server's end at once
        ASSERT_TRUE(server.Signal(SIGCONT));
        EXPECT_TRUE(WaitBusy([&] { return server.Open() == 0; }, 30s)) << server.Open();
    }
}

// A thread at its connection limit stops listening; the connection that waits meanwhile is
// taken on as soon as one of the others has gone, not at some later event.
TEST(ServiceLoops, AConnectionWaitingAtTheLimitIsTakenOnWhenAnotherGoes) {
    TLoopsServer server(1, 4);
    ASSERT_GT(server.Port(), 0);
    std::vector<std::unique_ptr<TRawConnection>> connections;
    for (int i = 0; i < 4; ++i)
        connections.push_back(std::make_unique<TRawConnection>(server.Port()));
    ASSERT_TRUE(WaitBusy([&] { return server.Open() == 4; }, 30s));
    TRawConnection waiting(server.Port());  // in the listening socket's queue
    ASSERT_TRUE(waiting.Connected());
    EXPECT_EQ(server.Open(), 4);

    // Served means answered here: the server closes every connection on its request.
    ASSERT_TRUE(waiting.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_FALSE(waiting.ClosedWithin(200ms)) << "taken on beyond the limit";
    connections.front()->Close();
    EXPECT_TRUE(waiting.ClosedWithin(10s)) << "the waiting connection was not served";
}

}  // namespace
