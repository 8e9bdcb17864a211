/*
 * Checks the ping code at two levels. Hand-built packets from Ipv4Header, Icmp and IcmpError go
 * through ClassifyIcmpPacket, which needs no network; IcmpEcho and PingDevice then send real
 * requests to loopback and through a router in a network namespace. The packet helpers build on
 * each other: an ICMP error quotes a request that is itself made of an IP header and an ICMP
 * header. Tests that need namespaces are skipped where these cannot be created.
 */
#include "notify/Ping.h"

#include "core/ProgramError.h"
#include "core/TDeviceData.h"
#include "tests/notify/NotifyTestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

// Id and sequence of the request under test; the classifier is asked whether a packet belongs to
// exactly this pair.
constexpr quint16 kId = 0x4C57;
constexpr quint16 kSequence = 7;

// Writes in network byte order, high byte first: 0x4C57 becomes 4C 57. The array must already
// reach to offset + 1.
void Put16(QByteArray& bytes, qsizetype offset, quint16 value) {
    bytes[offset] = static_cast<char>(value >> 8);
    bytes[offset + 1] = static_cast<char>(value & 0xFF);
}

// Fills in only version, header length, TTL, protocol and the two addresses. Total length and
// checksum stay zero, so the classifier has to accept packets without relying on either.
QByteArray Ipv4Header(const char* source, const char* destination, int protocol,
                      int optionWords = 0) {
    QByteArray header(20 + optionWords * 4, '\0');
    // The high half is the version, the low half the header length in 32-bit words. Two option
    // words give 0x47 and 28 bytes, so the ICMP part no longer starts at byte 20.
    header[0] = static_cast<char>(0x40 | (5 + optionWords));
    header[8] = 64;
    header[9] = static_cast<char>(protocol);
    const QList<QByteArray> from = QByteArray(source).split('.');
    const QList<QByteArray> to = QByteArray(destination).split('.');
    for (int i = 0; i < 4; ++i) {
        header[12 + i] = static_cast<char>(from[i].toInt());
        header[16 + i] = static_cast<char>(to[i].toInt());
    }
    return header;
}

// Type, code, id at byte 4 and sequence at byte 6, followed by the payload. The checksum in bytes
// 2 and 3 stays zero.
QByteArray Icmp(int type, int code, quint16 id, quint16 sequence, const QByteArray& payload = {}) {
    QByteArray message(8, '\0');
    message[0] = static_cast<char>(type);
    message[1] = static_cast<char>(code);
    Put16(message, 4, id);
    Put16(message, 6, sequence);
    return message + payload;
}

// An ICMP error as a router sends it: its header, then our request's IP header and the
// first 8 bytes of the request.
QByteArray IcmpError(int type, int code, quint16 id, quint16 sequence, int innerProtocol = 1) {
    const QByteArray request =
        Ipv4Header("10.0.0.5", "192.0.2.9", innerProtocol) + Icmp(8, 0, id, sequence);
    // The outer id and sequence are 0, so an error can be matched only through the request quoted
    // in its payload.
    return Icmp(type, code, 0, 0, request);
}

}  // namespace

