/*
 * Flattens a scene for single-mesh writers; the warning counts the meshes that remain, so it
 * belongs after the flattening.
 */
#include "formats/DroppedMeshes.h"

#include "asset/Asset.h"
#include "asset/SkinPosing.h"
#include "core/Log.h"

#include <ostream>

namespace qvnx {

void warnDroppedMeshes(const Asset& asset)
{
    const auto count = asset.meshes.size();
    if (count <= 1)
        return;
    const auto dropped = count - 1;
    warningStream(2) << "This file format stores a single mesh: " << dropped
                     << (dropped == 1 ? " mesh was" : " meshes were") << " left out after flattening." << std::endl;
}

void flattenPosedScene(Asset& asset)
{
    // Posing needs the skin data that the next call removes, so it comes first.
    poseSkinnedMeshes(asset);
    asset.removeSkinningAndAnimation();
    asset.flattenFully();
}

} // namespace qvnx
