/*
 * Thins a curve for drawing: each pixel column keeps its first, lowest, highest and last point, so
 * spikes stay visible however many points share a column. The points must be sorted by X, since
 * the range is found by binary search and each column is read as one run.
 */
#include "core/ChartDecimation.h"

#include <algorithm>
#include <array>
#include <cmath>

std::vector<TChartPoint> DecimateToColumns(std::span<const TChartPoint> points, double xFrom,
                                           double xTo, int columns) {
    std::vector<TChartPoint> kept;
    if (columns < 1 || !(xTo > xFrom) || points.empty())
        return kept;
    const auto byX = [](const TChartPoint& point, double x) { return point.X < x; };
    const auto first = std::lower_bound(points.begin(), points.end(), xFrom, byX);
    const auto end =
        std::upper_bound(points.begin(), points.end(), xTo,
                         [](double x, const TChartPoint& point) { return x < point.X; });
    kept.reserve(static_cast<size_t>(columns) * 4 + 2);
    // The nearest neighbour outside the range, here and at the end, lets the line run on to the
    // edge of the chart.
    if (first != points.begin())
        kept.push_back(*(first - 1));

    const double width = (xTo - xFrom) / columns;
    auto column = [&](const TChartPoint& point) {
        const auto index = static_cast<int>(std::floor((point.X - xFrom) / width));
        // A point exactly at xTo would fall one column too far: from 0 to 100 in 50 columns, X =
        // 100 gives index 50, clamped to 49.
        return std::clamp(index, 0, columns - 1);
    };
    for (auto it = first; it != end;) {
        const int current = column(*it);
        const auto start = it;
        auto lowest = it;
        auto highest = it;
        for (; it != end && column(*it) == current; ++it) {
            if (it->Y < lowest->Y)
                lowest = it;
            if (it->Y > highest->Y)
                highest = it;
        }
        const auto last = it - 1;
        // The four in X order, each position once.
        auto picks = std::array{start, lowest, highest, last};
        // Sorting iterators orders by position, which puts equal picks side by side; a column with
        // one point yields it once, not four times.
        std::sort(picks.begin(), picks.end());
        for (size_t i = 0; i < picks.size(); ++i)
            if (i == 0 || picks[i] != picks[i - 1])
                kept.push_back(*picks[i]);
    }
    if (end != points.end())
        kept.push_back(*end);
    return kept;
}
