/*
 * Rewrites an asset's materials in place so that they can be expressed by the USD material
 * networks. prepareUsdMaterials runs five passes over the material groups, and their order counts:
 * each pass works on the textures, values and variants that the earlier ones left behind. The
 * first pass records which opacity textures it replaced by combined ones, and the last pass reads
 * that record to move base colours along. Null groups are skipped throughout.
 */
#include "formats/usd/UsdExportPreparation.h"

#include "asset/Asset.h"
#include "material/AlphaEdits.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureCloneCache.h"
#include "material/TextureEdits.h"

#include <array>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace qvnx {

namespace {

using TexturePtr = std::shared_ptr<qvnmat::Texture>;

// What a material's opacity looked like before its transmission was folded into it; equal
// keys give one shared combined texture.
using CombinationKey = std::tuple<TexturePtr, TexturePtr, std::array<double, 4>>;

// Returns a new vector of shared pointers, so callers may move elements out of it without
// disturbing the group. Materials of other classes are left out.
std::vector<std::shared_ptr<qvnmat::SlotMaterial>> slotMaterialsOf(const qvnmat::MaterialGroup& group)
{
    std::vector<std::shared_ptr<qvnmat::SlotMaterial>> out;
    for (const std::shared_ptr<qvnmat::IMaterial>& material : group.getMaterials())
        if (auto slotMaterial = std::dynamic_pointer_cast<qvnmat::SlotMaterial>(material))
            out.push_back(std::move(slotMaterial));
    return out;
}

// Textures are compared by pointer, not by content, so two separately loaded copies of one image
// give different keys. A missing transmission value counts as four zeros and equals an authored
// value of zeros.
CombinationKey combinationKeyOf(const qvnmat::SlotMaterial& material)
{
    const qvnmat::MaterialValue* transmission = material.getValue(qvnmat::Transmission);
    return {material.getTexture(qvnmat::Opacity), material.getTexture(qvnmat::Transmission),
            transmission ? transmission->components : std::array<double, 4>{0.0, 0.0, 0.0, 0.0}};
}

// Points the slot at another texture, keeping the UV set and transform of the instance it
// had.
void replaceSlotTexture(qvnmat::SlotMaterial& material, qvnmat::AttributeSlot slot, const TexturePtr& texture,
                        const std::shared_ptr<qvnmat::TextureInstance>& previous)
{
    if (previous)
        material.setTexture(slot, texture, previous->texCoord, previous->transform);
    else
        material.setTexture(slot, texture);
}

void convertTransmissionsToAlpha(Asset& asset, std::map<TexturePtr, TexturePtr>& replacements)
{
    std::map<CombinationKey, TexturePtr> combinations;
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : asset.materialGroups) {
        if (!group)
            continue;
        for (const std::shared_ptr<qvnmat::SlotMaterial>& material : slotMaterialsOf(*group)) {
            if (material->kind() == qvnmat::AdobeStandardKind || !material->hasTransmission())
                continue;
            // The key has to be taken before the conversion, which changes the very opacity and
            // transmission it is built from.
            const CombinationKey key = combinationKeyOf(*material);
            qvnmat::OpacityReplacement replaced;
            qvnmat::convertTransmissionToAlpha(*material, replaced);
            // Without an earlier opacity texture or a new combined one there is nothing to share
            // or to follow, so the converted material stays as it is and no entry is recorded.
            if (!replaced.first || !replaced.first->texture || !replaced.second)
                continue;
            const auto cached = combinations.find(key);
            if (cached != combinations.end()) {
                // An earlier material with the same inputs already has its combined texture: this
                // material is pointed at that one, and the texture just made for it is dropped.
                // Ten materials with equal keys thus end up with one texture instead of ten.
                replaceSlotTexture(*material, qvnmat::Opacity, cached->second, replaced.first);
                continue;
            }
            replacements.emplace(replaced.first->texture, replaced.second);
            combinations.emplace(key, replaced.second);
        }
    }
}

