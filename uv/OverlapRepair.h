#pragma once

#include "core/Chart.h"
#include "core/HandleVectors.h"

#include <cstdint>
#include <utility>
#include <vector>

// Splitting a chart whose UV triangles overlap each other into pieces that keep their UVs:
// a multicut of the triangle graph in which UV neighbours attract and overlapping triangles
// repel.

namespace qvn {

// Every pair (i, j), i < j, of chart triangles whose UV triangles overlap, once per grid
// cell that both boxes share.
void findOverlappingTrianglePairs(const Chart& chart, std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs);

// The graph weights of the repair, all finite: a neighbour edge weighs 1, a neighbour edge
// within one primitive outweighs all unit edges together, an overlap outweighs every
// attraction together.
struct OverlapRepairWeights {
    double unit = 1.0;
    double samePrimitive = 1.0;
    double overlap = -1.0;
};
OverlapRepairWeights overlapRepairWeights(std::uint64_t neighbourEdgeCount);

// Appends one chart per piece to pieces and, per piece, the numbers firstTriangleId + t of
// its triangles. primitiveIds belong to the whole mesh: the id of chart triangle t is entry
// firstTriangleId + t; ids that do not reach that far count as none.
void repairOverlappingChart(const Chart& chart, const UIntVector& primitiveIds, ChartList& pieces,
                            std::vector<std::vector<std::uint64_t>>& pieceTriangleIds, std::uint64_t firstTriangleId);

} // namespace qvn
