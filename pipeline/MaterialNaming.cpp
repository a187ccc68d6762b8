#include "pipeline/MaterialNaming.h"

#include "asset/Asset.h"
#include "core/NotBuilt.h"

namespace qvnx::ops {

MeshNodesByParent meshNodesByParent(Asset& asset)
{
    MeshNodesByParent parents;
    asset.rootNode.groupMeshNodesByParent(&asset.rootNode, parents);
    return parents;
}

void applyMaterialNamingScript(const CompactSettings&, const MeshNodesByParent&,
                               const std::vector<std::shared_ptr<Mesh>>&,
                               std::vector<std::shared_ptr<qvnmat::MaterialGroup>>&)
{
    qvn::throwNotBuilt("The material naming script");
}

void runMaterialNamingScript(Asset& asset, const CompactSettings& settings)
{
    applyMaterialNamingScript(settings, meshNodesByParent(asset), asset.meshes, asset.materialGroups);
}

} // namespace qvnx::ops
