/*
 * Checks the figures derived from a module's reports: the day its battery reaches the lower limit,
 * a chart line thinned to pixel columns, and the summary that decides whether a module needs
 * attention. Line() makes a straight voltage history, ModuleWith() feeds it into a device as
 * reports, and the device then goes to BatteryForecast() or SummarizeModule(). Points in time are
 * day counts held as doubles, so expected dates follow by simple arithmetic from a fixed start. No
 * test depends on the current date; where today matters, it is passed in.
 */
#include "core/BatteryForecast.h"
#include "core/ChartDecimation.h"
#include "core/DateTimeValue.h"
#include "core/ModuleSummary.h"
#include "core/TDeviceData.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace {

// Noon is the default because a shift of an hour or a small rounding error then still falls on the
// same calendar day.
double Day(const QDate& date, int hour = 12) {
    return DateTimeToDays(QDateTime(date, QTime(hour, 0)));
}

// A module of `hardwareVersion` with one report per (days, volts), given oldest first.
std::unique_ptr<TDeviceData> ModuleWith(int hardwareVersion,
                                        const std::vector<TVoltagePoint>& history) {
    auto device = std::make_unique<TDeviceData>();
    device->HardwareVersion = hardwareVersion;
    // Has to follow the assignment of the hardware version, which decides the voltage range.
    // Version -1 leaves the device without a known range.
    device->ApplyVoltageProfile();
    for (const TVoltagePoint& point : history) {
        TGetData report;
        report.Received = point.Days;
        report.VDD = point.Volts;
        // Inserting from oldest to newest leaves the newest report at the front of GetData, where
        // the summary test picks it up.
        device->InsertReport(report);
    }
    return device;
}

// `count` measurements `stepDays` apart from `start`, beginning at `volts` and changing by
// `voltsPerDay`.
std::vector<TVoltagePoint> Line(double start, int count, double stepDays, double volts,
                                double voltsPerDay) {
    // Each point is computed from its index and not from the point before it, so rounding errors
    // do not add up over a long history.
    std::vector<TVoltagePoint> points;
    for (int i = 0; i < count; ++i)
        points.push_back({start + i * stepDays, volts + voltsPerDay * i * stepDays});
    return points;
}

// Reduces the forecast to its calendar day, since the fitted time of day is not exact. A missing
// forecast stays missing and does not turn into a date.
std::optional<QDate> ForecastDate(const TDeviceData& device) {
    const std::optional<double> day = BatteryForecast(device);
    if (!day)
        return std::nullopt;
    return DaysToDateTime(*day).date();
}

}  // namespace

