#pragma once

#include "core/Chart.h"
#include "core/HandleVectors.h"
#include "core/Result.h"

#include <cstdint>
#include <span>

// The clean-up of freshly segmented charts: duplicate triangles move into charts of their
// own, and charts that are closed or not of genus zero are segmented again into pieces until
// every piece is an open disc.

namespace qvn {

// Moves every triangle that repeats an earlier triangle of its chart (the same three
// vertices in any order) into a new chart at the end of the list, with its own three UV
// points and the parent's packing scale. triangleIds (the source triangle of every chart
// triangle, charts in list order), when given, is rewritten to match.
void separateDuplicateTriangles(ChartList& charts, UIntVector* triangleIds);

// Splits the chart by topology alone into at least two pieces (when it has two or more
// triangles), appended to pieces. primitiveIds holds the primitive id of each of the chart's
// triangles (entry t for triangle t), or is empty. triangleIds, when given, receives the
// chart-local triangle of every piece triangle, pieces in order.
void segmentChart(const Chart& chart, std::span<const std::uint32_t> primitiveIds, ChartList& pieces,
                  UIntVector* triangleIds);
// The same, for the re-unwrapping of distorted charts; always succeeds.
Result resegmentChart(const Chart& chart, std::span<const std::uint32_t> primitiveIds, ChartList& pieces,
                      UIntVector* triangleIds);

// Replaces the chart at `index` by pieces, recursively, when its UV mesh is manifold but
// closed or not of genus zero; returns whether it did. primitiveIds as for segmentChart.
// triangleIds, when given and the chart was cut, receives the chart-local triangle of every
// piece triangle, pieces in order.
bool cutChartIfNeeded(ChartList& charts, std::span<const std::uint32_t> primitiveIds, std::uint64_t index,
                      UIntVector* triangleIds);

// Cuts every chart that needs it and logs the outcome. primitiveIds is numbered by the
// segmented triangles that triangleIds names (or empty); triangleIds, when given, is kept in
// step with the pieces.
void cutChartsWhereNeeded(ChartList& charts, std::span<const std::uint32_t> primitiveIds, UIntVector* triangleIds);

} // namespace qvn
