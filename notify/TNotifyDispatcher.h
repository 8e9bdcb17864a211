#pragma once

#include "core/TConnectionWait.h"
#include "core/TGetData.h"
#include "core/TMessageQueue.h"
#include "notify/CurlSupport.h"
#include "notify/DeliveryRecord.h"
#include "notify/Ping.h"
#include "notify/Push.h"
#include "notify/SendMail.h"
#include "notify/TMailMessage.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QEvent;
class TDeviceData;
class TDeliveryStore;
class TDialogs;
class TMainView;
class TMessageQueue;
class TServerState;
class TWorker;

// Drains EmailQueue and PushQueue and runs the idle pass.
//
// The dispatch tick is a 1000 ms timer; every keyboard or mouse input restarts it, so the
// next tick comes one second after input stops. The idle pass runs when the event loop is
// about to wait for new events, once per wake-up and at most every 100 ms, so an idle pass
// whose work posts events cannot keep the loop spinning.
//
// The GUI thread chooses the entry and composes from the register; the mail, the push
// requests, the monitor's echo request and its offline mail then run on delivery threads of
// their own (one for mail, one for push, one for the monitor) with copies only, so a stalled
// peer never holds up the window or the report hand-over. The result comes back to the GUI
// thread, which writes the log lines and applies AfterSend. A queue whose previous delivery
// is still out is left alone by the tick.
//
// Every attempt is written to the delivery log. With retries on, a failed mail, or the push
// recipients that failed, are tried again (see RetrySchedule.h): a tick serves the queue's
// new entries first, newest first, and a due retry only when no new entry waits. The entries
// waiting in the queues and the retries are then kept in the database as well, so that a
// restart goes on with them, however the program ended.
class TNotifyDispatcher : public QObject {
    Q_OBJECT

public:
    static constexpr int kTickIntervalMs = 1000;
    static constexpr int kMinIdleSpacingMs = 100;
    // At the end of the program, what is still being delivered gets this long to finish.
    static constexpr std::chrono::milliseconds kShutdownGrace{2000};

    TNotifyDispatcher(TServerState& state, TMainView& view, TDialogs& dialogs,
                      QObject* parent = nullptr);
    ~TNotifyDispatcher() override;

    // Set by the program before Start().
    std::function<void()> CreateBackup;                           // the automatic backup
    std::function<bool()> WebServiceActive;                       // the report server runs
    std::function<std::vector<TPushRecipient>()> PushRecipients;  // push list, list order
    // The notification of the report at `position` of `device` went out: the setting
    // AfterSend is applied to it (the engine's register command, which journals it).
    std::function<void(const TDeviceData& device, int position)> AfterSent;
    // An attempt was made (and written to the delivery log, when there is one).
    std::function<void(const TPendingDelivery& delivery, const TDeliveryRecord& record)> Recorded;

    // The transports, run on the delivery threads with copies of what they send. `cancel`
    // says when Stop() wants a transfer cut short. They default to SendMail, SendSimplepush
    // and IcmpEcho (which ends within its own second).
    std::function<TMailDelivery(const TMailAccount&, const TMailMessage&,
                                const TTransferCancel& cancel)>
        MailTransport;
    std::function<TPushDelivery(const QString& title, const QString& message, const QString& key,
                                const QString& baseUrl, const TTransferCancel& cancel)>
        PushTransport;
    std::function<TEchoResult(const QString& address, int timeoutMs)> EchoTransport;

    // The link that marks a report done, for the end of the report's mail and push message and
    // of their reminders and retries. Set by the program; asked on the GUI thread for each
    // attempt about a report (the module's identifier and the report's arrival), it gives what
    // makes the link, run on the delivery thread just before the attempt: each attempt carries
    // a link of its own, kept before it goes out. Nothing (or an empty link): no link.
    using TLinkMaker = std::function<QString()>;
    std::function<TLinkMaker(const QString& deviceId, double received)> AckLink;

    // Where the delivery log and the kept deliveries go (the program's lives in the journal's
    // file, DataDir + "Journal.sqlite"); not owned, and it outlives the dispatcher. Without it
    // nothing is logged or kept, and retries live in memory only.
    void SetDeliveryStore(TDeliveryStore* store);
    QString DeliveryStorePath() const;
    TDeliveryStore* DeliveryStore() const { return m_store; }
    static QString DefaultDeliveryStoreName() { return QStringLiteral("Journal.sqlite"); }
    // Whether the change of a report with this journal ticket is on disk; a queue entry of a
    // report waits until it is (set by the program; without it nothing waits).
    std::function<bool(quint64 journalTicket)> Stored;

    // The setting "Fehlgeschlagene Benachrichtigungen wiederholen". Turned on, the deliveries
    // kept from an earlier run are taken up (those older than the retry window are given
    // up); turned off, every retry and every kept delivery is dropped.
    void SetRetryNotifications(bool on);
    bool RetryNotifications() const { return m_retry; }
    // The deliveries waiting for their next attempt (and, after a restart, their first).
    const std::vector<TPendingDelivery>& Retries() const { return m_retries; }

    // What became of the notifications of a report, for its tooltip: one line per channel
    // (and push recipient), "Zustellung: keine verzeichnet" when nothing was attempted.
    QString DeliveryStateText(const TDeviceData& device, const TGetData& report) const;

