#pragma once

// Bounding boxes, UV angle distortion and the geometric deviation between a surface and a
// set of points.

#include "core/HandleVectors.h"
#include "core/Result.h"

#include <cstdint>
#include <set>
#include <vector>

namespace qvnx {

class Mesh;

// An axis-aligned box: minimum x, y, z, then maximum x, y, z. A new box is the empty box
// (every minimum the largest double, every maximum its negative), ready to be expanded.
struct BoundingBox {
    double minX = 1.7976931348623157e308;
    double minY = 1.7976931348623157e308;
    double minZ = 1.7976931348623157e308;
    double maxX = -1.7976931348623157e308;
    double maxY = -1.7976931348623157e308;
    double maxZ = -1.7976931348623157e308;

    void expand(double x, double y, double z);
    // The largest of the three side lengths.
    double maxExtent() const;
};

// Resets box to the empty box and expands it by every x, y, z triple of positions.
void computePositionsBoundingBox(const qvn::DoubleVector& positions, BoundingBox& box);

// A corner-angle difference limit (radians) and the triangles found above it.
struct DistortionThreshold {
    double threshold = 0.0;
    std::set<std::uint64_t> triangles;
};

// The failure of the distortion measure when nothing could be measured (below and in
// Asset::computeUvAngleDistortion).
inline constexpr const char* kNoDistortionGeometry = "Failed to compute angle distortion, no valid geometry.";

// Mean and largest difference between the 3-D corner angles of the triangles (positions of
// the mesh, positionIndices three per triangle) and their UV corner angles (uvIndices into
// uvs, u, v per point). Angles are taken in single precision, differences in double.
// Triangles with a 3-D angle below 1e-8, or with an index outside its buffer, are skipped
// but count in the mean's divisor; non-finite differences are ignored. Fails with code 4,
// kNoDistortionGeometry, when no difference counted (also when the two index buffers differ
// in length). With a threshold, every triangle with a difference above it is entered there.
qvn::Result computeUvAngleDistortion(const Mesh& mesh, const qvn::UIntVector& positionIndices,
                                     const qvn::UIntVector& uvIndices, const qvn::DoubleVector& uvs, double& average,
                                     double& maximum, DistortionThreshold* threshold = nullptr);

} // namespace qvnx

namespace qvn {

// A new scene of the process-wide ray-casting scene table holding the triangles, committed;
// the caller owns the handle.
std::uint32_t createRayScene(const UIntVector& indices, const DoubleVector& positions);

// The largest distance from a query point to the triangles, searching within maxDistance
// (in single precision); a point with nothing within reach counts as maxDistance. The
// scene is created for the call and released afterwards; a failed query gives 0.
double measureDeviation(const UIntVector& indices, const DoubleVector& positions, const DoubleVector& queryPoints,
                        double maxDistance);

// measureDeviation per part of a mesh. The i-th part owns the index entries from the previous
// part's end up to partIndexEnds[i] and the position values from the end of the last
// earlier part that had triangles up to partPositionEnds[i]; its indices are rebased onto
// its own positions and it is measured against queryPointSets[i]. partDeviations, when
// given, is sized to the part count (new entries 0) and receives each measured part's
// value; parts without triangles, or whose ranges do not fit the buffers, are not measured.
// Returns the largest part value, 0 when there is none.
double measurePartDeviations(const UIntVector& indices, const DoubleVector& positions,
                             const std::vector<std::uint64_t>& partIndexEnds,
                             const std::vector<std::uint64_t>& partPositionEnds,
                             const std::vector<DoubleVector>& queryPointSets, double maxDistance,
                             std::vector<double>* partDeviations = nullptr);

// The UV overlap test of the unwrapper over handle contents.
bool hasUvOverlaps(const UIntVector& uvIndices, const DoubleVector& uvs);

} // namespace qvn