// Each row is one received packet and the verdict on it. A packet that is not about our request
// must yield no answer at all, rather than an error status.
TEST(Ping, ClassifiesRecordedIcmpMessages) {
    struct Case {
        const char* name;
        QByteArray packet;
        bool withIpHeader;
        bool checkId;
        int status;  // -99: not about our request
        const char* address;
    };
    const QByteArray fromTarget = Ipv4Header("192.0.2.9", "10.0.0.5", 1);
    const QByteArray fromRouter = Ipv4Header("198.51.100.1", "10.0.0.5", 1);
    // The id is not compared for unprivileged sockets, where the kernel puts in its own; there the
    // sequence alone decides. The UDP row quotes the same eight bytes under protocol 17, so the
    // protocol of the quoted header must be looked at. The truncated error is cut from 56 to 40
    // bytes and ends inside the quoted IP header; the truncated reply, cut from 28 to 25, ends
    // inside the ICMP header.
    const Case cases[] = {
        {"echo reply", fromTarget + Icmp(0, 0, kId, kSequence, "payload"), true, true, 0,
         "192.0.2.9"},
        {"echo reply, IP options",
         Ipv4Header("192.0.2.9", "10.0.0.5", 1, 2) + Icmp(0, 0, kId, kSequence), true, true, 0,
         "192.0.2.9"},
        {"reply to another sequence", fromTarget + Icmp(0, 0, kId, kSequence + 1), true, true, -99,
         ""},
        {"reply to another process", fromTarget + Icmp(0, 0, kId + 1, kSequence), true, true, -99,
         ""},
        {"unprivileged reply with the kernel's id", Icmp(0, 0, 0x1234, kSequence), false, false, 0,
         ""},
        {"our own request seen on loopback", fromTarget + Icmp(8, 0, kId, kSequence), true, true,
         -99, ""},
        {"network unreachable", fromRouter + IcmpError(3, 0, kId, kSequence), true, true, 3,
         "198.51.100.1"},
        {"host unreachable", fromRouter + IcmpError(3, 1, kId, kSequence), true, true, 3,
         "198.51.100.1"},
        {"TTL exceeded", fromRouter + IcmpError(11, 0, kId, kSequence), true, true, 4,
         "198.51.100.1"},
        {"parameter problem", fromRouter + IcmpError(12, 0, kId, kSequence), true, true, 5,
         "198.51.100.1"},
        {"source quench", fromRouter + IcmpError(4, 0, kId, kSequence), true, true, 5,
         "198.51.100.1"},
        {"redirect", fromRouter + IcmpError(5, 1, kId, kSequence), true, true, -99, ""},
        {"TTL exceeded for another request", fromRouter + IcmpError(11, 0, kId, kSequence + 9),
         true, true, -99, ""},
        {"unreachable about a UDP datagram", fromRouter + IcmpError(3, 3, kId, kSequence, 17), true,
         true, -99, ""},
        {"truncated error", (fromRouter + IcmpError(11, 0, kId, kSequence)).left(40), true, true,
         -99, ""},
        {"truncated reply", (fromTarget + Icmp(0, 0, kId, kSequence)).left(25), true, true, -99,
         ""},
        {"not IPv4", QByteArray(1, '\x60') + QByteArray(40, '\0'), true, true, -99, ""},
        {"empty", QByteArray(), false, false, -99, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TIcmpAnswer> answer =
            ClassifyIcmpPacket(c.packet, c.withIpHeader, kId, kSequence, c.checkId);
        if (c.status == -99) {
            EXPECT_FALSE(answer.has_value());
            continue;
        }
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->Status, c.status);
        // The address is the sender in the outer IP header: the target for a reply, the router for
        // an error. Without an IP header it stays empty.
        EXPECT_EQ(answer->Address, QString::fromLatin1(c.address));
    }
}

TEST(Ping, StateTextsStartWithABlank) {
    struct Case {
        TEchoResult result;
        QString text;
    };
    // The fields are status, answering address, round trip in ms and TTL. The TTL appears only in
    // the "expired" text, the time only in the reply text.
    const Case cases[] = {
        {{PingReply, QStringLiteral("10.1.2.3"), 12, 64},
         QStringLiteral(" Response from 10.1.2.3 in 12 ms")},
        {{PingError, QStringLiteral("10.1.2.3"), 0, 64}, QStringLiteral(" Unknown error!")},
        {{PingTimedOut, QString(), 0, 64}, QStringLiteral(" Timed out!")},
        {{PingUnreachable, QStringLiteral("10.0.0.1"), 0, 64},
         QStringLiteral(" Host 10.0.0.1 reports destination network unreachable!")},
        {{PingTtlExpired, QStringLiteral("10.0.0.1"), 0, 64},
         QStringLiteral(" Hope 64 10.0.0.1: TTL expired!")},
        {{PingOtherAnswer, QStringLiteral("10.0.0.1"), 0, 64}, QStringLiteral(" -unknown-")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PingStateText(c.result), c.text);
}

// PingDevice returns the status and writes text and time into the device. For an unwatched device
// it resets both instead of leaving the old values.
TEST(Ping, LoopbackAnswersAndUnwatchedDevicesAreNotPinged) {
    TDeviceData device;
    device.PingDeviceIP = true;
    device.DeviceIP = QStringLiteral("127.0.0.1");

    EXPECT_EQ(PingDevice(device, 1000), PingReply);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ Response from 127\\.0\\.0\\.1 in \\d+ ms$"))
                    .match(device.PingState)
                    .hasMatch())
        << device.PingState.toStdString();
    // The number in the text and PingTimeMs must come from the same measurement.
    EXPECT_EQ(device.PingState,
              QStringLiteral(" Response from 127.0.0.1 in %1 ms").arg(device.PingTimeMs));

    struct Case {
        bool watched;
        QString address;
    };
    // Either condition alone is enough: switched off with an address, or switched on without one.
    const Case unwatched[] = {{false, QStringLiteral("127.0.0.1")}, {true, QString()}};
    for (const Case& c : unwatched) {
        device.PingDeviceIP = c.watched;
        device.DeviceIP = c.address;
        // Leftovers of an earlier check, so that the reset can be seen.
        device.PingState = QStringLiteral("alt");
        device.PingTimeMs = 5;
        EXPECT_EQ(PingDevice(device, 1000), PingNotWatched);
        EXPECT_EQ(device.PingState, QStringLiteral(" -unknown-"));
        EXPECT_EQ(device.PingTimeMs, 0);
    }
}

