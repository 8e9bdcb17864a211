// The parts of the operator access that need no running program: the client list with its
// codes and tokens, the bar on failing addresses, the Host check, the event positions and
// the certificate.

#include "service/operator/HostCheck.h"
#include "service/operator/OperatorCertificate.h"
#include "service/operator/OperatorSecrets.h"
#include "service/operator/TFailureBan.h"
#include "service/operator/TOperatorClients.h"
#include "service/operator/TOperatorEvents.h"
#include "tests/fixtures/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Each test gets a temporary folder, a client list stored in it and a clock that stands still
// until the test moves `now`. The file outlives any one list object, so a test plays a restart by
// building a second TOperatorClients on File() and loading it. That second list is not given the
// test's clock.
class OperatorClients : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The lambda reads `now` through `this` at each call, so assigning to `now` moves the time
        // for `clients` without setting the clock again.
        clients.SetClock([this] { return now; });
    }
    QString File() const { return dir.filePath(QStringLiteral("OperatorClients.json")); }

    // Must stay declared before `clients`: members are built in the order of declaration, and the
    // initializer of `clients` already asks this folder for its path.
    QTemporaryDir dir;
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(8, 0));
    TOperatorClients clients{dir.filePath(QStringLiteral("OperatorClients.json"))};
};

TEST_F(OperatorClients, ACodeIsUsedOnceWithinTenMinutesAndTheTokenIsKeptOnlyHashed) {
    // The code is made without a name, so the name that the client gives when pairing is the one
    // kept.
    const TOperatorClients::TCode code = clients.CreatePairingCode({}, TOperatorRole::Bedienen);
    EXPECT_EQ(code.Code.size(), 8);
    // Typed in small letters with a dash, it still counts.
    const QString typed = code.Code.left(4).toLower() + u'-' + code.Code.mid(4);
    // For a code such as ABCD2345 the text sent here is abcd-2345, so pairing has to ignore both
    // the case and the dash.
    const TOperatorClients::TPaired paired = clients.Pair(typed, QStringLiteral("Laptop"));
    ASSERT_TRUE(paired.Paired);
    EXPECT_EQ(paired.Client.Name, QStringLiteral("Laptop"));
    // The code is given here exactly as it was created, so the refusal comes from its having been
    // used and not from its spelling.
    EXPECT_FALSE(clients.Pair(code.Code, QStringLiteral("Zweiter")).Paired);

    // The raw bytes are searched instead of parsed JSON, so the plain token would be found in
    // whatever field it had been written.
    const QByteArray file = ReadFileBytes(File());
    EXPECT_FALSE(file.contains(paired.Token));
    EXPECT_TRUE(file.contains(TokenHash(paired.Token)));
    EXPECT_EQ(FileMode(File()), 0600);

    // Read back by another run: the token still lets its client in, with its role.
    TOperatorClients later(File());
    ASSERT_TRUE(later.Load());
    const auto client = later.Authenticate(paired.Token, false);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->Role, TOperatorRole::Bedienen);
    // Agreeing with a real token in its first 42 characters is not enough to be let in.
    EXPECT_FALSE(later.Authenticate(paired.Token.left(42) + 'x', false));

    const TOperatorClients::TCode late = clients.CreatePairingCode({}, TOperatorRole::Ansehen);
    // The clock has stood at 8:00 since the code was made and now shows 8:10. The code is refused
    // at exactly ten minutes, so the end of its life is exclusive.
    now = now.addSecs(10 * 60);
    EXPECT_FALSE(clients.Pair(late.Code, {}).Paired);
}

