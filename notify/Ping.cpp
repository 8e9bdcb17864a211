/*
 * Sends one ICMP echo request over IPv4 and waits for the answer that belongs to it. Linux offers
 * two kinds of socket for this, and they differ in what arrives: a datagram socket gets bare ICMP
 * replies and reports errors through its error queue, while a raw socket gets whole IP packets,
 * including those meant for others. Both paths end in a TIcmpAnswer, which IcmpEcho() turns into
 * the result. Failures before the request is sent, such as an unknown name or a missing
 * permission, are thrown; later ones become a status.
 */
#include "notify/Ping.h"

#include "core/ProgramError.h"
#include "core/TDeviceData.h"
#include "notify/MimeText.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

constexpr int kEchoReply = 0;
constexpr int kUnreachable = 3;
constexpr int kSourceQuench = 4;
constexpr int kEchoRequest = 8;
constexpr int kTimeExceeded = 11;
constexpr int kParameterProblem = 12;
constexpr int kProtocolIcmp = 1;
constexpr int kEchoPayload = 56;
// Linux raw-socket option that drops ICMP types before they reach the socket.
constexpr int kSolRaw = 255;
constexpr int kIcmpFilter = 1;

// Reads in network byte order, so the bytes 12 34 (hex) give 0x1234. The caller must have checked
// that offset + 1 lies inside the array.
quint16 Read16(const QByteArray& bytes, qsizetype offset) {
    return static_cast<quint16>((static_cast<quint8>(bytes[offset]) << 8) |
                                static_cast<quint8>(bytes[offset + 1]));
}

QString AddressText(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return QString::fromLatin1(text);
}

QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The one's complement sum of 16-bit words that ICMP prescribes. An odd last byte counts as the
// high half of a word. The loop adds the carries back in: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF, and
// its complement is 0.
quint16 InternetChecksum(const quint8* data, size_t length) {
    quint32 sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<quint32>((data[i] << 8) | data[i + 1]);
    if (length % 2)
        sum += static_cast<quint32>(data[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<quint16>(~sum);
}

// Owns the descriptor and closes it on every way out of IcmpEcho(). Copying is disabled because
// two owners would close the same number twice, and by then it might belong to another file.
class SocketHandle {
public:
    explicit SocketHandle(int fd) : m_fd(fd) {}
    ~SocketHandle() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

in_addr ResolveIpv4(const QString& host) {
    QString name = host.trimmed();
    // Only the form with a dotted IPv4 part is shortened. A mapped address written in hex groups
    // keeps its prefix and is refused as IPv6 below.
    if (name.startsWith(QLatin1String("::ffff:"), Qt::CaseInsensitive) &&
        name.mid(7).contains(u'.'))
        name = name.mid(7);  // an IPv4 client seen through a dual-stack listener
    in_addr address{};
    // Numeric addresses are settled here without a name lookup.
    if (inet_pton(AF_INET, name.toLatin1().constData(), &address) == 1)
        return address;
    in6_addr address6{};
    if (inet_pton(AF_INET6, name.toLatin1().constData(), &address6) == 1)
        throw ELarkwireError(
            QStringLiteral("Ping an IPv6-Adressen wird nicht unterstützt: \"%1\"").arg(name));

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // May block for as long as the resolver takes; the echo's timeout does not cover it.
    const int error = getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &found);
    if (error != 0 || found == nullptr) {
        if (found)
            freeaddrinfo(found);
        throw ELarkwireError(
            QStringLiteral("Die Adresse \"%1\" kann nicht aufgelöst werden: %2")
                .arg(CleanHeaderText(name), QString::fromLocal8Bit(gai_strerror(error))));
    }
    // Takes the first address found, copied out before the list is freed.
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address;
}

[[noreturn]] void ThrowSocketError(int error) {
    if (error == EACCES || error == EPERM)
        throw ELarkwireError(QStringLiteral("Keine Berechtigung für Ping-Anfragen (ICMP): %1")
                                 .arg(ErrnoText(error)));
    throw ELarkwireError(QStringLiteral("Ping-Anfrage nicht möglich: %1").arg(ErrnoText(error)));
}

// Unprivileged ICMP sockets depend on net.ipv4.ping_group_range; raw sockets on CAP_NET_RAW.
int OpenIcmpSocket(TIcmpSocketKind kind, bool& datagram) {
    if (kind != TIcmpSocketKind::Raw) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) {
            datagram = true;
            return fd;
        }
        const int error = errno;
        // These errors mean that the system does not offer this kind of socket to the process, so
        // a raw socket is worth trying. Others, such as running out of descriptors, would not be
        // cured by that and are thrown at once, as is any error when the caller asked for
        // Datagram.
        const bool refused = error == EACCES || error == EPERM || error == EPROTONOSUPPORT ||
                             error == EAFNOSUPPORT || error == ESOCKTNOSUPPORT;
        if (kind == TIcmpSocketKind::Datagram || !refused)
            ThrowSocketError(error);
    }
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        ThrowSocketError(errno);
    datagram = false;
    return fd;
}

