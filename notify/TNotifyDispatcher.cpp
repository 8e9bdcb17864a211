/*
 * Carries notifications from the mail and push queues to their transports and on through retries
 * until they are sent or given up; online checks, window updates and the backup run beside them.
 * Decisions and state stay on the dispatcher's thread: a step takes one delivery, Launch runs its
 * transport on a worker, and a finishing step comes back to record, log, retry or forget it. Mail,
 * push and monitor each have a line that holds one job at a time. The timer drives the sending
 * steps, the event loop about to block drives the idle pass. Start begins both, Stop ends them and
 * drains the lines.
 */
#include "notify/TNotifyDispatcher.h"

#include "core/Clock.h"
#include "core/DateTimeValue.h"
#include "core/GermanFormat.h"
#include "core/ProgramError.h"
#include "core/TDeviceData.h"
#include "core/TDialogs.h"
#include "core/TMainView.h"
#include "core/TMessageQueue.h"
#include "core/TServerState.h"
#include "core/TWorker.h"
#include "notify/MailComposer.h"
#include "notify/OnlineMonitor.h"
#include "notify/RetrySchedule.h"
#include "notify/SendMail.h"
#include "notify/TDeliveryStore.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <map>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

namespace {

// The non-client events are listed too, so that input on a window's frame puts off the next tick
// as input inside the window does.
bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::NonClientAreaMouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
            return true;
        default:
            return false;
    }
}

// Marks a pass as running for the length of a scope and clears the mark even when an exception
// leaves it. The destructor sets false instead of restoring the earlier value, so scopes on one
// flag must not nest; Tick and IdlePass test the flag before they make one.
class BusyScope {
public:
    explicit BusyScope(bool& busy) : m_busy(busy) { m_busy = true; }
    ~BusyScope() { m_busy = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& m_busy;
};

// The message of the exception being handled; call from a catch block only.
QString CurrentErrorMessage() {
    // Rethrows the exception in flight to sort it by type; with none in flight, the bare throw
    // would end the program through std::terminate.
    try {
        throw;
    } catch (const ELarkwireError& error) {
        return error.Message();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler");
    }
}

// What a delivery thread hands back: the transport's result, or the error it raised, which
// is reported on the GUI thread like any other error there.
template <typename Value>
struct TOutcome {
    Value Result{};
    // Set when the job threw. Result then still has its default value, which for a mail reads as
    // sent (SendMailOk), so the finishing steps must test Error first.
    std::optional<QString> Error;
};

// Runs on the worker's thread and turns any exception into text there, so that none leaves the job
// and the finishing step gets an outcome in either case.
template <typename Value, typename Job>
TOutcome<Value> Attempt(Job&& job) {
    TOutcome<Value> outcome;
    try {
        outcome.Result = job();
    } catch (...) {
        outcome.Error = CurrentErrorMessage();
    }
    return outcome;
}

// Reports are records without identity; the one a delivery was for is found again by when it
// arrived, its text and its sender.
bool SameReport(const TGetData& a, const TGetData& b) {
    // The arrival times are compared as exact doubles without a tolerance, so a kept report is
    // found again only when its time came back from the store unchanged.
    return a.Received == b.Received && a.Message.Text() == b.Message.Text() &&
           a.ReqIP.Text() == b.ReqIP.Text();
}

// The report an entry was made for: by its identity, or the module's newest report for an
// entry that names none (a reminder).
std::optional<TGetData> ReportOf(const TDeviceData& device, quint64 reportId, quint64& foundId) {
    const int position = reportId != 0 ? device.FindReport(reportId) : 0;
    foundId = 0;
    // Covers an identity that is not found (a negative position) and a module without reports,
    // where position 0 is not below the count of 0. foundId stays 0 in both cases.
    if (position < 0 || position >= device.GetDataCount())
        return std::nullopt;
    foundId = device.ReportId(position);
    return device.GetData[static_cast<size_t>(position)];
}

QString ModuleName(const QString& deviceName, const QString& deviceId) {
    return deviceName.isEmpty() ? deviceId : deviceName;
}

// Sent is tested first, so `refused` only tells two kinds of failure apart: the server said no, or
// the attempt failed in another way.
TDeliveryResult ResultOf(bool sent, bool refused) {
    if (sent)
        return TDeliveryResult::Sent;
    return refused ? TDeliveryResult::Refused : TDeliveryResult::Failed;
}

// The first words of a mail's event-log lines: what was sent, and about which module.
QString MailLogSubject(TNoticeKind kind, const QString& module) {
    switch (kind) {
        case TNoticeKind::Report:
            return QStringLiteral("E-Mail Benachrichtigung für Modul \"%1\"").arg(module);
        case TNoticeKind::Reminder:
            return QStringLiteral("E-Mail Erinnerung für Modul \"%1\"").arg(module);
        case TNoticeKind::Overdue:
            return QStringLiteral("E-Mail Benachrichtigung \"überfällig\" für Modul \"%1\"")
                .arg(module);
        // Leaves the switch for the return below it, which also gives a value outside the
        // enumeration a text, so that no path ends without one.
        case TNoticeKind::BackAgain:
            break;
    }
    return QStringLiteral("E-Mail Benachrichtigung \"wieder erreichbar\" für Modul \"%1\"")
        .arg(module);
}

QString TimeText(const QDateTime& time) {
    return time.toString(QStringLiteral("HH:mm:ss"));
}

// "… wird nach 12 Versuchen nicht weiter versucht", for a mail with what it was about,
// for a push message with its recipients (`pushWhat`).
QString GiveUpLogText(const TPendingDelivery& delivery, const QString& pushWhat) {
    // A mail's subject is built anew and `pushWhat` is left aside: RetryOrGiveUp passes its
    // failure text here, which for a mail already holds "gescheitert" and the answer.
    const QString what =
        delivery.Queue == TDeliveryQueue::Mail
            ? MailLogSubject(delivery.Kind, ModuleName(delivery.DeviceName, delivery.DeviceID))
            : pushWhat;
    return QStringLiteral("%1 wird nach %2 Versuchen nicht weiter versucht")
        .arg(what)
        .arg(delivery.Attempts);
}

QString PushTitleFor(TNoticeKind kind, const TDeviceData& device) {
    return kind == TNoticeKind::Reminder ? ReminderPrefix() + device.DeviceName : device.DeviceName;
}

}  // namespace