TEST_F(OperatorClients, FiveWrongCodesVoidTheCodeWaiting) {
    const TOperatorClients::TCode code = clients.CreatePairingCode({}, TOperatorRole::Ansehen);
    // None of these texts is the waiting code, yet each counts against it. The last allowed wrong
    // try voids it, so even the right code is refused afterwards.
    for (int i = 0; i < TOperatorClients::kWrongCodesAllowed; ++i)
        EXPECT_FALSE(clients.Pair(QStringLiteral("WRONG%1").arg(i), {}).Paired);
    EXPECT_FALSE(clients.Pair(code.Code, {}).Paired);

    const TOperatorClients::TCode fresh = clients.CreatePairingCode({}, TOperatorRole::Ansehen);
    // The other side of the limit: one wrong try fewer leaves the code usable. It also shows that
    // a new code starts with a fresh count, since the tries that voided the former code would
    // otherwise weigh on this one.
    for (int i = 0; i < TOperatorClients::kWrongCodesAllowed - 1; ++i)
        clients.Pair(QStringLiteral("WRONG%1").arg(i), {});
    EXPECT_TRUE(clients.Pair(fresh.Code, {}).Paired);
}

TEST_F(OperatorClients, NamesStayUniqueAndARevokedTokenIsRefusedAtOnce) {
    std::vector<QByteArray> tokens;
    // A name fixed with the code wins over the one the client sends, so all three ask for "Büro"
    // and the later ones get a number appended.
    for (int i = 0; i < 3; ++i) {
        const auto code =
            clients.CreatePairingCode(QStringLiteral("Büro"), TOperatorRole::Verwalten);
        tokens.push_back(clients.Pair(code.Code, QStringLiteral("ignoriert")).Token);
    }
    // Equal names would collapse in the set, so finding three entries means that the three clients
    // are named differently.
    std::set<QString> names;
    for (const auto& client : clients.List())
        names.insert(client.Name);
    EXPECT_EQ(names, (std::set<QString>{QStringLiteral("Büro"), QStringLiteral("Büro 2"),
                                        QStringLiteral("Büro 3")}));
    // Revoking finds the name whatever its case: "büro 2" removes "Büro 2", whose token is
    // tokens[1]. The neighbours' tokens go on working.
    EXPECT_TRUE(clients.Revoke(QStringLiteral("büro 2")));
    EXPECT_TRUE(clients.Authenticate(tokens[0], false));
    EXPECT_FALSE(clients.Authenticate(tokens[1], false));
    // Nothing bears this name any more, and revoking reports that with false.
    EXPECT_FALSE(clients.Revoke(QStringLiteral("Büro 2")));
    // Loading the file into a new list shows that the revocation was written and does not hold in
    // memory alone.
    TOperatorClients later(File());
    ASSERT_TRUE(later.Load());
    EXPECT_FALSE(later.Authenticate(tokens[1], false));
    EXPECT_TRUE(later.Authenticate(tokens[2], false));
}

TEST_F(OperatorClients, TheOwnerTokenCountsOnlyFromThisMachineAndOnlyForThisRun) {
    const QByteArray owner = clients.MakeOwnerToken();
    EXPECT_EQ(owner.size(), 43);
    // The second argument tells whether the request comes from this machine. The same owner token
    // is accepted with true and refused with false.
    ASSERT_TRUE(clients.Authenticate(owner, true));
    EXPECT_TRUE(clients.Authenticate(owner, true)->Owner);
    EXPECT_FALSE(clients.Authenticate(owner, false));
    // Making a new owner token replaces the one before, so only the latest is valid. The test uses
    // this in place of a restart.
    clients.MakeOwnerToken();
    EXPECT_FALSE(clients.Authenticate(owner, true));
}

TEST_F(OperatorClients, AListThatCannotBeReadLetsNobodyInAndIsNotWrittenOver) {
    // Text that does not parse makes Load fail. From then on the list must not be saved, because
    // saving would replace whatever the file still holds.
    WriteFileBytes(File(), "{kaputt");
    EXPECT_FALSE(clients.Load());
    const auto code = clients.CreatePairingCode({}, TOperatorRole::Ansehen);
    // A code can still be handed out, and the trouble shows only here: the pairing cannot be
    // stored, so it is refused and WriteFailed tells this apart from a wrong code.
    const auto paired = clients.Pair(code.Code, {});
    EXPECT_FALSE(paired.Paired);
    EXPECT_TRUE(paired.WriteFailed);
    EXPECT_EQ(ReadFileBytes(File()), QByteArray("{kaputt"));
}

