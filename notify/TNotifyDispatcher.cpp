#include "notify/TNotifyDispatcher.h"

#include "core/ProgramError.h"
#include "core/TDeviceData.h"
#include "core/TDialogs.h"
#include "core/TMainView.h"
#include "core/TMessageQueue.h"
#include "core/TServerState.h"
#include "core/TWorker.h"
#include "notify/MailComposer.h"
#include "notify/OnlineMonitor.h"
#include "notify/SendMail.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

namespace {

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
    std::optional<QString> Error;
};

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
    return a.Received == b.Received && a.Message.Text() == b.Message.Text() &&
           a.ReqIP.Text() == b.ReqIP.Text();
}

std::optional<TGetData> NewestReport(const TDeviceData& device) {
    if (device.GetData.empty())
        return std::nullopt;
    return device.GetData.front();
}

}  // namespace

bool ApplyAfterSend(TGetData& report, int afterSend) {
    if (afterSend != 1 && afterSend != 2)
        return false;
    const bool wasAktiv = report.IsAktiv();
    const bool wasHidden = report.IsHidden();
    report.SetAktiv(false);
    if (afterSend == 2)
        report.SetHidden(true);
    return wasAktiv != report.IsAktiv() || wasHidden != report.IsHidden();
}

bool ApplyAfterSend(TDeviceData& device, int afterSend) {
    return !device.GetData.empty() && ApplyAfterSend(device.GetData.front(), afterSend);
}

bool TNotifyDispatcher::TLine::Busy() const {
    return Unfinished != nullptr;
}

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
        return SendMail(account, mail, nullptr, nullptr, &cancel);
    };
    PushTransport = [](const QString& title, const QString& message, const QString& key,
                       const QString& baseUrl, const TTransferCancel& cancel) {
        return SendSimplepush(title, message, key, baseUrl, 10000, &cancel);
    };
    EchoTransport = [](const QString& address, int timeoutMs) {
        return IcmpEcho(address, timeoutMs);
    };
    MakeLines();
    m_tick.setInterval(kTickIntervalMs);
    connect(&m_tick, &QTimer::timeout, this, &TNotifyDispatcher::Tick);
    m_idleDelay.setSingleShot(true);
    connect(&m_idleDelay, &QTimer::timeout, this, [this] {
        if (m_idleArmed && !m_busy)
            RunIdlePass();
    });
}

TNotifyDispatcher::~TNotifyDispatcher() {
    Stop();
}

void TNotifyDispatcher::MakeLines() {
    m_cancel->Reset();
    for (TLine* line : {&m_mail, &m_push, &m_monitor}) {
        if (!line->Worker || line->Worker->Stopped())
            line->Worker = std::make_unique<TWorker>();
    }
}

void TNotifyDispatcher::EndLines() {
    m_ending = true;
    // What is still out gets a moment to end on its own; then its connections are cut.
    const auto deadline = std::chrono::steady_clock::now() + kShutdownGrace;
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
    m_ending = false;
}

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

void TNotifyDispatcher::Stop() {
    if (m_started) {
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

bool TNotifyDispatcher::eventFilter(QObject* watched, QEvent* event) {
    // Anything the loop delivers may have changed what the idle pass shows; what the pass
    // itself sends while it runs does not count.
    if (!m_busy)
        m_idleArmed = true;
    if (m_started && IsUserInput(event->type()))
        m_tick.start();
    return QObject::eventFilter(watched, event);
}

void TNotifyDispatcher::OnAboutToBlock() {
    if (m_busy || !m_idleArmed)
        return;
    const qint64 since = m_sinceIdlePass.isValid() ? m_sinceIdlePass.elapsed() : kMinIdleSpacingMs;
    if (since >= kMinIdleSpacingMs)
        RunIdlePass();
    else if (!m_idleDelay.isActive())
        m_idleDelay.start(static_cast<int>(kMinIdleSpacingMs - since));
}

void TNotifyDispatcher::RunIdlePass() {
    m_idleArmed = false;
    IdlePass();
    m_sinceIdlePass.start();
}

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
        if (!m_tickWait.Wait()) {
            Guarded([this] { PushStep(); });
            Guarded([this] { MailStep(); });
            Guarded([this] { BackupStep(); });
        }
    }
    emit TickDone();
}