// Launch sets Unfinished, and it is reset when the finishing step is about to run, not when the
// transport returns. A line therefore stays busy until its result has been picked up on the
// dispatcher's thread.
bool TNotifyDispatcher::TLine::Busy() const {
    return Unfinished != nullptr;
}

// Makes the workers and connects the timers without starting them; no pass runs by itself before
// Start. The queue hooks work at once, however, so entries appended before Start are already kept
// when a store is set and retries are on.
TNotifyDispatcher::TNotifyDispatcher(TServerState& state, TMainView& view, TDialogs& dialogs,
                                     QObject* parent)
    : QObject(parent),
      m_state(state),
      m_view(view),
      m_dialogs(dialogs),
      m_tickWait(state),
      m_idleWait(state) {
    MailTransport = [](const TMailAccount& account, const TMailMessage& mail,
                       const TTransferCancel& cancel) {
        return DeliverMail(account, mail, &cancel);
    };
    PushTransport = [](const QString& title, const QString& message, const QString& key,
                       const QString& baseUrl, const TTransferCancel& cancel) {
        return DeliverSimplepush(title, message, key, baseUrl, 10000, &cancel);
    };
    // Kept at once: a report's entry is then committed together with the report.
    m_state.EmailQueue.Appended = [this] { Guarded([this] { KeepWaiting(); }); };
    // The same hook as for mails: KeepWaiting goes through both queues and passes over the entries
    // that already have a store number.
    m_state.PushQueue.Appended = [this] { Guarded([this] { KeepWaiting(); }); };
    EchoTransport = [](const QString& address, int timeoutMs) {
        return IcmpEcho(address, timeoutMs);
    };
    MakeLines();
    m_tick.setInterval(kTickIntervalMs);
    connect(&m_tick, &QTimer::timeout, this, &TNotifyDispatcher::Tick);
    m_idleDelay.setSingleShot(true);
    connect(&m_idleDelay, &QTimer::timeout, this, [this] {
        // Tested again when the delay runs out: another pass may have used up the mark in the
        // meantime, or one may still be running.
        if (m_idleArmed && !m_busy)
            RunIdlePass();
    });
}

// Stop comes first, so that the threads are gone and the last finishing steps have run while the
// members they use still exist. The hooks capture `this` and sit in queues of the state, which the
// dispatcher only refers to; left in place, they would call into a destroyed object.
TNotifyDispatcher::~TNotifyDispatcher() {
    Stop();
    m_state.EmailQueue.Appended = nullptr;
    m_state.PushQueue.Appended = nullptr;
}

// The cancel flag is reset because EndLines leaves it set, and the first transfer after a restart
// would be cut off at once. Running workers are kept. Stopped ones are replaced, since Launch
// sends nothing through them; this is what lets Start follow Stop.
void TNotifyDispatcher::MakeLines() {
    m_cancel->Reset();
    for (TLine* line : {&m_mail, &m_push, &m_monitor}) {
        if (!line->Worker || line->Worker->Stopped())
            line->Worker = std::make_unique<TWorker>();
    }
}

