/*
 * Folds delivery attempts into two sets keyed by report, channel and recipients: what stands
 * failed, and what the operator has yet to see. Apply updates both sets and the count per report
 * together. Take and Restore feed it and emit Changed only when it tells of a difference.
 */
#include "notify/TDeliveryFailures.h"

TDeliveryFailures::TDeliveryFailures(QObject* parent) : QObject(parent) {}

bool TDeliveryFailures::Apply(const TDeliveryRecord& record, bool countAsNew) {
    const TKey key{record.DeviceID, record.ReportReceived, static_cast<int>(record.Channel),
                   record.Recipients};
    const std::pair<QString, double> report{record.DeviceID, record.ReportReceived};
    if (record.Result == TDeliveryResult::Sent) {
        if (m_failing.erase(key) == 0)
            return false;
        m_unseen.erase(key);
        if (--m_failingPerReport[report] <= 0)
            m_failingPerReport.erase(report);
        return true;
    }
    const bool added = m_failing.insert(key).second;
    if (added)
        ++m_failingPerReport[report];
    // A failure already seen or restored counts as unseen again when a further attempt fails.
    const bool counted = countAsNew && m_unseen.insert(key).second;
    return added || counted;
}

void TDeliveryFailures::Take(const TDeliveryRecord& record) {
    if (Apply(record, true))
        emit Changed();
}

void TDeliveryFailures::Restore(const std::vector<TDeliveryRecord>& newestFirst) {
    bool changed = false;
    // Oldest first, so that the newest attempt of a key is applied last and decides.
    for (auto record = newestFirst.rbegin(); record != newestFirst.rend(); ++record)
        changed = Apply(*record, false) || changed;
    if (changed)
        emit Changed();
}

bool TDeliveryFailures::ReportFailed(const QString& deviceId, double received) const {
    return m_failingPerReport.count({deviceId, received}) > 0;
}

void TDeliveryFailures::Seen() {
    if (m_unseen.empty())
        return;
    m_unseen.clear();
    emit Changed();
}

QString TDeliveryFailures::UnseenText(int count) {
    return count == 1 ? QStringLiteral("1 Benachrichtigung fehlgeschlagen")
                      : QStringLiteral("%1 Benachrichtigungen fehlgeschlagen").arg(count);
}
