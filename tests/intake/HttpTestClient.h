#pragma once

#include <QByteArray>

#include <chrono>
#include <functional>

// A plain HTTP/1.1 client on a socket to 127.0.0.1, so tests can send exactly the bytes
// they mean, including broken ones. Blocking; meant for helper threads.
struct THttpAnswer {
    bool Received = false;  // a complete answer arrived
    int Status = 0;
    QByteArray ContentType;
    QByteArray Connection;  // the Connection header, lower case
    QByteArray Body;
};

class TRawConnection {
public:
    // `source`, when given, is the local address the connection comes from ("127.0.0.2"),
    // and `sourcePort` its local port (0: any).
    explicit TRawConnection(int port, const char* source = nullptr, int sourcePort = 0);
    ~TRawConnection();
    TRawConnection(const TRawConnection&) = delete;
    TRawConnection& operator=(const TRawConnection&) = delete;

    bool Connected() const { return m_socket >= 0; }
    bool Send(const QByteArray& bytes);
    THttpAnswer ReadAnswer();
    // True when the server closed the connection (read returns end of file or an error).
    bool WaitForClose();
    // The same, waiting at most `limit`.
    bool ClosedWithin(std::chrono::milliseconds limit);
    void Close();

private:
    int m_socket = -1;
    QByteArray m_pending;
};

// One GET with "Connection: close"; `target` is sent as it is ("/?deviceid=1").
THttpAnswer HttpGet(int port, const QByteArray& target);

// Runs `client` on a helper thread while this (GUI) thread keeps its event loop going,
// then handles what was posted before the client finished. Fails the test when the
// client takes longer than `hangLimit`.
THttpAnswer WhileServing(const std::function<THttpAnswer()>& client,
                         std::chrono::seconds hangLimit = std::chrono::seconds(20));
