/*
 * Keeps a bounded, ordered queue of events and hands them to many streams as shared chunks of
 * text. Publishing gives an event the next position and queues it; a reader in ReadChunks seals
 * queued events into chunks, which other readers then reuse. An event with a nonzero ticket blocks
 * sealing for itself and those behind it until the watcher thread or WaitDurable learns its fate.
 * One mutex guards the queue, the chunks and the held reports, and it is released while the
 * durability function runs.
 */
#include "service/operator/TOperatorEvents.h"

#include <QList>

#include <algorithm>

// A position with After 0 is written as the bare sequence, "17"; the second one behind it is
// "17.2". Parse reads both forms.
QByteArray TEventPosition::Text() const {
    QByteArray text = QByteArray::number(Sequence);
    if (After > 0)
        text += '.' + QByteArray::number(After);
    return text;
}

std::optional<TEventPosition> TEventPosition::Parse(const QByteArray& text) {
    const QByteArray trimmed = text.trimmed();
    const qsizetype dot = trimmed.indexOf('.');
    bool ok = false;
    TEventPosition position;
    position.Sequence = (dot < 0 ? trimmed : trimmed.left(dot)).toULongLong(&ok);
    // Qt's number parsing accepts a leading plus, which Text never writes, so signs are refused
    // here. "17." fails as well, because the empty part after the dot is no number.
    if (!ok || trimmed.startsWith('+') || trimmed.startsWith('-'))
        return std::nullopt;
    if (dot >= 0) {
        position.After = trimmed.mid(dot + 1).toUInt(&ok);
        if (!ok || trimmed.mid(dot + 1).startsWith('+'))
            return std::nullopt;
    }
    return position;
}

const QByteArray& TLazyEventData::Text() const {
    // Streams on several threads may ask at once: one runs m_make and the others wait for its
    // result. Clearing m_make afterwards frees whatever the function had captured.
    std::call_once(m_once, [this] {
        m_text = m_make();
        m_make = {};
    });
    return m_text;
}

namespace {

QByteArray MakeStreamText(const TEventPosition& position, const QByteArray& name,
                          const QByteArray& data) {
    QByteArray text = "id: " + position.Text() + "\nevent: " + name + "\n";
    // JSON holds no line breaks of its own; any in the data would end the field early.
    if (!data.contains('\n'))
        return text + "data: " + data + "\n\n";
    // Each line gets its own data field; an event stream client joins them again with line breaks.
    for (const QByteArray& line : data.split('\n'))
        text += "data: " + line + "\n";
    return text + "\n";
}

}  // namespace

// The position and name of the first call are baked into the kept text, and later arguments are
// ignored. That works because one lazy object belongs to one event, whose copies share its
// position and name.
const QByteArray& TLazyEventData::StreamText(const TEventPosition& position,
                                             const QByteArray& name) const {
    std::call_once(m_streamOnce, [&] { m_streamText = MakeStreamText(position, name, Text()); });
    return m_streamText;
}

TEventChunk::TEventChunk(std::vector<TOperatorEvent> events) : m_events(std::move(events)) {}

// Renders the whole chunk once for all streams and then cuts by offset. With events 5, 6 and 7 and
// `after` at 5, the search finds index 1 and the text from m_offsets[1] on is returned, without
// rendering anything again.
QByteArray TEventChunk::TextAfter(const TEventPosition& after) const {
    std::call_once(m_once, [this] {
        constexpr qsizetype kUsualEventBytes = 768;
        m_text.reserve(qsizetype(m_events.size()) * kUsualEventBytes);
        m_offsets.reserve(m_events.size());
        for (const TOperatorEvent& event : m_events) {
            m_offsets.push_back(m_text.size());
            m_text += MakeStreamText(event.Position, event.Name, event.DataText());
        }
        // The reserve is a guess and may be far too large; a chunk can live long, so the unused
        // room is given back.
        m_text.squeeze();
    });
    const auto first =
        std::upper_bound(m_events.begin(), m_events.end(), after,
                         [](const TEventPosition& position, const TOperatorEvent& event) {
                             return position < event.Position;
                         });
    if (first == m_events.end())
        return {};
    const qsizetype offset = m_offsets[size_t(first - m_events.begin())];
    // The full text is returned as a shared QByteArray that keeps its own data alive, unlike the
    // slice below.
    if (offset == 0)
        return m_text;
    // A part of the text: valid while the chunk is held.
    return QByteArray::fromRawData(m_text.constData() + offset, m_text.size() - offset);
}

QByteArray TOperatorEvent::StreamText() const {
    return Lazy ? Lazy->StreamText(Position, Name) : MakeStreamText(Position, Name, Data);
}

