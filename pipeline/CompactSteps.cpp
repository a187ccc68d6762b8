#include "pipeline/CompactSteps.h"

#include "asset/Asset.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace qvnx::ops {

namespace {

[[noreturn]] void refuse(std::string_view step) { throw StepNotBuilt(step); }

// Model families of unifyMaterialGroups: glTF and VRM materials stay together, USD preview
// surface and Adobe standard materials each form their own.
int modelFamily(int kind) { return kind == qvnmat::VRMKind ? qvnmat::GLTFKind : kind; }

// The material of a group that unification keeps when nothing must be converted: the first of
// the family's kinds in the group (kind 1 before kind 4 for glTF).
std::shared_ptr<qvnmat::IMaterial> keptMaterial(const qvnmat::MaterialGroup& group, int family)
{
    if (family == qvnmat::GLTFKind) {
        if (auto gltf = group.getMaterialOfKind(qvnmat::GLTFKind, 0))
            return gltf;
        return group.getMaterialOfKind(qvnmat::VRMKind, 0);
    }
    return group.getMaterialOfKind(family, 0);
}

} // namespace

void unifyMaterialGroups(Asset& asset)
{
    // Which families occur, over every variant of every group.
    bool hasGltf = false;
    bool hasUsd = false;
    bool hasAdobe = false;
    bool severalVariants = false;
    for (const auto& group : asset.materialGroups) {
        if (!group)
            continue;
        severalVariants = severalVariants || group->size() > 1;
        for (const auto& material : group->materials) {
            if (!material)
                continue;
            const int family = modelFamily(material->kind());
            hasGltf = hasGltf || family == qvnmat::GLTFKind;
            hasUsd = hasUsd || family == qvnmat::USDPreviewSurfaceKind;
            hasAdobe = hasAdobe || family == qvnmat::AdobeStandardKind;
        }
    }
    const int familyCount = int(hasGltf) + int(hasUsd) + int(hasAdobe);
    if (familyCount == 0 || (hasUsd && familyCount == 1))
        return; // nothing, or USD preview surface only: left unchanged
    // Choosing among variants or converting between models is the part not built yet.
    if (severalVariants || familyCount > 1)
        refuse("Material-group unification");

    const int family = hasGltf ? qvnmat::GLTFKind : qvnmat::AdobeStandardKind;
    for (auto& group : asset.materialGroups) {
        if (!group || !group->getActiveMaterial())
            continue; // a group without an active material is left unchanged
        auto unified = std::make_shared<qvnmat::MaterialGroup>(keptMaterial(*group, family));
        unified->activeIndex = 0;
        group = std::move(unified);
    }
    asset.materialKind = family;
}

qvn::Result convertMixedMaterialModels(Asset& asset, bool)
{
    std::vector<std::int32_t> used;
    asset.getUsedMaterialIndices(used);
    bool anySpecGloss = false;
    bool anyMetalRough = false;
    for (const std::int32_t index : used) {
        if (index < 0 || static_cast<std::size_t>(index) >= asset.materialGroups.size())
            continue;
        const auto material = qvnmat::activeSlotMaterial(asset.materialGroups[index]);
        if (!material)
            continue;
        bool metalRough = false;
        bool specGloss = false;
        material->detectWorkflows(metalRough, specGloss);
        anySpecGloss = anySpecGloss || specGloss;
        anyMetalRough = anyMetalRough || (!specGloss && metalRough);
    }
    if (anySpecGloss && anyMetalRough)
        return notBuiltFailure("Conversion of mixed material models");
    if (anySpecGloss)
        asset.materialWorkflow = 1;
    return {};
}

void removeFlatTextures(const CompactSettings& settings, Asset&)
{
    if (settings.materialReplacer.dropTextures.enabled)
        refuse("Flat-texture removal");
}

bool removeSmallFeaturesStep(const CompactSettings& settings, Asset&, bool&, qvn::Metrics&, ProgressListener*)
{
    if (settings.smallFeatureCulling.enabled)
        refuse("Small-feature removal");
    return false;
}

qvn::Result removeInvisibleTriangles(Asset&, const CompactSettings& settings, qvn::Metrics&, ProgressListener*)
{
    // The driver discards this step's result, so refusing must throw to stop the run.
    if (settings.occlusionCulling.enabled)
        refuse("Invisible-triangle removal");
    return {};
}

qvn::Result unwrapAndPackAtlasGroup(Asset&, UnwrapSet&, const UnwrapParams&, const PackingParams&,
                                    std::map<std::int32_t, std::int32_t>&, qvn::Metrics&, ProgressListener*)
{
    return notBuiltFailure("UV unwrapping");
}

qvn::Result repackAtlasGroup(Asset&, const PackingParams&, UnwrapSet&, std::map<std::int32_t, std::int32_t>&,
                             qvn::Metrics&, ProgressListener*)
{
    return notBuiltFailure("Atlas re-packing");
}

void applyMaterialReplacer(const MaterialReplacerParams& replacer, Asset&, qvn::Metrics&)
{
    if (replacer.replaceMaterials || replacer.cubeUnwrap || replacer.addCheckerTexture)
        refuse("Material replacement");
}

void transferSkinWeights(const Asset& source, Asset&)
{
    const bool anyJoints = std::any_of(source.meshes.begin(), source.meshes.end(),
                                       [](const auto& mesh) { return mesh && mesh->joints.size() > 0; });
    if (anyJoints)
        refuse("Skin-weight transfer");
}

void transferMorphTargets(const Asset& source, Asset& target)
{
    // Morph targets are carried over only between assets of the same mesh count.
    if (source.meshes.size() != target.meshes.size())
        return;
    const bool anyMorphs = std::any_of(source.meshes.begin(), source.meshes.end(),
                                       [](const auto& mesh) { return mesh && !mesh->morphTargets.empty(); });
    if (anyMorphs)
        refuse("Morph-target transfer");
}

} // namespace qvnx::ops
