/*
 * Creates libcurl easy handles and lets another thread end the transfers running on them.
 * WatchForCancel routes a handle's socket opening, socket closing and progress calls to one
 * TTransferCancel, which tracks the open sockets under its mutex. Cancelling then works twice:
 * shutdown wakes a transfer blocked on a socket, and the flag stops it at its next progress call
 * or socket request.
 */
#include "notify/CurlSupport.h"

#include "core/ProgramError.h"

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

void EnsureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlEasyHandle NewCurlHandle() {
    EnsureCurlInitialised();
    CurlEasyHandle handle(curl_easy_init());
    if (!handle)
        throw ELarkwireError(QStringLiteral("Der Netzwerk-Client konnte nicht erzeugt werden."));
    return handle;
}

void TTransferCancel::Cancel() {
    const std::lock_guard lock(m_mutex);
    // Set under the lock that OpenSocket also takes: a socket is either already listed and shut
    // down below, or its opening sees the flag and is refused.
    m_cancelled = true;
    for (const curl_socket_t socket : m_sockets)
        ::shutdown(socket, SHUT_RDWR);
}

void TTransferCancel::Reset() {
    m_cancelled = false;
}

curl_socket_t TTransferCancel::OpenSocket(int family, int type, int protocol) {
    const std::lock_guard lock(m_mutex);
    if (m_cancelled)
        return CURL_SOCKET_BAD;
    const curl_socket_t socket = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (socket != CURL_SOCKET_BAD)
        m_sockets.insert(socket);
    return socket;
}

void TTransferCancel::CloseSocket(curl_socket_t socket) {
    // Closed under the lock, so Cancel() never shuts down a number that was reused meanwhile.
    const std::lock_guard lock(m_mutex);
    m_sockets.erase(socket);
    ::close(socket);
}

namespace {

TTransferCancel* CancelOf(void* user) {
    return static_cast<TTransferCancel*>(user);
}

// A non-zero result makes libcurl abort the transfer.
int CheckCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return CancelOf(user)->Cancelled() ? 1 : 0;
}

curl_socket_t OpenWatchedSocket(void* user, curlsocktype, curl_sockaddr* address) {
    return CancelOf(user)->OpenSocket(address->family, address->socktype, address->protocol);
}

int CloseWatchedSocket(void* user, curl_socket_t socket) {
    CancelOf(user)->CloseSocket(socket);
    return 0;
}

}  // namespace

// The cancel object must outlive the handle, because curl_easy_cleanup may still close a kept
// connection through these callbacks.
void WatchForCancel(CURL* curl, const TTransferCancel* cancel) {
    if (!cancel)
        return;
    // The callbacks change only the cancel's socket list, which is guarded.
    void* user = const_cast<TTransferCancel*>(cancel);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenWatchedSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, user);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, CloseWatchedSocket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, user);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckCancel);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, user);
    // libcurl calls the progress function only while this option is 0.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}