TEST(OperatorSecrets, TokensAndCodesAreDrawnFresh) {
    std::set<QByteArray> tokens;
    std::set<QString> codes;
    // A repeated draw would leave a set smaller than 200, which the size checks would show.
    for (int i = 0; i < 200; ++i) {
        tokens.insert(MakeOperatorToken());
        codes.insert(MakePairingCode());
    }
    EXPECT_EQ(tokens.size(), 200u);
    EXPECT_EQ(codes.size(), 200u);
    // Characters that are easily mistaken for one another when read aloud or copied by hand must
    // not occur in a code.
    for (const QString& code : codes)
        for (const QChar c : code)
            EXPECT_FALSE(QStringLiteral("01OIL").contains(c)) << code.toStdString();
    EXPECT_TRUE(SameSecret("abc", "abc"));
    EXPECT_FALSE(SameSecret("abc", "abd"));
    EXPECT_FALSE(SameSecret("abc", "abcd"));
    // Two empty secrets do not count as equal, so a missing token can never match a secret that
    // was not set.
    EXPECT_FALSE(SameSecret({}, {}));
}

TEST(FailureBan, FiveFailuresWithinTenMinutesBarTheAddressForAnHour) {
    TFailureBan ban;
    auto now = TFailureBan::TClock::time_point{} + std::chrono::hours(100);
    ban.SetClock([&now] { return now; });
    using std::chrono::minutes;
    // Spread over more than the window: no bar.
    for (int i = 0; i < 8; ++i) {
        // With three minutes between failures, a window of ten minutes holds at most four: at
        // minute 12 those of minutes 3, 6, 9 and 12 count, while that of minute 0 has dropped out.
        // The fifth that would bar the address is never reached.
        EXPECT_FALSE(ban.Failure(QStringLiteral("192.0.2.1")));
        now += minutes(3);
    }
    EXPECT_FALSE(ban.Banned(QStringLiteral("192.0.2.1")));
    // The clock stands still here, so all five failures fall into one window. Failure returns true
    // for the fifth, the one that sets the bar.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(ban.Failure(QStringLiteral("192.0.2.7")));
    EXPECT_TRUE(ban.Failure(QStringLiteral("192.0.2.7")));
    EXPECT_TRUE(ban.Banned(QStringLiteral("192.0.2.7")));
    EXPECT_FALSE(ban.Banned(QStringLiteral("192.0.2.8")));
    now += minutes(59);
    EXPECT_TRUE(ban.Banned(QStringLiteral("192.0.2.7")));
    // Exactly 60 minutes after the bar began the address is free again, so the hour's end is
    // exclusive.
    now += minutes(1);
    EXPECT_FALSE(ban.Banned(QStringLiteral("192.0.2.7")));
}

