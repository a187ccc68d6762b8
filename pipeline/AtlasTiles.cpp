#include "pipeline/AtlasTiles.h"

#include "image/ImageFills.h"
#include "material/Image.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureImage.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qvnx::ops {

namespace {

using qvnmat::AttributeSlot;
using qvnmat::MaterialValue;
using qvnmat::SlotMaterial;
using qvnmat::TextureImage;
using ImagePtr = std::shared_ptr<TextureImage>;

bool sameValue(const MaterialValue& a, const MaterialValue& b)
{
    return a == b; // exact; a NaN never equals
}

// The decoded image of a texture instance, or empty when it has no texture or image.
ImagePtr instanceImage(const std::shared_ptr<qvnmat::TextureInstance>& instance)
{
    if (!instance || !instance->texture || !instance->texture->image)
        return nullptr;
    return instance->texture->image;
}

std::vector<std::shared_ptr<SlotMaterial>> activeMaterialsOf(const Asset& asset,
                                                             const std::vector<std::int32_t>& materials)
{
    std::vector<std::shared_ptr<SlotMaterial>> out;
    out.reserve(materials.size());
    for (const std::int32_t index : materials) {
        const bool inRange = index >= 0 && static_cast<std::size_t>(index) < asset.materialGroups.size();
        out.push_back(inRange ? qvnmat::activeSlotMaterial(asset.materialGroups[index]) : nullptr);
    }
    return out;
}

// Slots whose textures on UV set 0 the materials support.
std::set<AttributeSlot> texturedAtlasSlots(const std::vector<std::shared_ptr<SlotMaterial>>& materials)
{
    std::set<AttributeSlot> slots;
    for (const auto& material : materials) {
        if (!material)
            continue;
        for (const auto& [slot, instance] : material->textures)
            if (material->supportsTexture(slot) && instance && instance->getEffectiveTexCoord() == 0 &&
                instanceImage(instance))
                slots.insert(slot);
    }
    return slots;
}

// Walks the value-only slots: a slot whose values differ (or that some materials lack)
// becomes an atlas slot; a common value goes onto the merged materials whose default differs.
void resolveValueSlots(const std::vector<std::shared_ptr<SlotMaterial>>& materials, AggregationGroup& group,
                       std::set<AttributeSlot>& atlasSlots)
{
    std::set<AttributeSlot> valueOnly;
    for (const auto& material : materials) {
        if (!material)
            continue;
        for (const auto& entry : material->values)
            if (!material->getTextureInstance(entry.first))
                valueOnly.insert(entry.first);
    }
    for (const AttributeSlot slot : valueOnly) {
        if (atlasSlots.count(slot))
            continue;
        std::size_t withValue = 0;
        std::size_t withoutValue = 0;
        MaterialValue first;
        bool differs = false;
        for (const auto& material : materials) {
            if (!material || !material->supportsTexture(slot))
                continue;
            const MaterialValue* value = material->getValue(slot);
            if (!value) {
                ++withoutValue;
                continue;
            }
            if (withValue++ == 0)
                first = *value;
            else if (!sameValue(first, *value)) {
                differs = true;
                break;
            }
        }
        if (differs || (withValue > 0 && withoutValue > 0)) {
            atlasSlots.insert(slot);
            continue;
        }
        if (withValue == 0)
            continue;
        for (const auto& merged : group.mergedMaterials) {
            const auto target = qvnmat::activeSlotMaterial(merged);
            if (target && !sameValue(target->defaultValue(slot), first))
                target->setValue(slot, first);
        }
    }
}

double thicknessScale(const std::vector<std::shared_ptr<SlotMaterial>>& materials)
{
    double scale = 0.0;
    for (const auto& material : materials)
        if (material)
            if (const MaterialValue* value = material->getValue(qvnmat::Thickness))
                scale = std::max(scale, (*value)[0]);
    return scale;
}

// The image a textured slot contributes once its value is applied. The material means
// texture x factor over the slot's components: the image is multiplied unless every
// component is 1 (kept) or every component is 0 (a uniform image of the factor then equals
// the product). Components past the slot's count act as 1.
ImagePtr applyFactorToImage(const ImagePtr& image, const MaterialValue& value, AttributeSlot slot,
                            std::int32_t components, double thickness)
{
    const std::size_t n = static_cast<std::size_t>(std::clamp(components, 0, 4));
    bool allOnes = true;
    bool allZeros = true;
    for (std::size_t c = 0; c < n; ++c) {
        allOnes = allOnes && value[c] == 1.0;
        allZeros = allZeros && value[c] == 0.0;
    }
    if (allOnes)
        return image;
    if (allZeros)
        return makeUniformTextureImage(value, slot, components);
    MaterialValue factor = MaterialValue::all(1.0);
    for (std::size_t c = 0; c < n; ++c)
        factor[c] = value[c];
    if (slot == qvnmat::Thickness && thickness > 0.0)
        factor[0] /= thickness;
    return qvnx::image::multiplyImageByColor(image->getImage(), factor[0], factor[1], factor[2], factor[3],
                                             qvnmat::isColorSlot(slot));
}

// Images made while building signatures, with the largest density of the texture instances
// behind each and a number in order of first appearance (the identity the sort uses).
struct SignatureImages {
    std::map<const TextureImage*, double> densities;
    std::map<const TextureImage*, std::int64_t> ordinals;
    std::map<std::array<double, 4>, ImagePtr> uniformCache;

