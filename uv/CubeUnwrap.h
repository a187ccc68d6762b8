#pragma once

// Box-projection UVs: every triangle goes to the face of an axis-aligned cube its normal
// points to most, and is projected onto that face's plane. The six faces are centred on
// (0.5, 0.5) and overlap there; the material replacer uses them for its checker texture.

#include "core/Result.h"

#include <cstdint>

namespace qvn {
class Metrics;
}
namespace qvnx {
class Asset;
class Mesh;
class ProgressListener;
} // namespace qvnx

namespace qvn {

// The bin of a unit normal: the axis of its largest absolute component (x wins a tie with
// y, and x or y keeps a tie with z), plus 3 when that component is positive. Bins 0, 1, 2
// hold -x, -y, -z (and a zero normal); 3, 4, 5 hold +x, +y, +z.
int cubeBinOfNormal(double x, double y, double z);

// Box-projected UVs for one mesh, into a newly appended UV set when uvSetTarget is -1, else
// into set 0 (appended when the mesh has none). The triangles are reordered bin by bin, every
// per-triangle buffer following. Fails, leaving the mesh unchanged, when a position index
// names no position.
Result cubeUnwrapMesh(qvnx::Mesh& mesh, double scale, std::int32_t uvSetTarget);

// Clears the normals, tangent frames and UV sets of every mesh (positions and materials
// stay) and gives each mesh box-projected UVs in set 0 with that scale. Returns the first
// mesh's failure, else success (also for an asset without meshes). The metrics node and the
// listener are not used.
Result cubeUnwrapAsset(qvnx::Asset& asset, double scale, Metrics& metrics, qvnx::ProgressListener* listener);

} // namespace qvn
