#pragma once

#include <cstdint>
#include <map>
#include <set>

namespace tinygltf {
class Model;
}

namespace qvnx {
class Asset;
}

namespace qvnx::gltf {

// glTF node index -> id of the node placed for it during one import.
using PlacedNodeMap = std::map<std::int32_t, std::uint32_t>;

// Skins and animations of the document into the asset, through the placed-node map; sets
// the asset's skinned-animation and morph-target flags. Problems are reported, never fatal.
void loadAnimations(Asset& asset, const tinygltf::Model& document, const PlacedNodeMap& placedNodes);

// One skin per glTF skin, in order: inverse bind matrices (null without), joints and
// skeleton through the placed-node map ("Invalid node in animation joints" / "Invalid
// skeleton node" for nodes that were not placed).
void loadSkins(Asset& asset, const tinygltf::Model& document, const PlacedNodeMap& placedNodes);

// The glTF node indices that some skin lists as a joint.
std::set<int> collectJointNodes(const tinygltf::Model& document);

// Whether some primitive of some mesh has at least one morph target.
bool documentHasMorphTargets(const tinygltf::Model& document);

} // namespace qvnx::gltf