TEST(HostCheck, LetsInAddressesAndTheMachinesNamesOnly) {
    const QStringList names{QStringLiteral("localhost"), QStringLiteral("werkstatt"),
                            QStringLiteral("larkwire.haus.example")};
    // A port is cut off, and case and a trailing dot are ignored. Any well-formed IP address
    // passes, with IPv6 in brackets, but a name must match a listed one as a whole:
    // "werkstatt.evil.example" merely starts with one and is refused. An empty host, a port that
    // is no number and a broken bracket are refused too.
    const struct {
        const char* host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", true},
        {"192.168.1.20:8417", true},
        {"[::1]:8417", true},
        {"[fe80::1]", true},
        {"localhost", true},
        {"Werkstatt:8417", true},
        {"werkstatt.", true},
        {"larkwire.haus.example", true},
        {"evil.example", false},
        {"werkstatt.evil.example", false},
        {"", false},
        {"localhost:abc", false},
        {"[::1", false},
        {"[nonsense]:1", false},
        {"127.0.0.1.evil", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostAllowed(QString::fromLatin1(c.host), names), c.allowed) << c.host;
    // Commas and semicolons both separate names, surrounding spaces are dropped, and the names
    // come out in small letters.
    EXPECT_EQ(SplitHostNames(QStringLiteral(" Alarm.Haus.example, pc2;pc3 ")),
              (QStringList{QStringLiteral("alarm.haus.example"), QStringLiteral("pc2"),
                           QStringLiteral("pc3")}));
    EXPECT_TRUE(MachineNames().contains(QStringLiteral("localhost")));
}

TEST(OperatorEvents, AStreamResumesAfterItsPositionOrIsToldToResync) {
    TOperatorEvents events;
    // A change carries the number it is published with. A notice has none and is placed under the
    // latest change, so these three stand at 3, 3.1 and 4.
    events.PublishChange(3, "report", "{}");
    events.PublishNotice("delivery", "{\"a\":1}");
    events.PublishChange(4, "report-state", "{}");
    EXPECT_EQ(events.Current().Text(), QByteArray("4"));

    std::vector<TOperatorEvent> read;
    // Reading is exclusive of the position given: after 3 come 3.1 and 4, not 3 itself.
    ASSERT_EQ(events.Read(*TEventPosition::Parse("3"), read, std::chrono::milliseconds(0)),
              TOperatorEvents::TRead::Events);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].Position.Text(), QByteArray("3.1"));
    EXPECT_EQ(read[0].StreamText(), QByteArray("id: 3.1\nevent: delivery\ndata: {\"a\":1}\n\n"));
    EXPECT_EQ(read[1].Position.Text(), QByteArray("4"));

    read.clear();
    EXPECT_EQ(events.Read(*TEventPosition::Parse("4"), read, std::chrono::milliseconds(10)),
              TOperatorEvents::TRead::Timeout);
    // Ahead of the run (a position of an earlier run): resync.
    EXPECT_EQ(events.Read(*TEventPosition::Parse("9"), read, std::chrono::milliseconds(0)),
              TOperatorEvents::TRead::Resync);
    // Text that is no position yields an empty result. The other calls dereference Parse directly
    // because their texts are known to be valid.
    EXPECT_FALSE(TEventPosition::Parse("x1"));
    EXPECT_FALSE(TEventPosition::Parse("-1"));

    // A waiting stream wakes for an event and for the end.
    std::thread publisher([&events] {
        // The pause lets Read begin waiting first. The ten seconds given to Read are only an upper
        // bound, since the event ends the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        events.PublishChange(5, "module", "{}");
    });
    EXPECT_EQ(events.Read(*TEventPosition::Parse("4"), read, std::chrono::seconds(10)),
              TOperatorEvents::TRead::Events);
    publisher.join();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].Name, QByteArray("module"));
    std::thread closer([&events] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        events.Close();
    });
    EXPECT_EQ(events.Read(*TEventPosition::Parse("5"), read, std::chrono::seconds(10)),
              TOperatorEvents::TRead::Closed);
    closer.join();
}

TEST(OperatorEvents, AStreamTooFarBehindIsToldToResync) {
    TOperatorEvents events;
    // Ten more events than are kept push out numbers 1 to 10. A stream at 5 would need 6, which is
    // gone, while one at 100 finds all that follows it.
    for (quint64 i = 1; i <= TOperatorEvents::kKeptEvents + 10; ++i)
        events.PublishChange(i, "report", "{}");
    std::vector<TOperatorEvent> read;
    EXPECT_EQ(events.Read(*TEventPosition::Parse("5"), read, std::chrono::milliseconds(0)),
              TOperatorEvents::TRead::Resync);
    EXPECT_EQ(events.Read(*TEventPosition::Parse("100"), read, std::chrono::milliseconds(0)),
              TOperatorEvents::TRead::Events);
}