    std::int64_t ordinalOf(const ImagePtr& image)
    {
        if (!image)
            return -1;
        return ordinals.emplace(image.get(), static_cast<std::int64_t>(ordinals.size())).first->second;
    }
};

ImagePtr signatureImage(const SlotMaterial& material, AttributeSlot slot, const TextureCoverageMap& coverage,
                        double thickness, SignatureImages& images)
{
    const std::int32_t components = material.componentCount(slot);
    const MaterialValue* value = material.getValue(slot);
    const auto instance = material.getTextureInstance(slot);
    const auto density = instance ? coverage.find(instance) : coverage.end();
    if (density != coverage.end()) {
        if (ImagePtr image = instanceImage(instance)) {
            if (value)
                image = applyFactorToImage(image, *value, slot, components, thickness);
            double& best = images.densities.emplace(image.get(), 0.0).first->second;
            best = std::max(best, density->second);
            return image;
        }
    }
    if (!value)
        return nullptr;
    MaterialValue key = *value;
    if (slot == qvnmat::Thickness && thickness > 0.0)
        key[0] /= thickness;
    ImagePtr& cached = images.uniformCache[key.components];
    if (!cached)
        cached = makeUniformTextureImage(key, slot, components);
    return cached;
}

} // namespace

std::shared_ptr<TextureImage> makeUniformTextureImage(const MaterialValue& value, AttributeSlot slot,
                                                      std::int32_t components)
{
    const qvnmat::PixelType type = components == 1 ? qvnmat::R8 : components == 3 ? qvnmat::RGB8 : qvnmat::RGBA8;
    auto image = std::make_shared<TextureImage>(1, 1, type, TextureImage::kTypeMask);
    image->getImage().fillColor(value[0], value[1], value[2], value[3], qvnmat::isColorSlot(slot));
    return image;
}

