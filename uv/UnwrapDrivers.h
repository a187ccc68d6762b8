#pragma once

#include "compact_params/AtlasGroup.h"
#include "compact_params/CompactSettings.h"
#include "core/Chart.h"
#include "core/HandleVectors.h"
#include "core/Result.h"
#include "uv/ChartUnwrapping.h"

#include <cstdint>
#include <map>
#include <string>

namespace qvn {
class Metrics;
}
namespace qvnx {
class Asset;
class Mesh;
class ProgressListener;
} // namespace qvnx

namespace qvn {

// Unwraps every mesh of the set into charts (UV set 0, or a newly appended UV set of each
// mesh when the set's uvSetIndex is -1) and packs all of the set's charts into one atlas.
// meshUvSets records, per mesh index, the UV set that received the coordinates. Code 1 with
// the meshes unchanged for a mesh index outside the asset or unusable packing parameters.
Result unwrapAndPackAtlasGroup(qvnx::Asset& asset, qvnx::ops::UnwrapSet& unwrapSet,
                               const qvnx::ops::UnwrapParams& unwrapping, const qvnx::ops::PackingParams& packing,
                               std::map<std::int32_t, std::int32_t>& meshUvSets, Metrics& metrics,
                               qvnx::ProgressListener* listener);

// The method value a setting value runs (anything outside 0 to 4 runs the isometric method)
// and its name as the statistics record it.
std::int32_t chartMethodValue(std::int32_t method);
std::string chartMethodName(std::int32_t method);

// Unwraps every mesh of the set and leaves the charts, their world-space areas, the per-mesh
// chart counts and (identity) triangle orders in the set; meshes with fewer than 3 indices
// are skipped. The set's former charts are dropped. Statistics: "unwrappingMethod",
// "countChartsFromSplitting", "countChartsFromReunwrap" and "countCharts". The method is a
// seam for tests.
Result unwrapMeshes(qvnx::Asset& asset, qvnx::ops::UnwrapSet& unwrapSet, const qvnx::ops::UnwrapParams& unwrapping,
                    Metrics& metrics, qvnx::ProgressListener* listener, const ChartMethod& method = parameterizeChart);

// Records the method in metrics and unwraps the charts of one mesh with unwrapCharts. With an
// empty chart list, the charts are first taken from the layout of UV set 0 (made empty when
// its indices are unusable), or from the triangles' edge connectivity when it has none.
// triangleOrder receives the mesh triangle of every triangle in the new chart order.
Result unwrapMeshWithMethod(qvnx::Mesh& mesh, ChartList& charts, const qvnx::ops::UnwrapParams& unwrapping,
                            UIntVector& triangleOrder, Metrics& metrics, qvnx::ProgressListener* listener,
                            std::uint32_t step, std::uint32_t stepTotal, const ChartMethod& method = parameterizeChart);

// Re-segments every chart of more than one triangle whose largest corner-angle difference
// between 3D and UV exceeds limitRadians and unwraps the mesh's charts again, writing them to
// UV set uvSet. newCharts receives the charts (the unmarked ones first, moved out of charts)
// and newOrder the identity of their triangles. False, with nothing changed, when no chart
// exceeds the limit.
bool reunwrapDistortedCharts(qvnx::Mesh& mesh, ChartList& charts, std::size_t uvSet, double limitRadians,
                             const qvnx::ops::UnwrapParams& unwrapping, ChartList& newCharts, UIntVector& newOrder,
                             const ChartMethod& method = parameterizeChart);

// What the loop of re-unwrapping distorted charts did to one mesh.
struct ReunwrapOutcome {
    std::uint64_t addedCharts = 0;
    int rounds = 0; // rounds that re-segmented at least one chart
};

// Re-unwraps the mesh's distorted charts (maxAngleError degrees; 0 or less runs nothing) while
// some chart of two or more triangles exceeds the limit. Every round splits each such chart
// into pieces, so the chart count grows until no chart is distorted, bounded by the triangle
// count; a round that adds no chart would only repeat itself and ends the loop. charts and
// UV set uvSet end in the new layout and triangleOrder as the identity.
ReunwrapOutcome reunwrapWhileDistorted(qvnx::Mesh& mesh, ChartList& charts, UIntVector& triangleOrder,
                                       std::size_t uvSet, const qvnx::ops::UnwrapParams& unwrapping,
                                       const ChartMethod& method = parameterizeChart);

} // namespace qvn
