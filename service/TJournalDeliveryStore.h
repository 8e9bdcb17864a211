#pragma once

#include "notify/TDeliveryStore.h"
#include "service/TDeliveryLogReader.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <mutex>
#include <optional>

class TJournal;
class TSqliteDatabase;

// The delivery log and the kept deliveries in the journal's own file, written by the
// journal's writer: a delivery kept while a report is stored (between the journal's
// BeginReport and EndReport) is committed in the same transaction as the report, and when the
// journal's file is set aside and begun afresh, the log goes on in the new one. Reads go
// through a connection of its own that only reads. GUI thread.
class TJournalDeliveryStore : public QObject, public TDeliveryStore {
    Q_OBJECT
public:
    explicit TJournalDeliveryStore(TJournal& journal, QObject* parent = nullptr);
    ~TJournalDeliveryStore() override;

    QString Path() const override;
    void Record(const TDeliveryRecord& record) override;
    void Keep(const TPendingDelivery& pending) override;
    void Forget(qint64 pendingId) override;
    void ForgetAll() override;
    bool Flush(std::chrono::milliseconds limit = std::chrono::seconds(10)) override;
    QString TakeWriteError() override;
    std::vector<TPendingDelivery> LoadPending(QString* error = nullptr) override;
    std::vector<TDeliveryRecord> Page(const TDeliveryFilter& filter, int limit) override;

private:
    // Runs `write` in the writer's transaction. A statement that fails on its own (not the
    // file) is noted and left out; a failure of the file fails the journal's commit.
    void Post(std::function<bool(TSqliteDatabase&)> write);

    TJournal& m_journal;
    TDeliveryLogReader m_reader;
    std::mutex m_mutex;
    QString m_writeError;
    std::optional<QDateTime> m_lastPrune;  // writer thread only
};
