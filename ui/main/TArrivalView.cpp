/*
 * Sits between the report intake and the main window and merges costly refresh requests.
 * Expanding, pictures and list requests set bits in m_due; RefreshNow carries them out together,
 * either directly or when m_timer fires. The other calls go straight to the window.
 */
#include "ui/main/TArrivalView.h"

#include <utility>

TArrivalView::TArrivalView(TMainView& window, std::function<void()> bringListUpToDate,
                           QObject* parent)
    : QObject(parent), m_window(window), m_bringListUpToDate(std::move(bringListUpToDate)) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TArrivalView::RefreshNow);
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

void TArrivalView::Gather(int due) {
    m_due |= due;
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

void TArrivalView::BuildDeviceTree() {
    // Requests gathered for the old tree are dropped, and no Refreshed signal follows for them.
    m_due = 0;
    m_timer.stop();
    m_window.BuildDeviceTree();
}

void TArrivalView::AddDeviceNode(TDeviceData& device, const QString& caption, bool select) {
    m_window.AddDeviceNode(device, caption, select);
    // The new node gets its pictures once the report that created it is in place.
    Gather(PicturesDue);
    Schedule(false);
}

void TArrivalView::SetDeviceNodeCaption(int registerIndex, const QString& caption) {
    m_window.SetDeviceNodeCaption(registerIndex, caption);
}

// Gathers without scheduling; the work waits for AddDeviceNode, TreeView1Click or a direct
// RefreshNow.
void TArrivalView::ExpandAllNodes() {
    Gather(ExpandDue);
}

void TArrivalView::RefreshTreeImages() {
    Gather(PicturesDue);
}

void TArrivalView::TreeView1Click() {
    Gather(ListDue);
    Schedule(true);
}

void TArrivalView::ClearReportList() {
    m_window.ClearReportList();
}

void TArrivalView::ShowNotice(const QString& title, const QString& text, int kind) {
    m_window.ShowNotice(title, text, kind);
}

void TArrivalView::UpdateStatusBar() {
    m_window.UpdateStatusBar();
}

void TArrivalView::SetSaveEnabled(bool enabled) {
    m_window.SetSaveEnabled(enabled);
}

void TArrivalView::SetWebServerButtonDown(bool down) {
    m_window.SetWebServerButtonDown(down);
}
