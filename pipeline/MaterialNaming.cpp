#include "pipeline/MaterialNaming.h"

#include "asset/Asset.h"

namespace qvnx::ops {

MeshNodesByParent meshNodesByParent(Asset& asset)
{
    MeshNodesByParent parents;
    asset.rootNode.groupMeshNodesByParent(&asset.rootNode, parents);
    return parents;
}

void runMaterialNamingScript(Asset& asset, const CompactSettings& settings)
{
    applyMaterialNamingScript(settings, asset.rootNode, meshNodesByParent(asset), asset.meshes, asset.materialGroups);
}

} // namespace qvnx::ops