qvn::Result buildAtlasTiles(const Asset& asset, const std::vector<std::int32_t>& materials,
                            const TextureCoverageMap& densities, AggregationGroup& group)
{
    if (materials.size() < 2)
        return {};
    const auto active = activeMaterialsOf(asset, materials);
    std::set<AttributeSlot> atlasSlots = texturedAtlasSlots(active);
    const double thickness = thicknessScale(active);
    resolveValueSlots(active, group, atlasSlots);
    group.slots.assign(atlasSlots.begin(), atlasSlots.end());

    // One image per material and atlas slot.
    SignatureImages images;
    std::vector<std::vector<ImagePtr>> signatures(materials.size());
    std::vector<std::vector<std::int64_t>> identities(materials.size());
    for (std::size_t i = 0; i < materials.size(); ++i) {
        for (const std::int32_t slot : group.slots) {
            ImagePtr image;
            if (active[i])
                image = signatureImage(*active[i], static_cast<AttributeSlot>(slot), densities, thickness, images);
            identities[i].push_back(images.ordinalOf(image));
            signatures[i].push_back(std::move(image));
        }
    }
    if (thickness > 0.0)
        for (const auto& merged : group.mergedMaterials)
            if (const auto target = qvnmat::activeSlotMaterial(merged))
                target->setValue(qvnmat::Thickness, MaterialValue(thickness, 0.0, 0.0, 0.0));

    // Materials with identical signatures share a tile; tiles are numbered in sorted order.
    std::vector<std::size_t> order(materials.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return identities[a] < identities[b]; });
    std::vector<std::size_t> representatives;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k == 0 || identities[order[k]] != identities[order[k - 1]])
            representatives.push_back(order[k]);
        group.tileOfMaterial[materials[order[k]]] = static_cast<std::int64_t>(representatives.size() - 1);
    }
    const std::size_t tileCount = representatives.size();
    if (tileCount < 2)
        return {};

    group.tileWeights.assign(tileCount, 0.0);
    group.tileAspects.assign(tileCount, 1.0);
    for (std::size_t s = 0; s < group.slots.size(); ++s) {
        auto& tiles = group.tilesBySlot[static_cast<AttributeSlot>(group.slots[s])];
        tiles.assign(tileCount, AtlasTile{});
        for (std::size_t tile = 0; tile < tileCount; ++tile) {
            const ImagePtr& image = signatures[representatives[tile]][s];
            tiles[tile].image = image;
            if (!image)
                continue;
            const auto found = images.densities.find(image.get());
            const double weight = found == images.densities.end() ? 0.0 : found->second;
            const auto width = image->getWidth();
            const auto height = image->getHeight();
            if (weight > group.tileWeights[tile]) {
                group.tileWeights[tile] = weight;
                group.tileAspects[tile] = height > 0 ? double(width) / double(height) : 1.0;
            }
            tiles[tile].width = static_cast<std::int32_t>(width);
            tiles[tile].height = static_cast<std::int32_t>(height);
        }
    }
    return {};
}

void AggregationGroup::splitByWeight(std::size_t count, std::vector<AggregationGroup>& out) const
{
    const std::size_t tileCount = tileWeights.size();
    std::vector<double> loads(count, 0.0);
    std::vector<std::size_t> binOfTile(tileCount, 0);
    std::vector<std::size_t> order(tileCount);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return tileWeights[a] > tileWeights[b]; });
    for (const std::size_t tile : order) {
        const std::size_t bin = static_cast<std::size_t>(std::min_element(loads.begin(), loads.end()) - loads.begin());
        loads[bin] += tileWeights[tile];
        binOfTile[tile] = bin;
    }
    for (std::size_t bin = 0; bin < count; ++bin) {
        AggregationGroup sub;
        sub.slots = slots;
        std::vector<std::int64_t> newIndex(tileCount, -1);
        for (std::size_t tile = 0; tile < tileCount; ++tile) {
            if (binOfTile[tile] != bin)
                continue;
            newIndex[tile] = static_cast<std::int64_t>(sub.tileWeights.size());
            sub.tileWeights.push_back(tileWeights[tile]);
            sub.tileAspects.push_back(tile < tileAspects.size() ? tileAspects[tile] : 1.0);
            for (const auto& [slot, tiles] : tilesBySlot)
                sub.tilesBySlot[slot].push_back(tiles.at(tile));
        }
        for (const auto& [material, tile] : tileOfMaterial)
            if (tile >= 0 && static_cast<std::size_t>(tile) < tileCount && newIndex[tile] >= 0)
                sub.tileOfMaterial[material] = newIndex[tile];
        for (std::size_t j = 0; j < materialClasses.size(); ++j) {
            std::vector<std::int64_t> members;
            for (const std::int64_t material : materialClasses[j])
                if (sub.tileOfMaterial.count(static_cast<std::int32_t>(material)))
                    members.push_back(material);
            if (members.empty())
                continue;
            sub.materialClasses.push_back(std::move(members));
            const auto& merged = j < mergedMaterials.size() ? mergedMaterials[j] : nullptr;
            sub.mergedMaterials.push_back(merged ? merged->clone() : nullptr);
        }
        out.push_back(std::move(sub));
    }
}

} // namespace qvnx::ops
