#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class TDeviceData;
class TFLarkwireServer;
struct TReportEvent;

// How the main window follows arriving reports. Every report asks for the tree to be
// expanded, its pictures recomputed and the list refreshed; done once per report, that work
// would set the pace of a burst. Here those requests are gathered and carried out together,
// at most every kRefreshIntervalMs: the first report after a quiet spell is shown at once,
// the reports of the following interval together when it ends. Node captions, new nodes and
// notices go through at once; they are cheap and their order matters.
class TArrivalView : public QObject {
    Q_OBJECT
public:
    static constexpr int kRefreshIntervalMs = 100;

    // `window` carries out what is gathered; `bringListUpToDate` adds the arrived reports to
    // the list (where the window's TreeView1Click would rebuild it whole).
    TArrivalView(TFLarkwireServer& window, std::function<void()> bringListUpToDate,
                 QObject* parent = nullptr);

    // A report event: `device` is the module it arrived in.
    void ReportArrived(TDeviceData& device, const TReportEvent& event);

    // Carries out what is gathered now (before the window does something that must see
    // the list up to date). Nothing when nothing is due.
    void RefreshNow();
    bool RefreshPending() const { return m_due != 0; }
    // Tests stretch the interval so that what is gathered depends on no clock.
    void SetRefreshInterval(int milliseconds) { m_interval = milliseconds; }

signals:
    // A gathered refresh was carried out.
    void Refreshed();

private:
    enum TDue { ExpandDue = 1, PicturesDue = 2, ListDue = 4 };
    void Gather(int due) { m_due |= due; }
    // When the last refresh is an interval ago: now if `mayRunNow`, else at the end of the
    // pass; otherwise when the interval is over.
    void Schedule(bool mayRunNow);

    TFLarkwireServer& m_window;
    std::function<void()> m_bringListUpToDate;
    int m_due = 0;
    int m_interval = kRefreshIntervalMs;
    QTimer m_timer;
    QElapsedTimer m_sinceRefresh;
};
