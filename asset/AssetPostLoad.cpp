#include "asset/Asset.h"
#include "core/Log.h"
#include "material/SlotMaterial.h"

#include <ostream>

namespace qvnx {

namespace {

// Some slot material of the group has an Opacity value whose first component is below 1.
bool hasOpacityBelowOne(const qvnmat::MaterialGroup& group)
{
    for (const std::shared_ptr<qvnmat::IMaterial>& material : group.getMaterials()) {
        const auto slot = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(material);
        if (!slot)
            continue;
        const qvnmat::MaterialValue* opacity = slot->getValue(qvnmat::Opacity);
        if (opacity != nullptr && (*opacity)[0] < 1.0)
            return true;
    }
    return false;
}

} // namespace

void Asset::updateAlphaModesFromOpacity()
{
    std::set<std::int32_t> instanced;
    rootNode.collectMeshIndexSet(instanced);
    std::vector<std::int32_t> used;
    getUsedMaterialIndices(used);

    // One instanced mesh with at most one material: an opacity texture alone is no reason
    // to blend; only an opacity value below 1 on that material's group is.
    if (instanced.size() == 1 && used.size() <= 1) {
        if (used.empty())
            return;
        const std::shared_ptr<qvnmat::MaterialGroup>& group = materialGroups[static_cast<std::size_t>(used[0])];
        if (!group || !hasOpacityBelowOne(*group))
            return;
    }

    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : materialGroups) {
        if (!group)
            continue;
        for (const std::shared_ptr<qvnmat::IMaterial>& material : group->getMaterials()) {
            if (const auto slot = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(material))
                slot->updateAlphaModeFromOpacity();
        }
    }
}

void Asset::warnMissingUvs() const
{
    for (const std::shared_ptr<Mesh>& mesh : meshes) {
        if (!mesh || mesh->getNumUvSets() > 0)
            continue;
        for (std::int32_t index : mesh->getMaterialIndices()) {
            if (index < 0 || static_cast<std::size_t>(index) >= materialGroups.size())
                continue;
            const std::shared_ptr<qvnmat::MaterialGroup>& group = materialGroups[static_cast<std::size_t>(index)];
            const std::shared_ptr<qvnmat::IMaterial> active = group ? group->getActiveMaterial() : nullptr;
            if (active && active->hasTextures()) {
                warningStream(2) << "Detected mesh(es) missing UVs but using materials with textures." << std::endl;
                return;
            }
        }
    }
}

} // namespace qvnx
