#pragma once

#include <span>
#include <vector>

// One point of a chart line.
struct TChartPoint {
    double X = 0;
    double Y = 0;
};

// Thins a line to what `columns` pixel columns between `xFrom` and `xTo` can show. `points`
// are in ascending X. Of the points in each column the first, the lowest, the highest and the
// last are kept (in X order, each once), so the drawn line has every column's full extent and
// joins its neighbours as the whole line would; the nearest point outside the range on either
// side is kept too, so the line runs to the edges. Nothing for columns < 1 or an empty range.
std::vector<TChartPoint> DecimateToColumns(std::span<const TChartPoint> points, double xFrom,
                                           double xTo, int columns);
