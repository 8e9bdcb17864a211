#include "tests/intake/HttpTestClient.h"

#include "tests/fixtures/RunUntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

TRawConnection::TRawConnection(int port, const char* source, int sourcePort) {
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        return;
    timeval timeout{15, 0};
    ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    if (source) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<uint16_t>(sourcePort));
        const int reuse = 1;
        ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
        if (::inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
            ::bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            Close();
            return;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        Close();
}

TRawConnection::~TRawConnection() {
    Close();
}

void TRawConnection::Close() {
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

bool TRawConnection::Send(const QByteArray& bytes) {
    qsizetype sent = 0;
    // send may take only part of the bytes, so each round goes on from `sent`. MSG_NOSIGNAL makes
    // a closed peer an error here instead of a SIGPIPE that would end the test program.
    while (m_socket >= 0 && sent < bytes.size()) {
        const ssize_t n = ::send(m_socket, bytes.constData() + sent,
                                 static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return m_socket >= 0;
}

THttpAnswer TRawConnection::ReadAnswer() {
    THttpAnswer answer;
    auto readMore = [this] {
        char buffer[16384];
        const ssize_t n = m_socket < 0 ? -1 : ::recv(m_socket, buffer, sizeof(buffer), 0);
        if (n > 0)
            m_pending.append(buffer, n);
        return n > 0;
    };
    qsizetype headEnd;
    while ((headEnd = m_pending.indexOf("\r\n\r\n")) < 0)
        if (!readMore())
            return answer;
    // Splitting at LF leaves a CR on the lines, which trimmed() removes. "HTTP/1.1 200 OK" gives
    // 200; a broken status line gives 0, because value() returns an empty array for a missing
    // part.
    const QList<QByteArray> head = m_pending.left(headEnd).split('\n');
    const QList<QByteArray> statusLine = head.value(0).trimmed().split(' ');
    answer.Status = statusLine.value(1).toInt();
    qsizetype length = -1;
    for (const QByteArray& line : head) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-type")
            answer.ContentType = value;
        else if (name == "connection")
            answer.Connection = value.toLower();
        else if (name == "content-length")
            length = value.toLongLong();
    }
    m_pending.remove(0, headEnd + 4);
    if (length < 0)
        return answer;  // every answer of the service carries its length
    // If the peer closes early, Status and the headers are already filled, but Received stays
    // false and Body empty.
    while (m_pending.size() < length)
        if (!readMore())
            return answer;
    answer.Body = m_pending.left(length);
    m_pending.remove(0, length);
    answer.Received = true;
    return answer;
}

bool TRawConnection::WaitForClose() {
    char buffer[4096];
    for (;;) {
        // Data that still arrives is thrown away; only the end of the stream counts. A connection
        // without a socket is reported as closed.
        const ssize_t n = m_socket < 0 ? 0 : ::recv(m_socket, buffer, sizeof(buffer), 0);
        if (n == 0)
            return true;
        if (n < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK;  // time-out: still open
    }
}

bool TRawConnection::ClosedWithin(std::chrono::milliseconds limit) {
    if (m_socket < 0)
        return true;
    pollfd ready{m_socket, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0)
        return false;
    return WaitForClose();
}

THttpAnswer HttpGet(int port, const QByteArray& target) {
    TRawConnection connection(port);
    if (!connection.Send("GET " + target +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"))
        return {};
    return connection.ReadAnswer();
}

THttpAnswer WhileServing(const std::function<THttpAnswer()>& client,
                         std::chrono::seconds hangLimit) {
    std::future<THttpAnswer> answer = std::async(std::launch::async, client);
    const bool finished = RunUntil(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        hangLimit);
    EXPECT_TRUE(finished) << "the client did not finish";
    if (!finished)
        return {};  // the future's destructor still waits; better than a dangling client
    QCoreApplication::processEvents();
    return answer.get();
}
