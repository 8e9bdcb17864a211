#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

// Where an event stands in the run: the journal sequence of the register change it follows,
// and for events that change no register entry (settings, deliveries) their count since that
// change. Written as "N" or "N.k", the event id of the stream.
struct TEventPosition {
    quint64 Sequence = 0;
    quint32 After = 0;

    auto operator<=>(const TEventPosition&) const = default;
    QByteArray Text() const;
    // "N" or "N.k"; nothing for anything else.
    static std::optional<TEventPosition> Parse(const QByteArray& text);
};

struct TOperatorEvent {
    TEventPosition Position;
    QByteArray Name;  // report, report-state, report-deleted, module, module-deleted, …
    QByteArray Data;  // JSON, one line
    QByteArray Text;  // as the stream sends it, made once for every stream

    // The event as the stream sends it.
    QByteArray StreamText() const;
};

// The events of the run as the operator port streams them: kept for a while, so a client
// that lost its connection resumes where it was, and handed to every stream as it comes.
// Published on the GUI thread, read on the streams' connection threads.
class TOperatorEvents {
public:
    static constexpr size_t kKeptEvents = 20000;
    static constexpr size_t kKeptBytes = 16 * 1024 * 1024;

    // A register change, with the journal sequence it was given.
    void PublishChange(quint64 sequence, QByteArray name, QByteArray data);
    // An event that changes no register entry: it follows the last change.
    void PublishNotice(QByteArray name, QByteArray data);

    // The position a client's snapshot stands at: every event published so far is in it.
    TEventPosition Current() const;

    enum class TRead {
        Events,   // `events` holds what came after the position
        Resync,   // the position is not known here: the client must reload
        Timeout,  // nothing came within the wait
        Closed,   // the port closes
    };
    // Waits up to `wait` for events after `after` and hands them out (at most `limit`).
    TRead Read(const TEventPosition& after, std::vector<TOperatorEvent>& events,
               std::chrono::milliseconds wait, size_t limit = 256);

    // Wakes every stream for the end; Read says Closed from then on.
    void Close();
    void Open();

private:
    void KeepLocked(TOperatorEvent event);

    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<TOperatorEvent> m_events;  // oldest first
    size_t m_bytes = 0;
    TEventPosition m_current;
    // Older positions than this one are gone from m_events.
    TEventPosition m_oldestKept;
    bool m_closed = false;
};
