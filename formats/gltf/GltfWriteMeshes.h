#pragma once

// The "meshes" array of the glTF writer: the vertex attribute list of a mesh, its colour
// width, and one primitive object per primitive range.

#include "formats/gltf/GltfExportTypes.h"
#include "formats/gltf/GltfWriteBuffers.h"
#include "formats/gltf/GltfWriteJson.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qvnx {
class Mesh;
}

namespace qvnx::gltf {

// Whether the colours need their alpha: the first alpha gives the reference (0 when it is 0,
// else 1) and any alpha that differs from it (a NaN included) makes the colours RGBA.
bool colorsHaveAlpha(const Mesh& mesh);

// The vertex attribute list of a mesh: position, UV sets, normal, tangent (with UV sets,
// tangents and bitangents), colour, joints and weights (both lists present), then per morph
// target its position, normal and tangent deltas when present. The views are numbered from
// firstView + 1 on (firstView is the mesh's index view).
VertexAttributeList buildVertexAttributeList(const Mesh& mesh, bool colorsHaveAlpha, std::int64_t firstView);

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

// One glTF mesh: "name" when not empty, "primitives", "weights" when the mesh has morph
// weights; its data block goes to block. False after an error line.
bool writeMeshObject(const std::shared_ptr<Mesh>& mesh, const DracoOptions& draco, MeshWriteTarget target,
                     picojson::object& meshObject, DataBlock& block);

} // namespace qvnx::gltf