// The result must be the same when an event is added and when it is removed, or m_bytes would
// drift. That is why a lazy event keeps its flat size even after its text has been made.
size_t TOperatorEvents::CountedBytes(const TOperatorEvent& event) {
    // An event whose JSON is not made yet counts as a report's usual size.
    constexpr size_t kLazyBytes = 1024;
    return size_t(event.Name.size()) + (event.Lazy ? kLazyBytes : size_t(event.Data.size()));
}

void TOperatorEvents::KeepLocked(TOperatorEvent event) {
    m_bytes += CountedBytes(event);
    m_events.push_back(std::move(event));
    // A single event larger than kKeptBytes drops everything, itself included. m_oldestKept then
    // moves to its position, so readers further back are told to resync.
    while (!m_events.empty() && (m_events.size() > kKeptEvents || m_bytes > kKeptBytes)) {
        m_bytes -= CountedBytes(m_events.front());
        m_oldestKept = m_events.front().Position;
        m_events.pop_front();
    }
    // A chunk goes only when its last event has been dropped, so the front chunk may still hold
    // events older than m_oldestKept.
    while (!m_chunks.empty() && m_chunks.front()->Last() <= m_oldestKept)
        m_chunks.pop_front();
}

void TOperatorEvents::SealLocked() {
    // Bounded, so that a stream resuming far back does not wait for one huge text.
    constexpr size_t kLargestChunk = 1024;
    // Continues behind the last sealed event and stops at the first one still held. With tickets
    // 0, 0, 9, 0 the first two are sealed and the fourth waits behind the third. 2500 free events
    // make chunks of 1024, 1024 and 452.
    auto next = std::upper_bound(m_events.begin(), m_events.end(), m_sealed,
                                 [](const TEventPosition& position, const TOperatorEvent& event) {
                                     return position < event.Position;
                                 });
    while (next != m_events.end() && next->Held.Ticket == 0) {
        std::vector<TOperatorEvent> events;
        for (; next != m_events.end() && next->Held.Ticket == 0 && events.size() < kLargestChunk;
             ++next)
            events.push_back(*next);
        m_sealed = events.back().Position;
        m_chunks.push_back(std::make_shared<const TEventChunk>(std::move(events)));
    }
    m_lastSeal = std::chrono::steady_clock::now();
    m_chunkSealed.notify_all();
}

void TOperatorEvents::PublishChangeLocked(quint64 sequence, TOperatorEvent event) {
    // A sequence never goes back; should one come out of order it still sorts behind.
    TEventPosition position{std::max(sequence, m_current.Sequence), 0};
    // Positions must rise strictly, because the searches here rely on sorted events. With 12
    // current, sequence 13 gives 13, while 12 or a late 10 both give 12.1.
    if (position <= m_current)
        position = {m_current.Sequence, m_current.After + 1};
    m_current = position;
    event.Position = position;
    KeepLocked(std::move(event));
}

void TOperatorEvents::PublishChange(quint64 sequence, QByteArray name, QByteArray data) {
    {
        const std::lock_guard lock(m_mutex);
        PublishChangeLocked(sequence, {{}, std::move(name), std::move(data), nullptr, {}});
    }
    m_arrived.notify_all();
}

void TOperatorEvents::PublishChange(quint64 sequence, QByteArray name,
                                    std::function<QByteArray()> makeData) {
    auto lazy = std::make_shared<const TLazyEventData>(std::move(makeData));
    {
        const std::lock_guard lock(m_mutex);
        PublishChangeLocked(sequence, {{}, std::move(name), {}, std::move(lazy), {}});
    }
    m_arrived.notify_all();
}

void TOperatorEvents::PublishNotice(QByteArray name, QByteArray data) {
    {
        const std::lock_guard lock(m_mutex);
        // A notice has no sequence of its own: it takes the current one and counts After up, from
        // 12 to 12.1. A following change with sequence 13 sorts behind it.
        m_current.After += 1;
        KeepLocked({m_current, std::move(name), std::move(data), nullptr, {}});
    }
    m_arrived.notify_all();
}

void TOperatorEvents::PublishNotice(QByteArray name, std::function<QByteArray()> makeData) {
    auto lazy = std::make_shared<const TLazyEventData>(std::move(makeData));
    {
        const std::lock_guard lock(m_mutex);
        m_current.After += 1;
        KeepLocked({m_current, std::move(name), {}, std::move(lazy), {}});
    }
    m_arrived.notify_all();
}

TEventPosition TOperatorEvents::Current() const {
    const std::lock_guard lock(m_mutex);
    return m_current;
}

