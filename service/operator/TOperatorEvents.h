#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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

// An event's JSON made only when a stream first sends it, on that stream's thread, once for
// every stream: a register change costs the GUI thread no JSON, however many or few watch.
class TLazyEventData {
public:
    explicit TLazyEventData(std::function<QByteArray()> make) : m_make(std::move(make)) {}
    const QByteArray& Text() const;
    // The whole event as a stream sends it, likewise made once for every stream.
    const QByteArray& StreamText(const TEventPosition& position, const QByteArray& name) const;

private:
    mutable std::once_flag m_once;
    mutable std::function<QByteArray()> m_make;
    mutable QByteArray m_text;
    mutable std::once_flag m_streamOnce;
    mutable QByteArray m_streamText;
};

// A stored report whose event waits until the journal has it on disk: the ticket of its
// journal entry and the report's identity.
struct THeldReport {
    quint64 Ticket = 0;
    quint64 Module = 0;
    quint64 Report = 0;
};

struct TOperatorEvent {
    TEventPosition Position;
    QByteArray Name;  // report, report-state, report-deleted, module, module-deleted, …
    QByteArray Data;  // JSON, one line
    std::shared_ptr<const TLazyEventData> Lazy;  // in place of Data: made when first sent
    // A report not yet known to be on disk (ticket 0 once it is): no stream sends it or what
    // follows it before then, and none ever sends it should the journal refuse it.
    THeldReport Held;

    // The event as the stream sends it.
    QByteArray StreamText() const;
    const QByteArray& DataText() const { return Lazy ? Lazy->Text() : Data; }
};

// A run of events sealed for the streams, shared by all of them: its stream text is made once,
// by the first stream that sends it, for every stream; a stream takes it with one reference
// and sends the whole text at once.
class TEventChunk {
public:
    explicit TEventChunk(std::vector<TOperatorEvent> events);
    TEventPosition First() const { return m_events.front().Position; }
    TEventPosition Last() const { return m_events.back().Position; }
    const std::vector<TOperatorEvent>& Events() const { return m_events; }
    // The stream text of the chunk's events after `after` (made on the first call); a part of
    // the text is valid only while the chunk is held.
    QByteArray TextAfter(const TEventPosition& after) const;

private:
    std::vector<TOperatorEvent> m_events;
    mutable std::once_flag m_once;
    mutable QByteArray m_text;
    mutable std::vector<qsizetype> m_offsets;  // where each event's text starts
};
using TEventChunkRef = std::shared_ptr<const TEventChunk>;

// The events of the run as the operator port streams them: kept for a while, so a client
// that lost its connection resumes where it was, and handed to every stream as it comes.
// Published on the GUI thread, read on the streams' connection threads.
class TOperatorEvents {
public:
    static constexpr size_t kKeptEvents = 20000;
    static constexpr size_t kKeptBytes = 16 * 1024 * 1024;

    // A register change, with the journal sequence it was given.
    void PublishChange(quint64 sequence, QByteArray name, QByteArray data);
    // The same, its JSON made by `makeData` when a stream first needs it (on that stream's
    // thread; `makeData` must not touch the register).
    void PublishChange(quint64 sequence, QByteArray name, std::function<QByteArray()> makeData);
    // A stored report, sent only once the journal has `held.Ticket` on disk.
    void PublishReport(quint64 sequence, QByteArray name, std::function<QByteArray()> makeData,
                       THeldReport held);
    // An event that changes no register entry: it follows the last change.
    void PublishNotice(QByteArray name, QByteArray data);
    void PublishNotice(QByteArray name, std::function<QByteArray()> makeData);

    // What became of a journal entry: on disk, refused (a report the journal could not keep,
    // taken out of the register again), or not known yet.
    enum class TFate { Durable, Refused, Unsettled };
    // Waits up to `wait` for the entry with this ticket to settle. Called on a thread of the
    // events' own, which settles the held reports one after the other for every stream at
    // once, and on the requests' threads; never on the GUI thread. Set once, before the port
    // opens; without one every report counts as on disk.
    using TDurability = std::function<TFate(quint64 ticket, std::chrono::milliseconds wait)>;
    void SetDurability(TDurability durability);
    ~TOperatorEvents();
    // The reports published so far that are not known to be on disk yet.
    std::vector<THeldReport> Unsettled() const;
    // The reports the journal refused lately (they leave the register on the GUI thread).
    std::vector<THeldReport> Refused() const;
    // Waits until each of `held` is on disk (true), `limit` at most in all; false when one was
    // refused or is not settled by then.
    bool WaitDurable(const std::vector<THeldReport>& held, std::chrono::milliseconds limit);

    // The position a client's snapshot stands at: every event published so far is in it.
    TEventPosition Current() const;

    enum class TRead {
        Events,   // `events` holds what came after the position
        Resync,   // the position is not known here: the client must reload
        Timeout,  // nothing came within the wait
        Closed,   // the port closes
    };
    // Waits up to `wait` for events after `after` and hands them out (at most `limit`), as a
    // stream gets them.
    TRead Read(const TEventPosition& after, std::vector<TOperatorEvent>& events,
               std::chrono::milliseconds wait, size_t limit = 256);

    // As Read, for a stream: the sealed chunks holding what came after `after`. Events that
    // come close together are sealed into one chunk (one every kSealEvery at most), so that
    // many streams wake and write once for many events; a lone event is sealed at once.
    static constexpr std::chrono::milliseconds kSealEvery{10};
    TRead ReadChunks(const TEventPosition& after, std::vector<TEventChunkRef>& chunks,
                     std::chrono::milliseconds wait);

    // Wakes every stream for the end; Read says Closed from then on.
    void Close();
    void Open();

private:
    void KeepLocked(TOperatorEvent event);
    void PublishChangeLocked(quint64 sequence, TOperatorEvent event);
    static size_t CountedBytes(const TOperatorEvent& event);
    // Notes the fate of a held report's ticket: sent from now on, or gone from the events.
    void SettleLocked(quint64 ticket, TFate fate);
    bool IsHeldLocked(quint64 ticket) const;
    void WatchDurability();
    // Seals the events after the last chunk up to the first one not known to be on disk.
    void SealLocked();

    static constexpr size_t kRefusedKept = 1000;

    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<TOperatorEvent> m_events;  // oldest first
    size_t m_bytes = 0;
    TEventPosition m_current;
    // Older positions than this one are gone from m_events.
    TEventPosition m_oldestKept;
    bool m_closed = false;
    // The streams' chunks, oldest first, and the newest position in them.
    std::deque<TEventChunkRef> m_chunks;
    TEventPosition m_sealed;
    std::chrono::steady_clock::time_point m_lastSeal;
    std::condition_variable m_chunkSealed;
    TDurability m_durability;
    std::deque<THeldReport> m_held;         // not known to be on disk yet, oldest first
    std::deque<THeldReport> m_refused;      // newest last
    std::condition_variable m_heldChanged;  // the watcher's: a report is held
    std::condition_variable m_settled;      // the streams': a held report was settled
    bool m_stopping = false;
    std::thread m_watcher;
};
