#pragma once

#include "core/ChartDecimation.h"

#include <QTimer>
#include <QWidget>

#include <vector>

class QAreaSeries;
class QButtonGroup;
class QChart;
class QChartView;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QPushButton;
class QValueAxis;
class TDeviceData;
class TServerState;

// The window "Verlauf": supply voltage and Wi-Fi quality of one module over time, zoomed to
// the last day, week, month or everything. The voltage has a chart of its own with the
// module's voltage range drawn as bands behind it (below VDDMin, up to VDDWarn, up to VDDMax,
// above); the Wi-Fi quality is drawn in a second chart below with the same time axis, so it
// is never read against the voltage bands. The lines are thinned to the pixel columns of the
// plot, so a module with years of reports draws as fast as one with a few.
class TFVerlauf : public QWidget {
    Q_OBJECT
public:
    enum TZoom { ZoomDay, ZoomWeek, ZoomMonth, ZoomAll };
    static constexpr int kRefreshDelayMs = 1000;

    explicit TFVerlauf(TServerState& state, QWidget* parent = nullptr);

    // Shows the history of `device` (none: an empty chart); keeps the zoom.
    void ShowDevice(const TDeviceData* device);
    quint64 ShownSerial() const { return m_serial; }
    // Reads the shown module again within kRefreshDelayMs when reports arrived for it.
    void RefreshSoon();
    void Refresh();

    void SetZoom(TZoom zoom);
    TZoom Zoom() const { return m_zoom; }

    QLabel* LModule = nullptr;
    QLabel* LNote = nullptr;  // why the chart shows no line (no reports, a single reading)
    QPushButton* BDay = nullptr;
    QPushButton* BWeek = nullptr;
    QPushButton* BMonth = nullptr;
    QPushButton* BAll = nullptr;
    QChartView* ChartView = nullptr;
    QChart* Chart = nullptr;  // the voltage and its bands
    QChartView* WifiChartView = nullptr;
    QChart* WifiChart = nullptr;
    QLineSeries* VoltageSeries = nullptr;
    QLineSeries* WifiSeries = nullptr;
    QAreaSeries* LowBand = nullptr;
    QAreaSeries* WarnBand = nullptr;
    QAreaSeries* NormalBand = nullptr;
    QAreaSeries* HighBand = nullptr;
    QDateTimeAxis* TimeAxis = nullptr;
    QValueAxis* VoltageAxis = nullptr;
    QDateTimeAxis* WifiTimeAxis = nullptr;
    QValueAxis* WifiAxis = nullptr;

    // The pixel columns the last drawing was thinned to.
    int DrawnColumns() const { return m_columns; }

private:
    QAreaSeries* MakeBand(const QString& name, const QColor& color);
    void SetBand(QAreaSeries* band, double from, double to, double low, double high);
    void Redraw();
    void ScheduleRedraw();
    // Lines the two plots up, so one time stands above the other.
    void AlignPlots();
    // Adds the points of the `arrived` newest reports of `device` behind the others.
    void AddArrived(const TDeviceData& device, int arrived);

    TServerState& m_state;
    QButtonGroup* m_zoomButtons = nullptr;
    TZoom m_zoom = ZoomWeek;
    quint64 m_serial = 0;
    int m_reportCount = -1;
    quint64 m_newestSeen = 0;          // identity of the newest report read (TDeviceData::ReportId)
    std::vector<TChartPoint> m_volts;  // days, volts; readable voltages only
    std::vector<TChartPoint> m_wifi;   // days, percent
    bool m_rangeKnown = false;
    double m_vddMin = 0;
    double m_vddWarn = 0;
    double m_vddMax = 0;
    int m_columns = 0;
    bool m_redrawing = false;
    bool m_aligning = false;
    int m_baseMargin = 0;  // the charts' own margin at the sides
    QTimer m_refresh;
};
