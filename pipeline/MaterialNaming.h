#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace qvnmat {
class MaterialGroup;
}
namespace qvnx {
class Asset;
class Mesh;
class Node;
} // namespace qvnx

namespace qvnx::ops {

struct CompactSettings;

// Each parent node to its children that carry a mesh; a root that carries a mesh files itself
// under itself.
using MeshNodesByParent = std::map<Node*, std::set<Node*>>;

// The mesh-bearing nodes of the asset grouped by their parent.
MeshNodesByParent meshNodesByParent(Asset& asset);

// Names the material groups that the mesh nodes of each parent use, and their materials, by
// the settings' material naming script (nothing for an empty script). Parents are visited in
// pre-order of the tree below root, the groups of a parent in order of first use; variables
// material.parentNodeName, material.isOpaque, material.materialGroupIdx and
// material.materialGroupSize (within the group's opacity class). A failing script writes
// "Could not parse script: " and ends the naming: that group and the rest keep their names.
void applyMaterialNamingScript(const CompactSettings& settings, Node& root, const MeshNodesByParent& meshNodesByParent,
                               const std::vector<std::shared_ptr<Mesh>>& meshes,
                               std::vector<std::shared_ptr<qvnmat::MaterialGroup>>& materialGroups);

// The material naming script of the settings over the asset's mesh nodes grouped by parent.
void runMaterialNamingScript(Asset& asset, const CompactSettings& settings);

} // namespace qvnx::ops
