// larkwire-operator-bench: the window's side of the operator port, against a running program
// on DATADIR (its Operator.local names the port, the certificate and the owner token).
//
//   snapshot DATADIR [ROUNDS]   the register as an attached window loads it: fetched over
//                               HTTPS and read into modules; prints the time of each round
//                               and the median
//   streams DATADIR N SECONDS   holds N event streams open (each on its own connection) for
//                               SECONDS, then prints how many were connected and how many
//                               events they took
//   latency DATADIR ROUNDS      one client marks a report done and open again through the
//                               API, a second client waits for the event; prints the median
//                               and p99 of command-to-event in ms

#include "persistence/RegisterFile.h"
#include "service/operator/OperatorLocalFile.h"
#include "ui/remote/TServiceLink.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Runs the event loop until `done` holds (looked at every millisecond) or the time is up.
template <typename Done>
bool RunUntil(Done done, int milliseconds) {
    // Checked once before any timer exists, so a condition that already holds returns without
    // turning the event loop.
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    // The loop is the receiver, so when the condition holds first, the pending timeout goes away
    // with the loop instead of firing later.
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    // Asked afresh because the loop also ends on the timeout; a condition met just as the time
    // runs out still counts as met.
    return done();
}

// Waits with the event loop turning, so that open links go on delivering their signals; a plain
// sleep in this thread would hold them up.
void Hold(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Takes a copy because it sorts. An even count gives the mean of the two middle values: 4, 1, 3, 2
// sorts to 1, 2, 3, 4 and gives 2.5. No values give 0.
double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The share is a fraction, not a percentage. It is scaled to an index and cut to a whole number:
// 200 values at 0.99 give index 198, the second largest. The min keeps a share of 1.0 on the last
// element.
double Percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

std::optional<TServiceAccess> LocalAccess(const QString& dataDir) {
    const std::optional<TLocalOperator> local = ReadLocalOperator(dataDir + u'/');
    if (!local)
        return std::nullopt;
    return TServiceAccess{TServiceAddress{QStringLiteral("127.0.0.1"), local->Port}, local->Token,
                          local->Fingerprint};
}

// Every round opens a link of its own, so the time covers connecting, fetching and reading the
// register into modules. A round without a snapshot within two minutes ends the run with 1 and no
// median.
int Snapshot(const TServiceAccess& access, int rounds) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        TServiceLink link;
        size_t reports = 0;
        bool done = false;
        QElapsedTimer timer;
        QObject::connect(&link, &TServiceLink::SnapshotArrived,
                         [&](const QByteArray& file, const QByteArray&, const QByteArray&) {
                             // QBuffer wants a pointer to a non-const array, which the signal's
                             // argument is not.
                             QByteArray bytes = file;
                             QBuffer buffer(&bytes);
                             buffer.open(QIODevice::ReadOnly);
                             const TRegisterReadResult read = ReadRegister(buffer);
                             for (const auto& device : read.Devices)
                                 reports += device->GetData.size();
                             // Set only after the register has been read, so the reading is part
                             // of the measured time.
                             done = true;
                         });
        timer.start();
        link.Open(access);
        if (!RunUntil([&] { return done; }, 120000)) {
            std::fprintf(stderr, "no snapshot\n");
            return 1;
        }
        // Taken after RunUntil returns, so it can include about a millisecond of polling, little
        // against a whole snapshot.
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        times.push_back(ms);
        std::printf("round %d: snapshot of %zu reports in %.0f ms\n", round + 1, reports, ms);
    }
    std::printf("median of %d rounds: %.0f ms\n", rounds, Median(times));
    return 0;
}

// Returns 0 only if all the streams are connected at the end of the hold. The links live on the
// heap because a QObject can be neither copied nor moved when the vector grows.
int Streams(const TServiceAccess& access, int count, int seconds) {
    std::vector<std::unique_ptr<TServiceLink>> links;
    int events = 0;
    int snapshots = 0;
    for (int i = 0; i < count; ++i) {
        links.push_back(std::make_unique<TServiceLink>());
        QObject::connect(links.back().get(), &TServiceLink::EventArrived, [&events] { ++events; });
        QObject::connect(links.back().get(), &TServiceLink::SnapshotArrived,
                         [&snapshots] { ++snapshots; });
        links.back()->Open(access);
    }
    const auto connected = [&] {
        return int(std::count_if(links.begin(), links.end(), [](const auto& link) {
            return link->State() == TServiceLink::TState::Connected;
        }));
    };
    // The result is not needed: if some streams fail to connect within a minute, the run goes on
    // with the rest and the final count decides the exit code.
    RunUntil([&] { return connected() == count; }, 60000);
    std::printf("STREAMS %d connected\n", connected());
    // Output to a pipe is buffered; without the flush a waiting script would see this line only at
    // the end.
    std::fflush(stdout);
    QElapsedTimer timer;
    timer.start();
    Hold(seconds * 1000);
    // Events and snapshots are counted from the opening of each link, so those that came before
    // the hold are included.
    std::printf(
        "%d of %d streams still connected after %d s, %d events taken, %d snapshots "
        "loaded\n",
        connected(), count, seconds, events, snapshots);
    return connected() == count ? 0 : 1;
}

