#pragma once
// The target's UV layout as a mesh the texel passes can cast rays at: the target instances
// flattened into world-space triangle arrays and a UV-space triangle mesh, and extension
// triangles just outside every chart border (mirrored neighbours across smooth seams, fans
// around their ends, thin blocking strips along sharp borders) below the UV plane.
#include "asset/MeshAttributeView.h"
#include "asset/Node.h"
#include "core/Result.h"
#include "raytrace/bake/TracerRecords.h"
#include <array>
#include <cstdint>
#include <vector>

namespace qvn {

// The flattened target: three doubles per world vertex, three indices per triangle, and
// (u, v, depth) per UV vertex with three UV indices per triangle, aligned with the
// position triangles.
struct TargetBakeArrays {
    std::vector<double> positions;
    std::vector<std::uint32_t> positionIndices;
    std::vector<double> uvCoordinates;
    std::vector<std::uint32_t> uvIndices;
};

// Flattens the instances (UV set 0 of each view) into arrays. Mirroring instances are wound
// (i0, i2, i1). With tagFilter >= 0, triangles of a mesh with per-triangle materials whose
// id with the low 24 bits cleared differs from the filter keep their slots as (0, 0, 0).
// The first bad instance gives code 1 and leaves arrays untouched.
Result buildTargetBakeArrays(const qvnx::RecordVector352& meshes, const qvnx::RecordVector136& instances,
                             std::int32_t tagFilter, TargetBakeArrays& arrays);

// Appends the seam extension of the UV layout to the baker's uvCoordinates and uvIndices and
// fills uvTriangleCount, extensionOwner and extensionBase. cornerAdjacency is the corner
// adjacency over positionIndices (kNoIndex on a border).
void extendUvSeams(const std::vector<std::uint32_t>& positionIndices, const std::vector<double>& positions,
                   const std::vector<std::uint32_t>& cornerAdjacency, TexelBaker& baker);

// Builds and commits the caster's scene over the baker's UV layout (uvIndices over
// uvCoordinates, extensions included) and sets its bounds and epsilon (1e-7 of the bounds
// diagonal). Code 4 when the scene cannot be built.
Result buildUvCaster(raytrace::RayCaster& caster, const TexelBaker& baker);

// The determinant of a column-major 4 x 4 matrix.
double instanceDeterminant(const std::array<double, 16>& m);

// The unit normal of triangle t of the world arrays, or (0, 0, 1) when it is not finite.
std::array<double, 3> triangleFaceNormal(const std::vector<std::uint32_t>& positionIndices,
                                         const std::vector<double>& positions, std::size_t t);

} // namespace qvn
