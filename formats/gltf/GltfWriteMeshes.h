#pragma once

// The "meshes" array of the glTF writer: the vertex attribute list of a mesh, its colour
// width, and the mesh object with one primitive per primitive range, written by the Draco
// writer or the uncompressed one (GltfWriteBuffers.h).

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

// One glTF mesh: "name" when not empty, "primitives", "weights" when the mesh has morph
// weights; its data block goes to block. False after an error line.
bool writeMeshObject(const std::shared_ptr<Mesh>& mesh, const DracoOptions& draco, MeshWriteTarget target,
                     picojson::object& meshObject, DataBlock& block);

} // namespace qvnx::gltf
