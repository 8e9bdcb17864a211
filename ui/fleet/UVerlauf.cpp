/*
 * Draws one module's voltage and Wi-Fi history as two charts, one above the other. ShowDevice
 * reads all reports into m_volts and m_wifi; Refresh appends newly arrived ones through
 * AddArrived, or falls back to ShowDevice when the stored reports changed otherwise. Both end in
 * Redraw, which works only from these lists and the copied voltage limits, so a zoom or a resize
 * reads no module. Redraw picks the time range, thins the points, scales the axes and then places
 * the bands. Changes of the plot area lead back, through queued calls, to Redraw and AlignPlots,
 * with m_redrawing and m_aligning keeping them from triggering themselves.
 */
#include "ui/fleet/UVerlauf.h"

#include "core/DateTimeValue.h"
#include "core/GermanFormat.h"
#include "core/TDeviceData.h"
#include "core/TServerState.h"
#include "ui/common/THelpWindow.h"
#include "ui/common/TPictures.h"
#include "ui/common/WindowKeys.h"

#include <QAreaSeries>
#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

// A result of 0 means no fixed span: Redraw then starts at the first point.
double SpanDays(TFVerlauf::TZoom zoom) {
    switch (zoom) {
        case TFVerlauf::ZoomDay:
            return 1;
        case TFVerlauf::ZoomWeek:
            return 7;
        case TFVerlauf::ZoomMonth:
            return 30;
        case TFVerlauf::ZoomAll:
            break;
    }
    return 0;
}

// The limits lie above the fixed zooms: 1 day gives times only, 7 days date and time, 30 days the
// date. Only a longer span, such as 200 days under "Alles", shows the year.
QString TimeFormat(double spanDays) {
    if (spanDays <= 1.5)
        return QStringLiteral("HH:mm");
    if (spanDays <= 10)
        return QStringLiteral("dd.MM. HH:mm");
    if (spanDays <= 120)
        return QStringLiteral("dd.MM.");
    return QStringLiteral("dd.MM.yyyy");
}

// QDateTimeAxis places points by milliseconds since the epoch, while the points are kept in days.
qreal Msecs(double days) {
    return static_cast<qreal>(DaysToDateTime(days).toMSecsSinceEpoch());
}

QList<QPointF> ToChart(const std::vector<TChartPoint>& points) {
    QList<QPointF> list;
    list.reserve(static_cast<qsizetype>(points.size()));
    for (const TChartPoint& point : points)
        list.append(QPointF(Msecs(point.X), point.Y));
    return list;
}

// Points from `added` on were appended to points in order; reports come in time order but
// for a clock put back, so only those are looked at unless they break the order.
void SortByTime(std::vector<TChartPoint>& points, size_t added) {
    const auto byX = [](const TChartPoint& a, const TChartPoint& b) { return a.X < b.X; };
    // Starts at the last old point, so the seam between old and new is checked too: with 5 old
    // points the check begins at index 4. The stable sort keeps reports with equal times in the
    // order they were appended.
    const auto from = points.begin() + static_cast<std::ptrdiff_t>(added > 0 ? added - 1 : 0);
    if (!std::is_sorted(from, points.end(), byX))
        std::stable_sort(points.begin(), points.end(), byX);
}

}  // namespace

