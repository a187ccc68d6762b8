#include "asset/Asset.h"

#include "material/MaterialGroup.h"

namespace qvnx {

void Asset::copyFrom(const Asset& source)
{
    // Emptying the destination first would empty the source too.
    if (this == &source)
        return;
    // The meshes held so far are emptied in place: holders that share them see it.
    clearMeshAttributes(true, 1, true);

    meshes.clear();
    meshes.reserve(source.meshes.size());
    for (const std::shared_ptr<Mesh>& mesh : source.meshes)
        meshes.push_back(mesh ? std::make_shared<Mesh>(*mesh) : nullptr);

    materialGroups = qvnmat::cloneMaterialGroups(source.materialGroups);
    lights = source.lights;
    cameras = source.cameras;
    rootNode = source.rootNode;
    displacementReferenceMin = source.displacementReferenceMin;
    displacementReferenceMax = source.displacementReferenceMax;
    copyright = source.copyright;
    animations = source.animations;
    animationNames = source.animationNames;
    hasSkinnedAnimations = source.hasSkinnedAnimations;
    hasMorphTargets = source.hasMorphTargets;
    skins = source.skins;
    flatteningRecord.groupByMesh = source.flatteningRecord.groupByMesh;
    flatteningRecord.groupBySubMesh = source.flatteningRecord.groupBySubMesh;
    flatteningRecord.groupByKeyList = source.flatteningRecord.groupByKeyList;
    tempFolder = source.tempFolder;
    vrmData = source.vrmData;
    sourceNodeIds = source.sourceNodeIds;
    defaultMaterialGroupIndex = source.defaultMaterialGroupIndex;
    materialKind = source.materialKind;
    unitScale = source.unitScale;
}

void copyAsset(const Asset& source, Asset& target) { target.copyFrom(source); }

} // namespace qvnx
