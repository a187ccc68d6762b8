#pragma once

// The remeshing step of a compaction: every mesh of the asset is replaced by a closed surface
// built on an octree of equal cubes around it (voxelization) or pulled from those cubes onto
// the input (shrinkwrap).

#include "core/HandleVectors.h"
#include "core/Result.h"

#include <cstdint>
#include <vector>

namespace qvn {

class CommonProgressUpdate;
class Metrics;

struct OctreeRemeshParams {
    // Octree depth before the reduction for meshes small against the asset.
    std::int64_t depth = 10;
    bool isVoxelization = true;
    // Relative offset of projected points (0 to 1).
    double meshOffset = 0.0;
};

// Remeshes the mesh loaded into the committed ray-casting scene of the handle into positions
// (x, y, z per vertex) and indices (three per triangle). Code 1 without a message for a
// handle outside the table or a scene not committed; code 4 "Failed to create octree." when
// the octree cannot be built over the scene. progress may be null.
Result remeshScene(const OctreeRemeshParams& params, double assetExtent, std::uint32_t sceneHandle,
                   DoubleVector& positions, UIntVector& indices, CommonProgressUpdate* progress);

} // namespace qvn

namespace qvnx {
class Asset;
class ProgressListener;
} // namespace qvnx

namespace qvnx::ops {

struct CompactSettings;

// Replaces every mesh of the asset by its remeshed surface as the settings' remeshing
// parameters ask, and appends one cell size per mesh tried to cellSizes. On failure writes
// "Remeshing failed: <reason>" to the warning stream and returns false with every mesh as
// it was. A "remesh" child with its time "t" is added to metrics on every return; listener
// may be null.
bool remeshAsset(Asset& asset, const CompactSettings& settings, std::vector<double>& cellSizes, qvn::Metrics& metrics,
                 ProgressListener* listener);

} // namespace qvnx::ops
