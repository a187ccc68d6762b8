#pragma once

#include "core/Chart.h"
#include "core/HandleVectors.h"
#include "core/Result.h"
#include "uv/ChartMesh.h"

#include <cstdint>
#include <vector>

// The mean-value disc layout of a chart, and the hole closing that the chart solves share.

namespace qvn {

// Flattens the chart by pinning its outer boundary loop to the circle of radius 0.5 about
// (0.5, 0.5), at angles proportional to the cumulative 3D edge lengths, and placing every
// other UV vertex at the mean-value weighted average of its neighbours. Holes are closed for
// the solve. A chart with empty uvIndices or uvs is first numbered by initChartUvIndices.
// chartMesh, when given, receives the chart mesh of uvIndices with its holes open.
// Code 0 on success; code 1 when the chart is not a consistently oriented manifold with
// exactly one boundary loop after hole closing; code 4 when the solve fails or gives
// non-finite values (uvs keep their values). No result carries a message; nothing is logged.
Result fixedBoundaryParameterize(Chart& chart, const DoubleVector& positions, ChartMesh* chartMesh = nullptr);

// One entry of a sparse matrix; entries of one row and column are summed.
struct SparseEntry {
    std::int32_t row = 0;
    std::int32_t column = 0;
    double value = 0.0;
};

// The square system that fixedBoundaryParameterize solves for a chart, holes closed.
struct MeanValueSystem {
    std::uint64_t size = 0;
    std::vector<SparseEntry> entries;
    std::vector<double> rhsU;
    std::vector<double> rhsV;
};

// Builds the system of fixedBoundaryParameterize without solving it, for measuring the
// solve on its own; the chart is as on entry apart from the numbering of empty uvIndices.
// Code 1 where fixedBoundaryParameterize gives code 1.
Result buildMeanValueSystem(Chart& chart, const DoubleVector& positions, MeanValueSystem& system);

// Resizes map to the UV vertex count (size of uvs / 2), fills it with 0xFFFFFFFF, and sets
// for every corner c in order map[uvIndices[c]] = positionIndices[c].
void mapUvToPositionIndices(const Chart& chart, std::vector<std::uint64_t>& map);

// What closing a chart's holes for a solve changed, so that it can be undone.
struct ChartHoleClosing {
    // Whether holes were closed; when not, nothing below is used.
    bool closed = false;
    std::uint64_t uvCountOnEntry = 0;
    std::uint64_t cornerCountOnEntry = 0;
    UIntVector savedPositionIndices;
    // x, y, z per UV vertex, the centre vertices included.
    DoubleVector perUvPositions;
};

// When openMesh (the chart mesh of uvIndices) has two or more boundary loops: builds the
// per-UV positions, sets positionIndices to a copy of uvIndices (the old one saved), closes
// every hole but the longest with closeChartHoles and builds closedMesh over the extended
// buffers. Code 1, with the closing undone, when that build fails. With fewer loops nothing
// changes and closing.closed stays false.
Result closeChartHolesForSolve(Chart& chart, const DoubleVector& positions, const ChartMesh& openMesh,
                               ChartMesh& closedMesh, ChartHoleClosing& closing);

// Undoes closeChartHolesForSolve when it closed holes: restores positionIndices and erases
// the appended uvs and uvIndices.
void reopenChartHoles(Chart& chart, const ChartHoleClosing& closing);

// A chart made ready for a solve over its UV vertices: its chart mesh (holes closed when it
// had several boundary loops) and the 3D point of every UV vertex.
struct ChartSolveSetup {
    ChartMesh openMesh;
    ChartMesh closedMesh;
    ChartHoleClosing closing;
    // Per UV vertex the index of its point in points().
    std::vector<std::uint64_t> pointOfUv;
    const DoubleVector* meshPositions = nullptr;

    const ChartMesh& mesh(const ChartMesh* callerMesh) const
    {
        return closing.closed ? closedMesh : (callerMesh != nullptr ? *callerMesh : openMesh);
    }
    const DoubleVector& points() const { return closing.closed ? closing.perUvPositions : *meshPositions; }
    const double* pointAt(std::uint64_t uv) const { return points().at(3 * pointOfUv[uv]); }
};

// Checks the chart's buffers, builds the chart mesh of uvIndices (into callerMesh when given,
// else into setup.openMesh), closes its holes with closeChartHolesForSolve and maps the UV
// vertices to their points. Code 1 when a buffer, the chart mesh or the closed mesh fails
// (the chart as on entry).
Result prepareChartSolve(Chart& chart, const DoubleVector& positions, ChartMesh* callerMesh, ChartSolveSetup& setup);

// Code 1 when the chart's buffers cannot be walked safely: uvIndices not parallel to
// positionIndices, a position index outside positions, or a UV index outside uvs.
Result checkChartBuffers(const Chart& chart, const DoubleVector& positions);

} // namespace qvn
