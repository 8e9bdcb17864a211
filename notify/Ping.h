#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class TDeviceData;

// Result codes of an echo request, as PingStatus holds them.
enum TPingStatus {
    PingNotWatched = -1,
    PingReply = 0,
    PingError = 1,  // the request could not be sent
    PingTimedOut = 2,
    PingUnreachable = 3,
    PingTtlExpired = 4,
    PingOtherAnswer = 5,  // any other ICMP answer about the request
};

enum class TIcmpSocketKind {
    Auto,      // unprivileged ICMP socket, raw socket where that is refused
    Datagram,  // unprivileged ICMP socket only
    Raw,       // raw socket only
};

struct TEchoResult {
    int Status = PingTimedOut;
    QString Address;     // the replying or reporting address
    int TimeMs = 0;      // round trip of a reply
    int RequestTtl = 0;  // time to live the request went out with
};

// What one received ICMP message means for the echo request with `id` and `sequence`, or
// nothing when it is not about that request. `packet` starts with the IPv4 header when
// `withIpHeader` (raw sockets); unprivileged sockets deliver the ICMP message alone, and
// their id is the kernel's, so `checkId` is false there.
struct TIcmpAnswer {
    int Status = PingOtherAnswer;
    QString Address;  // source of the answer; empty when the packet carries no IP header
};
std::optional<TIcmpAnswer> ClassifyIcmpPacket(const QByteArray& packet, bool withIpHeader,
                                              quint16 id, quint16 sequence, bool checkId);

// The status an ICMP error type stands for; nothing for types that are no final answer
// (a redirect: the reply may still come).
std::optional<int> StatusForIcmpError(int icmpType);

// One ICMP echo request to an IPv4 address (a name is resolved first), waiting up to
// `timeoutMs` for the answer. Raises ELarkwireError when the address cannot be resolved or
// no ICMP socket may be opened.
TEchoResult IcmpEcho(const QString& host, int timeoutMs,
                     TIcmpSocketKind kind = TIcmpSocketKind::Auto);

// The monitor's check of one device: sets PingState and PingTimeMs and returns the new
// PingStatus (-1 when the device is not watched or has no address). Raises ELarkwireError
// like IcmpEcho.
int PingDevice(TDeviceData& device, int timeoutMs);

// The PingState text for a result.
QString PingStateText(const TEchoResult& result);