// The order matters: grace time, cutting the connections, joining the threads, running the
// finishing steps here, then keeping and flushing. A mail that fails at the very end still passes
// through RetryOrGiveUp this way, and its row is queued before the flush. While m_ending is set,
// errors go to the log without a box and the monitor starts no offline mail.
void TNotifyDispatcher::EndLines() {
    m_ending = true;
    // What is still out gets a moment to end on its own; then its connections are cut.
    const auto deadline = std::chrono::steady_clock::now() + kShutdownGrace;
    // The three lines share one deadline, so the wait is about one grace period at most, not
    // three. JobEnded is polled because Unfinished is reset on this very thread, which is asleep
    // here.
    for (const TLine* line : {&m_mail, &m_push, &m_monitor}) {
        while (line->Unfinished && !line->JobEnded->load() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_cancel->Cancel();
    for (TLine* line : {&m_mail, &m_push, &m_monitor}) {
        if (line->Worker)
            line->Worker->Stop();
    }
    // The threads are gone: a result they left behind can be read here.
    for (TLine* line : {&m_mail, &m_push, &m_monitor}) {
        if (const auto unfinished = std::exchange(line->Unfinished, nullptr))
            Guarded([&] { (*unfinished)(); });
    }
    // What still waits goes on after the restart; the disk has it before the program ends.
    Guarded([this] { KeepWaiting(); });
    if (m_store && !m_store->Flush())
        m_state.Log(
            QStringLiteral("Das Zustellprotokoll konnte nicht vollständig geschrieben "
                           "werden"));
    // Asked after the flush, because the last writes may have failed only then.
    ReportStoreError();
    m_ending = false;
}

// Needs the application object and the event dispatcher of this object's thread to exist. The
// filter sits on the application, so that events for any of its objects arm the idle pass, not
// just those for one window. A second call without a Stop in between does nothing.
void TNotifyDispatcher::Start() {
    if (m_started)
        return;
    MakeLines();
    QCoreApplication::instance()->installEventFilter(this);
    m_aboutToBlock =
        connect(QAbstractEventDispatcher::instance(thread()),
                &QAbstractEventDispatcher::aboutToBlock, this, &TNotifyDispatcher::OnAboutToBlock);
    m_tick.start();
    m_started = true;
}

// May be called without Start and more than once. The event sources are undone only when they were
// connected, but the lines are ended in either case, since the constructor has already made
// workers.
void TNotifyDispatcher::Stop() {
    if (m_started) {
        // The application object may already be gone when the dispatcher is destroyed late.
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(this);
        disconnect(m_aboutToBlock);
        m_tick.stop();
        m_idleDelay.stop();
        m_started = false;
    }
    EndLines();
}

void TNotifyDispatcher::SetClock(const TConnectionWait::TClock& clock) {
    m_tickWait.SetClock(clock);
    m_idleWait.SetClock(clock);
}

int TNotifyDispatcher::TickRemainingMs() const {
    return m_tick.remainingTime();
}

bool TNotifyDispatcher::Delivering() const {
    return m_mail.Busy() || m_push.Busy() || m_monitor.Busy();
}

// Only watches: the event goes on to the base class and is not swallowed.
bool TNotifyDispatcher::eventFilter(QObject* watched, QEvent* event) {
    // Anything the loop delivers may have changed what the idle pass shows; what the pass
    // itself sends while it runs does not count.
    if (!m_busy)
        m_idleArmed = true;
    // Restarting the timer puts the next tick a full interval after the latest input, so that
    // ticks hold off for as long as the operator keeps typing or moving the mouse.
    if (m_started && IsUserInput(event->type()))
        m_tick.start();
    return QObject::eventFilter(watched, event);
}

void TNotifyDispatcher::OnAboutToBlock() {
    if (m_busy || !m_idleArmed)
        return;
    // If the spacing were 200 ms and the last pass 50 ms ago, the delay would start with 150 ms.
    // Before the first pass the full spacing counts as elapsed, so that pass runs at once. A delay
    // already running is left alone, so further events cannot push the pass off again and again.
    const qint64 since = m_sinceIdlePass.isValid() ? m_sinceIdlePass.elapsed() : kMinIdleSpacingMs;
    if (since >= kMinIdleSpacingMs)
        RunIdlePass();
    else if (!m_idleDelay.isActive())
        m_idleDelay.start(static_cast<int>(kMinIdleSpacingMs - since));
}

// The mark is cleared before the pass, so that an event arriving from IdlePassDone, when the pass
// no longer counts as busy, can arm the next one. The spacing is measured from the end of the
// pass, which keeps slow passes from following each other without a pause.
void TNotifyDispatcher::RunIdlePass() {
    m_idleArmed = false;
    IdlePass();
    m_sinceIdlePass.start();
}

// Lets one step fail without taking the following ones with it: the error goes to the handler and
// the caller carries on. Belongs on the dispatcher's thread, since the handler is given the
// dialogs.
template <typename Step>
void TNotifyDispatcher::Guarded(Step step) {
    try {
        step();
    } catch (...) {
        ReportError(CurrentErrorMessage());
    }
}

void TNotifyDispatcher::ReportError(const QString& message) {
    if (m_ending) {
        // The program is ending: the log keeps it, a box would only flash up.
        TSilentDialogs silent;
        HandleProgramError(message, m_state.LogFile(), m_state.Settings.LogAktiv, silent);
        return;
    }
    HandleProgramError(message, m_state.LogFile(), m_state.Settings.LogAktiv, m_dialogs);
}

void TNotifyDispatcher::Tick() {
    if (m_busy)
        return;
    {
        const BusyScope busy(m_busy);
        // Comes before the wait is asked, so that a store failure is told even while sending is
        // held back.
        Guarded([this] { ReportStoreError(); });
        if (!m_tickWait.Wait()) {
            Guarded([this] { PushStep(); });
            Guarded([this] { MailStep(); });
            Guarded([this] { BackupStep(); });
        }
    }
    // Emitted after the scope has ended, so that a slot may start a further pass without finding
    // the dispatcher busy. It also comes when the wait held the steps back.
    emit TickDone();
}

void TNotifyDispatcher::IdlePass() {
    if (m_busy)
        return;
    {
        const BusyScope busy(m_busy);
        // Until the state is ready, a pass only emits its signal. After that the buttons and a due
        // backup are handled in each pass, the online check and the status bar only when the
        // connection wait lets them.
        if (m_state.Ready) {
            Guarded([this] {
                m_view.SetSaveEnabled(!m_state.CurrentFile.isEmpty() && m_state.Changed);
                m_view.SetWebServerButtonDown(WebServiceActive && WebServiceActive());
            });
            Guarded([this] { BackupStep(); });
            if (!m_idleWait.Wait()) {
                Guarded([this] { MonitorStep(); });
                Guarded([this] { m_view.UpdateStatusBar(); });
            }
        }
    }
    emit IdlePassDone();
}

// Runs `job` on the line's worker and `finish` with its result on the dispatcher's thread. The
// result is shared because two ways lead to the finish: normally the worker's callback, and
// EndLines once the threads were stopped. Callers must find the line free first, since a second
// call would overwrite Unfinished and JobEnded of the job still out.
template <typename Result>
void TNotifyDispatcher::Launch(TLine& line, std::function<Result()> job,
                               std::function<void(Result)> finish) {
    if (line.Worker->Stopped())
        return;  // ended: nothing goes out any more
    auto result = std::make_shared<std::optional<Result>>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    line.JobEnded = ended;
    auto unfinished = std::make_shared<std::function<void()>>([result, finish = std::move(finish)] {
        // Empty when the job never ran to its end, for instance because the worker was stopped
        // before it; the finish is then skipped.
        if (*result)
            finish(std::move(**result));
    });
    line.Unfinished = unfinished;
    line.Worker->Run(
        [result, ended, job = std::move(job)] {
            result->emplace(job());
            // Raised last, so that the flag means the result is in place.
            ended->store(true);
        },
        this,
        [this, &line, unfinished] {
            // Freed before the finishing step, because that step may launch the next job on the
            // same line, as the monitor does for its offline mail. The comparison leaves the line
            // alone when it no longer belongs to this job.
            if (line.Unfinished == unfinished)
                line.Unfinished.reset();
            Guarded([&] { (*unfinished)(); });
            emit DeliveryDone();
        });
}

// Walks from the last entry to the first and takes out the first one that may go and whose module
// still exists. Entries of removed modules are dropped on the way together with their kept rows.
// Returns null when nothing can go; `taken` must not be used then, as it may hold a dropped entry.
TDeviceData* TNotifyDispatcher::TakeNewest(TMessageQueue& queue, TMessageQueueEntry& taken) {
    std::vector<TMessageQueueEntry>& entries = queue.Entries();
    for (int position = queue.Count() - 1; position >= 0;) {
        const TMessageQueueEntry& entry = entries[static_cast<size_t>(position)];
        // A report not on disk yet may still be refused and taken out again: its mail waits.
        if (entry.JournalTicket != 0 && Stored && !Stored(entry.JournalTicket)) {
            --position;
            continue;
        }
        TDeviceData* device = TMessageQueue::DeviceOf(entry, m_state.DatenBank);
        // Copied before RemoveAt, which ends the life of what `entry` refers to.
        taken = entry;
        // Removed before anything is sent: whatever happens, the entry is gone afterwards.
        queue.RemoveAt(position);
        if (device)
            return device;
        ForgetKept(taken.StoreId);
        // With five entries and position 3 removed, Count is 4 and the walk goes on at min(3, 4) -
        // 1 = 2. The minimum keeps the index in range should the queue have become shorter still.
        position = std::min(position, queue.Count()) - 1;
    }
    return nullptr;
}

// Composes the message from the module and the settings as they are now, so that retries repeat
// this text even if either changes later. The store number is left to the callers: TakeNext takes
// it from the entry, KeepWaiting gives a new one. Mail account and push address are not part of
// the delivery, since they are read at each attempt.
TPendingDelivery TNotifyDispatcher::MakeDelivery(TDeliveryQueue queue,
                                                 const TMessageQueueEntry& entry,
                                                 const TDeviceData& device) const {
    const TNoticeKind kind = entry.Kind;
    const QString& text = entry.Text;
    TPendingDelivery delivery;
    delivery.Queue = queue;
    delivery.Kind = kind;
    delivery.DeviceID = device.DeviceID;
    delivery.DeviceName = device.DeviceName;
    delivery.DeviceSerial = device.Serial();
    // A notice of the silence watch is about the module, not about one of its reports.
    if (kind == TNoticeKind::Report || kind == TNoticeKind::Reminder)
        delivery.Report = ReportOf(device, entry.ReportId, delivery.ReportId);
    const QDateTime now = TClock::Now();
    // The retry window runs from the report's arrival; a notice's from now.
    delivery.Origin = kind == TNoticeKind::Report && delivery.Report
                          ? std::min(now, DaysToDateTime(delivery.Report->Received))
                          : now;
    delivery.Due = now;
    if (queue == TDeliveryQueue::Mail) {
        switch (kind) {
            case TNoticeKind::Report:
                delivery.Mail = ComposeReportMail(text, device, m_state.Settings);
                break;
            case TNoticeKind::Reminder:
                delivery.Mail = ComposeReminderMail(text, device, m_state.Settings);
                break;
            case TNoticeKind::Overdue:
            case TNoticeKind::BackAgain:
                delivery.Mail = ComposeSilenceMail(kind, text, device, m_state.Settings);
                break;
        }
    } else {
        // The recipients stay empty here; StartPush reads the push list when the first attempt is
        // made.
        delivery.PushTitle = PushTitleFor(kind, device);
        delivery.PushMessage = text;
    }
    return delivery;
}

// New entries go before retries: a due retry gets its turn only when the queue yields nothing, so
// that a backlog of failures does not hold up a fresh notification.
std::optional<TPendingDelivery> TNotifyDispatcher::TakeNext(TDeliveryQueue queue) {
    TMessageQueue& entries = queue == TDeliveryQueue::Mail ? m_state.EmailQueue : m_state.PushQueue;
    TMessageQueueEntry entry;
    if (const TDeviceData* device = TakeNewest(entries, entry)) {
        TPendingDelivery delivery = MakeDelivery(queue, entry, *device);
        // Takes over the number of the entry's kept row (0 when it has none), so that success
        // forgets this row and a retry replaces it instead of adding a second one.
        delivery.Id = entry.StoreId;
        return delivery;
    }
    return TakeDueRetry(queue);
}

std::optional<TPendingDelivery> TNotifyDispatcher::TakeDueRetry(TDeliveryQueue queue) {
    // What an earlier run left waits until the register is in (command-line file, recovery).
    if (!m_state.Ready)
        return std::nullopt;
    const QDateTime now = TClock::Now();
    // Picks the retry that has been due longest: at 10:10, of retries due at 10:05, 10:01 and
    // 10:30, the one of 10:01. Equal times go in list order. The search starts from the beginning
    // after a dropped retry, because the erase makes the old iterators unusable.
    for (;;) {
        auto due = m_retries.end();
        for (auto it = m_retries.begin(); it != m_retries.end(); ++it)
            if (it->Queue == queue && it->Due <= now &&
                (due == m_retries.end() || it->Due < due->Due))
                due = it;
        if (due == m_retries.end())
            return std::nullopt;
        // Moved out before the erase destroys the element; the number is still needed to forget
        // its row.
        TPendingDelivery delivery = std::move(*due);
        m_retries.erase(due);
        // A module removed in this run takes its retries with it, as it does its queue
        // entries; one read back after a restart is sent whether its module is there or not.
        if (delivery.DeviceSerial != 0 && !m_state.DatenBank.FindBySerial(delivery.DeviceSerial)) {
            ForgetKept(delivery.Id);
            continue;
        }
        return delivery;
    }
}

void TNotifyDispatcher::ApplyAfterSendTo(const TPendingDelivery& delivery) {
    // Looked up again: the device may have left the register while the message went out,
    // and reports may have arrived in front of this one or been deleted. One read back after
    // a restart is found by its identifier, its report by when it arrived and what it said.
    TDeviceData* device = nullptr;
    if (delivery.DeviceSerial != 0) {
        device = m_state.DatenBank.FindBySerial(delivery.DeviceSerial);
    } else {
        const int index = m_state.DatenBank.FindDevice(delivery.DeviceID);
        if (index >= 0)
            device = &m_state.DatenBank[index];
    }
    if (!device || !delivery.Report)
        return;
    int position = -1;
    if (delivery.ReportId != 0) {
        position = device->FindReport(delivery.ReportId);
    } else {
        // Ends at the first match, so that of several equal reports the frontmost is taken.
        for (int i = 0; i < device->GetDataCount() && position < 0; ++i)
            if (SameReport(device->GetData[static_cast<size_t>(i)], *delivery.Report))
                position = i;
    }
    if (position >= 0 && AfterSent)
        AfterSent(*device, position);
}

// Nothing is taken from the queue while a mail is out: an entry leaves it only when it can be sent
// at once, and at most one does per tick.
void TNotifyDispatcher::MailStep() {
    if (m_mail.Busy())
        return;
    if (std::optional<TPendingDelivery> delivery = TakeNext(TDeliveryQueue::Mail))
        StartMail(std::move(*delivery));
}

// Gives an empty maker when no link belongs in the message: no AckLink is set, the notice is about
// the module's silence, or the report was gone. Callers test the maker before using it. It is
// obtained on the dispatcher's thread but called on the worker's, so what AckLink returns must be
// able to run there.
TNotifyDispatcher::TLinkMaker TNotifyDispatcher::AckLinkFor(
    const TPendingDelivery& delivery) const {
    const bool aboutReport =
        delivery.Kind == TNoticeKind::Report || delivery.Kind == TNoticeKind::Reminder;
    if (!AckLink || !aboutReport || !delivery.Report)
        return {};
    return AckLink(delivery.DeviceID, delivery.Report->Received);
}

// The account is read from the settings at each attempt, so that a corrected password also serves
// the retries already waiting, while the mail stays as it was first composed.
void TNotifyDispatcher::StartMail(TPendingDelivery delivery) {
    const TMailAccount account = TMailAccount::FromSettings(m_state.Settings);
    const TMailMessage mail = delivery.Mail;
    // Before the delivery moves into the finishing step.
    TLinkMaker link = AckLinkFor(delivery);
    // The job gets copies of all it needs and shares only the cancel flag. It must not read
    // m_state, which the dispatcher's thread may change during the transfer.
    Launch<TOutcome<TMailDelivery>>(
        m_mail,
        [transport = MailTransport, cancel = m_cancel, account, mail, link = std::move(link)] {
            return Attempt<TMailDelivery>([&] {
                // The kept message stays without a link: every attempt makes its own.
                TMailMessage sent = mail;
                if (link)
                    AppendAckLink(sent, link());
                return transport(account, sent, *cancel);
            });
        },
        [this, delivery = std::move(delivery)](TOutcome<TMailDelivery> outcome) mutable {
            if (outcome.Error) {
                // Counted as a failed attempt; the error itself goes to the handler.
                TMailDelivery failed(SendMailSendFailed);
                failed.Answer = *outcome.Error;
                FinishMail(std::move(delivery), failed);
                ReportError(*outcome.Error);
                return;
            }
            FinishMail(std::move(delivery), outcome.Result);
        });
}

// Attempts is raised first, because both the record and the retry schedule read it: the first try
// is logged as attempt 1. A mail gets one record for all its recipients together, since the
// server's answer covers them as one. Only after success is the kept row forgotten here; on
// failure RetryOrGiveUp decides about it.
void TNotifyDispatcher::FinishMail(TPendingDelivery delivery, const TMailDelivery& result) {
    ++delivery.Attempts;
    Record(delivery, MailChannelFor(delivery.Kind),
           MailRecipients(delivery.Mail).join(QStringLiteral(", ")),
           ResultOf(result.Sent(), result.Refused), result.Answer);
    const QString module = ModuleName(delivery.DeviceName, delivery.DeviceID);
    if (!result.Sent()) {
        // Saying nothing about a failed report mail would hide a lost alarm.
        const QString what = MailLogSubject(delivery.Kind, module) +
                             QStringLiteral(" gescheitert: ") + result.Answer;
        RetryOrGiveUp(std::move(delivery), what);
        return;
    }
    ForgetKept(delivery.Id);
    switch (delivery.Kind) {
        case TNoticeKind::Report:
            m_state.Log(ReportMailSentLogText());
            ApplyAfterSendTo(delivery);
            break;
        // Only logged: AfterSent is called for the report's own mail, not for a reminder of it.
        case TNoticeKind::Reminder:
            m_state.Log(MailLogSubject(delivery.Kind, module) + QStringLiteral(" wurde versendet"));
            break;
        case TNoticeKind::Overdue:
        case TNoticeKind::BackAgain:
            // A notice is no report: no report of the module changes.
            m_state.Log(SilenceMailSentLogText(delivery.Kind, delivery.DeviceName));
            break;
    }
}

// The counterpart of MailStep on a line of its own, so that a slow mail server does not hold up
// push messages, nor the other way round.
void TNotifyDispatcher::PushStep() {
    if (m_push.Busy())
        return;
    if (std::optional<TPendingDelivery> delivery = TakeNext(TDeliveryQueue::Push))
        StartPush(std::move(*delivery));
}

void TNotifyDispatcher::StartPush(TPendingDelivery delivery) {
    // The first attempt goes to the push list as it is now (read here, on the GUI thread; the
    // delivery gets its own copy), a retry to the recipients that failed.
    std::vector<TPushRecipient> recipients = delivery.PushRecipients;
    if (delivery.Attempts == 0 && recipients.empty() && PushRecipients)
        recipients = PushRecipients();
    const QString baseUrl = m_state.Settings.PushBaseURL;
    // Copied before the delivery moves into the finishing step.
    const QString title = delivery.PushTitle;
    const QString text = delivery.PushMessage;
    TLinkMaker link = AckLinkFor(delivery);
    using TResult = TOutcome<std::vector<TPushOutcome>>;
    Launch<TResult>(
        m_push,
        [transport = PushTransport, cancel = m_cancel, recipients = std::move(recipients), title,
         text = text, baseUrl, link = std::move(link)]() mutable {
            // One link serves all recipients of this attempt, and none is made when nobody is to
            // get it. `text` is the job's own copy, hence the mutable lambda; the delivery keeps
            // the text without a link for the next attempt.
            if (link && !recipients.empty())
                text = WithAckLink(text, link());
            // The recipients after a cancelled request are not tried at all.
            const TPushTransport send = [&](const QString& pushTitle, const QString& message,
                                            const QString& key,
                                            const QString& address) -> TPushDelivery {
                // Asked before each recipient. One that is passed over counts as failed, not as
                // sent, so that FinishPush hands it to the retries.
                if (cancel->Cancelled()) {
                    TPushDelivery cancelled(false);
                    cancelled.Answer = QStringLiteral("Programmende");
                    return cancelled;
                }
                return transport(pushTitle, message, key, address, *cancel);
            };
            return Attempt<std::vector<TPushOutcome>>(
                [&] { return SendToPushRecipients(title, text, recipients, baseUrl, send); });
        },
        [this, delivery = std::move(delivery)](TResult outcome) mutable {
            if (outcome.Error) {
                // Nothing is known of the recipients: the entry is gone, as it always was.
                ForgetKept(delivery.Id);
                ReportError(*outcome.Error);
                return;
            }
            FinishPush(std::move(delivery), outcome.Result);
        });
}

// Recipients are recorded one by one, unlike those of a mail, because each has an outcome of its
// own. The attempt counts once for the whole round. The kept row is forgotten only when the round
// counts as sent altogether.
void TNotifyDispatcher::FinishPush(TPendingDelivery delivery,
                                   const std::vector<TPushOutcome>& outcomes) {
    ++delivery.Attempts;
    std::vector<TPushRecipient> failed;
    for (const TPushOutcome& outcome : outcomes) {
        Record(delivery, PushChannelFor(delivery.Kind), outcome.Name,
               ResultOf(outcome.Sent, outcome.Refused), outcome.Answer);
        if (!outcome.Sent)
            failed.push_back({outcome.Name, outcome.Key, true});
    }
    const bool allSent = LogPushOutcomes(outcomes, m_state);
    if (!allSent) {
        QStringList names;
        for (const TPushRecipient& recipient : failed)
            names << recipient.Name;
        // Narrows the delivery to those still owed the message: when of A, B and C only B failed,
        // the next attempt goes to B alone and the others do not get it twice.
        delivery.PushRecipients = std::move(failed);
        const QString what = QStringLiteral("Push Nachricht an %1 für Modul \"%2\"")
                                 .arg(names.join(QStringLiteral(", ")),
                                      ModuleName(delivery.DeviceName, delivery.DeviceID));
        RetryOrGiveUp(std::move(delivery), what);
        return;
    }
    ForgetKept(delivery.Id);
    if (delivery.Kind == TNoticeKind::Report)
        ApplyAfterSendTo(delivery);
}

// Each failure that reached a finishing step with a known result ends here in one of two ways: the
// delivery waits in m_retries with a new due time, or it is given up and its kept row forgotten.
// An empty `next` means giving up, whether retries are off, the notice is a reminder or the
// schedule allows no further attempt.
void TNotifyDispatcher::RetryOrGiveUp(TPendingDelivery delivery, const QString& what) {
    const bool mail = delivery.Queue == TDeliveryQueue::Mail;
    // A reminder is not repeated: the next one comes anyway.
    const bool retry = m_retry && delivery.Kind != TNoticeKind::Reminder;
    const std::optional<QDateTime> next =
        retry ? NextRetry(delivery.Origin, TClock::Now(), delivery.Attempts) : std::nullopt;
    // A push failure has its line per recipient already.
    if (mail)
        m_state.Log(next ? what + QStringLiteral(", nächster Versuch um ") + TimeText(*next)
                         : what);
    if (!next) {
        // The line about giving up is written only where retries were made; with retries off or
        // for a reminder, the failure line says enough.
        if (retry)
            m_state.Log(GiveUpLogText(delivery, what));
        ForgetKept(delivery.Id);
        return;
    }
    delivery.Due = *next;
    // Without a store the retry lives in memory alone and ends with the program. Number 0 means
    // never kept, so a new number is given; an existing one stays, which makes Keep replace the
    // row with the new due time and attempt count.
    if (m_store) {
        if (delivery.Id == 0)
            delivery.Id = m_nextStoreId++;
        m_store->Keep(delivery);
    }
    m_retries.push_back(std::move(delivery));
}

void TNotifyDispatcher::Record(const TPendingDelivery& delivery, TDeliveryChannel channel,
                               const QString& recipients, TDeliveryResult result,
                               const QString& answer) {
    TDeliveryRecord record;
    record.Time = TClock::Now();
    record.DeviceID = delivery.DeviceID;
    record.DeviceName = delivery.DeviceName;
    // 0 stands for a delivery about no report, such as a notice of the silence watch or an offline
    // mail.
    record.ReportReceived = delivery.Report ? delivery.Report->Received : 0;
    record.Channel = channel;
    record.Recipients = recipients;
    record.Attempt = delivery.Attempts;
    record.Result = result;
    record.Answer = answer;
    if (m_store)
        m_store->Record(record);
    // Called without a store as well, so that a listener learns of each recorded attempt either
    // way.
    if (Recorded)
        Recorded(delivery, record);
}

// The old store must still exist at this call, since its hook is cleared. A store has to outlive
// the dispatcher or be detached with null before, because the destructor still flushes it.
// Resetting m_keptTakenUp lets the rows of the new store be read.
void TNotifyDispatcher::SetDeliveryStore(TDeliveryStore* store) {
    if (m_store)
        m_store->Renewed = nullptr;
    m_store = store;
    m_keptTakenUp = false;
    if (!m_store)
        return;
    // A store begun afresh holds nothing of what was kept: it is kept again.
    m_store->Renewed = [this] { Guarded([this] { KeepAgain(); }); };
    if (m_retry)
        TakeUpKeptDeliveries();
}

QString TNotifyDispatcher::DeliveryStorePath() const {
    return m_store ? m_store->Path() : QString();
}

void TNotifyDispatcher::KeepAgain() {
    if (!m_retry || !m_store)
        return;
    // Retries keep their numbers, because later Keep and Forget calls refer to them. The queue
    // entries are set to 0 instead, which makes KeepWaiting write them again under fresh numbers.
    for (const TPendingDelivery& delivery : m_retries)
        if (delivery.Id != 0)
            m_store->Keep(delivery);
    for (TMessageQueue* queue : {&m_state.EmailQueue, &m_state.PushQueue})
        for (TMessageQueueEntry& entry : queue->Entries())
            entry.StoreId = 0;
    KeepWaiting();
}

void TNotifyDispatcher::SetRetryNotifications(bool on) {
    if (on == m_retry)
        return;
    m_retry = on;
    if (on) {
        // The rows of the earlier run are read before the waiting entries are kept, because
        // reading lifts m_nextStoreId above the numbers in use. The other way round, a new entry
        // could get the number of an old row and replace it.
        TakeUpKeptDeliveries();
        KeepWaiting();
        return;
    }
    // Off: what waits in the queues is dropped at the end again, and nothing is retried.
    m_retries.clear();
    // The numbers go together with the rows: an entry that kept its number would be passed over by
    // KeepWaiting when retries are turned on again, and would then be lost at a restart.
    for (TMessageQueue* queue : {&m_state.EmailQueue, &m_state.PushQueue})
        for (TMessageQueueEntry& entry : queue->Entries())
            entry.StoreId = 0;
    if (m_store)
        m_store->ForgetAll();
}

void TNotifyDispatcher::TakeUpKeptDeliveries() {
    if (!m_store || m_keptTakenUp)
        return;
    // Set before the read, so that the rows are taken up once per store and a failed read is not
    // tried again; a second read would put the same deliveries into m_retries twice.
    m_keptTakenUp = true;
    QString error;
    std::vector<TPendingDelivery> kept = m_store->LoadPending(&error);
    if (!error.isEmpty())
        m_state.Log(QStringLiteral("Wartende Benachrichtigungen konnten nicht gelesen werden: %1")
                        .arg(error));
    const QDateTime now = TClock::Now();
    for (TPendingDelivery& delivery : kept) {
        // Done for expired rows too. Rows 4 and 9 lift the next number to 10, unless it is higher
        // already.
        m_nextStoreId = std::max(m_nextStoreId, delivery.Id + 1);
        // Measured from the origin, not from the last attempt. If the window were 24 hours, a
        // delivery from 08:00 would still be taken up at 08:00 the next day and be dropped a
        // moment later, with a line in the log instead of a late message.
        if (delivery.Origin.addSecs(kRetryWindowHours * 3600) < now) {
            const QString module = ModuleName(delivery.DeviceName, delivery.DeviceID);
            m_state.Log(GiveUpLogText(
                delivery, QStringLiteral("Push Nachricht für Modul \"%1\"").arg(module)));
            m_store->Forget(delivery.Id);
            continue;
        }
        // A serial of an earlier run says nothing about the modules of this one. With 0,
        // TakeDueRetry does not ask whether the module is still there, and ApplyAfterSendTo looks
        // it up by its identifier.
        delivery.DeviceSerial = 0;
        m_retries.push_back(std::move(delivery));
    }
}

// Gives each waiting entry without a store number a row and writes the number back into the entry.
// That number is what allows the call after each append, at the end and after a renewal without
// any row being written twice.
void TNotifyDispatcher::KeepWaiting() {
    if (!m_retry || !m_store)
        return;
    const std::pair<TMessageQueue*, TDeliveryQueue> queues[] = {
        {&m_state.EmailQueue, TDeliveryQueue::Mail}, {&m_state.PushQueue, TDeliveryQueue::Push}};
    for (const auto& [queue, kind] : queues) {
        for (TMessageQueueEntry& entry : queue->Entries()) {
            // Reminders are not kept: after a restart the next one comes in its time.
            if (entry.StoreId != 0 || entry.Kind == TNoticeKind::Reminder)
                continue;
            const TDeviceData* device = TMessageQueue::DeviceOf(entry, m_state.DatenBank);
            // An entry whose module has left the register gets no row; TakeNewest drops it when it
            // comes to it.
            if (!device)
                continue;
            TPendingDelivery delivery = MakeDelivery(kind, entry, *device);
            delivery.Id = m_nextStoreId++;
            m_store->Keep(delivery);
            entry.StoreId = delivery.Id;
        }
    }
}

// Callers need not test for a store or a kept row: number 0 means that nothing was kept.
void TNotifyDispatcher::ForgetKept(qint64 storeId) {
    if (storeId != 0 && m_store)
        m_store->Forget(storeId);
}

void TNotifyDispatcher::ReportStoreError() {
    if (!m_store || m_storeErrorShown)
        return;
    const QString error = m_store->TakeWriteError();
    if (error.isEmpty())
        return;
    // Once a run: a disk that stays full would otherwise fill the event log too.
    m_storeErrorShown = true;
    m_state.Log(
        QStringLiteral("Das Zustellprotokoll kann nicht geschrieben werden: %1").arg(error));
}

// Puts the waiting retries from memory first and the logged attempts after them. The log is read
// on the caller's thread, so the call takes as long as that query does.
QString TNotifyDispatcher::DeliveryStateText(const TDeviceData& device,
                                             const TGetData& report) const {
    QStringList lines;
    for (const TPendingDelivery& delivery : m_retries) {
        if (delivery.DeviceID != device.DeviceID || !delivery.Report ||
            !SameReport(*delivery.Report, report))
            continue;
        const QString channel = DeliveryChannelText(delivery.Queue == TDeliveryQueue::Mail
                                                        ? MailChannelFor(delivery.Kind)
                                                        : PushChannelFor(delivery.Kind));
        lines << QStringLiteral("%1: nach %2 Versuchen nicht zugestellt, nächster Versuch um %3")
                     .arg(channel)
                     .arg(delivery.Attempts)
                     .arg(TimeText(delivery.Due));
    }
    if (m_store) {
        TDeliveryFilter filter;
        filter.DeviceID = device.DeviceID;
        filter.ReportReceived = report.Received;
        // The newest attempt of each channel and recipient tells where it stands.
        std::map<std::pair<int, QString>, bool> seen;
        // The records come newest first, so the first one met for a channel and its recipients is
        // the latest, and older ones are passed over. A push refused at 10:00 and sent at 10:05
        // shows only as sent. Attempts beyond the 50 newest records do not appear.
        for (const TDeliveryRecord& record : m_store->Page(filter, 50)) {
            const auto key = std::make_pair(static_cast<int>(record.Channel), record.Recipients);
            if (seen.count(key))
                continue;
            seen[key] = true;
            QString line =
                QStringLiteral("%1 an %2: %3 am %4")
                    .arg(DeliveryChannelText(record.Channel), record.Recipients,
                         DeliveryResultText(record.Result), FormatDateTimeFull(record.Time));
            if (record.Result != TDeliveryResult::Sent)
                line += QStringLiteral(" (%1. Versuch: %2)").arg(record.Attempt).arg(record.Answer);
            lines << line;
        }
    }
    if (lines.isEmpty())
        return QStringLiteral("Zustellung: keine verzeichnet");
    return QStringLiteral("Zustellung:\r\n") + lines.join(QStringLiteral("\r\n"));
}

void TNotifyDispatcher::MonitorStep() {
    // One device at a time: while a check or its offline mail is out, the rotation waits.
    if (m_monitor.Busy())
        return;
    const std::optional<TMonitorCheck> check = ChooseMonitorCheck(m_state, m_view);
    if (!check)
        return;
    // Only the serial goes into the finishing step: the module may be removed while the echo is
    // out, and a pointer to it would then dangle.
    const quint64 serial = check->Serial;
    using TResult = TOutcome<TEchoResult>;
    Launch<TResult>(
        m_monitor,
        [echo = EchoTransport, address = check->Address] {
            return Attempt<TEchoResult>([&] { return echo(address, kMonitorPingTimeoutMs); });
        },
        [this, serial](TResult outcome) {
            if (outcome.Error) {
                MonitorCheckFailed(m_state, serial);
                ReportError(*outcome.Error);
                return;
            }
            const std::optional<TOfflineMail> offline =
                ApplyMonitorCheck(m_state, m_view, serial, outcome.Result);
            // When the lines are ending, the workers are already stopped and Launch would take no
            // further mail.
            if (offline && !m_ending)
                StartOfflineMail(offline->DeviceName, offline->DeviceID, offline->Mail);
        });
}

// Uses the monitor's line, so the next check waits until this mail is back. It is tried once: a
// failure is recorded and logged, but neither kept nor retried.
void TNotifyDispatcher::StartOfflineMail(const QString& deviceName, const QString& deviceId,
                                         const TMailMessage& mail) {
    const TMailAccount account = TMailAccount::FromSettings(m_state.Settings);
    Launch<TOutcome<TMailDelivery>>(
        m_monitor,
        [transport = MailTransport, cancel = m_cancel, account, mail] {
            return Attempt<TMailDelivery>([&] { return transport(account, mail, *cancel); });
        },
        [this, deviceName, deviceId, mail](TOutcome<TMailDelivery> outcome) {
            // Made up only to be handed to Record. It names no report, so the record's arrival
            // time becomes 0, and it counts as attempt 1.
            TPendingDelivery delivery;
            delivery.DeviceID = deviceId;
            delivery.DeviceName = deviceName;
            delivery.Attempts = 1;
            const QString recipients = MailRecipients(mail).join(QStringLiteral(", "));
            if (outcome.Error) {
                Record(delivery, TDeliveryChannel::OfflineMail, recipients, TDeliveryResult::Failed,
                       *outcome.Error);
                ReportError(*outcome.Error);
                return;
            }
            const TMailDelivery& result = outcome.Result;
            Record(delivery, TDeliveryChannel::OfflineMail, recipients,
                   ResultOf(result.Sent(), result.Refused), result.Answer);
            m_state.Log(OfflineMailLogText(deviceName, result.Sent()));
        });
}

void TNotifyDispatcher::BackupStep() {
    if (!m_state.BackupDue)
        return;
    // Cleared before the call, so that a backup that throws is not started again at each pass, and
    // a request raised while it runs is not wiped out.
    m_state.BackupDue = false;
    if (CreateBackup)
        CreateBackup();
}
