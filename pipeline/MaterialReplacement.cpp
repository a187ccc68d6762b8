// The material steps of a compaction that work on whole assets: collapsing every material
// group to one material of one model, converting mixed material models, and the material
// replacer (plain default materials, box-projected UVs and a checker texture).
#include "pipeline/CompactSteps.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "material/MaterialFactory.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/TextureCloneCache.h"
#include "uv/CubeUnwrap.h"

#include <optional>
#include <string>

namespace qvnx::ops {

namespace {

// The one material a group keeps when the asset is unified on `kind` (glTF or Adobe
// standard): the group's first material of that kind, for glTF else its first VRM material,
// else the active material converted (empty when it cannot be converted).
std::shared_ptr<qvnmat::IMaterial> unifiedMaterial(const qvnmat::MaterialGroup& group, int kind,
                                                   qvnmat::TextureCloneCache& cache)
{
    if (auto own = group.getMaterialOfKind(kind, 0))
        return own;
    if (kind == qvnmat::GLTFKind)
        if (auto vrm = group.getMaterialOfKind(qvnmat::VRMKind, 0))
            return vrm;
    return group.getActiveMaterial()->convertTo(kind, cache);
}

// Replaces every group that has an active material by a new unnamed group holding only its
// unified material; a conversion without result leaves that group as it was.
void unifyOnKind(Asset& asset, int kind)
{
    qvnmat::TextureCloneCache cache; // one per pass: shared textures stay shared
    for (auto& group : asset.materialGroups) {
        if (!group || !group->getActiveMaterial())
            continue;
        std::shared_ptr<qvnmat::IMaterial> material = unifiedMaterial(*group, kind, cache);
        if (!material)
            continue;
        auto unified = std::make_shared<qvnmat::MaterialGroup>(std::move(material));
        unified->activeIndex = 0;
        group = std::move(unified);
    }
    asset.materialKind = kind;
}

} // namespace

void unifyMaterialGroups(Asset& asset)
{
    bool hasGltf = false;
    bool hasAdobe = false;
    for (const auto& group : asset.materialGroups) {
        if (!group)
            continue;
        for (const auto& material : group->materials) {
            if (!material)
                continue;
            const int kind = material->kind();
            hasGltf = hasGltf || kind == qvnmat::GLTFKind || kind == qvnmat::VRMKind;
            hasAdobe = hasAdobe || kind == qvnmat::AdobeStandardKind;
        }
    }
    // With glTF and Adobe standard materials together the glTF model wins: a glTF material
    // offers no conversion to the Adobe model, so a second pass could change nothing.
    if (hasGltf)
        unifyOnKind(asset, qvnmat::GLTFKind);
    else if (hasAdobe)
        unifyOnKind(asset, qvnmat::AdobeStandardKind);
}

qvn::Result convertMixedMaterialModels(Asset& asset, bool quiet)
{
    std::vector<std::int32_t> used;
    asset.getUsedMaterialIndices(used);
    bool anySpecGloss = false;
    bool anyMetalRough = false;
    for (const std::int32_t index : used) {
        if (index < 0 || static_cast<std::size_t>(index) >= asset.materialGroups.size())
            continue;
        const auto material = qvnmat::activeSlotMaterial(asset.materialGroups[std::size_t(index)]);
        if (!material)
            continue;
        bool metalRough = false;
        bool specGloss = false;
        material->detectWorkflows(metalRough, specGloss);
        anySpecGloss = anySpecGloss || specGloss;
        anyMetalRough = anyMetalRough || (!specGloss && metalRough);
    }
    if (anySpecGloss && anyMetalRough) {
        if (!quiet)
            infoStream(3) << "Mixed material models detected, converting to Metal/Roughness" << std::endl;
        qvn::Result converted = asset.convertSpecularGlossiness(true);
        asset.materialWorkflow = 0;
        if (!converted.ok()) {
            if (!quiet)
                errorStream(1) << "Error converting Specular/Glossiness materials to Metal/Roughness" << std::endl;
            return converted;
        }
    } else if (anySpecGloss) {
        asset.materialWorkflow = 1;
    }
    return {};
}

void applyMaterialReplacer(const MaterialReplacerParams& replacer, Asset& asset, qvn::Metrics& metrics)
{
    if (replacer.replaceMaterials) {
        const auto& c = replacer.baseColor;
        const qvnmat::MaterialValue baseColor(c[0], c[1], c[2], c[3]);
        const qvnmat::MaterialValue metallic(replacer.metallic, 0.0, 0.0, 0.0);
        const qvnmat::MaterialValue roughness(replacer.roughness, 0.0, 0.0, 0.0);
        for (auto& group : asset.materialGroups) {
            const auto active = group ? group->getActiveMaterial() : nullptr;
            const std::string name = active ? active->getName() : std::string();
            // The old materials go, and every texture with them.
            group = qvnmat::createDefaultGLTFMaterial(baseColor, metallic, roughness, name);
        }
    }
    // The replacer goes on after a failed unwrap; the unwrap's only failure, a mesh with
    // broken indices, is written as a warning so that it is not lost.
    if (replacer.cubeUnwrap) {
        const qvn::Result unwrapped = qvn::cubeUnwrapAsset(asset, replacer.cubeUnwrapScale, metrics, nullptr);
        if (!unwrapped.ok())
            warningStream(2) << unwrapped.messageText() << std::endl;
    }
    if (replacer.addCheckerTexture)
        (void)asset.addCheckerTexture(false);
}

} // namespace qvnx::ops
