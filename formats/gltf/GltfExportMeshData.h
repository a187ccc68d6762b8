#pragma once

// Mesh data preparation of the glTF writer: one mesh becomes an interleaved stream of
// 32-bit words (one record per vertex, in the order of its vertex attribute list), its
// triangles grouped by material into primitive ranges with range-local vertices and indices.

#include "core/HandleVectors.h"
#include "formats/gltf/GltfExportTypes.h"

#include <cstdint>
#include <functional>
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

// Where the uncompressed writer's block of one mesh holds what (see preparePlanarMeshBlock).
struct PlanarMeshLayout {
    std::vector<PrimitiveRange> ranges;
    // The vertices of all ranges together, each written once per range that uses it.
    std::uint64_t vertexCount = 0;
    // The index section (2 or 4 bytes an index, by the ranges' index type) and the zeros
    // after it that bring the vertex data to a multiple of 4 bytes.
    std::uint64_t indexBytes = 0;
    std::uint64_t padding = 0;
};

// Prepares one single-indexed mesh for the uncompressed writer straight into its block:
// the range-local indices, zero padding to 4 bytes, then the words of every entry of the
// list for all vertices (planar layout), entry after entry. Vertices, indices and ranges are
// those of prepareMeshData. Returns the stride in words, 0 where prepareMeshData does.
// indicesWritten, when given, runs once the indices are in the block and the mesh's position
// indices are read no more, before the vertex words are written.
std::uint64_t preparePlanarMeshBlock(const std::shared_ptr<Mesh>& mesh, const VertexAttributeList& list,
                                     bool colorsHaveAlpha, DataBlock& block, PlanarMeshLayout& layout,
                                     const std::function<void()>& indicesWritten = {});

// Writes the words of every entry for the vertices vertexOrder names, entry after entry
// (planar layout), to out. The caller has checked that every list covers those vertices.
void writePlanarVertexData(const VertexSources& sources, bool colorsHaveAlpha, const VertexAttributeList& list,
                           const std::vector<std::uint32_t>& vertexOrder, std::uint8_t* out);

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
