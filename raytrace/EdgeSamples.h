#pragma once

// Point sets along mesh edges for the deviation measures: the mesh's positions plus points
// at a fixed spacing along every distinct edge, so that long triangles are measured along
// their whole length and not only at their corners.

#include "core/HandleVectors.h"
#include "core/Result.h"

#include <cstddef>
#include <vector>

namespace qvn::raytrace {

// points := positions[firstValue, lastValue) followed, for every distinct edge (a, b) of
// the triangles indices[firstIndex, lastIndex) (vertex pair in either order, once), by the
// k - 1 points a + j (b - a) / k, k = ceil(|b - a| / spacing). Positions are addressed by
// the absolute vertex index. Code 1 without message, and points untouched, when an index
// bound is not a multiple of 3 or the range does not fit the index buffer, the index buffer
// is empty or not a multiple of 3, the positions are empty or not a multiple of 3, the
// value range does not fit the positions, an index of the range addresses no position, or
// the spacing is not a positive finite number.
Result sampleEdgePoints(const UIntVector& indices, const DoubleVector& positions, std::size_t firstIndex,
                        std::size_t lastIndex, std::size_t firstValue, std::size_t lastValue, double spacing,
                        std::vector<double>& points);
// The whole mesh: every index and every position value.
Result sampleEdgePoints(const UIntVector& indices, const DoubleVector& positions, double spacing,
                        std::vector<double>& points);

// The same with normals: positions and normals are first re-laid so that one index buffer
// addresses both, then every distinct edge gets its points with normals interpolated
// between the edge's ends (normalised when not zero). Code 1 without message, outputs
// untouched, when the buffers are empty or not multiples of 3, the normal index count
// differs from the position index count, an index addresses no element, or the spacing is
// not a positive finite number.
Result sampleEdgePointsWithNormals(const UIntVector& positionIndices, const DoubleVector& positions,
                                   const UIntVector& normalIndices, const DoubleVector& normals, double spacing,
                                   DoubleVector& points, DoubleVector& pointNormals);

} // namespace qvn::raytrace
