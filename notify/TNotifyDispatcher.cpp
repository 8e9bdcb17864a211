#include "notify/TNotifyDispatcher.h"

#include "core/ProgramError.h"
#include "core/TDeviceData.h"
#include "core/TMainView.h"
#include "core/TMessageQueue.h"
#include "core/TServerState.h"
#include "notify/MailComposer.h"
#include "notify/OnlineMonitor.h"
#include "notify/SendMail.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>

#include <exception>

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

}  // namespace

bool ApplyAfterSend(TDeviceData& device, int afterSend) {
    if (device.GetData.empty() || (afterSend != 1 && afterSend != 2))
        return false;
    TGetData& newest = device.GetData.front();
    const bool wasAktiv = newest.IsAktiv();
    const bool wasHidden = newest.IsHidden();
    newest.SetAktiv(false);
    if (afterSend == 2)
        newest.SetHidden(true);
    return wasAktiv != newest.IsAktiv() || wasHidden != newest.IsHidden();
}

TNotifyDispatcher::TNotifyDispatcher(TServerState& state, TMainView& view, TDialogs& dialogs,
                                     QObject* parent)
    : QObject(parent), m_state(state), m_view(view), m_dialogs(dialogs) {
    MailSender = [this](const QString& text, TDeviceData& device) {
        return ReportMail(text, device, m_state);
    };
    PushSender = [this](const QString& text, TDeviceData& device) {
        return SendPushMessages(text, device,
                                PushRecipients ? PushRecipients() : std::vector<TPushRecipient>{},
                                m_state);
    };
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

void TNotifyDispatcher::Start() {
    if (m_started)
        return;
    QCoreApplication::instance()->installEventFilter(this);
    m_aboutToBlock =
        connect(QAbstractEventDispatcher::instance(thread()),
                &QAbstractEventDispatcher::aboutToBlock, this, &TNotifyDispatcher::OnAboutToBlock);
    m_tick.start();
    m_started = true;
}

void TNotifyDispatcher::Stop() {
    if (!m_started)
        return;
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    disconnect(m_aboutToBlock);
    m_tick.stop();
    m_idleDelay.stop();
    m_started = false;
}

int TNotifyDispatcher::TickRemainingMs() const {
    return m_tick.remainingTime();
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
    } catch (const ELarkwireError& error) {
        ReportError(error.Message());
    } catch (const std::exception& error) {
        ReportError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ReportError(QStringLiteral("Unbekannter Fehler"));
    }
}

void TNotifyDispatcher::ReportError(const QString& message) {
    HandleProgramError(message, m_state.LogFile(), m_state.Settings.LogAktiv, m_dialogs);
}

void TNotifyDispatcher::Tick() {
    if (m_busy)
        return;
    {
        const BusyScope busy(m_busy);
        if (!m_state.ConnectionActive()) {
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
            if (!m_state.ConnectionActive()) {
                Guarded([this] { MonitorStep(m_state, m_view, m_dialogs); });
                Guarded([this] { m_view.UpdateStatusBar(); });
            }
        }
    }
    emit IdlePassDone();
}

bool TNotifyDispatcher::TakeNewest(TMessageQueue& queue, QString& text, quint64& serial) {
    while (!queue.IsEmpty()) {
        const TMessageQueueEntry& entry = queue.Newest();
        const bool registered = TMessageQueue::DeviceOf(entry, m_state.DatenBank) != nullptr;
        text = entry.Text;
        serial = entry.DeviceSerial;
        // Removed before sending: whatever the sender does, the entry is gone afterwards.
        queue.RemoveNewest();
        if (registered)
            return true;
    }
    return false;
}

void TNotifyDispatcher::DeliverNewest(
    TMessageQueue& queue, const std::function<bool(const QString&, TDeviceData&)>& send) {
    QString text;
    quint64 serial = 0;
    if (!TakeNewest(queue, text, serial))
        return;
    const bool delivered = send(text, *m_state.DatenBank.FindBySerial(serial));
    // Looked up again: the device may have left the register while the message went out.
    TDeviceData* device = m_state.DatenBank.FindBySerial(serial);
    if (delivered && device && ApplyAfterSend(*device, m_state.Settings.AfterSend))
        m_state.Changed = true;
}

void TNotifyDispatcher::MailStep() {
    DeliverNewest(m_state.EmailQueue, [this](const QString& text, TDeviceData& device) {
        return MailSender(text, device) == SendMailOk;
    });
}

void TNotifyDispatcher::PushStep() {
    DeliverNewest(m_state.PushQueue, [this](const QString& text, TDeviceData& device) {
        return PushSender(text, device);
    });
}

void TNotifyDispatcher::BackupStep() {
    if (!m_state.BackupDue)
        return;
    m_state.BackupDue = false;
    if (CreateBackup)
        CreateBackup();
}