TEST(BatteryForecast, AStraightDeclineGivesTheDayItReachesVDDMin) {
    const QDate start(2024, 3, 1);
    struct Case {
        const char* name;
        int hardwareVersion;  // 1: VDDMin 3.0, 3: VDDMin 11.0
        int count;
        double stepDays;
        double volts;
        double voltsPerDay;
        QDate expected;
    };
    // In the third row 0.28 V at 0.007 V a day takes 40 days. Its 25 daily reports end on 25
    // March, so the clock change falls between the last report and the forecast day, 10 April.
    const Case cases[] = {
        // 3.30 V falling 0.01 V a day reaches 3.00 V after 30 days.
        {"daily, board module", 1, 20, 1.0, 3.30, -0.01, start.addDays(30)},
        // 12.0 V falling 0.1 V a day reaches 11.0 V after 10 days; hourly reports.
        {"hourly, rail module", 3, 72, 1.0 / 24, 12.0, -0.1, start.addDays(10)},
        // Across the change to summer time (31.03.2024): still the right day.
        {"over the clock change", 1, 25, 1.0, 3.28, -0.007, start.addDays(40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = ModuleWith(c.hardwareVersion,
                                 Line(Day(start), c.count, c.stepDays, c.volts, c.voltsPerDay));
        EXPECT_EQ(ForecastDate(*device), c.expected);
    }
}

TEST(BatteryForecast, GivesNoDateWithoutADownwardTrendOrEnoughPoints) {
    const double start = Day(QDate(2024, 5, 1));
    // Twelve reports with three unreadable ones leave nine usable, one short of the ten required.
    // The forecast must therefore count readings, not reports.
    std::vector<TVoltagePoint> unreadable = Line(start, 12, 1, 3.3, -0.01);
    for (int i : {1, 4, 7})
        unreadable[static_cast<size_t>(i)].Volts = -1;  // the module sent no number
    struct Case {
        const char* name;
        int hardwareVersion;
        std::vector<TVoltagePoint> history;
    };
    // Points that all share one moment have no spread in time, so no slope can be computed from
    // them. In the slow case 0.2 V at a millionth of a volt a day would last 200,000 days, which
    // counts as no forecast.
    const Case cases[] = {
        {"flat", 1, Line(start, 20, 1, 3.2, 0)},
        {"rising", 1, Line(start, 20, 1, 3.1, 0.005)},
        {"nine points", 1, Line(start, 9, 1, 3.3, -0.01)},
        {"twelve reports, three unreadable", 1, unreadable},
        {"no voltage range known", -1, Line(start, 20, 1, 3.3, -0.01)},
        {"all at one moment", 1, std::vector<TVoltagePoint>(12, {start, 3.2})},
        {"so slow it is decades away", 1, Line(start, 20, 1, 3.2, -1e-6)},
        {"no reports", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BatteryForecast(*ModuleWith(c.hardwareVersion, c.history)), std::nullopt);
    }
    // The boundary: ten points are enough.
    EXPECT_NE(BatteryForecast(*ModuleWith(1, Line(start, 10, 1, 3.3, -0.01))), std::nullopt);
}

TEST(BatteryForecast, LooksOnlyAtTheWeeksBeforeTheNewestReport) {
    // Half a year of a steep fall long ago (a different battery), then a new battery whose
    // last five weeks fall slowly: only the last four weeks count.
    const QDate start(2023, 1, 1);
    std::vector<TVoltagePoint> history = Line(Day(start), 180, 1, 3.35, -0.002);
    // The new battery's reports run from day 200 to day 234, so four weeks back from the newest is
    // day 206, well after the old battery's last report on day 179.
    const QDate fresh = start.addDays(200);
    for (const TVoltagePoint& point : Line(Day(fresh), 35, 1, 3.30, -0.005))
        history.push_back(point);
    auto device = ModuleWith(1, history);
    // The new battery has 0.30 V to lose at 0.005 V a day, hence 60 days. Older reports in the fit
    // would bring in the jump between the two batteries and shift the result.
    EXPECT_EQ(ForecastDate(*device), fresh.addDays(60));
}

TEST(ChartDecimation, KeepsTheLowestAndHighestPointOfEveryPixelColumn) {
    // A noisy line: a deterministic generator, uneven spacing, runs of equal values.
    std::vector<TChartPoint> points;
    quint32 seed = 12345;
    double x = 0;
    for (int i = 0; i < 20000; ++i) {
        // Unsigned 32-bit arithmetic wraps by definition, so the sequence is the same on each run
        // and platform.
        seed = seed * 1664525u + 1013904223u;
        // The top four bits give 0 to 15, so the step lies between 0.01 and 0.31. It is never
        // zero, which keeps X strictly increasing as the order check below expects.
        x += 0.01 + (seed >> 28) * 0.02;
        // Ten of every 97 points are exactly 5.0, well above the noisy sine, which stays below
        // 1.5. This gives columns whose highest value occurs many times.
        const double y = (i % 97 < 10) ? 5.0 : std::sin(x / 30.0) + ((seed >> 8) % 1000) / 2000.0;
        points.push_back({x, y});
    }
    struct Case {
        double from;
        double to;
        int columns;
    };
    // The whole line in many columns, a section with points left out on both sides, and everything
    // squeezed into a single column.
    const Case cases[] = {{points.front().X, points.back().X, 800},
                          {1000, 1900, 137},
                          {points.front().X, points.back().X, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        const std::vector<TChartPoint> kept = DecimateToColumns(points, c.from, c.to, c.columns);
        // The bound allows four points for each column and one neighbour on either side of the
        // range: 3202 points at most for 800 columns.
        EXPECT_LE(kept.size(), static_cast<size_t>(4 * c.columns + 2));
        EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end(),
                                   [](const auto& a, const auto& b) { return a.X < b.X; }));
        // Every kept point is one of the line's own.
        for (const TChartPoint& point : kept)
            EXPECT_TRUE(std::any_of(points.begin(), points.end(), [&](const TChartPoint& p) {
                return p.X == point.X && p.Y == point.Y;
            }));
        // Per column: the extremes of the line are the extremes of what is kept.
        const double width = (c.to - c.from) / c.columns;
        std::map<int, std::pair<double, double>> wanted;
        std::map<int, std::pair<double, double>> got;
        // Records the lowest and highest Y for each column. Points outside the range are skipped,
        // because the kept neighbours belong to no column.
        auto note = [&](std::map<int, std::pair<double, double>>& into, const TChartPoint& p) {
            if (p.X < c.from || p.X > c.to)
                return;
            // A point exactly at the right edge would get index c.columns, one past the last. With
            // 137 columns the clamp turns 137 into 136.
            const int column =
                std::clamp(static_cast<int>(std::floor((p.X - c.from) / width)), 0, c.columns - 1);
            auto [it, inserted] = into.try_emplace(column, p.Y, p.Y);
            it->second.first = std::min(it->second.first, p.Y);
            it->second.second = std::max(it->second.second, p.Y);
        };
        for (const TChartPoint& p : points)
            note(wanted, p);
        for (const TChartPoint& p : kept)
            note(got, p);
        // Comparing the maps also covers which columns occur, so a column that lost all its points
        // fails too. Exact equality is fine because kept points are unaltered.
        EXPECT_EQ(got, wanted);
    }
}

TEST(ChartDecimation, KeepsTheNeighboursOutsideTheRangeAndSparseLinesWhole) {
    const std::vector<TChartPoint> points = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}};
    // The neighbours at 1 and 4 are needed so that the drawn line runs on to both edges of the
    // visible range instead of ending at its outermost points.
    const std::vector<TChartPoint> inner = DecimateToColumns(points, 2, 3, 100);
    ASSERT_EQ(inner.size(), 4u);  // 1 and 4 outside, 2 and 3 inside
    EXPECT_EQ(inner.front().X, 1);
    EXPECT_EQ(inner.back().X, 4);
    // Six points spread over 100 columns leave nothing to thin out.
    EXPECT_EQ(DecimateToColumns(points, 0, 5, 100).size(), points.size());
    // No columns, a range without width and a line without points all give an empty result; the
    // first two would otherwise mean a division by zero.
    EXPECT_TRUE(DecimateToColumns(points, 0, 5, 0).empty());
    EXPECT_TRUE(DecimateToColumns(points, 5, 5, 10).empty());
    EXPECT_TRUE(DecimateToColumns({}, 0, 5, 10).empty());
}

