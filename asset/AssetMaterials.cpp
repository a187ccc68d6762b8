/*
 * Handles the materials of an asset as a whole: default assignment, lists of the groups in use,
 * conversion between material models, scaling of distances and the reduction of UV sets for ARKit.
 * Most methods loop over the meshes or groups and leave the work to them, passing over missing
 * entries. Where the group list is rebuilt, a default group is put in at once, so that index 0
 * stays valid. The ARKit step drops textures from the materials first and then relies on
 * removeUnusedUvSets to shrink the meshes.
 */
#include "asset/Asset.h"
#include "material/SpecularGlossiness.h"

#include "asset/Mesh.h"
#include "core/Log.h"
#include "material/MaterialFactory.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureCloneCache.h"

#include <algorithm>

namespace qvnx {

// A mesh gets the default group only if it has neither a material of its own nor materials per
// triangle, so existing assignments are kept.
void Asset::assignDefaultMaterial()
{
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        if (mesh && mesh->materialIndex == -1 && mesh->triangleMaterials.empty())
            mesh->setMaterial(getDefaultMaterialGroupIndex());
    }
}

// All meshes are set to group 0 because it is the only one left, and any older index would point
// past the list.
void Asset::resetMaterialGroups()
{
    materialGroups.clear();
    materialGroups.push_back(qvnmat::createNamedMaterial(materialKind));
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        if (mesh)
            mesh->setMaterial(0);
    }
}

void Asset::getUsedMaterialIndices(std::vector<std::int32_t>& out) const
{
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        if (mesh)
            mesh->collectMaterialIndices(out);
    }
    const auto groupCount = static_cast<std::int64_t>(materialGroups.size());
    // Sorting comes first because unique removes only neighbouring repeats. With three groups, {2,
    // 0, 2, -1, 7} ends as {0, 2}.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    out.erase(std::remove_if(out.begin(), out.end(), [&](std::int32_t m) { return m < 0 || m >= groupCount; }),
              out.end());
}

void Asset::getTexturedMaterialIndices(std::vector<std::int32_t>& out) const
{
    std::vector<std::int32_t> used;
    getUsedMaterialIndices(used);
    for (std::int32_t index : used) {
        // The index needs no range check, since getUsedMaterialIndices has already removed those
        // outside the list. Results are appended to out, which is not cleared.
        const std::shared_ptr<qvnmat::MaterialGroup>& group = materialGroups[static_cast<std::size_t>(index)];
        const std::shared_ptr<qvnmat::SlotMaterial> material = qvnmat::activeSlotMaterial(group);
        if (material && material->hasTextures())
            out.push_back(index);
    }
}

void Asset::clearMeshAttributes(bool geometry, std::uint8_t uvKeep, bool materials)
{
    std::set<std::int32_t> kinds{3};
    if (geometry)
        kinds.insert(0);
    if (materials)
        kinds.insert(13);
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        // The last argument is one less than uvKeep: 1 passes 0, and 0 passes -1.
        if (mesh)
            mesh->clearAttributes(kinds, std::int32_t(uvKeep) - 1);
    }
    if (materials) {
        materialGroups.clear();
        materialGroups.push_back(qvnmat::createNamedMaterial(materialKind));
    }
    // Both reference values are reset whatever the flags say, so a caller that wants to keep them
    // has to set them again, as the asset copy does.
    displacementReferenceMin = 0.0;
    displacementReferenceMax = 0.0;
}

void Asset::clearAllTangents()
{
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        if (mesh)
            mesh->clearTangents();
    }
}

void Asset::generateAllTangents()
{
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        if (mesh)
            mesh->generateTangents(0);
    }
}

qvn::Result Asset::convertSpecularGlossiness(bool removeSourceSlots)
{
    // Every group is converted; the last failure is the result.
    qvn::Result result;
    // The result stays as constructed unless a group fails, and a later success does not hide an
    // earlier failure.
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : materialGroups) {
        if (!group)
            continue;
        qvn::Result converted = qvnmat::convertAllSpecularGlossiness(*group, removeSourceSlots);
        if (!converted.ok())
            result = std::move(converted);
    }
    return result;
}

bool Asset::convertMaterialGroupsToGltf()
{
    // One cache for the run: a texture several materials share is converted once.
    qvnmat::TextureCloneCache cache;
    for (std::shared_ptr<qvnmat::MaterialGroup>& group : materialGroups) {
        // A group is replaced only once its conversion has succeeded. A failure ends the run at
        // once, with the groups before it already converted and the rest unchanged.
        std::shared_ptr<qvnmat::MaterialGroup> converted = qvnmat::makeGLTFMaterialGroup(group, cache);
        if (!converted)
            return false;
        group = std::move(converted);
    }
    return true;
}

