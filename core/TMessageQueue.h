#pragma once

#include <QString>

#include <vector>

class TDatenBank;
class TDeviceData;

// What an entry forwards: a report, or a notice of the silence watch about a module that
// stopped reporting or reports again. Notices are not reports: AfterSend is not applied.
enum class TNoticeKind { Report, Overdue, BackAgain };

// One report waiting to be forwarded: its message text and the module it came from.
// The entry does not own the module; it finds it again through the register, so an entry
// whose module has left the register is never sent against a destroyed module.
struct TMessageQueueEntry {
    QString Text;
    quint64 DeviceSerial = 0;
    TNoticeKind Kind = TNoticeKind::Report;
};

// EmailQueue and PushQueue: entries in arrival order, served newest first.
class TMessageQueue {
public:
    void Append(const QString& text, const TDeviceData& device);
    // A notice of the silence watch; `text` is the notice's one line.
    void AppendNotice(TNoticeKind kind, const QString& text, const TDeviceData& device);
    int Count() const { return static_cast<int>(m_entries.size()); }
    bool IsEmpty() const { return m_entries.empty(); }
    const TMessageQueueEntry& Newest() const { return m_entries.back(); }
    void RemoveNewest() { m_entries.pop_back(); }
    void Clear() { m_entries.clear(); }
    const std::vector<TMessageQueueEntry>& Entries() const { return m_entries; }

    // The module of an entry, or nullptr when it is no longer in the register.
    static TDeviceData* DeviceOf(const TMessageQueueEntry& entry, const TDatenBank& register_);

private:
    std::vector<TMessageQueueEntry> m_entries;
};
