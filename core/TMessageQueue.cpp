/*
 * Queues texts with their device's serial rather than a pointer, so DeviceOf looks the module up
 * afresh in the register each time.
 */
#include "core/TMessageQueue.h"

#include "core/TDatenBank.h"
#include "core/TDeviceData.h"

void TMessageQueue::Append(const QString& text, const TDeviceData& device, quint64 reportId) {
    m_entries.push_back(
        TMessageQueueEntry{text, device.Serial(), TNoticeKind::Report, 0, reportId});
    // Calling an empty std::function would throw, so a queue without a listener skips it.
    if (Appended)
        Appended();
}

void TMessageQueue::AppendNotice(TNoticeKind kind, const QString& text, const TDeviceData& device) {
    m_entries.push_back(TMessageQueueEntry{text, device.Serial(), kind});
    if (Appended)
        Appended();
}

TDeviceData* TMessageQueue::DeviceOf(const TMessageQueueEntry& entry, const TDatenBank& register_) {
    return register_.FindBySerial(entry.DeviceSerial);
}
