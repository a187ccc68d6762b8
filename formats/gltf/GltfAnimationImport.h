#pragma once

#include <cstdint>
#include <map>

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

// Whether some primitive of some mesh has at least one morph target.
bool documentHasMorphTargets(const tinygltf::Model& document);

} // namespace qvnx::gltf