TEST(OperatorEvents, AChangesJsonIsMadeOnlyWhenAStreamSendsItAndOnceForEveryStream) {
    TOperatorEvents events;
    // Atomic because the functions that make the JSON may run on either stream's thread.
    std::atomic<int> made{0};
    for (quint64 i = 1; i <= 100; ++i)
        events.PublishChange(i, "report", [&made, i] {
            ++made;
            return "{\"n\":" + QByteArray::number(i) + "}";
        });
    EXPECT_EQ(made.load(), 0) << "publishing a change made its JSON";

    // Two streams read the newest events, each on a thread of its own.
    const auto stream = [&events] {
        std::vector<TOperatorEvent> read;
        // Of the 100 events only 99 and 100 lie after this position, which is why the count at the
        // end is 2: neither the 98 older ones nor the second stream may add to it.
        events.Read(*TEventPosition::Parse("98"), read, std::chrono::milliseconds(0));
        QByteArray text;
        for (const TOperatorEvent& event : read)
            text += event.StreamText();
        return text;
    };
    QByteArray first;
    QByteArray second;
    std::thread a([&] { first = stream(); });
    std::thread b([&] { second = stream(); });
    a.join();
    b.join();
    EXPECT_EQ(first, QByteArray("id: 99\nevent: report\ndata: {\"n\":99}\n\n"
                                "id: 100\nevent: report\ndata: {\"n\":100}\n\n"));
    EXPECT_EQ(second, first);
    EXPECT_EQ(made.load(), 2) << "each sent event is made once, whoever sends it";
}

// Events that come close together go to every stream as one sealed chunk: the same text,
// made once, resumed from any event in it.
TEST(OperatorEvents, EventsCloseTogetherReachEveryStreamAsOneTextMadeOnce) {
    TOperatorEvents events;
    std::atomic<int> made{0};
    const auto publish = [&](quint64 sequence) {
        events.PublishChange(sequence, "report", [&made, sequence] {
            ++made;
            return "{\"n\":" + QByteArray::number(sequence) + "}";
        });
    };
    const auto text = [](quint64 from, quint64 to) {
        QByteArray expected;
        for (quint64 n = from; n <= to; ++n)
            expected += "id: " + QByteArray::number(n) +
                        "\nevent: report\ndata: {\"n\":" + QByteArray::number(n) + "}\n\n";
        return expected;
    };
    // A lone event goes out at once.
    publish(1);
    std::vector<TEventChunkRef> first;
    // The default position lies before the first event, so it reads from the start.
    ASSERT_EQ(events.ReadChunks({}, first, std::chrono::milliseconds(0)),
              TOperatorEvents::TRead::Events);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]->TextAfter({}), text(1, 1));

    // Fifty more, right behind it, read by two streams on threads of their own.
    for (quint64 n = 2; n <= 51; ++n)
        publish(n);
    const auto stream = [&events] {
        std::vector<TEventChunkRef> chunks;
        // Both threads start from 1, whose event has already gone out, so each wants 2 to 51.
        events.ReadChunks(*TEventPosition::Parse("1"), chunks, std::chrono::seconds(5));
        return chunks;
    };
    std::vector<TEventChunkRef> a;
    std::vector<TEventChunkRef> b;
    std::thread one([&] { a = stream(); });
    std::thread two([&] { b = stream(); });
    one.join();
    two.join();
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // This compares the references, not the texts: both streams must hold the very same chunk.
    EXPECT_EQ(a[0], b[0]) << "each stream sealed a chunk of its own";
    EXPECT_EQ(a[0]->First().Text(), QByteArray("2"));
    EXPECT_EQ(a[0]->Last().Text(), QByteArray("51"));
    EXPECT_EQ(a[0]->TextAfter(*TEventPosition::Parse("1")), text(2, 51));
    // A client that resumes within the chunk gets the rest of the same text.
    EXPECT_EQ(b[0]->TextAfter(*TEventPosition::Parse("40")), text(41, 51));
    // One for the lone event and fifty for the chunk. Neither the second stream nor the resumption
    // from 40 made anything again.
    EXPECT_EQ(made.load(), 51);
    // Nothing new: the stream waits, and is told when it fell too far behind.
    std::vector<TEventChunkRef> none;
    EXPECT_EQ(events.ReadChunks(*TEventPosition::Parse("51"), none, std::chrono::milliseconds(20)),
              TOperatorEvents::TRead::Timeout);
    // Going 60 past the number kept pushes out events 1 to 60, so a stream at 40 has lost the ones
    // that should follow and gets no chunk at all.
    for (quint64 n = 52; n <= TOperatorEvents::kKeptEvents + 60; ++n)
        events.PublishChange(n, "report", "{}");
    EXPECT_EQ(events.ReadChunks(*TEventPosition::Parse("40"), none, std::chrono::milliseconds(0)),
              TOperatorEvents::TRead::Resync);
    EXPECT_TRUE(none.empty());
}