void TOperatorEvents::PublishReport(quint64 sequence, QByteArray name,
                                    std::function<QByteArray()> makeData, THeldReport held) {
    auto lazy = std::make_shared<const TLazyEventData>(std::move(makeData));
    {
        const std::lock_guard lock(m_mutex);
        // With no durability function nobody could settle the ticket, so it is cleared and the
        // event may go out at once.
        if (!m_durability)
            held = {};
        PublishChangeLocked(sequence, {{}, std::move(name), {}, std::move(lazy), held});
        // Queued under the same lock as the event, so no reader sees a held event whose ticket is
        // missing from m_held and takes it for settled.
        if (held.Ticket != 0)
            m_held.push_back(held);
    }
    m_arrived.notify_all();
    if (held.Ticket != 0)
        m_heldChanged.notify_one();
}

void TOperatorEvents::SetDurability(TDurability durability) {
    const std::lock_guard lock(m_mutex);
    m_durability = std::move(durability);
    // The thread is started once; a later call only swaps the function, which the watcher copies
    // afresh each round.
    if (m_durability && !m_watcher.joinable())
        m_watcher = std::thread([this] { WatchDurability(); });
}

TOperatorEvents::~TOperatorEvents() {
    {
        const std::lock_guard lock(m_mutex);
        // Set under the lock, so the watcher cannot miss it between testing its condition and
        // going to sleep.
        m_stopping = true;
    }
    m_heldChanged.notify_all();
    if (m_watcher.joinable())
        m_watcher.join();
}

void TOperatorEvents::WatchDurability() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_heldChanged.wait(lock, [this] { return m_stopping || !m_held.empty(); });
        if (m_stopping)
            return;
        // The oldest first: the streams wait for it, whatever comes behind it.
        const TDurability durability = m_durability;
        quint64 ticket = m_held.front().Ticket;
        lock.unlock();
        // Called without the lock, so publishing and reading go on meanwhile. The 200 ms limit
        // brings the loop back regularly to look at m_stopping.
        TFate fate = durability(ticket, std::chrono::milliseconds(200));
        lock.lock();
        if (fate == TFate::Unsettled)
            continue;
        // What one commit settled goes out together: the streams are woken once for it.
        while (fate != TFate::Unsettled) {
            SettleLocked(ticket, fate);
            if (m_held.empty())
                break;
            ticket = m_held.front().Ticket;
            lock.unlock();
            // A zero wait collects the reports that are already settled and ends at the first that
            // is not.
            fate = durability(ticket, std::chrono::milliseconds(0));
            lock.lock();
        }
        lock.unlock();
        m_settled.notify_all();
        lock.lock();
    }
}

std::vector<THeldReport> TOperatorEvents::Unsettled() const {
    const std::lock_guard lock(m_mutex);
    return {m_held.begin(), m_held.end()};
}

std::vector<THeldReport> TOperatorEvents::Refused() const {
    const std::lock_guard lock(m_mutex);
    return {m_refused.begin(), m_refused.end()};
}

bool TOperatorEvents::IsHeldLocked(quint64 ticket) const {
    return std::any_of(m_held.begin(), m_held.end(),
                       [ticket](const THeldReport& held) { return held.Ticket == ticket; });
}

// The watcher and WaitDurable may learn the same fate at about the same time, so a second call for
// a ticket finds nothing held and changes nothing.
void TOperatorEvents::SettleLocked(quint64 ticket, TFate fate) {
    if (fate == TFate::Unsettled)
        return;
    const auto held =
        std::find_if(m_held.begin(), m_held.end(),
                     [ticket](const THeldReport& report) { return report.Ticket == ticket; });
    if (held == m_held.end())
        return;  // settled already
    if (fate == TFate::Refused) {
        m_refused.push_back(*held);
        if (m_refused.size() > kRefusedKept)
            m_refused.pop_front();
    }
    m_held.erase(held);
    // Held reports are the newest events, and their tickets grow with their positions.
    for (auto event = m_events.rbegin(); event != m_events.rend(); ++event) {
        if (event->Held.Ticket == ticket) {
            // A durable event stays in place and becomes free to seal. A refused one is removed
            // and leaves a gap in the positions, which readers never notice because they ask for
            // what comes after a position.
            if (fate == TFate::Durable) {
                event->Held.Ticket = 0;
            } else {
                m_bytes -= CountedBytes(*event);
                m_events.erase(std::next(event).base());
            }
            return;
        }
        // Ends the backward search early when the event has already been dropped from the queue.
        // It relies on a report's sequence never being smaller than its ticket.
        if (event->Position.Sequence < ticket)
            return;
    }
}

bool TOperatorEvents::WaitDurable(const std::vector<THeldReport>& held,
                                  std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    TDurability durability;
    {
        const std::lock_guard lock(m_mutex);
        durability = m_durability;
    }
    if (!durability)
        return true;
    for (const THeldReport& report : held) {
        for (;;) {
            // All reports share one deadline: of a 500 ms limit, 300 ms spent on the first leave
            // 200 for the second. Past the deadline the wait is 0 rather than negative, so reports
            // already durable still pass.
            const auto left = std::max(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                std::chrono::milliseconds(0));
            const TFate fate = durability(report.Ticket, left);
            // Recording the fate here lets waiting streams go on without the watcher having to ask
            // again.
            if (fate != TFate::Unsettled) {
                {
                    const std::lock_guard lock(m_mutex);
                    SettleLocked(report.Ticket, fate);
                }
                m_settled.notify_all();
            }
            if (fate == TFate::Durable)
                break;
            if (fate == TFate::Refused || Clock::now() >= deadline)
                return false;
        }
    }
    return true;
}

