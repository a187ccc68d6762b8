#pragma once

// The scoreboard's bumpy torus in the decimator's plain arrays, for the collapse benchmark
// and the output digest.

#include "bench/decimation/BumpyTorus.h"
#include "bench/decimation/DecimatorRun.h"

#include <cstdint>
#include <utility>

namespace qvnbench {

// The welded closed torus of about `triangles` triangles.
inline DecimatorMesh weldedTorusMesh(std::uint64_t triangles)
{
    WeldedSurface surface = makeWeldedTorus(torusGridFor(triangles));
    DecimatorMesh mesh;
    mesh.positions = std::move(surface.positions);
    mesh.indices = std::move(surface.indices);
    return mesh;
}

// The same torus with its vertices split along the UV and normal seams.
inline DecimatorMesh attributedTorusMesh(std::uint64_t triangles)
{
    AttributedSurface surface = makeAttributedTorus(torusGridFor(triangles));
    DecimatorMesh mesh;
    mesh.positions = std::move(surface.positions);
    mesh.indices = std::move(surface.indices);
    mesh.uvs = std::move(surface.uvs);
    mesh.normals = std::move(surface.normals);
    return mesh;
}

} // namespace qvnbench
