#pragma once

#include "core/Chart.h"

#include <cstdint>
#include <vector>

// Turning a chart so that its smallest enclosing rectangle is axis-aligned, before packing.

namespace qvn {

struct ChartOutline {
    // UV vertices on a boundary edge (an edge used by exactly one triangle).
    std::vector<std::int32_t> boundaryVertices;
    // The outer boundary loop, counter-clockwise, starting at the vertex of smallest u (then
    // smallest v). Empty when the chart has no boundary or the walk does not close.
    std::vector<std::int32_t> loop;
    // The convex hull of the loop, as UV vertex indices.
    std::vector<std::int32_t> hull;
};

// Fills boundaryVertices and loop of the outline.
void buildChartOutline(const Chart& chart, ChartOutline& outline);
// The convex hull of the loop by gift wrapping along it, without spike points.
std::vector<std::int32_t> convexHullOfLoop(const Chart& chart, const std::vector<std::int32_t>& loop);
// Rotates the chart's uvs so that the smallest-area rectangle around its outline is axis
// aligned with its longer side along u. A chart without a closed outline stays unturned.
void orientChartToMinimalRectangle(Chart& chart);

} // namespace qvn