TOperatorEvents::TRead TOperatorEvents::Read(const TEventPosition& after,
                                             std::vector<TOperatorEvent>& events,
                                             std::chrono::milliseconds wait, size_t limit) {
    std::vector<TEventChunkRef> chunks;
    const TRead read = ReadChunks(after, chunks, wait);
    // Chunks are shared and may begin before `after`, so older events are filtered out. What
    // exceeds `limit` is left out, and reading again from the last returned position brings it.
    for (const TEventChunkRef& chunk : chunks)
        for (const TOperatorEvent& event : chunk->Events())
            if (event.Position > after && events.size() < limit)
                events.push_back(event);
    return read;
}

TOperatorEvents::TRead TOperatorEvents::ReadChunks(const TEventPosition& after,
                                                   std::vector<TEventChunkRef>& chunks,
                                                   std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + wait;
    std::unique_lock lock(m_mutex);
    if (m_closed)
        return TRead::Closed;
    // A position ahead of m_current was not given out here, and one behind m_oldestKept has lost
    // events. With 50 as the last dropped, a reader at 50 can go on but one at 49 cannot.
    if (after > m_current || after < m_oldestKept)
        return TRead::Resync;
    // Looks at the newest kept event rather than m_current, which stays ahead when a refused event
    // has been removed; otherwise a reader would wake with nothing to fetch.
    const auto arrived = [&] {
        return m_closed || (!m_events.empty() && m_events.back().Position > after);
    };
    for (;;) {
        // The condition is tested before the deadline counts, so a wait of zero still returns
        // events that are ready.
        if (!m_arrived.wait_until(lock, deadline, arrived))
            return TRead::Timeout;
        if (m_closed)
            return TRead::Closed;
        if (after < m_oldestKept)
            return TRead::Resync;  // fell behind while waiting
        if (m_sealed > after) {
            // Chunks stay while any of their events is kept, so the newest holds m_sealed.
            auto first =
                std::upper_bound(m_chunks.begin(), m_chunks.end(), after,
                                 [](const TEventPosition& position, const TEventChunkRef& chunk) {
                                     return position < chunk->Last();
                                 });
            // The first chunk may start before `after`; TextAfter or Read cuts that part off.
            chunks.insert(chunks.end(), first, m_chunks.end());
            if (!chunks.empty())
                return TRead::Events;
        }
        const auto next =
            std::upper_bound(m_events.begin(), m_events.end(), std::max(after, m_sealed),
                             [](const TEventPosition& position, const TOperatorEvent& event) {
                                 return position < event.Position;
                             });
        if (next == m_events.end())
            return TRead::Timeout;  // cannot be: what arrived is sealed or not
        if (next->Held.Ticket != 0) {
            // A report not known to be on disk: it and everything behind it wait for the
            // journal, so that the order stays.
            const quint64 ticket = next->Held.Ticket;
            if (!m_settled.wait_until(lock, deadline,
                                      [&] { return m_closed || !IsHeldLocked(ticket); }))
                return TRead::Timeout;
            // Everything is checked anew, since the event may have been refused and removed, or
            // the port closed, during the wait.
            continue;
        }
        // Limits how often chunks are made under steady traffic. After a quiet spell the time has
        // already passed, and a new event is sealed at once.
        const auto due = m_lastSeal + kSealEvery;
        if (Clock::now() >= due) {
            SealLocked();
            continue;
        }
        // Sealed lately: what comes meanwhile waits a moment and goes out with it, unless
        // another stream seals it first.
        const TEventPosition sealed = m_sealed;
        m_chunkSealed.wait_until(lock, std::min(due, deadline),
                                 [&] { return m_closed || m_sealed != sealed; });
        // A timeout is reported only if nothing new was sealed; a chunk made by another stream
        // right at the deadline is still delivered on the next round.
        if (m_sealed == sealed && !m_closed && Clock::now() >= deadline)
            return TRead::Timeout;
    }
}

// Readers can sleep on any of three conditions, so all three are woken. The flag stays set and
// turns later reads away until Open clears it; the kept events are not touched.
void TOperatorEvents::Close() {
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_arrived.notify_all();
    m_settled.notify_all();
    m_chunkSealed.notify_all();
}

void TOperatorEvents::Open() {
    const std::lock_guard lock(m_mutex);
    m_closed = false;
}