// An ICMP error for an unprivileged socket arrives on its error queue: the kernel has
// already matched it to the socket; the sequence number in the returned request tells
// whether it belongs to this echo.
std::optional<TIcmpAnswer> ReadErrorQueue(int fd, quint16 sequence) {
    char data[256];
    char control[512];
    sockaddr_in from{};
    iovec io{data, sizeof(data)};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof(from);
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    // Does not wait: an empty queue gives -1 and thus no answer, and the caller goes on polling.
    const ssize_t length = ::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (length < 0)
        return std::nullopt;
    const QByteArray returned(data, static_cast<qsizetype>(length));
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR)
            continue;
        sock_extended_err error;
        // Copied rather than accessed in place, so that the alignment of the control data does not
        // matter.
        std::memcpy(&error, CMSG_DATA(c), sizeof(error));
        // The returned data starts with the ICMP header of the request, where the sequence number
        // stands at byte 6. An error for another request is dropped.
        if (returned.size() >= 8 && Read16(returned, 6) != sequence)
            return std::nullopt;
        if (error.ee_origin == SO_EE_ORIGIN_ICMP) {
            const std::optional<int> status = StatusForIcmpError(error.ee_type);
            if (!status)
                return std::nullopt;
            sockaddr_in offender{};
            // The kernel places the offender's address directly behind the error structure, so it
            // has to be reached through the control data; the local copy `error` has nothing
            // behind it.
            std::memcpy(&offender,
                        SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(c))),
                        sizeof(offender));
            return TIcmpAnswer{*status, AddressText(offender.sin_addr)};
        }
        // The error did not come as an ICMP message, so there is no host to name.
        return TIcmpAnswer{PingError, QString()};
    }
    return std::nullopt;
}

}  // namespace

// Shared by both socket kinds. Types without a status, such as a redirect, are no answer to an
// echo, and the wait continues.
std::optional<int> StatusForIcmpError(int icmpType) {
    switch (icmpType) {
        case kUnreachable:
            return PingUnreachable;
        case kTimeExceeded:
            return PingTtlExpired;
        case kSourceQuench:
        case kParameterProblem:
            return PingOtherAnswer;
        default:
            return std::nullopt;
    }
}