// A stored report's event waits for the journal: nothing goes out before it is on disk, what
// follows it waits with it, and a refused report is never sent while the rest still is.
TEST(OperatorEvents, AReportIsSentOnlyOnceOnDiskAndNeverWhenRefused) {
    using TFate = TOperatorEvents::TFate;
    TOperatorEvents events;
    std::mutex mutex;
    std::map<quint64, TFate> fates;  // what the journal says of each ticket
    // Plays the journal. A ticket without an entry in `fates` is still unsettled. It sleeps for at
    // most 5 ms of the wait, so that repeated questions do not spin, and does so before taking the
    // lock, so that `settle` is not held up meanwhile.
    events.SetDurability([&](quint64 ticket, std::chrono::milliseconds wait) {
        std::this_thread::sleep_for(std::min(wait, std::chrono::milliseconds(5)));
        const std::lock_guard lock(mutex);
        const auto found = fates.find(ticket);
        return found == fates.end() ? TFate::Unsettled : found->second;
    });
    const auto settle = [&](quint64 ticket, TFate fate) {
        const std::lock_guard lock(mutex);
        fates[ticket] = fate;
    };
    events.PublishChange(1, "module", "{}");
    // The braces hold the ticket, the module and the report number, as the checks on Refused
    // further down show. The ticket is what the durability function is asked about.
    events.PublishReport(2, "report", [] { return QByteArray("{\"r\":2}"); }, {2, 7, 1});
    events.PublishNotice("delivery", "{}");
    events.PublishReport(3, "report", [] { return QByteArray("{\"r\":3}"); }, {3, 7, 2});
    events.PublishChange(4, "report-deleted", "{}");
    // Only the two reports count as unsettled. The notice and the last change merely queue behind
    // them to keep the order.
    ASSERT_EQ(events.Unsettled().size(), 2u);

    // Gives the result together with the events as one text, such as "2 report;2.1 delivery;", so
    // that one comparison checks positions, names and order.
    const auto read = [&events](const char* after, std::chrono::milliseconds wait) {
        std::vector<TOperatorEvent> got;
        const TOperatorEvents::TRead result = events.Read(*TEventPosition::Parse(after), got, wait);
        QByteArray names;
        for (const TOperatorEvent& event : got)
            names += event.Position.Text() + ' ' + event.Name + ';';
        return std::make_pair(result, names);
    };
    // Up to the report waiting for the disk, and from there nothing while it waits.
    EXPECT_EQ(read("0", std::chrono::milliseconds(50)).second, QByteArray("1 module;"));
    EXPECT_EQ(read("1", std::chrono::milliseconds(50)).first, TOperatorEvents::TRead::Timeout);
    EXPECT_FALSE(events.WaitDurable(events.Unsettled(), std::chrono::milliseconds(20)));

    // On disk: it goes out, up to the next one waiting. The second is refused: it is gone,
    // and the take-back's event behind it goes out.
    settle(2, TFate::Durable);
    EXPECT_EQ(read("1", std::chrono::seconds(5)).second, QByteArray("2 report;2.1 delivery;"));
    // The refusal arrives while the read below is already waiting at 2.1, so it has to wake that
    // read and let it pass over event 3 to reach 4.
    std::thread journal([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        settle(3, TFate::Refused);
    });
    const auto after = read("2.1", std::chrono::seconds(5));
    journal.join();
    EXPECT_EQ(after.first, TOperatorEvents::TRead::Events);
    EXPECT_EQ(after.second, QByteArray("4 report-deleted;"));
    EXPECT_TRUE(events.Unsettled().empty());
    ASSERT_EQ(events.Refused().size(), 1u);
    EXPECT_EQ(events.Refused()[0].Module, 7u);
    EXPECT_EQ(events.Refused()[0].Report, 2u);
    // From the start again: the refused report is not among the events kept.
    EXPECT_EQ(read("0", std::chrono::seconds(5)).second,
              QByteArray("1 module;2 report;2.1 delivery;4 report-deleted;"));

    events.PublishReport(5, "report", [] { return QByteArray("{}"); }, {5, 7, 3});
    EXPECT_FALSE(events.WaitDurable(events.Unsettled(), std::chrono::milliseconds(20)));
    settle(5, TFate::Durable);
    EXPECT_TRUE(events.WaitDurable(events.Unsettled(), std::chrono::seconds(5)));
    EXPECT_TRUE(events.Unsettled().empty());
}