namespace {

// Calls edit on the first component of every slot material's AttenuationDistance and
// ScatteringDistance value, in every group variant.
template <class Edit>
void editMaterialDistances(const std::vector<std::shared_ptr<qvnmat::MaterialGroup>>& groups, Edit edit)
{
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : groups) {
        if (!group)
            continue;
        for (const std::shared_ptr<qvnmat::IMaterial>& material : group->getMaterials()) {
            auto slotMaterial = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(material);
            if (!slotMaterial)
                continue;
            // The lookup with find leaves materials without such a value as they are, where
            // indexing the map would add an entry.
            for (const qvnmat::AttributeSlot slot : {qvnmat::AttenuationDistance, qvnmat::ScatteringDistance}) {
                const auto value = slotMaterial->values.find(slot);
                if (value != slotMaterial->values.end())
                    edit(value->second.components[0]);
            }
        }
    }
}

// The effective UV set of a slot's texture, or -1 when the slot has no texture.
std::int32_t textureUvSet(const qvnmat::SlotMaterial& material, qvnmat::AttributeSlot slot)
{
    const std::shared_ptr<qvnmat::TextureInstance> instance = material.getTextureInstance(slot);
    return instance ? instance->getEffectiveTexCoord() : -1;
}

// The ARKit reduction of one material's textures to UV sets 0 and 1, with metallic,
// roughness and occlusion kept on one set.
void restrictMaterialUvSetsForArkit(qvnmat::SlotMaterial& material)
{
    // The slots are collected first because removing textures while walking the same map could
    // invalidate the iteration.
    std::vector<qvnmat::AttributeSlot> beyondSecondSet;
    for (const auto& [slot, instance] : material.textures)
        if (instance && instance->getEffectiveTexCoord() >= 2)
            beyondSecondSet.push_back(slot);
    for (const qvnmat::AttributeSlot slot : beyondSecondSet)
        material.removeTexture(slot);

    const std::int32_t metallicSet = textureUvSet(material, qvnmat::Metallic);
    const std::int32_t roughnessSet = textureUvSet(material, qvnmat::Roughness);
    // Only sets 0 and 1 are left here, so if the two differ, exactly one is on set 0 and that one
    // stays. Metallic on 0 and roughness on 1 drops the roughness texture.
    if (metallicSet >= 0 && roughnessSet >= 0 && metallicSet != roughnessSet) {
        if (metallicSet != 0)
            material.removeTexture(qvnmat::Metallic);
        if (roughnessSet != 0)
            material.removeTexture(qvnmat::Roughness);
    }
    // Roughness and metallic agree by now if both are present, so either can serve as the
    // reference. With the reference on set 0 and occlusion on set 1, occlusion is dropped.
    std::int32_t referenceSet = textureUvSet(material, qvnmat::Roughness);
    if (referenceSet < 0)
        referenceSet = textureUvSet(material, qvnmat::Metallic);
    const std::int32_t occlusionSet = textureUvSet(material, qvnmat::Occlusion);
    if (referenceSet >= 0 && occlusionSet >= 0 && referenceSet != occlusionSet)
        material.removeTexture(qvnmat::Occlusion);
}

} // namespace

// Multiplies the distances: with 0.01 meters per unit, 250 becomes 2.5. The values change in
// place, so a second call scales them again.
void Asset::scaleMaterialDistancesByUnit(double metersPerUnit)
{
    if (metersPerUnit == 1.0)
        return;
    editMaterialDistances(materialGroups, [metersPerUnit](double& distance) { distance *= metersPerUnit; });
}

// The inverse of scaleMaterialDistancesByUnit: with 0.01, 2.5 becomes 250. The factor must not be
// zero, as it is the divisor.
void Asset::scaleMaterialDistances(double metersPerUnit)
{
    if (metersPerUnit == 1.0)
        return;
    editMaterialDistances(materialGroups, [metersPerUnit](double& distance) { distance /= metersPerUnit; });
}

void Asset::restrictUvSetsForArkit()
{
    constexpr std::size_t kArkitUvSets = 2;
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        if (mesh && mesh->getNumUvSets() > kArkitUvSets) {
            qvn::logWarning(1) << "The asset you are exporting contains more than " << kArkitUvSets
                               << " UV set. Only the first UV set will be exported" << std::endl;
            // One warning is enough for the asset, however many meshes exceed the limit.
            break;
        }
    }
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : materialGroups) {
        const std::shared_ptr<qvnmat::SlotMaterial> material = qvnmat::activeSlotMaterial(group);
        if (material)
            restrictMaterialUvSetsForArkit(*material);
    }
    // Must run after the textures are dropped, because a set counts as unused only when no active
    // material of the mesh samples it any more.
    removeUnusedUvSets();
}

} // namespace qvnx