void TNotifyDispatcher::IdlePass() {
    if (m_busy)
        return;
    {
        const BusyScope busy(m_busy);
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

template <typename Result>
void TNotifyDispatcher::Launch(TLine& line, std::function<Result()> job,
                               std::function<void(Result)> finish) {
    if (line.Worker->Stopped())
        return;  // ended: nothing goes out any more
    auto result = std::make_shared<std::optional<Result>>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    line.JobEnded = ended;
    auto unfinished = std::make_shared<std::function<void()>>([result, finish = std::move(finish)] {
        if (*result)
            finish(std::move(**result));
    });
    line.Unfinished = unfinished;
    line.Worker->Run(
        [result, ended, job = std::move(job)] {
            result->emplace(job());
            ended->store(true);
        },
        this,
        [this, &line, unfinished] {
            if (line.Unfinished == unfinished)
                line.Unfinished.reset();
            Guarded([&] { (*unfinished)(); });
            emit DeliveryDone();
        });
}

TDeviceData* TNotifyDispatcher::TakeNewest(TMessageQueue& queue, QString& text, TNoticeKind& kind) {
    while (!queue.IsEmpty()) {
        const TMessageQueueEntry& entry = queue.Newest();
        TDeviceData* device = TMessageQueue::DeviceOf(entry, m_state.DatenBank);
        text = entry.Text;
        kind = entry.Kind;
        // Removed before anything is sent: whatever happens, the entry is gone afterwards.
        queue.RemoveNewest();
        if (device)
            return device;
    }
    return nullptr;
}

void TNotifyDispatcher::ApplyAfterSendTo(quint64 serial, const std::optional<TGetData>& newest) {
    // Looked up again: the device may have left the register while the message went out.
    TDeviceData* device = m_state.DatenBank.FindBySerial(serial);
    if (!device || !newest)
        return;
    for (TGetData& report : device->GetData) {
        if (!SameReport(report, *newest))
            continue;
        if (ApplyAfterSend(report, m_state.Settings.AfterSend)) {
            m_state.Changed = true;
            if (!m_ending) {
                m_view.RefreshTreeImages();
                m_view.TreeView1Click();
            }
        }
        return;
    }
}

void TNotifyDispatcher::MailStep() {
    if (m_mail.Busy())
        return;
    QString text;
    TNoticeKind kind = TNoticeKind::Report;
    TDeviceData* device = TakeNewest(m_state.EmailQueue, text, kind);
    if (!device)
        return;
    const TMailAccount account = TMailAccount::FromSettings(m_state.Settings);
    const TMailMessage mail = kind == TNoticeKind::Report
                                  ? ComposeReportMail(text, *device, m_state.Settings)
                                  : ComposeSilenceMail(kind, text, *device, m_state.Settings);
    const quint64 serial = device->Serial();
    const std::optional<TGetData> newest = NewestReport(*device);
    const QString deviceName = device->DeviceName;
    Launch<TOutcome<int>>(
        m_mail,
        [transport = MailTransport, cancel = m_cancel, account, mail] {
            return Attempt<int>([&] { return transport(account, mail, *cancel); });
        },
        [this, serial, newest, kind, deviceName](TOutcome<int> outcome) {
            if (outcome.Error) {
                ReportError(*outcome.Error);
                return;
            }
            if (outcome.Result != SendMailOk)
                return;  // report mails fail silently
            if (kind != TNoticeKind::Report) {
                // A notice is no report: no report of the module changes.
                m_state.Log(SilenceMailSentLogText(kind, deviceName));
                return;
            }
            m_state.Log(ReportMailSentLogText());
            ApplyAfterSendTo(serial, newest);
        });
}

void TNotifyDispatcher::PushStep() {
    if (m_push.Busy())
        return;
    QString text;
    TNoticeKind kind = TNoticeKind::Report;
    TDeviceData* device = TakeNewest(m_state.PushQueue, text, kind);
    if (!device)
        return;
    // Read here, on the GUI thread; the delivery gets its own copy.
    std::vector<TPushRecipient> recipients =
        PushRecipients ? PushRecipients() : std::vector<TPushRecipient>{};
    const QString title = device->DeviceName;
    const QString baseUrl = m_state.Settings.PushBaseURL;
    const quint64 serial = device->Serial();
    const std::optional<TGetData> newest = NewestReport(*device);
    using TResult = TOutcome<std::vector<TPushOutcome>>;
    Launch<TResult>(
        m_push,
        [transport = PushTransport, cancel = m_cancel, recipients = std::move(recipients), title,
         text, baseUrl] {
            // The recipients after a cancelled request are not tried at all.
            const TPushTransport send = [&](const QString& pushTitle, const QString& message,
                                            const QString& key, const QString& address) {
                return !cancel->Cancelled() && transport(pushTitle, message, key, address, *cancel);
            };
            return Attempt<std::vector<TPushOutcome>>(
                [&] { return SendToPushRecipients(title, text, recipients, baseUrl, send); });
        },
        [this, serial, newest, kind](TResult outcome) {
            if (outcome.Error) {
                ReportError(*outcome.Error);
                return;
            }
            if (LogPushOutcomes(outcome.Result, m_state) && kind == TNoticeKind::Report)
                ApplyAfterSendTo(serial, newest);
        });
}

void TNotifyDispatcher::MonitorStep() {
    // One device at a time: while a check or its offline mail is out, the rotation waits.
    if (m_monitor.Busy())
        return;
    const std::optional<TMonitorCheck> check = ChooseMonitorCheck(m_state, m_view);
    if (!check)
        return;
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
            if (offline && !m_ending)
                StartOfflineMail(offline->DeviceName, offline->Mail);
        });
}

void TNotifyDispatcher::StartOfflineMail(const QString& deviceName, const TMailMessage& mail) {
    const TMailAccount account = TMailAccount::FromSettings(m_state.Settings);
    Launch<TOutcome<int>>(
        m_monitor,
        [transport = MailTransport, cancel = m_cancel, account, mail] {
            return Attempt<int>([&] { return transport(account, mail, *cancel); });
        },
        [this, deviceName](TOutcome<int> outcome) {
            if (outcome.Error) {
                ReportError(*outcome.Error);
                return;
            }
            m_state.Log(OfflineMailLogText(deviceName, outcome.Result == SendMailOk));
        });
}

void TNotifyDispatcher::BackupStep() {
    if (!m_state.BackupDue)
        return;
    m_state.BackupDue = false;
    if (CreateBackup)
        CreateBackup();
}
