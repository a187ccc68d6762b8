#pragma once

// The triangle rebuild and the vertex compaction with which the replay of a recorded
// collapse history and every decimator instance write their result mesh.

#include "core/HandleVectors.h"
#include "core/Result.h"
#include "simplify/Decimator.h"
#include "simplify/SimplificationParams.h"

#include <cstdint>
#include <vector>

namespace qvn {

// Triangles of the source mesh with their corners mapped through vertexMap (each vertex to
// the vertex it ends on). A triangle is dropped when two mapped corners are one vertex or
// sit at exactly equal positions; the others keep their corner order and, with ids, their
// id. With index ends, outIndexEnds receives the new end of every part. usedVertices is
// sized to the working vertex count and marks every vertex a kept triangle uses; returns
// how many there are.
std::uint64_t rebuildTrianglesFromHistory(
    const std::vector<std::uint32_t>& sourceIndices, const std::vector<double>& workingPositions,
    const std::vector<std::uint32_t>* sourceTriangleIds, const std::vector<std::uint32_t>* sourceIndexEnds,
    const std::vector<std::uint32_t>& vertexMap, std::vector<std::uint32_t>& outIndices,
    std::vector<std::uint32_t>* outTriangleIds, std::vector<std::uint32_t>* outIndexEnds, std::uint64_t faceCount,
    std::vector<bool>& usedVertices);

// Writes the used vertices in index order into the outputs (normals scaled to unit length
// unless zero), renumbers `indices` to them and rewrites the per-mesh ends (in doubles) to
// the output layout. UVs and normals are carried when both their arrays are given.
void compactDecimatedVertices(const std::vector<double>& positions, std::vector<double>& outPositions,
                              const std::vector<double>* uvs, std::vector<double>* outUvs,
                              const std::vector<double>* normals, std::vector<double>* outNormals,
                              std::vector<std::uint32_t>& indices, const std::vector<bool>& usedVertices,
                              std::uint64_t usedCount, std::vector<std::uint32_t>* positionEnds,
                              std::vector<std::uint32_t>* uvEnds, std::vector<std::uint32_t>* normalEnds);

} // namespace qvn