std::optional<TIcmpAnswer> ClassifyIcmpPacket(const QByteArray& packet, bool withIpHeader,
                                              quint16 id, quint16 sequence, bool checkId) {
    qsizetype offset = 0;
    QString source;
    if (withIpHeader) {
        if (packet.size() < 20 || (static_cast<quint8>(packet[0]) >> 4) != 4)
            return std::nullopt;
        // The low four bits give the header length in 32-bit words: a first byte of 0x45 means 5 *
        // 4 = 20 bytes, the minimum. Options make it longer, so the ICMP part has no fixed place.
        offset = (static_cast<quint8>(packet[0]) & 0x0F) * 4;
        if (offset < 20)
            return std::nullopt;
        in_addr from{};
        std::memcpy(&from, packet.constData() + 12, sizeof(from));
        source = AddressText(from);
    }
    if (packet.size() < offset + 8)
        return std::nullopt;
    const int type = static_cast<quint8>(packet[offset]);
    if (type == kEchoReply) {
        // The ID is compared only on raw sockets. On a datagram socket the kernel puts its own ID
        // into the request and delivers only matching replies, so the one chosen here would not
        // match.
        if ((checkId && Read16(packet, offset + 4) != id) || Read16(packet, offset + 6) != sequence)
            return std::nullopt;
        return TIcmpAnswer{PingReply, source};
    }
    const std::optional<int> status = StatusForIcmpError(type);
    if (!status)
        return std::nullopt;
    // The error carries the request's IP header and at least 8 bytes of its ICMP part.
    const qsizetype inner = offset + 8;
    // The same header checks again, now for the quoted packet. Each length is tested before the
    // bytes behind it are read, as the packet may be cut short.
    if (packet.size() < inner + 20 || (static_cast<quint8>(packet[inner]) >> 4) != 4)
        return std::nullopt;
    const qsizetype innerLength = (static_cast<quint8>(packet[inner]) & 0x0F) * 4;
    if (innerLength < 20 || static_cast<quint8>(packet[inner + 9]) != kProtocolIcmp)
        return std::nullopt;
    const qsizetype request = inner + innerLength;
    // A raw socket also sees errors caused by other programs' traffic; only a quoted echo request
    // with our ID and sequence counts.
    if (packet.size() < request + 8 || static_cast<quint8>(packet[request]) != kEchoRequest)
        return std::nullopt;
    if ((checkId && Read16(packet, request + 4) != id) || Read16(packet, request + 6) != sequence)
        return std::nullopt;
    return TIcmpAnswer{*status, source};
}