TEST(ModuleSummary, AsksForAttentionForEachReasonAlone) {
    const double today = Day(QDate(2024, 6, 1));
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the table capture nothing and
        // get today as an argument.
        void (*change)(TModuleSummary&, double today);
        bool attention;
    };
    // The forecast rows place the limit between 13 and 15 days without fixing the day itself, and
    // a forecast already in the past still asks for attention. An unknown online state or voltage
    // range does not.
    const Case cases[] = {
        {"all well", [](TModuleSummary&, double) {}, false},
        {"overdue", [](TModuleSummary& s, double) { s.Overdue = TOverdueState::Overdue; }, true},
        {"offline", [](TModuleSummary& s, double) { s.Online = TOnlineState::Offline; }, true},
        {"online unknown", [](TModuleSummary& s, double) { s.Online = TOnlineState::Unknown; },
         false},
        {"voltage low", [](TModuleSummary& s, double) { s.LastVoltageState = 2; }, true},
        {"voltage outside", [](TModuleSummary& s, double) { s.LastVoltageState = 3; }, true},
        {"no range known", [](TModuleSummary& s, double) { s.LastVoltageState = 4; }, false},
        {"empty in 13 days", [](TModuleSummary& s, double t) { s.Forecast = t + 13; }, true},
        {"empty in 15 days", [](TModuleSummary& s, double t) { s.Forecast = t + 15; }, false},
        {"empty since yesterday", [](TModuleSummary& s, double t) { s.Forecast = t - 1; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TModuleSummary summary;
        // The starting point is a module with nothing to report. Each row changes one value at
        // most, so no other reason can hide a missing one.
        summary.LastVoltageState = 1;
        summary.Online = TOnlineState::Online;
        summary.Overdue = TOverdueState::OnTime;
        c.change(summary, today);
        EXPECT_EQ(summary.NeedsAttention(today), c.attention);
    }
}

TEST(ModuleSummary, TellsTheFirstAndLastReportAndTheLastValues) {
    const double start = Day(QDate(2024, 6, 1));
    // Twelve reports half a day apart span 11 * 0.5 = 5.5 days, and the voltage falls by 0.11 V to
    // 3.19 V.
    auto device = ModuleWith(1, Line(start, 12, 0.5, 3.3, -0.02));
    TGetData newest = device->GetData.front();
    newest.WIFIQuality = 63;
    // The front report is edited as a copy and then put back at index 0, so its time and voltage
    // stay the same.
    device->GetData.Replace(0, newest);
    device->PingDeviceIP = true;
    // With pinging switched on, status 2 counts as offline. The empty device further down is not
    // pinged and therefore counts as not watched.
    device->PingStatus = 2;
    const TModuleSummary summary = SummarizeModule(*device);
    EXPECT_EQ(summary.ReportCount, 12);
    EXPECT_EQ(summary.FirstReport, start);
    EXPECT_EQ(summary.LastReport, start + 5.5);
    ASSERT_TRUE(summary.LastVolts);
    EXPECT_NEAR(*summary.LastVolts, 3.3 - 0.02 * 5.5, 1e-9);
    EXPECT_EQ(summary.LastVoltageState, 1);
    EXPECT_EQ(summary.LastWifi, 63);
    EXPECT_EQ(summary.Online, TOnlineState::Offline);
    // Twelve falling readings are above the minimum of ten, so a forecast has to be there.
    EXPECT_TRUE(summary.Forecast);

    const TModuleSummary empty = SummarizeModule(TDeviceData());
    EXPECT_EQ(empty.ReportCount, 0);
    // Without reports these values are absent and not zero, since a zero would read as a real date
    // or voltage.
    EXPECT_FALSE(empty.LastReport || empty.FirstReport || empty.LastVolts || empty.Forecast);
    EXPECT_EQ(empty.LastVoltageState, 4);
    EXPECT_EQ(empty.Online, TOnlineState::NotWatched);
}