TFVerlauf::TFVerlauf(TServerState& state, QWidget* parent)
    : QWidget(parent, Qt::Window), m_state(state) {
    setObjectName(QStringLiteral("FVerlauf"));
    setWindowTitle(QStringLiteral("Verlauf"));
    setWindowIcon(TPictures::TreePicture(TPictures::History));
    resize(1000, 680);

    LModule = new QLabel(this);
    LModule->setObjectName(QStringLiteral("LModule"));
    LNote = new QLabel(this);
    LNote->setObjectName(QStringLiteral("LNote"));
    LNote->setWordWrap(true);
    LNote->hide();
    QFont bold = LModule->font();
    bold.setBold(true);
    LModule->setFont(bold);
    m_zoomButtons = new QButtonGroup(this);
    auto makeButton = [this](const char* name, const QString& caption, TZoom zoom) {
        auto* button = new QPushButton(caption, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setCheckable(true);
        // The button's id is its zoom value, which the idClicked handler casts back.
        m_zoomButtons->addButton(button, zoom);
        return button;
    };
    BDay = makeButton("BDay", QStringLiteral("&Tag"), ZoomDay);
    BWeek = makeButton("BWeek", QStringLiteral("&Woche"), ZoomWeek);
    BMonth = makeButton("BMonth", QStringLiteral("&Monat"), ZoomMonth);
    BAll = makeButton("BAll", QStringLiteral("&Alles"), ZoomAll);
    // Matches the initial value of m_zoom. Checking a button from code emits no idClicked, so
    // nothing is drawn before the charts exist.
    BWeek->setChecked(true);
    connect(m_zoomButtons, &QButtonGroup::idClicked, this,
            [this](int id) { SetZoom(static_cast<TZoom>(id)); });

    Chart = new QChart;
    WifiChart = new QChart;
    for (QChart* chart : {Chart, WifiChart}) {
        chart->setAnimationOptions(QChart::NoAnimation);
        // Axis numbers with a decimal comma, as everywhere in the program.
        chart->setLocale(QLocale(QLocale::German, QLocale::Germany));
        chart->setLocalizeNumbers(true);
    }
    // Read before AlignPlots changes any margin; it is the base from which the side margins of
    // both charts are worked out.
    m_baseMargin = Chart->margins().left();
    Chart->legend()->setAlignment(Qt::AlignTop);
    TimeAxis = new QDateTimeAxis(Chart);
    TimeAxis->setTitleText(QStringLiteral("Zeit"));
    VoltageAxis = new QValueAxis(Chart);
    VoltageAxis->setTitleText(QStringLiteral("Versorgungsspannung (V)"));
    VoltageAxis->setLabelFormat(QStringLiteral("%.2f"));
    Chart->addAxis(TimeAxis, Qt::AlignBottom);
    Chart->addAxis(VoltageAxis, Qt::AlignLeft);

    // Bands first, so the line is drawn over them.
    LowBand = MakeBand(QStringLiteral("außerhalb des Bereichs"), QColor(235, 120, 110, 70));
    WarnBand = MakeBand(QStringLiteral("Warnbereich"), QColor(245, 190, 70, 80));
    NormalBand = MakeBand(QStringLiteral("Normalbereich"), QColor(120, 200, 120, 60));
    HighBand = MakeBand(QStringLiteral("außerhalb des Bereichs"), QColor(235, 120, 110, 70));

    VoltageSeries = new QLineSeries(Chart);
    VoltageSeries->setName(QStringLiteral("Versorgungsspannung"));
    VoltageSeries->setPen(QPen(QColor(30, 110, 40), 1.6));
    VoltageSeries->setMarkerSize(9);
    Chart->addSeries(VoltageSeries);
    VoltageSeries->attachAxis(TimeAxis);
    VoltageSeries->attachAxis(VoltageAxis);
    // One legend entry for both red bands.
    for (QLegendMarker* marker : Chart->legend()->markers(HighBand))
        marker->setVisible(false);

    // The Wi-Fi quality in its own plot: no band behind it.
    WifiTimeAxis = new QDateTimeAxis(WifiChart);
    WifiTimeAxis->setTitleText(QStringLiteral("Zeit"));
    WifiTimeAxis->setTitleVisible(false);  // the voltage's time axis above names it
    WifiAxis = new QValueAxis(WifiChart);
    WifiAxis->setTitleText(QStringLiteral("WIFI (%)"));  // the full name does not fit the low plot
    WifiAxis->setLabelFormat(QStringLiteral("%.0f"));
    WifiAxis->setRange(0, 100);
    WifiAxis->setTickCount(3);
    WifiChart->addAxis(WifiTimeAxis, Qt::AlignBottom);
    WifiChart->addAxis(WifiAxis, Qt::AlignLeft);
    WifiSeries = new QLineSeries(WifiChart);
    WifiSeries->setName(QStringLiteral("WIFI-Qualität"));
    WifiSeries->setPen(QPen(QColor(40, 90, 200), 1.2));
    WifiSeries->setMarkerSize(7);
    WifiChart->addSeries(WifiSeries);
    WifiSeries->attachAxis(WifiTimeAxis);
    WifiSeries->attachAxis(WifiAxis);
    WifiChart->legend()->hide();

    // The view takes ownership of its chart, which was created without a parent.
    ChartView = new QChartView(Chart, this);
    ChartView->setObjectName(QStringLiteral("ChartView"));
    ChartView->setRenderHint(QPainter::Antialiasing, false);
    WifiChartView = new QChartView(WifiChart, this);
    WifiChartView->setObjectName(QStringLiteral("WifiChartView"));
    WifiChartView->setRenderHint(QPainter::Antialiasing, false);
    WifiChartView->setMinimumHeight(170);

    auto* top = new QHBoxLayout;
    top->addWidget(LModule, 1);
    for (QPushButton* button : {BDay, BWeek, BMonth, BAll})
        top->addWidget(button);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(top);
    layout->addWidget(LNote);
    layout->addWidget(ChartView, 2);
    layout->addWidget(WifiChartView, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(NewCloseButton(this));
    layout->addLayout(buttons);
    InstallEscapeKey(this);
    InstallHelpKey(this, THelpWindow::HistorySection);

    // Only a new width changes the number of columns and calls for new thinning; a new height does
    // not. Changes signalled while Redraw sets the axes are ignored, or it would request itself.
    connect(Chart, &QChart::plotAreaChanged, this, [this](const QRectF& area) {
        if (!m_redrawing && static_cast<int>(area.width()) != m_columns)
            ScheduleRedraw();
    });
    for (QChart* chart : {Chart, WifiChart})
        connect(chart, &QChart::plotAreaChanged, this, [this] {
            // Queued, so the margins are not changed in the middle of a chart's layout. The flag
            // keeps the margins set by AlignPlots from asking for another pass.
            if (!m_aligning)
                QMetaObject::invokeMethod(this, &TFVerlauf::AlignPlots, Qt::QueuedConnection);
        });
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(kRefreshDelayMs);
    connect(&m_refresh, &QTimer::timeout, this, &TFVerlauf::Refresh);
    // Has to come last: it calls Redraw, which uses the axes, series, bands, view and note made
    // above.
    ShowDevice(nullptr);
}

// Makes an area between two lines, the first being the upper edge. Both axes must already be in
// the chart, and the band must be added to it before the axes can be attached.
QAreaSeries* TFVerlauf::MakeBand(const QString& name, const QColor& color) {
    auto* band = new QAreaSeries(new QLineSeries(Chart), new QLineSeries(Chart));
    band->setName(name);
    band->setColor(color);
    band->setBorderColor(Qt::transparent);
    Chart->addSeries(band);
    band->attachAxis(TimeAxis);
    band->attachAxis(VoltageAxis);
    return band;
}

void TFVerlauf::SetBand(QAreaSeries* band, double from, double to, double low, double high) {
    // An empty band is hidden: with a warning limit equal to the minimum, for instance, there is
    // no "Warnbereich". Without a known range no band is shown.
    const bool shown = m_rangeKnown && high > low;
    band->setVisible(shown);
    if (!shown)
        return;
    // Two points at the same height for each edge make the area a rectangle over the whole time
    // range.
    band->upperSeries()->replace({QPointF(Msecs(from), high), QPointF(Msecs(to), high)});
    band->lowerSeries()->replace({QPointF(Msecs(from), low), QPointF(Msecs(to), low)});
}

// Drops everything read so far and reads the module from the start. Without a module the serial
// becomes 0, which RefreshSoon and Redraw take as nothing shown.
void TFVerlauf::ShowDevice(const TDeviceData* device) {
    m_serial = device ? device->Serial() : 0;
    m_volts.clear();
    m_wifi.clear();
    m_reportCount = device ? device->GetDataCount() : -1;
    m_newestSeen = 0;
    m_rangeKnown = false;
    if (!device) {
        LModule->setText(QStringLiteral("Kein Modul im Baum ausgewählt"));
        Redraw();
        return;
    }
    const QString name = device->DeviceName.isEmpty() ? device->DeviceID : device->DeviceName;
    LModule->setText(
        device->Location.isEmpty() ? name : QStringLiteral("%1 – %2").arg(name, device->Location));
    // Limits that do not form a range, or a hardware version of -1, mean no bands, and the axis
    // then follows the readings alone.
    m_rangeKnown = device->VDDMax > device->VDDMin && device->HardwareVersion != -1;
    m_vddMin = device->VDDMin;
    m_vddWarn = device->VDDWarn;
    m_vddMax = device->VDDMax;
    m_volts.reserve(device->GetData.size());
    m_wifi.reserve(device->GetData.size());
    // AddArrived adds to the count, so it must start at 0 when all reports are read.
    m_reportCount = 0;
    AddArrived(*device, device->GetDataCount());
    Redraw();
}

void TFVerlauf::AddArrived(const TDeviceData& device, int arrived) {
    // The old sizes tell SortByTime where the new points begin. They can differ, as a report may
    // add a Wi-Fi point but no voltage.
    const size_t voltsBefore = m_volts.size();
    const size_t wifiBefore = m_wifi.size();
    // Stored newest first; the chart runs forward in time.
    for (int i = arrived - 1; i >= 0; --i) {
        // With three arrived reports the indexes run 2, 1, 0, so the oldest of them is appended
        // first.
        const TGetData& report = device.GetData[static_cast<size_t>(i)];
        // A negative or non-finite voltage is left out, while the report's Wi-Fi quality still
        // counts.
        if (report.VDD >= 0 && std::isfinite(report.VDD))
            m_volts.push_back({report.Received, report.VDD});
        m_wifi.push_back({report.Received, static_cast<double>(report.WIFIQuality)});
    }
    SortByTime(m_volts, voltsBefore);
    SortByTime(m_wifi, wifiBefore);
    // Counts reports, not points, so that Refresh can compare it with GetDataCount even when
    // voltages were left out.
    m_reportCount += arrived;
    m_newestSeen = device.ReportId(0);
}

void TFVerlauf::RefreshSoon() {
    // The running timer is left alone, so a stream of reports cannot keep delaying the refresh.
    if (isVisible() && m_serial != 0 && !m_refresh.isActive())
        m_refresh.start();
}

void TFVerlauf::Refresh() {
    m_refresh.stop();
    // The window keeps the serial and no pointer, so the module is looked up anew each time and
    // may be gone.
    const TDeviceData* device = m_state.DatenBank.FindBySerial(m_serial);
    if (!device) {
        if (m_serial != 0)
            ShowDevice(nullptr);  // the module left the register
        return;
    }
    const int count = device->GetDataCount();
    if (count == m_reportCount)
        return;
    // Reports that only arrived are added to what was read; anything else reads it all again.
    const int arrived = device->ReportsNewerThan(m_newestSeen);
    // Appending is right only if the newest report read is still stored and the counts add up.
    // With 10 read and 2 newer, a count of 12 appends two; a count of 11 means an old one went,
    // and all is read again. When no newest report is known, appending requires that none was read
    // before.
    const bool stillThere =
        m_newestSeen == 0 ? m_reportCount == 0 : device->FindReport(m_newestSeen) >= 0;
    if (!stillThere || count != m_reportCount + arrived) {
        ShowDevice(device);
        return;
    }
    // ShowDevice is not called on this path, so the limits are copied again here for the axis and
    // the bands.
    m_rangeKnown = device->VDDMax > device->VDDMin && device->HardwareVersion != -1;
    m_vddMin = device->VDDMin;
    m_vddWarn = device->VDDWarn;
    m_vddMax = device->VDDMax;
    AddArrived(*device, arrived);
    Redraw();
}

void TFVerlauf::SetZoom(TZoom zoom) {
    m_zoom = zoom;
    // Keeps the buttons in step when the zoom is set from code. setChecked emits no idClicked, so
    // this does not call SetZoom again.
    if (QAbstractButton* button = m_zoomButtons->button(zoom))
        button->setChecked(true);
    Redraw();
}

void TFVerlauf::AlignPlots() {
    // The axes' labels differ in width ("3,30" against "100"); the narrower side gets the
    // difference as margin. What a chart would have without extra margin stays fixed, so a
    // second pass changes nothing.
    m_aligning = true;
    const QRectF voltage = Chart->plotArea();
    const QRectF wifi = WifiChart->plotArea();
    const QMargins voltageMargins = Chart->margins();
    const QMargins wifiMargins = WifiChart->margins();
    // What remains of the plot's left edge without the margin is the room taken by labels and
    // title; the same is worked out for the right side.
    const int voltageLeft = static_cast<int>(voltage.left()) - voltageMargins.left();
    const int wifiLeft = static_cast<int>(wifi.left()) - wifiMargins.left();
    const int voltageRight =
        static_cast<int>(Chart->size().width() - voltage.right()) - voltageMargins.right();
    const int wifiRight =
        static_cast<int>(WifiChart->size().width() - wifi.right()) - wifiMargins.right();
    // Example with a base margin of 20: labels take 40 on the left in the voltage chart and 30 in
    // the other. The margins become 20 and 30, so both plots begin at 60. The next pass subtracts
    // the new margins, finds 40 and 30 again and sets nothing.
    const int left = std::max(voltageLeft, wifiLeft);
    const int right = std::max(voltageRight, wifiRight);
    const int base = m_baseMargin;
    const QMargins wantedVoltage(base + left - voltageLeft, voltageMargins.top(),
                                 base + right - voltageRight, voltageMargins.bottom());
    const QMargins wantedWifi(base + left - wifiLeft, wifiMargins.top(), base + right - wifiRight,
                              wifiMargins.bottom());
    // Setting margins lays the chart out again, so it is done only when they differ.
    if (voltageMargins != wantedVoltage)
        Chart->setMargins(wantedVoltage);
    if (wifiMargins != wantedWifi)
        WifiChart->setMargins(wantedWifi);
    m_aligning = false;
}

void TFVerlauf::ScheduleRedraw() {
    // Queued, so drawing starts after the chart has finished the layout that reported the new
    // width.
    QMetaObject::invokeMethod(this, &TFVerlauf::Redraw, Qt::QueuedConnection);
}

// Draws from the stored points and limits alone. The order matters: the time range decides which
// points are shown, these set the voltage axis, and the outer bands need the ends of that axis.
void TFVerlauf::Redraw() {
    m_redrawing = true;
    const bool any = !m_volts.empty() || !m_wifi.empty();
    double last = 0;
    double first = 0;
    if (any) {
        // The lists are sorted, so their ends are the earliest and latest times. If one list is
        // empty, the other one's end stands in for it.
        last = std::max(m_volts.empty() ? m_wifi.back().X : m_volts.back().X,
                        m_wifi.empty() ? m_volts.back().X : m_wifi.back().X);
        first = std::min(m_volts.empty() ? m_wifi.front().X : m_volts.front().X,
                         m_wifi.empty() ? m_volts.front().X : m_wifi.front().X);
    } else {
        // With no points the axes end at the current time; the one-day start counts only under
        // "Alles".
        last = DateTimeToDays(QDateTime::currentDateTime());
        first = last - 1;
    }
    const double span = SpanDays(m_zoom);
    // The range ends at the newest point, not at the present: a week with the last report on day
    // 45000 runs from 44993 to 45000.
    double from = span > 0 ? last - span : first;
    double to = last;
    // 1/1440 of a day is one minute. A shorter range, as from a single report under "Alles", is
    // widened to the hour before the last point, so the axis never has zero length.
    if (!(to - from > 1.0 / 1440))  // a single report: an hour around it
        from = to - 1.0 / 24;

    // One column per pixel of the plot; before the first layout, the view's width.
    int columns = static_cast<int>(Chart->plotArea().width());
    // A plot narrower than 10 pixels counts as not laid out yet. A view 900 wide then gives 750
    // columns, and one 200 wide gives the minimum of 100.
    if (columns < 10)
        columns = std::max(100, ChartView->width() - 150);
    m_columns = columns;
    const std::vector<TChartPoint> volts = DecimateToColumns(m_volts, from, to, columns);
    const std::vector<TChartPoint> wifi = DecimateToColumns(m_wifi, from, to, columns);
    // A line needs two readings: fewer are drawn as points and said in words.
    const auto inRange = [from, to](const std::vector<TChartPoint>& points) {
        return std::count_if(points.begin(), points.end(),
                             [from, to](const TChartPoint& p) { return p.X >= from && p.X <= to; });
    };
    // Counts thinned points within the range only; the point markers, the room on the right and
    // the note depend on it.
    const auto voltsShown = inRange(volts);
    VoltageSeries->setPointsVisible(voltsShown < 2);
    WifiSeries->setPointsVisible(inRange(wifi) < 2);
    // A lone point keeps off the plot's right edge, where half of it would be cut away.
    const double axisTo = voltsShown < 2 ? to + (to - from) * 0.03 : to;
    VoltageSeries->replace(ToChart(volts));
    WifiSeries->replace(ToChart(wifi));

    // The scale starts from the module's limits, if known, and is widened by visible readings
    // outside them. As long as seen is false, low and high hold nothing usable, and the first
    // visible reading sets both.
    double low = m_rangeKnown ? m_vddMin : 0;
    double high = m_rangeKnown ? m_vddMax : 0;
    bool seen = m_rangeKnown;
    for (const TChartPoint& point : volts) {
        if (point.X < from || point.X > to)
            continue;
        low = seen ? std::min(low, point.Y) : point.Y;
        high = seen ? std::max(high, point.Y) : point.Y;
        seen = true;
    }
    // With neither limits nor visible readings the axis still needs a range.
    if (!seen) {
        low = 0;
        high = 5;
    }
    // Adds 8 % of the height, but at least 0.05 V: limits of 2.4 and 3.4 give 2.32 to 3.48. A lone
    // reading of 3.30 without limits gives 3.25 to 3.35 rather than an axis of no height. The
    // lower end never goes below 0.
    const double margin = std::max(0.05, (high - low) * 0.08);
    low = std::max(0.0, low - margin);
    high += margin;
    VoltageAxis->setRange(low, high);
    // Round steps on the axis; the outer bands run to wherever it ends now.
    VoltageAxis->applyNiceNumbers();
    // Rounding may have moved both ends, so they are read back; otherwise the outer bands could
    // stop short of the plot's edges.
    low = VoltageAxis->min();
    high = VoltageAxis->max();
    // Values above 100 raise the top of the axis instead of being cut off.
    double wifiHigh = 100;
    for (const TChartPoint& point : wifi)
        wifiHigh = std::max(wifiHigh, point.Y);
    WifiAxis->setRange(0, wifiHigh);
    // Both charts get the same time range, so AlignPlots only has to match the sides of the plots.
    // With a lone voltage in a week, axisTo lies 0.21 days beyond the last point.
    for (QDateTimeAxis* axis : {TimeAxis, WifiTimeAxis}) {
        axis->setFormat(TimeFormat(to - from));
        axis->setRange(DaysToDateTime(from), DaysToDateTime(axisTo));
    }

    QString note;
    // The cases go from the general to the special, and the first that fits is taken: no reports,
    // no readable voltage, one reading in all, fewer than two in the range. "keine Messung"
    // appears, for example, when the reports of the last day named no readable voltage. Without a
    // module LModule already says so.
    if (m_serial != 0) {
        if (m_reportCount == 0)
            note = QStringLiteral("Dieses Modul hat noch keine Meldung geschickt.");
        else if (m_volts.empty())
            note = QStringLiteral("Keine Meldung dieses Moduls nennt eine lesbare Spannung.");
        else if (m_volts.size() == 1)
            note = QStringLiteral(
                       "Erst eine Messung: %1 V am %2. Eine Linie entsteht ab der "
                       "zweiten Meldung.")
                       .arg(FormatFixed(m_volts.front().Y, 2),
                            FormatDateTimeFull(DaysToDateTime(m_volts.front().X)));
        else if (voltsShown < 2)
            note = QStringLiteral("Im gewählten Zeitraum %1; \"Alles\" zeigt alle %2 Messungen.")
                       .arg(voltsShown == 0 ? QStringLiteral("keine Messung")
                                            : QStringLiteral("nur eine Messung"))
                       .arg(m_volts.size());
    }
    LNote->setText(note);
    LNote->setVisible(!note.isEmpty());

    // The four bands are stacked without gaps: with limits 2.4, 2.7 and 3.4 on an axis from 2.2 to
    // 3.6 they meet at 2.4, 2.7 and 3.4. An outer band with no room left on the axis is hidden by
    // SetBand.
    SetBand(LowBand, from, axisTo, low, m_vddMin);
    SetBand(WarnBand, from, axisTo, m_vddMin, m_vddWarn);
    SetBand(NormalBand, from, axisTo, m_vddWarn, m_vddMax);
    SetBand(HighBand, from, axisTo, m_vddMax, high);
    // Showing a series also shows its legend marker again, so the second red entry has to be
    // hidden after SetBand.
    for (QLegendMarker* marker : Chart->legend()->markers(HighBand))
        marker->setVisible(false);
    m_redrawing = false;
}
