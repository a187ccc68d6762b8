/*
 * Copies one asset into another that may already hold data. Both copyFrom and
 * copyAssetSharingPositions go through copyAssetWith and differ only in the function that
 * duplicates a mesh. The target is cleared first, then gets new meshes and cloned material groups,
 * and the remaining members are assigned one by one, so a new member of Asset needs a line there
 * to be copied.
 */
#include "asset/Asset.h"

#include "asset/PositionSharing.h"
#include "material/MaterialGroup.h"

#include <functional>
#include <memory>

namespace qvnx {

namespace {

// Asset::copyFrom, with the meshes copied by copyMesh.
void copyAssetWith(const Asset& source, Asset& target,
                   const std::function<std::shared_ptr<Mesh>(const Mesh&)>& copyMesh)
{
    // Emptying the destination first would empty the source too.
    if (&target == &source)
        return;
    // The meshes held so far are emptied in place: holders that share them see it.
    target.clearMeshAttributes(true, 1, true);

    // A missing mesh keeps its place as a null entry, so the mesh indices in the copied nodes and
    // flattening maps still fit.
    target.meshes.clear();
    target.meshes.reserve(source.meshes.size());
    for (const std::shared_ptr<Mesh>& mesh : source.meshes)
        target.meshes.push_back(mesh ? copyMesh(*mesh) : nullptr);

    // Replaces the default group that clearMeshAttributes has just put into the list.
    target.materialGroups = qvnmat::cloneMaterialGroups(source.materialGroups);
    target.lights = source.lights;
    target.cameras = source.cameras;
    target.rootNode = source.rootNode;
    // These must be assigned after the clearing step, which sets both to zero.
    target.displacementReferenceMin = source.displacementReferenceMin;
    target.displacementReferenceMax = source.displacementReferenceMax;
    target.copyright = source.copyright;
    target.animations = source.animations;
    target.animationNames = source.animationNames;
    target.hasSkinnedAnimations = source.hasSkinnedAnimations;
    target.hasMorphTargets = source.hasMorphTargets;
    target.skins = source.skins;
    target.flatteningRecord.groupByMesh = source.flatteningRecord.groupByMesh;
    target.flatteningRecord.groupBySubMesh = source.flatteningRecord.groupBySubMesh;
    target.flatteningRecord.groupByKeyList = source.flatteningRecord.groupByKeyList;
    target.tempFolder = source.tempFolder;
    target.vrmData = source.vrmData;
    target.sourceNodeIds = source.sourceNodeIds;
    target.defaultMaterialGroupIndex = source.defaultMaterialGroupIndex;
    target.materialKind = source.materialKind;
    target.unitScale = source.unitScale;
}

} // namespace

void Asset::copyFrom(const Asset& source)
{
    copyAssetWith(source, *this, [](const Mesh& mesh) { return std::make_shared<Mesh>(mesh); });
}

void copyAssetSharingPositions(const Asset& source, Asset& target)
{
    copyAssetWith(source, target, copyMeshSharingPositions);
}

void copyAsset(const Asset& source, Asset& target) { target.copyFrom(source); }

} // namespace qvnx
