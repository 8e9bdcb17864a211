#pragma once

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

// libcurl's global set-up, done once before the first handle is made.
void EnsureCurlInitialised();

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// A fresh easy handle; raises ELarkwireError when libcurl cannot make one.
CurlEasyHandle NewCurlHandle();

// Lets another thread end transfers that are still running: the program's end must not
// wait for a stalled peer. Cancel() shuts down the connections of the transfers watching it,
// which wakes a transfer however it waits, and makes them and any later one fail.
class TTransferCancel {
public:
    void Cancel();
    void Reset();  // transfers run to their own time-outs again
    bool Cancelled() const { return m_cancelled.load(); }

    // The sockets of the transfers that watch this (see WatchForCancel).
    curl_socket_t OpenSocket(int family, int type, int protocol);
    void CloseSocket(curl_socket_t socket);

private:
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    std::set<curl_socket_t> m_sockets;
};

// Makes the transfer on `curl` end once `cancel` is cancelled. Nothing when `cancel` is null.
void WatchForCancel(CURL* curl, const TTransferCancel* cancel);