// Both clients run in this process and share one clock, so sending and arrival times can be
// subtracted directly.
int Latency(const TServiceAccess& access, int rounds) {
    TServiceLink commander;
    TServiceLink viewer;
    QByteArray lastState;
    QElapsedTimer clock;
    clock.start();
    qint64 arrived = 0;
    QObject::connect(&viewer, &TServiceLink::EventArrived,
                     [&](const QByteArray& name, const QByteArray& data, const QByteArray&) {
                         if (name != "report-state")
                             return;
                         lastState = data;
                         // Stamped in the handler itself, which keeps RunUntil's one-millisecond
                         // polling out of the latency.
                         arrived = clock.nsecsElapsed();
                     });
    viewer.Open(access);
    commander.Open(access);
    // The viewer has to be connected before the first command, or it could miss the event that
    // command causes.
    if (!RunUntil(
            [&] {
                return viewer.State() == TServiceLink::TState::Connected &&
                       commander.State() == TServiceLink::TState::Connected;
            },
            60000)) {
        std::fprintf(stderr, "not connected\n");
        return 1;
    }
    QString report;
    bool listed = false;
    // An empty list or a body that is not a JSON array runs through Qt's default values to an
    // empty id, which the check below catches.
    commander.Send("GET", QStringLiteral("/api/v1/reports?limit=1"), {},
                   [&](int, const QByteArray& body) {
                       report = QJsonDocument::fromJson(body)
                                    .array()
                                    .first()
                                    .toObject()
                                    .value(QStringLiteral("id"))
                                    .toString();
                       listed = true;
                   });
    RunUntil([&] { return listed; }, 30000);
    if (report.isEmpty()) {
        std::fprintf(stderr, "no report to change\n");
        return 1;
    }
    std::vector<double> latencies;
    for (int round = 0; round < rounds; ++round) {
        // Even rounds mark the report done and odd ones open it, so each command reverses the one
        // before. An even number of rounds ends with the report open, an odd number leaves it
        // done.
        const QString action = round % 2 ? QStringLiteral("open") : QStringLiteral("done");
        // Zero means no event yet; without the reset the previous round's arrival would satisfy
        // the wait at once.
        arrived = 0;
        const qint64 sent = clock.nsecsElapsed();
        bool answered = false;
        commander.Send("POST", QStringLiteral("/api/v1/reports/%1/%2").arg(report, action), {},
                       [&](int, const QByteArray&) { answered = true; });
        // Event and answer may come in either order. Waiting for both keeps commands from
        // overlapping, and the answer's callback writes to a variable of this round.
        if (!RunUntil([&] { return arrived != 0 && answered; }, 10000)) {
            std::fprintf(stderr, "no event in round %d\n", round + 1);
            return 1;
        }
        latencies.push_back(double(arrived - sent) / 1e6);
    }
    std::printf("command to event on a second client, %d changes: median %.2f ms, p99 %.2f ms\n",
                rounds, Median(latencies), Percentile(latencies, 0.99));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: %s snapshot|streams|latency DATADIR …\n", argv[0]);
        return 64;
    }
    std::optional<TServiceAccess> access;
    // Tries for up to a minute, so the program may still be starting. Each check reads the file
    // again and overwrites the access, which therefore holds the result of the last read.
    RunUntil([&] { return (access = LocalAccess(arguments[2])).has_value(); }, 60000);
    if (!access) {
        std::fprintf(stderr, "no operator port in %s\n", qPrintable(arguments[2]));
        return 1;
    }
    const QString command = arguments[1];
    if (command == QLatin1String("snapshot"))
        return Snapshot(*access, arguments.value(3, QStringLiteral("3")).toInt());
    if (command == QLatin1String("streams"))
        return Streams(*access, arguments.value(3, QStringLiteral("100")).toInt(),
                       arguments.value(4, QStringLiteral("30")).toInt());
    if (command == QLatin1String("latency"))
        return Latency(*access, arguments.value(3, QStringLiteral("200")).toInt());
    std::fprintf(stderr, "unknown command %s\n", qPrintable(command));
    return 64;
}
