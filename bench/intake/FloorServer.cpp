// The two floors the intake is measured against (bench/program/intake.sh drives them with wrk
// next to the program):
//
//   intake_floor_server bare <data dir>     the program's web library in the program's mode
//                                           (epoll, a pool of four threads), answering every
//                                           request with a fixed 200
//   intake_floor_server durable <data dir>  the same, but each request is first inserted as
//                                           one row into a SQLite database (WAL,
//                                           synchronous=FULL) by one writer thread that
//                                           commits whatever has come meanwhile in one
//                                           transaction; the answer goes once its row is
//                                           committed, its connection suspended meanwhile
//
// Prints "PORT <n>" once it listens; on SIGTERM or SIGINT it stops and prints "ANSWERED <n>"
// (durable: the rows committed).
#include "intake/TServiceLoops.h"

#include <microhttpd.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

std::atomic<bool> stopRequested{false};
void RequestStop(int) {
    stopRequested = true;
}

const char kBody[] = "Daten von DeviceID: \"bench000\" erfolgreich empfangen ...";
MHD_Response* answer = nullptr;
// Served as the program serves its modules.
TServiceLoops loops;
std::atomic<long long> answered{0};
int seen;  // marks a request whose header has been read

struct TPending {
    MHD_Connection* Connection = nullptr;
    std::string Request;
    bool Committed = false;
};

// The durable floor's writer: one thread, group commit.
class TWriter {
public:
    bool Open(const std::string& path) {
        if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK)
            return false;
        char* error = nullptr;
        const char* setup =
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
            "CREATE TABLE IF NOT EXISTS reports (id INTEGER PRIMARY KEY, request TEXT NOT NULL);";
        if (sqlite3_exec(m_db, setup, nullptr, nullptr, &error) != SQLITE_OK) {
            std::fprintf(stderr, "sqlite: %s\n", error);
            return false;
        }
        if (sqlite3_prepare_v2(m_db, "INSERT INTO reports (request) VALUES (?)", -1, &m_insert,
                               nullptr) != SQLITE_OK)
            return false;
        m_thread = std::thread([this] { Loop(); });
        return true;
    }

    void Post(TPending* pending) {
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            wake = m_queue.empty();
            m_queue.push_back(pending);
        }
        if (wake)
            m_wake.notify_one();
    }

    void Stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
        sqlite3_finalize(m_insert);
        sqlite3_close(m_db);
    }

    long long Committed() const { return m_committed; }

private:
    void Loop() {
        std::vector<TPending*> batch;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
                if (m_queue.empty())
                    return;
                batch.swap(m_queue);
            }
            sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
            for (TPending* pending : batch) {
                sqlite3_bind_text(m_insert, 1, pending->Request.data(),
                                  int(pending->Request.size()), SQLITE_STATIC);
                sqlite3_step(m_insert);
                sqlite3_reset(m_insert);
            }
            const bool ok = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
            if (ok)
                m_committed += static_cast<long long>(batch.size());
            for (TPending* pending : batch) {
                pending->Committed = ok;
                loops.Resume(pending->Connection);
            }
            batch.clear();
        }
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<TPending*> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
    std::atomic<long long> m_committed{0};
};

TWriter* writer = nullptr;

MHD_Result Access(void*, MHD_Connection* connection, const char* url, const char*, const char*,
                  const char*, size_t* uploadDataSize, void** context) {
    if (*context == nullptr) {
        *context = &seen;
        return MHD_YES;
    }
    if (*uploadDataSize != 0) {
        *uploadDataSize = 0;
        return MHD_YES;
    }
    if (*context != &seen) {  // resumed: the row is committed
        auto* pending = static_cast<TPending*>(*context);
        if (!pending->Committed)
            return MHD_NO;
        return MHD_queue_response(connection, MHD_HTTP_OK, answer);
    }
    if (!writer) {
        ++answered;
        return MHD_queue_response(connection, MHD_HTTP_OK, answer);
    }
    auto* pending = new TPending;
    pending->Connection = connection;
    // The request as the program's journal would see it: the target with its query.
    pending->Request = url;
    MHD_get_connection_values(
        connection, MHD_GET_ARGUMENT_KIND,
        [](void* request, MHD_ValueKind, const char* key, const char* value) {
            auto* text = static_cast<std::string*>(request);
            *text += '&';
            *text += key;
            if (value) {
                *text += '=';
                *text += value;
            }
            return MHD_YES;
        },
        &pending->Request);
    *context = pending;
    MHD_suspend_connection(connection);
    writer->Post(pending);
    return MHD_YES;
}

void Completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
    if (*context && *context != &seen)
        delete static_cast<TPending*>(*context);
    *context = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "bare") != 0 && std::strcmp(argv[1], "durable") != 0)) {
        std::fprintf(stderr, "usage: %s bare|durable <data dir>\n", argv[0]);
        return 2;
    }
    TWriter durable;
    if (std::strcmp(argv[1], "durable") == 0) {
        if (!durable.Open(std::string(argv[2]) + "/Floor.sqlite")) {
            std::fprintf(stderr, "cannot open the database\n");
            return 1;
        }
        writer = &durable;
    }
    answer = MHD_create_response_from_buffer(sizeof(kBody) - 1, const_cast<char*>(kBody),
                                             MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(answer, MHD_HTTP_HEADER_CONTENT_TYPE, "text/html; charset=ISO-8859-1");
    const auto makeDaemon = [](int listenSocket, unsigned limit) {
        // clang-format off
        return MHD_start_daemon(
            MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &Access, nullptr,
            MHD_OPTION_LISTEN_SOCKET, listenSocket,
            MHD_OPTION_NOTIFY_COMPLETED, &Completed, nullptr,
            MHD_OPTION_CONNECTION_LIMIT, limit,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(64 * 1024),
            MHD_OPTION_CONNECTION_TIMEOUT, 5u,
            MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u,
            MHD_OPTION_END);
        // clang-format on
    };
    if (!loops.Start(4, 12000, makeDaemon)) {
        std::fprintf(stderr, "start failed\n");
        return 1;
    }
    MHD_Daemon* daemon = loops.First();
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    std::printf("PORT %u\n", info ? unsigned(info->port) : 0u);
    std::fflush(stdout);
    std::signal(SIGTERM, RequestStop);
    std::signal(SIGINT, RequestStop);
    while (!stopRequested)
        ::usleep(50 * 1000);
    if (writer) {
        // Every suspended connection is resumed by the writer before the service stops.
        durable.Stop();
        ::usleep(200 * 1000);
    }
    loops.Stop();
    MHD_destroy_response(answer);
    std::printf("ANSWERED %lld\n", writer ? durable.Committed() : answered.load());
    return 0;
}
