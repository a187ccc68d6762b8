#pragma once

#include "core/Chart.h"
#include "core/HandleVectors.h"

#include <cstdint>
#include <vector>

// Area measures over charts and the dense renumbering of chart vertices.

namespace qvn {

// The 3D surface area of the triangles of positionIndices (three per triangle) over
// positions (x, y, z per position): half the length of (A - B) x (A - C), summed.
double computeChartSurfaceArea(const UIntVector& positionIndices, const DoubleVector& positions);

// Appends each chart's surface area to areas, in list order, and returns their sum.
double computeChartAreas(const ChartList& charts, const DoubleVector& positions, DoubleVector& areas);

// The sum of the absolute UV areas of every triangle of every chart, so that clockwise
// (mirrored) triangles count as positive.
double computeChartsUvArea(const ChartList& charts);

// Gives the chart local UV vertices: uvIndices becomes positionIndices with the values that
// occur numbered from 0 in increasing order, and uvs is resized to two entries per numbered
// vertex (new entries 0, existing ones kept). Does nothing for a chart without positionIndices.
void initChartUvIndices(Chart& chart);

// The same renumbering of input into output; used[k] receives the input index that became k.
// Returns the number of distinct indices; an empty input returns 0 and changes nothing.
std::uint64_t compactIndices(const UIntVector& input, UIntVector& output, std::vector<std::uint64_t>& used);

} // namespace qvn
