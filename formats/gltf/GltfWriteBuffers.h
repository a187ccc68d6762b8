#pragma once

// The binary layout of the glTF writer: the uncompressed mesh data block with its buffer
// views, the accessor and view entries, the primitive objects, and the bound scanners. Every
// view names buffer 0 and carries its absolute offset, taken from the running byte offset of
// the export.

#include "formats/gltf/GltfExportTypes.h"
#include "formats/gltf/GltfWriteJson.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvnx {
class BufferData;
class Mesh;
} // namespace qvnx

namespace qvnx::gltf {

// One piece of a compressed mesh's block: encoded bytes, raw float words, or neither.
struct BufferChunk {
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    std::shared_ptr<std::vector<float>> words;
};

// Encoded bytes rounded up to a multiple of 4, raw words at 4 bytes each, else 0.
std::uint64_t paddedChunkSize(const BufferChunk& chunk);
// The same, with the padding of encoded bytes (0 to 3) reported.
std::uint64_t paddedChunkSizeWithPad(const BufferChunk& chunk, std::uint64_t& padding);

// Appends {"buffer": 0, "byteLength", "byteOffset" (also 0), "byteStride" (when not 0),
// "target" (when not 0)} and returns the view's number.
std::uint64_t addBufferView(std::uint64_t byteLength, std::uint64_t byteOffset, std::uint64_t byteStride,
                            std::uint64_t target, picojson::array& bufferViews);

// Appends an accessor; "bufferView" only when not negative, "byteOffset" only when not 0,
// "min" and "max" only when not empty (a NaN bound is written as 0).
void addAccessor(std::int64_t bufferView, std::uint64_t byteOffset, std::uint64_t componentType, std::uint64_t count,
                 const std::string& type, const std::vector<double>& min, const std::vector<double>& max,
                 picojson::array& accessors);

// The accessor object of a typed element buffer (animation samplers, inverse bind matrices):
// bounds in raw component values, none for matrix types; "normalized" when set.
picojson::object makeBufferDataAccessor(const std::shared_ptr<BufferData>& data, std::int64_t bufferView,
                                        std::uint64_t byteOffset);

// True when a view at offset (relative to its block) with length ends inside the block;
// otherwise writes "Bad view. ..." and returns false, which fails the export.
bool checkBufferView(std::uint64_t blockSize, std::uint64_t offset, std::uint64_t length);

// Component-wise bounds over count elements of components values, the first at word first,
// stride words apart. Compared in single precision; a NaN never replaces a bound; without
// elements the lists hold the largest float and its negation.
void computeFloatBounds(const std::vector<std::uint32_t>& words, std::uint64_t first, std::uint64_t stride,
                        std::uint64_t count, std::uint64_t components, std::vector<double>& min,
                        std::vector<double>& max);
// The same over the words of a block, read from bytes (4 a word, in host order).
void computeFloatBounds(const std::uint8_t* bytes, std::uint64_t first, std::uint64_t stride, std::uint64_t count,
                        std::uint64_t components, std::vector<double>& min, std::vector<double>& max);
// The same over unsigned 16-bit values, two per word (low half first); first and stride are
// in words.
void computeUint16Bounds(const std::vector<std::uint32_t>& words, std::uint64_t first, std::uint64_t stride,
                         std::uint64_t count, std::uint64_t components, std::vector<double>& min,
                         std::vector<double>& max);
void computeUint16Bounds(const std::uint8_t* bytes, std::uint64_t first, std::uint64_t stride, std::uint64_t count,
                         std::uint64_t components, std::vector<double>& min, std::vector<double>& max);

// The morph-target views of a mesh of vertexCount vertices (per target: position, normal,
// tangent deltas, each when present), 12 bytes per vertex each, advancing the running offset.
// With a block size other than 0 each view is checked against the block that starts at
// blockStart; false when one runs past it.
bool addMorphTargetViews(const Mesh& mesh, std::uint64_t vertexCount, std::uint64_t blockSize,
                         std::uint64_t& runningOffset, std::uint64_t blockStart, picojson::array& bufferViews);

// Appends the accessors of one range (index accessor first, then the attributes in list
// order) and its primitive object. vertexData is the mesh's vertex data in planar layout
// (meshVertices vertices, 4 bytes a word).
void writePrimitive(picojson::array& accessors, picojson::array& primitives, std::int64_t indexView,
                    const PrimitiveRange& range, const VertexAttributeList& list, std::uint64_t& accessorCounter,
                    const std::uint8_t* vertexData, std::uint64_t meshVertices);

// A primitive object: "indices", "attributes", "targets" (only with targets), "material" and
// "mode" 4 (triangles).
picojson::object makePrimitiveObject(std::uint64_t indexAccessor, picojson::object attributes,
                                     std::vector<picojson::object> targets, std::int64_t material);

// The arrays and counters the mesh writers append to.
struct MeshWriteTarget {
    picojson::array& bufferViews;
    picojson::array& accessors;
    std::uint64_t& accessorCounter;
    std::uint64_t& runningOffset;
    // Run by the uncompressed writer once the mesh's indices are in its block (see
    // preparePlanarMeshBlock); may be empty.
    std::function<void()> indicesWritten = {};
};

// Writes one mesh without compression: prepares it, builds its block (indices, padding to 4
// bytes, attribute data in planar layout), creates its views and one primitive per range.
// False (after an error line) when the preparation or a view check fails.
bool writeMeshData(const std::shared_ptr<Mesh>& mesh, const VertexAttributeList& list, bool colorsHaveAlpha,
                   MeshWriteTarget target, picojson::array& primitives, DataBlock& block);

} // namespace qvnx::gltf