TEchoResult IcmpEcho(const QString& host, int timeoutMs, TIcmpSocketKind kind) {
    using Clock = std::chrono::steady_clock;
    // Shared by all calls, which may run on several threads, so that echoes of one process with
    // the same ID can be told apart. It wraps from 65535 to 0.
    static std::atomic<quint16> nextSequence{1};

    const in_addr target = ResolveIpv4(host);
    bool datagram = false;
    const SocketHandle socket(OpenIcmpSocket(kind, datagram));
    const int fd = socket.Fd();

    TEchoResult result;
    int ttl = 0;
    socklen_t ttlLength = sizeof(ttl);
    // Wanted only for the text of an expired TTL; if the query fails, the field keeps its default.
    if (::getsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, &ttlLength) == 0)
        result.RequestTtl = ttl;
    // Without IP_RECVERR a datagram socket would not queue ICMP errors for ReadErrorQueue(). In
    // the raw filter a set bit blocks the type of that number, hence the inverted mask: bits 0, 3,
    // 4, 11 and 12 are clear and pass.
    if (datagram) {
        const int on = 1;
        ::setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof(on));
    } else {
        // Only replies and the errors that can concern a request reach the socket.
        const quint32 filter = ~((1u << kEchoReply) | (1u << kUnreachable) | (1u << kSourceQuench) |
                                 (1u << kTimeExceeded) | (1u << kParameterProblem));
        ::setsockopt(fd, kSolRaw, kIcmpFilter, &filter, sizeof(filter));
    }

    const quint16 id = static_cast<quint16>(::getpid() & 0xFFFF);
    const quint16 sequence = nextSequence++;
    quint8 request[8 + kEchoPayload] = {};
    request[0] = kEchoRequest;
    request[4] = static_cast<quint8>(id >> 8);
    request[5] = static_cast<quint8>(id & 0xFF);
    request[6] = static_cast<quint8>(sequence >> 8);
    request[7] = static_cast<quint8>(sequence & 0xFF);
    for (int i = 0; i < kEchoPayload; ++i)
        request[8 + i] = static_cast<quint8>('A' + i % 26);
    // Calculated while bytes 2 and 3 are still zero, as the checksum is defined over a header with
    // an empty checksum field. Anything changed in the request after this would invalidate it.
    const quint16 checksum = InternetChecksum(request, sizeof(request));
    request[2] = static_cast<quint8>(checksum >> 8);
    request[3] = static_cast<quint8>(checksum & 0xFF);

    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr = target;
    // Started after resolving and opening the socket, so the timeout and the measured time cover
    // the echo alone.
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(timeoutMs);
    if (::sendto(fd, request, sizeof(request), 0, reinterpret_cast<const sockaddr*>(&destination),
                 sizeof(destination)) < 0) {
        result.Status = PingError;  // no route, network down, refused by a local rule
        result.Address = AddressText(target);
        return result;
    }

    for (;;) {
        // Worked out anew on every pass, so signals and unrelated packets cannot extend the wait.
        // A rest below one millisecond counts as zero.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        // Zero means the time is up; any other poll failure also leaves the loop and is reported
        // as timed out.
        if (ready <= 0)
            break;
        std::optional<TIcmpAnswer> answer;
        // poll() reports POLLERR without being asked for it. The queue is read first; a normal
        // packet is looked at only if it held nothing for this echo.
        if (datagram && (wait.revents & POLLERR))
            answer = ReadErrorQueue(fd, sequence);
        if (!answer && (wait.revents & POLLIN)) {
            char buffer[1500];
            sockaddr_in from{};
            socklen_t fromLength = sizeof(from);
            // MSG_DONTWAIT keeps the call from blocking past the deadline if the packet poll()
            // announced is no longer there.
            const ssize_t length = ::recvfrom(fd, buffer, sizeof(buffer), MSG_DONTWAIT,
                                              reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (length > 0) {
                // Only raw sockets deliver the IP header, and only there does the ID need
                // checking, so both flags follow from the socket kind. Without the header the
                // sender is missing from the answer and is filled in from recvfrom().
                answer = ClassifyIcmpPacket(QByteArray(buffer, static_cast<qsizetype>(length)),
                                            !datagram, id, sequence, !datagram);
                if (answer && answer->Address.isEmpty())
                    answer->Address = AddressText(from.sin_addr);
            }
        }
        if (answer) {
            result.Status = answer->Status;
            result.Address = answer->Address;
            // Whole milliseconds, rounded down: a reply after 0.4 ms is recorded as 0.
            if (answer->Status == PingReply)
                result.TimeMs = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                        .count());
            return result;
        }
    }
    result.Status = PingTimedOut;
    return result;
}

QString PingStateText(const TEchoResult& result) {
    switch (result.Status) {
        case PingReply:
            return QStringLiteral(" Response from %1 in %2 ms")
                .arg(result.Address)
                .arg(result.TimeMs);
        case PingError:
            return QStringLiteral(" Unknown error!");
        case PingTimedOut:
            return QStringLiteral(" Timed out!");
        case PingUnreachable:
            return QStringLiteral(" Host %1 reports destination network unreachable!")
                .arg(result.Address);
        case PingTtlExpired:
            return QStringLiteral(" Hope %1 %2: TTL expired!")
                .arg(result.RequestTtl)
                .arg(result.Address);
        // PingOtherAnswer ends up here too, so source quench and parameter problems show as
        // unknown.
        default:
            return QStringLiteral(" -unknown-");
    }
}

int PingDevice(TDeviceData& device, int timeoutMs) {
    // Reset before the request, so an exception from IcmpEcho() does not leave the previous result
    // standing. PingStatus and LastPingTime are not touched; the caller gets the status as the
    // return value.
    device.PingState = QStringLiteral(" -unknown-");
    device.PingTimeMs = 0;
    if (!device.PingDeviceIP || device.DeviceIP.trimmed().isEmpty())
        return PingNotWatched;
    const TEchoResult result = IcmpEcho(device.DeviceIP, timeoutMs);
    device.PingState = PingStateText(result);
    // For every other status the time stays at the 0 set above.
    if (result.Status == PingReply)
        device.PingTimeMs = result.TimeMs;
    return result.Status;
}
