#pragma once

// Small-feature removal: every mesh is split into its edge-connected pieces, and the pieces
// smaller than a threshold are deleted. removeSmallFeaturesStep (pipeline/CompactSteps.h) is
// the compaction step.

#include "core/HandleVectors.h"
#include "core/Result.h"

#include <cstdint>

namespace qvnx {
class Asset;
}

namespace qvnx::ops {

// Component ids of the triangles, where triangles sharing an edge of the index buffer are
// connected (touching at a vertex is not): numbered 0 to count - 1 in the order a
// breadth-first search reaches them from the lowest-numbered triangle not reached yet.
// Fails, changing nothing, when an index names no position.
qvn::Result findConnectedComponents(const qvn::UIntVector& positionIndices, const qvn::DoubleVector& positions,
                                    qvn::UIntVector& componentIds, std::uint32_t& componentCount);

// Deletes the components whose world size (largest side of their box times the mesh's
// largest instance scale, 0 for a mesh no node places) is below the threshold: an absolute
// size, or with isPercentage a fraction of the asset's largest world extent. A component
// exactly at the threshold stays. Adds the removed triangles to removedTriangles and writes
// the counts. Always succeeds; a mesh with broken indices is left as it is.
qvn::Result removeSmallFeatures(Asset& asset, double threshold, bool isPercentage, std::uint64_t& removedTriangles);

} // namespace qvnx::ops
