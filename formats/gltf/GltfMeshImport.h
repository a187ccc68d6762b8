#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace tinygltf {
class Model;
struct Primitive;
} // namespace tinygltf

namespace qvnx {
class Mesh;
}

namespace qvnx::gltf {

// Appends the listed primitives (indices into primitives, with one material id each) to one
// mesh: a shared vertex list, per-attribute index lists that copy the position indices, and
// per-triangle material ids when the materials differ. Every attribute that one primitive
// has is given to all of them (defaults where a primitive lacks it), so the lists stay
// aligned. Primitives of another mode than triangles, with an index accessor past the list,
// or without POSITION are skipped (one warning per kind and call). A primitive that fails
// leaves the mesh as it was before it and ends the call with false.
//
// secondUvMaterials: material ids whose textures sample only the second UV set and were moved
// to the first (discarding unused UVs); their primitives fill UV set 0 from TEXCOORD_1 and
// UV set 1 with defaults.
bool loadMeshPrimitives(const tinygltf::Model& document, const std::vector<tinygltf::Primitive>& primitives, Mesh& mesh,
                        const std::vector<std::size_t>& primitiveIndices, const std::vector<std::int32_t>& materialIds,
                        const std::set<std::int32_t>& secondUvMaterials);

} // namespace qvnx::gltf