void addPreviewSurfaceVariants(Asset& asset)
{
    // One cache serves all groups, so that the conversions can share cloned textures instead of
    // each starting afresh.
    qvnmat::TextureCloneCache cache;
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : asset.materialGroups) {
        if (!group)
            continue;
        const std::shared_ptr<qvnmat::IMaterial> adobe = group->getMaterialOfKind(qvnmat::AdobeStandardKind, 0);
        if (!adobe || !group->getMaterialsOfKind(qvnmat::USDPreviewSurfaceKind).empty())
            continue;
        // The new variant arrives after the transmission pass, which therefore does not touch it,
        // but before the normal scales are baked, which includes it. A null result leaves the
        // group without a variant.
        if (std::shared_ptr<qvnmat::IMaterial> converted = adobe->convertTo(qvnmat::USDPreviewSurfaceKind, cache))
            group->addMaterial(std::move(converted));
    }
}

void moveAdobeThickness(Asset& asset)
{
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : asset.materialGroups) {
        if (!group)
            continue;
        auto adobe =
            std::dynamic_pointer_cast<qvnmat::SlotMaterial>(group->getMaterialOfKind(qvnmat::AdobeStandardKind, 0));
        if (!adobe)
            continue;
        if (const qvnmat::MaterialValue* thickness = adobe->getValue(qvnmat::Thickness)) {
            // The value is copied first because the pointer refers to the material's own storage,
            // which the next two calls change.
            const qvnmat::MaterialValue value = *thickness;
            adobe->setValue(qvnmat::ThicknessScale, value);
            adobe->removeValue(qvnmat::Thickness);
        }
    }
}

void bakeNormalScalesForUsd(Asset& asset)
{
    std::vector<std::shared_ptr<qvnmat::SlotMaterial>> materials;
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : asset.materialGroups) {
        if (!group)
            continue;
        for (std::shared_ptr<qvnmat::SlotMaterial>& material : slotMaterialsOf(*group))
            if (material->kind() != qvnmat::AdobeStandardKind)
                materials.push_back(std::move(material));
    }
    // The materials of all groups go into a single call rather than one call per group, so the
    // baking sees every use of a normal texture together.
    qvnmat::bakeNormalScales(materials, {qvnmat::TSNormal, qvnmat::ClearcoatNormal}, 1.0, false);
}

void followCombinedBaseColors(Asset& asset, const std::map<TexturePtr, TexturePtr>& replacements)
{
    for (const std::shared_ptr<qvnmat::MaterialGroup>& group : asset.materialGroups) {
        const std::shared_ptr<qvnmat::SlotMaterial> material = qvnmat::activeSlotMaterial(group);
        if (!material)
            continue;
        // Base colour and opacity often use one image. Once opacity points at the combined
        // texture, a base colour left on the old one would make the export carry both, so it is
        // moved to the replacement too.
        const std::shared_ptr<qvnmat::TextureInstance> baseColor = material->getTextureInstance(qvnmat::BaseColor);
        if (!baseColor || !baseColor->texture)
            continue;
        const auto replacement = replacements.find(baseColor->texture);
        if (replacement != replacements.end())
            replaceSlotTexture(*material, qvnmat::BaseColor, replacement->second, baseColor);
    }
}

} // namespace

void prepareUsdMaterials(Asset& asset)
{
    // Filled by the first pass and read by the last. Its shared pointers keep the replaced
    // textures alive in between, so no new texture can reuse an address that serves as a key.
    std::map<TexturePtr, TexturePtr> replacements;
    convertTransmissionsToAlpha(asset, replacements);
    addPreviewSurfaceVariants(asset);
    moveAdobeThickness(asset);
    bakeNormalScalesForUsd(asset);
    followCombinedBaseColors(asset, replacements);
}

} // namespace qvnx
