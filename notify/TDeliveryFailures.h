#pragma once

#include "notify/DeliveryRecord.h"

#include <QObject>
#include <QString>

#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

// Which notifications stand failed: for every report, way and recipients, the newest attempt
// decides (a retry that went out clears the failure). Counts the failures the operator has
// not looked at yet, so that the window can say so until the delivery log was opened.
class TDeliveryFailures : public QObject {
    Q_OBJECT
public:
    // Records of the delivery log read at the start to mark the reports that failed before:
    // the newest are enough for what the list shows.
    static constexpr int kRestoredRecords = 2000;

    explicit TDeliveryFailures(QObject* parent = nullptr);

    // An attempt was made.
    void Take(const TDeliveryRecord& record);
    // What the delivery log of earlier runs says, newest record first: failures standing then
    // are marked again, but not counted as new.
    void Restore(const std::vector<TDeliveryRecord>& newestFirst);

    // The newest attempt of some notification of this report failed.
    bool ReportFailed(const QString& deviceId, double received) const;
    // Notifications that failed since the operator last looked, and fail still.
    int Unseen() const { return static_cast<int>(m_unseen.size()); }
    // The operator looked (the delivery log was opened).
    void Seen();

    // "1 Benachrichtigung fehlgeschlagen", "3 Benachrichtigungen fehlgeschlagen"
    static QString UnseenText(int count);

signals:
    // A failure came, went, or was seen.
    void Changed();

private:
    using TKey = std::tuple<QString, double, int, QString>;
    bool Apply(const TDeliveryRecord& record, bool countAsNew);

    std::set<TKey> m_failing;
    std::set<TKey> m_unseen;
    std::map<std::pair<QString, double>, int> m_failingPerReport;
};