// IPv6 addresses raise an error that names the address, instead of returning a status. An IPv4
// address in its IPv6-mapped form is still pinged.
TEST(Ping, AddressesThatCannotBePingedRaiseAnError) {
    for (const char* address : {"::1", "fe80::1"}) {
        try {
            IcmpEcho(QString::fromLatin1(address), 1000);
            // Reached only if the call returned normally.
            ADD_FAILURE() << address << " did not raise";
        } catch (const ELarkwireError& error) {
            EXPECT_TRUE(error.Message().contains(QString::fromLatin1(address))) << error.what();
        }
    }
    // A dual-stack listener reports an IPv4 module this way.
    EXPECT_EQ(IcmpEcho(QStringLiteral("::ffff:127.0.0.1"), 1000).Status, PingReply);
}

TEST(Ping, ResultsThroughARouterInANetworkNamespace) {
    TTestNetwork network;
    QString reason;
    if (!network.Create(&reason))
        GTEST_SKIP() << "network namespaces not available: " << reason.toStdString();

    struct Case {
        const char* target;
        int status;
        QString pattern;
    };
    const Case cases[] = {
        {TTestNetwork::kRouterAddress, PingReply,
         QStringLiteral("^ Response from 10\\.77\\.0\\.2 in \\d+ ms$")},
        {TTestNetwork::kSilent, PingTimedOut, QStringLiteral("^ Timed out!$")},
        {TTestNetwork::kUnreachable, PingUnreachable,
         QStringLiteral("^ Host 10\\.77\\.0\\.2 reports destination network unreachable!$")},
        {TTestNetwork::kBeyondRouter, PingTtlExpired,
         QStringLiteral("^ Hope %1 10\\.77\\.0\\.2: TTL expired!$").arg(TTestNetwork::kClientTtl)},
    };
    // Raw sockets deliver the IP header with the packet, datagram sockets do not. Both ways must
    // lead to the same status and text.
    for (const TIcmpSocketKind kind : {TIcmpSocketKind::Datagram, TIcmpSocketKind::Raw}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.target) +
                         (kind == TIcmpSocketKind::Raw ? " raw" : " datagram"));
            TEchoResult result;
            TTestNetwork::RunInside(network.Client(), [&] {
                // Caught inside the function, so an error is recorded for this case and does not
                // leave through RunInside.
                try {
                    result = IcmpEcho(QString::fromLatin1(c.target), 1000, kind);
                } catch (const ELarkwireError& error) {
                    ADD_FAILURE() << error.what();
                }
            });
            EXPECT_EQ(result.Status, c.status);
            const QString text = PingStateText(result);
            EXPECT_TRUE(QRegularExpression(c.pattern).match(text).hasMatch()) << text.toStdString();
        }
    }
}

TEST(Ping, MissingRightsAndUnresolvableNamesRaiseErrors) {
    TTestNetwork network;
    QString reason;
    if (!network.Create(&reason))
        GTEST_SKIP() << "network namespaces not available: " << reason.toStdString();

    struct Case {
        QString netns;
        const char* host;
        TIcmpSocketKind kind;
        const char* message;
    };
    // The first row forces the datagram socket in the router's namespace, where it is not
    // permitted. The second uses the reserved top-level domain "invalid", which never resolves, so
    // it does not depend on a name server's content.
    const Case cases[] = {
        // The router keeps the kernel's default: no unprivileged ICMP for any group.
        {network.Router(), TTestNetwork::kClientAddress, TIcmpSocketKind::Datagram,
         "Keine Berechtigung für Ping-Anfragen (ICMP)"},
        {network.Client(), "modul.invalid", TIcmpSocketKind::Auto, "kann nicht aufgelöst werden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        TTestNetwork::RunInside(c.netns, [&] {
            try {
                IcmpEcho(QString::fromLatin1(c.host), 1000, c.kind);
                ADD_FAILURE() << "no error raised";
            } catch (const ELarkwireError& error) {
                EXPECT_TRUE(error.Message().contains(QString::fromUtf8(c.message))) << error.what();
            }
        });
    }
}
