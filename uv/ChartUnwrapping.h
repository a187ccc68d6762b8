#pragma once

#include "core/Chart.h"
#include "core/HandleVectors.h"
#include "core/Result.h"

#include <cstdint>
#include <functional>

// Flattening every chart of a mesh with one parameterisation method, splitting charts whose
// UVs overlap themselves, mirroring clockwise charts, and the UV overlap tests.

namespace qvn {

class CommonProgressUpdate;

// The method values of the per-chart unwrapping.
enum ChartMethodValue : std::int32_t {
    kMethodIsometric = 0,
    kMethodForwardBijective = 1,
    kMethodFixedBoundary = 2,
    kMethodFastConformal = 3,
    kMethodConformal = 4,
};

struct ChartUnwrapParams {
    // A ChartMethodValue; any other value runs the isometric method.
    std::int32_t method = kMethodIsometric;
    // Split charts whose UVs overlap themselves (not with the fixed-boundary method, whose
    // disc layouts never fold).
    bool cutOverlappingPieces = true;
};

// Flattens one chart (uvIndices already numbered) over the mesh positions.
using ChartMethod = std::function<Result(Chart& chart, const DoubleVector& positions, const ChartUnwrapParams& params)>;

// The real method dispatch: the parameterisation that params.method names.
Result parameterizeChart(Chart& chart, const DoubleVector& positions, const ChartUnwrapParams& params);

// Parameterises every chart in parallel; with cutOverlappingPieces, charts whose UVs overlap
// themselves are replaced in place by the pieces of the overlap repair; finally clockwise
// charts are mirrored. primitiveIds holds the polygon of each mesh triangle (or is empty);
// the charts' triangles are the mesh's, chart after chart. triangleOrder, when given,
// receives the mesh triangle of every triangle in the new chart order. A failing chart keeps
// whatever UVs its method left; only when every chart fails is the result code 4 (no
// message). The method is a seam for tests.
Result unwrapCharts(ChartList& charts, const DoubleVector& positions, const UIntVector& primitiveIds,
                    const ChartUnwrapParams& params, UIntVector* triangleOrder, CommonProgressUpdate* progress,
                    const ChartMethod& method = parameterizeChart);

// Parameterises one chart: numbers its UV vertices when it has none, runs the method, clears
// success when the method failed, adds the chart's triangles to done and reports
// done * 100 / total. Nothing for a chart without triangles.
void unwrapChart(Chart& chart, const DoubleVector& positions, std::uint64_t& done, std::uint64_t total,
                 const ChartUnwrapParams& params, bool& success, CommonProgressUpdate* progress,
                 const ChartMethod& method = parameterizeChart);

// True when some triangle's UV orientation is opposite to that of the first triangle that is
// not degenerate in UV.
bool chartHasFlippedTriangle(const Chart& chart);
// True when two boundary edges of the chart cross in UV away from shared end vertices.
bool chartHasBoundaryCrossing(const Chart& chart);
// chartHasFlippedTriangle, then chartHasBoundaryCrossing.
bool chartHasOverlap(const Chart& chart);

// True when two triangles of the UV layout (three UV indices per triangle, u, v per point)
// overlap. Throws std::invalid_argument when the index count is not a multiple of 3 or an
// index has no point.
bool uvLayoutHasOverlaps(const UIntVector& uvIndices, const DoubleVector& uvs);

// Negates every u of a chart whose triangles are all clockwise in UV. Triangles degenerate
// in UV do not count; a chart of mixed orientation, or without a non-degenerate triangle,
// stays as it is.
void mirrorClockwiseChart(Chart& chart);

} // namespace qvn
