#include "ui/main/TArrivalView.h"

#include "service/ChangeEvents.h"
#include "ui/main/ULarkwireServer.h"

#include <utility>

TArrivalView::TArrivalView(TFLarkwireServer& window, std::function<void()> bringListUpToDate,
                           QObject* parent)
    : QObject(parent), m_window(window), m_bringListUpToDate(std::move(bringListUpToDate)) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TArrivalView::RefreshNow);
}

void TArrivalView::ReportArrived(TDeviceData& device, const TReportEvent& event) {
    const QString& name = event.Module.Fields.DeviceName;
    if (event.ModuleCreated) {
        m_window.AddDeviceNode(device, name + QStringLiteral(" [New Device]"), true);
        // The new node gets its pictures with the refresh of the report that created it.
        Gather(PicturesDue);
        Schedule(false);
    } else {
        m_window.SetDeviceNodeCaption(event.Module.Position, name);
    }
    m_window.ShowNotice(ReportNoticeTitle(event), ReportNoticeText(event), 1);
    if (!event.ModuleCreated)
        Gather(ExpandDue | PicturesDue);
    // The list refresh is the report's last request: a report after a quiet spell is shown now.
    Gather(ListDue);
    Schedule(true);
}

void TArrivalView::RefreshNow() {
    m_timer.stop();
    // Cleared before the work starts, so a request made during the refresh is kept for the next
    // one.
    const int due = std::exchange(m_due, 0);
    if (due == 0)
        return;
    m_sinceRefresh.start();
    if (due & ExpandDue)
        m_window.ExpandAllNodes();
    if (due & PicturesDue)
        m_window.RefreshTreeImages();
    if (due & ListDue)
        m_bringListUpToDate();
    emit Refreshed();
}

void TArrivalView::Schedule(bool mayRunNow) {
    // Before the first refresh the clock is not running, which counts as an interval already over.
    const qint64 since = m_sinceRefresh.isValid() ? m_sinceRefresh.elapsed() : qint64(m_interval);
    if (since >= m_interval) {
        // Not held back: at once when the report is complete, else at the end of the pass.
        if (mayRunNow)
            RefreshNow();
        else if (!m_timer.isActive())
            m_timer.start(0);
        return;
    }
    // With an interval of 100 ms and a last refresh 30 ms ago, the timer runs for 70 ms. Later
    // requests join it without moving it.
    if (!m_timer.isActive())
        m_timer.start(static_cast<int>(m_interval - since));
}
