#pragma once

#include <QString>

#include <functional>
#include <vector>

class TDatenBank;
class TDeviceData;

// What an entry forwards: a report, a notice of the silence watch about a module that
// stopped reporting or reports again, or a reminder of a report that is still open. Only a
// report's own delivery applies AfterSend. The numbers are stored; never renumber them.
enum class TNoticeKind { Report = 0, Overdue = 1, BackAgain = 2, Reminder = 3 };

// One report waiting to be forwarded: its message text and the module it came from.
// The entry does not own the module; it finds it again through the register, so an entry
// whose module has left the register is never sent against a destroyed module.
struct TMessageQueueEntry {
    QString Text;
    quint64 DeviceSerial = 0;
    TNoticeKind Kind = TNoticeKind::Report;
    // The delivery kept for it in the database (retries on), 0 for none.
    qint64 StoreId = 0;
    // The report it was made for (TDeviceData::ReportId), 0 for none or not known.
    quint64 ReportId = 0;
    // The journal's ticket of that report's change: the entry is not sent before the report
    // is on disk. 0 when there is nothing to wait for.
    quint64 JournalTicket = 0;
};

// EmailQueue and PushQueue: entries in arrival order, served newest first.
class TMessageQueue {
public:
    // A report's entry; `reportId` names the report it is for.
    void Append(const QString& text, const TDeviceData& device, quint64 reportId = 0);
    // A notice of the silence watch; `text` is the notice's one line.
    void AppendNotice(TNoticeKind kind, const QString& text, const TDeviceData& device);
    int Count() const { return static_cast<int>(m_entries.size()); }
    bool IsEmpty() const { return m_entries.empty(); }
    const TMessageQueueEntry& Newest() const { return m_entries.back(); }
    void RemoveNewest() { m_entries.pop_back(); }
    void RemoveAt(int position) { m_entries.erase(m_entries.begin() + position); }
    void Clear() { m_entries.clear(); }
    const std::vector<TMessageQueueEntry>& Entries() const { return m_entries; }
    std::vector<TMessageQueueEntry>& Entries() { return m_entries; }

    // Called after every append, with the queue holding the new entry.
    std::function<void()> Appended;

    // The module of an entry, or nullptr when it is no longer in the register.
    static TDeviceData* DeviceOf(const TMessageQueueEntry& entry, const TDatenBank& register_);

private:
    std::vector<TMessageQueueEntry> m_entries;
};