    // Hooks the event loop and the application's input events and starts the tick.
    void Start();
    // Unhooks and ends the deliveries: those still running get kShutdownGrace to finish (and
    // then their connections are cut), their results are taken in (log lines, AfterSend)
    // before Stop() returns, and nothing is sent afterwards. Start() makes the dispatcher
    // deliver again.
    void Stop();
    bool IsStarted() const { return m_started; }

    // One dispatch tick: starts the delivery of one push entry and of one mail entry, and
    // makes a due backup. While a module's request is being served the tick steps aside, but
    // for kLongestWait of TConnectionWait at most: no client traffic holds an alarm back.
    void Tick();
    // One idle pass: tool bar states, a due backup, the online monitor and the status bar. The
    // monitor and the status bar step aside for requests being served as the tick does.
    void IdlePass();
    // The clock both waits for requests being served go by; tests count the seconds.
    void SetClock(const TConnectionWait::TClock& clock);

    // Milliseconds until the next tick, -1 when the tick is not running.
    int TickRemainingMs() const;
    // A mail, a push message, an echo request or an offline mail is out, or its result has
    // not been taken in yet.
    bool Delivering() const;

signals:
    void TickDone();
    void IdlePassDone();
    // The result of a delivery has been taken in.
    void DeliveryDone();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One delivery thread and the taking-in of the result it is working on; busy from the
    // start of a delivery until its result has been taken in.
    struct TLine {
        std::unique_ptr<TWorker> Worker;
        std::shared_ptr<std::function<void()>> Unfinished;
        std::shared_ptr<std::atomic<bool>> JobEnded;  // the transport is through
        bool Busy() const;
    };

    void OnAboutToBlock();
    void RunIdlePass();
    void MailStep();
    void PushStep();
    void MonitorStep();
    void BackupStep();
    // Takes the newest entry whose report is on disk and whose device is still registered,
    // dropping those of devices that left on the way.
    TDeviceData* TakeNewest(TMessageQueue& queue, TMessageQueueEntry& taken);
    // The next delivery of a queue: its newest new entry, else its earliest due retry.
    std::optional<TPendingDelivery> TakeNext(TDeliveryQueue queue);
    std::optional<TPendingDelivery> TakeDueRetry(TDeliveryQueue queue);
    // A delivery for a queue entry, for the report it was made for (by its identity), its
    // message made from the register as it is now.
    TPendingDelivery MakeDelivery(TDeliveryQueue queue, const TMessageQueueEntry& entry,
                                  const TDeviceData& device) const;
    // What makes the link of a delivery about a report, when links go out.
    TLinkMaker AckLinkFor(const TPendingDelivery& delivery) const;
    void StartMail(TPendingDelivery delivery);
    void FinishMail(TPendingDelivery delivery, const TMailDelivery& result);
    void StartPush(TPendingDelivery delivery);
    void FinishPush(TPendingDelivery delivery, const std::vector<TPushOutcome>& outcomes);
    // After a failed attempt: the next one is scheduled and kept, or the delivery is given up
    // (retries off, a reminder, or the retry window is over); in both cases the log says so.
    void RetryOrGiveUp(TPendingDelivery delivery, const QString& what);
    void Record(const TPendingDelivery& delivery, TDeliveryChannel channel,
                const QString& recipients, TDeliveryResult result, const QString& answer);
    // Keeps the queue entries that are not kept yet (retries on).
    void KeepWaiting();
    // The store was begun afresh: everything kept goes in again.
    void KeepAgain();
    void TakeUpKeptDeliveries();
    void ForgetKept(qint64 storeId);
    void ReportStoreError();
    // Runs `job` on `line`'s thread; `finish` takes its result in on the GUI thread.
    template <typename Result>
    void Launch(TLine& line, std::function<Result()> job, std::function<void(Result)> finish);
    void StartOfflineMail(const QString& deviceName, const QString& deviceId,
                          const TMailMessage& mail);
    // AfterSend for the report the delivery was made for.
    void ApplyAfterSendTo(const TPendingDelivery& delivery);
    void MakeLines();
    void EndLines();
    void ReportError(const QString& message);
    template <typename Step>
    void Guarded(Step step);

    TServerState& m_state;
    TMainView& m_view;
    TDialogs& m_dialogs;
    QTimer m_tick;
    QTimer m_idleDelay;
    QElapsedTimer m_sinceIdlePass;
    QMetaObject::Connection m_aboutToBlock;
    bool m_started = false;
    bool m_idleArmed = true;
    bool m_busy = false;    // inside a tick or a pass; a dialog's own event loop must not nest them
    bool m_ending = false;  // Stop() takes in the last results: no new delivery, no box
    std::shared_ptr<TTransferCancel> m_cancel = std::make_shared<TTransferCancel>();
    TLine m_mail;
    TLine m_push;
    TLine m_monitor;

    TDeliveryStore* m_store = nullptr;
    bool m_storeErrorShown = false;
    bool m_retry = false;
    bool m_keptTakenUp = false;  // the deliveries of an earlier run are read
    qint64 m_nextStoreId = 1;
    std::vector<TPendingDelivery> m_retries;
    TConnectionWait m_tickWait;
    TConnectionWait m_idleWait;
};
