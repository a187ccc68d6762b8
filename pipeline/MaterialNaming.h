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

// Names the materials of the groups that the meshes of each parent's children use, by the
// settings' material naming script (nothing for an empty script). Not built yet: writes and
// throws qvn::NotBuiltError ("The material naming script is not built yet.").
void applyMaterialNamingScript(const CompactSettings& settings, const MeshNodesByParent& meshNodesByParent,
                               const std::vector<std::shared_ptr<Mesh>>& meshes,
                               std::vector<std::shared_ptr<qvnmat::MaterialGroup>>& materialGroups);

// The material naming script of the settings over the asset's mesh nodes grouped by parent.
void runMaterialNamingScript(Asset& asset, const CompactSettings& settings);

} // namespace qvnx::ops
