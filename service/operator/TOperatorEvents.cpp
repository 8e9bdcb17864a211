#include "service/operator/TOperatorEvents.h"

#include <QList>

#include <algorithm>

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
    std::call_once(m_once, [this] {
        m_text = m_make();
        m_make = {};
    });
    return m_text;
}

QByteArray TOperatorEvent::StreamText() const {
    QByteArray text = "id: " + Position.Text() + "\nevent: " + Name + "\n";
    // JSON holds no line breaks of its own; any in the data would end the field early.
    for (const QByteArray& line : DataText().split('\n'))
        text += "data: " + line + "\n";
    return text + "\n";
}

size_t TOperatorEvents::CountedBytes(const TOperatorEvent& event) {
    // An event whose JSON is not made yet counts as a report's usual size.
    constexpr size_t kLazyBytes = 1024;
    return size_t(event.Name.size()) + (event.Lazy ? kLazyBytes : size_t(event.Data.size()));
}

void TOperatorEvents::KeepLocked(TOperatorEvent event) {
    m_bytes += CountedBytes(event);
    m_events.push_back(std::move(event));
    while (!m_events.empty() && (m_events.size() > kKeptEvents || m_bytes > kKeptBytes)) {
        m_bytes -= CountedBytes(m_events.front());
        m_oldestKept = m_events.front().Position;
        m_events.pop_front();
    }
}

void TOperatorEvents::PublishChangeLocked(quint64 sequence, TOperatorEvent event) {
    // A sequence never goes back; should one come out of order it still sorts behind.
    TEventPosition position{std::max(sequence, m_current.Sequence), 0};
    if (position <= m_current)
        position = {m_current.Sequence, m_current.After + 1};
    m_current = position;
    event.Position = position;
    KeepLocked(std::move(event));
}

void TOperatorEvents::PublishChange(quint64 sequence, QByteArray name, QByteArray data) {
    {
        const std::lock_guard lock(m_mutex);
        PublishChangeLocked(sequence, {{}, std::move(name), std::move(data), nullptr});
    }
    m_arrived.notify_all();
}

void TOperatorEvents::PublishChange(quint64 sequence, QByteArray name,
                                    std::function<QByteArray()> makeData) {
    auto lazy = std::make_shared<const TLazyEventData>(std::move(makeData));
    {
        const std::lock_guard lock(m_mutex);
        PublishChangeLocked(sequence, {{}, std::move(name), {}, std::move(lazy)});
    }
    m_arrived.notify_all();
}

void TOperatorEvents::PublishNotice(QByteArray name, QByteArray data) {
    {
        const std::lock_guard lock(m_mutex);
        m_current.After += 1;
        KeepLocked({m_current, std::move(name), std::move(data), nullptr});
    }
    m_arrived.notify_all();
}

void TOperatorEvents::PublishNotice(QByteArray name, std::function<QByteArray()> makeData) {
    auto lazy = std::make_shared<const TLazyEventData>(std::move(makeData));
    {
        const std::lock_guard lock(m_mutex);
        m_current.After += 1;
        KeepLocked({m_current, std::move(name), {}, std::move(lazy)});
    }
    m_arrived.notify_all();
}

TEventPosition TOperatorEvents::Current() const {
    const std::lock_guard lock(m_mutex);
    return m_current;
}

TOperatorEvents::TRead TOperatorEvents::Read(const TEventPosition& after,
                                             std::vector<TOperatorEvent>& events,
                                             std::chrono::milliseconds wait, size_t limit) {
    std::unique_lock lock(m_mutex);
    if (m_closed)
        return TRead::Closed;
    if (after > m_current || after < m_oldestKept)
        return TRead::Resync;
    const auto ready = [&] { return m_closed || m_current > after; };
    if (!m_arrived.wait_for(lock, wait, ready))
        return TRead::Timeout;
    if (m_closed)
        return TRead::Closed;
    if (after < m_oldestKept)
        return TRead::Resync;  // fell behind while waiting
    auto first = std::upper_bound(m_events.begin(), m_events.end(), after,
                                  [](const TEventPosition& position, const TOperatorEvent& event) {
                                      return position < event.Position;
                                  });
    for (; first != m_events.end() && events.size() < limit; ++first)
        events.push_back(*first);
    return TRead::Events;
}

void TOperatorEvents::Close() {
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_arrived.notify_all();
}

void TOperatorEvents::Open() {
    const std::lock_guard lock(m_mutex);
    m_closed = false;
}
