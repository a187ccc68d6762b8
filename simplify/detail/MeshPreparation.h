#pragma once

// The clean-up of the decimator's input, written once for every variant: degenerate and
// repeated faces go, out-of-range indices go with their faces, unreferenced vertices go and,
// when merging, vertices at identical positions (with agreeing attributes) merge. With
// per-mesh ends every part is cleaned on its own, so that nothing is merged across parts.

#include "asset/DuplicateTriangles.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvn {

// "No twin" in a twin ring array.
inline constexpr std::int32_t kNoTwin = -1;

// A per-vertex array of `width` doubles per vertex, compacted with the positions.
struct PerVertexArray {
    std::vector<double>* values = nullptr;
    std::size_t width = 0;
};

// Faces with an index at or beyond the vertex count go (with their triangle id and face
// bit); vertices that no face references go; the survivors keep their order and the
// indices, the twin rings (a vertex that goes leaves its ring) and every per-vertex array
// of the right length are remapped. Triangle ids and face bits move along only when their
// length matches the face count.
void compactUnreferencedVertices(std::vector<double>& positions, std::vector<std::uint32_t>& indices,
                                 std::vector<std::uint32_t>* triangleIds, const std::vector<PerVertexArray>& perVertex,
                                 std::vector<std::int32_t>* twinOf, TriangleBits* faceBits);

// The arrays one preparation works on. Optional arrays are null; the ends are per-mesh end
// offsets (faces in indices, vertices in doubles), all null for one combined mesh.
struct PreparationArrays {
    std::vector<std::uint32_t>* indices = nullptr;
    std::vector<double>* positions = nullptr;
    std::vector<std::uint32_t>* triangleIds = nullptr;
    std::vector<double>* vertexWeights = nullptr;
    std::vector<double>* uvs = nullptr;
    std::vector<double>* normals = nullptr;
    std::vector<std::uint32_t>* meshIndexEnds = nullptr;
    std::vector<std::uint32_t>* meshPositionEnds = nullptr;
    std::vector<std::uint32_t>* meshUvEnds = nullptr;
    std::vector<std::uint32_t>* meshNormalEnds = nullptr;
    // Outputs: the twin rings (empty when no vertex has a twin) and, when merging, one bit
    // per face set for a face whose vertices also form a face of opposite orientation.
    std::vector<std::int32_t>* twinOf = nullptr;
    TriangleBits* doubleSidedFaces = nullptr;
};

// Cleans the mesh (or each part). Without merging only degenerate faces, out-of-range
// indices and unreferenced vertices go. With groupByIds (material borders kept) vertices
// merge only within faces of one triangle id and coincident vertices that stay apart form
// twin rings; uvs and normals, when given, must agree for vertices to merge.
void prepareMeshArrays(const PreparationArrays& arrays, bool merge, bool groupByIds);

} // namespace qvn