TEST(OperatorCertificate, IsMadeOnceReadableByTheUserOnlyAndChecked) {
    QTemporaryDir dir;
    // The slash at the end is needed, as file names are appended to this text directly.
    const QString folder = dir.path() + u'/';
    TOperatorCertificate made;
    QString error;
    ASSERT_TRUE(
        LoadOperatorCertificate(folder, {}, {}, {QStringLiteral("werkstatt")}, made, &error))
        << error.toStdString();
    EXPECT_TRUE(made.CertificatePem.startsWith("-----BEGIN CERTIFICATE-----"));
    EXPECT_TRUE(made.Fingerprint.startsWith(QStringLiteral("sha256:")));
    // "sha256:" takes 7 characters. The 32 bytes follow as two hex digits each with a separator
    // between them, 32 * 3 - 1 = 95, which makes 102 in all.
    EXPECT_EQ(made.Fingerprint.size(), 7 + 32 * 3 - 1);
    EXPECT_EQ(FileMode(folder + QStringLiteral("Operator.key")), 0600);
    EXPECT_EQ(FileMode(folder + QStringLiteral("Operator.crt")), 0600);

    TOperatorCertificate again;
    // The host names are left out this time, and the fingerprint is still the same: the stored
    // pair is loaded, not made anew.
    ASSERT_TRUE(LoadOperatorCertificate(folder, {}, {}, {}, again, &error));
    EXPECT_EQ(again.Fingerprint, made.Fingerprint);

    // Files named in the settings: both or neither, and the key must fit the certificate.
    const TOperatorCertificate other = MakeSelfSignedCertificate({QStringLiteral("anders")});
    WriteFileBytes(folder + QStringLiteral("own.crt"), made.CertificatePem);
    WriteFileBytes(folder + QStringLiteral("other.key"), other.KeyPem);
    TOperatorCertificate refused;
    // A certificate without its key is refused instead of falling back on the pair already in the
    // folder.
    EXPECT_FALSE(LoadOperatorCertificate(folder, folder + QStringLiteral("own.crt"), {}, {},
                                         refused, &error));
    // Both files are valid by themselves but come from different pairs, so only comparing key and
    // certificate can reveal the mistake.
    EXPECT_FALSE(LoadOperatorCertificate(folder, folder + QStringLiteral("own.crt"),
                                         folder + QStringLiteral("other.key"), {}, refused,
                                         &error));
    EXPECT_TRUE(error.contains(QStringLiteral("gehört nicht"))) << error.toStdString();
}

}  // namespace
