#pragma once

#include "core/Result.h"
#include "formats/gltf/GltfAnimationImport.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace tinygltf {
class Model;
class Node;
} // namespace tinygltf

namespace qvnmat {
class MaterialGroup;
}

namespace qvnx {
class Asset;
class Node;
} // namespace qvnx

namespace qvnx::gltf {

// Limit of the placement: more placements than this many per glTF node (a node reached
// through many parents multiplies its subtree) refuse the scene, as does a hierarchy deeper
// than qvn::limits::kMaxNodeDepth.
inline constexpr std::uint64_t kMaxPlacementsPerNode = 16;

// The node hierarchy of the document's scene below root, and the meshes its nodes use (one
// asset mesh per used glTF mesh that yields a triangle, in ascending glTF mesh order). Also
// fills the asset's node id map and placedNodes. A document without a scene, or whose
// hierarchy is too large or too deep to place, fails with the reason as the message (nothing
// is printed); a primitive of a used mesh that cannot be read fails with an empty message,
// after its reader's error line.
qvn::Result importScene(Asset& asset, const tinygltf::Model& document, Node& root, PlacedNodeMap& placedNodes);

// Sets the target's transform from the glTF node: a 16-number "matrix", else translation,
// rotation and scale when any of them has its length, else the identity.
void readNodeTransform(const tinygltf::Node& source, Node& target);

// For every group whose active slot material samples UV set 1 and not set 0, moves its
// textures to set 0; returns those group indices.
std::set<std::int32_t> remapSecondUvMaterials(const std::vector<std::shared_ptr<qvnmat::MaterialGroup>>& groups);

// Replaces glTF mesh indices by asset mesh indices in the node and its subtree; a node whose
// mesh yielded no asset mesh loses mesh and skin.
void remapNodeMeshes(Node& node, const std::map<std::int32_t, std::vector<std::int32_t>>& meshMap);

} // namespace qvnx::gltf
