#pragma once

// Mesh data preparation of the glTF writer: one mesh becomes an interleaved stream of
// 32-bit words (one record per vertex, in the order of its vertex attribute list), its
// triangles grouped by material into primitive ranges with range-local vertices and indices.

#include "core/HandleVectors.h"
#include "formats/gltf/GltfExportTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qvnx {
class Mesh;
struct MorphTarget;
} // namespace qvnx

namespace qvnx::gltf {

// The per-vertex lists the interleaving reads; V is the position count. Tangents hold four
// doubles per vertex (x, y, z, handedness); colours, tangents, joints and weights may be null
// (joints and weights both or neither).
struct VertexSources {
    const qvn::DoubleVector* positions = nullptr;
    std::vector<const qvn::DoubleVector*> uvSets;
    const qvn::DoubleVector* normals = nullptr;
    const qvn::DoubleVector* tangents = nullptr;
    const qvn::DoubleVector* colors = nullptr;
    const qvn::UIntVector* joints = nullptr;
    const qvn::DoubleVector* weights = nullptr;
    const std::vector<MorphTarget>* morphTargets = nullptr;
};

// Prepares one single-indexed mesh: fills the vertex stream (the vertices of range 0, then
// range 1, ...), the range-local index list and the ranges, which the caller passes in empty,
// and returns the stride in words. Returns 0 (and fills nothing useful) when the mesh's lists
// are shorter than its vertex count or an index names no vertex; the caller fails the export.
std::uint64_t prepareMeshData(const std::shared_ptr<Mesh>& mesh, const VertexAttributeList& list, bool colorsHaveAlpha,
                              std::vector<std::uint32_t>& stream, std::vector<std::uint64_t>& indices,
                              std::vector<PrimitiveRange>& ranges);

// Appends one record per vertex, entry by entry in list order. The caller has checked that
// every list holds its values for all V vertices.
void interleaveVertexData(const VertexSources& sources, bool colorsHaveAlpha, const VertexAttributeList& list,
                          std::vector<std::uint32_t>& stream);

// Cuts the ordered index list (mesh vertex numbers) into ranges: rangeStarts are the first
// triangles of ranges 1, 2, ... (range 0 starts at triangle 0), rangeMaterials the material
// of every range. Vertices are renumbered per range in order of first use and copied to
// the output stream; unused vertices are dropped. False when an index names no vertex.
bool buildPrimitiveRanges(const std::vector<std::uint32_t>& input, std::uint64_t stride,
                          const std::vector<std::uint64_t>& orderedIndices,
                          const std::vector<std::uint64_t>& rangeStarts,
                          const std::vector<std::int64_t>& rangeMaterials, std::vector<std::uint32_t>& output,
                          std::vector<std::uint64_t>& localIndices, std::vector<PrimitiveRange>& ranges);

// Repairs a direction in place: non-finite components become 0; a squared length below
// 1e-6 sets x to 1; a squared length within [0.999999, 1.000001] stays; any other is
// normalised.
void normalizeDirection(float& x, float& y, float& z);

// The tangent handedness: 1 and -1 stay, a non-finite w gives 1, otherwise the nearer of
// the two (0 gives -1).
float tangentHandedness(float w);

} // namespace qvnx::gltf
