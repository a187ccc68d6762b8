#pragma once

#include "uv/ChartSurface.h"

#include <cstdint>
#include <vector>

// Merging of small charts into their largest neighbour that they may join.

namespace qvn {

struct MergeLimits {
    // Edges whose normals differ by more than this (degrees) keep their charts apart.
    double cutAngleDeg = 0.0;
    // The largest opening angle (degrees) of a merged chart's normal cone.
    double chartAngleDeg = 0.0;
    // Merging never goes below this chart count.
    std::uint64_t minChartCount = 1;
};

// One merge round over the charts of chartIds (dense ids below chartCount; surface.adjacency
// must be set). Each small chart (area below 0.5 % of the total, or fewer than two
// triangles) joins its largest neighbour whose area is above 0 unless a sharp, inconsistently
// oriented or non-manifold edge lies between them or the joined normals would open wider
// than the chart angle. Renumbers chartIds densely, writes the new count to chartCount and
// returns it.
std::uint64_t mergeCharts(std::vector<std::uint64_t>& chartIds, const TriangleSurface& surface,
                          std::uint64_t& chartCount, const MergeLimits& limits);

} // namespace qvn
