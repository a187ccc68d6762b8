#include "pipeline/FlatTextures.h"

#include "asset/Asset.h"
#include "core/Log.h"
#include "material/Image.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "pipeline/CompactSteps.h"

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace qvnx::ops {

namespace {

// Normal maps are dropped, never turned into a value.
bool isNormalSlot(qvnmat::AttributeSlot slot) { return slot == qvnmat::TSNormal || slot == qvnmat::OSNormal; }

bool isFlatImage(qvnmat::TextureImage& image, std::int32_t tolerance)
{
    const qvnmat::Image& pixels = image.getImage();
    int channels = 0;
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    return pixels.data && pixels.isUniformColor(tolerance, channels, r, g, b, a);
}

} // namespace

std::int32_t flatTextureTolerance(double threshold)
{
    const double steps = std::trunc(threshold * 255.0);
    if (!(steps >= double(std::numeric_limits<std::int32_t>::min()) &&
          steps <= double(std::numeric_limits<std::int32_t>::max())))
        return std::numeric_limits<std::int32_t>::min();
    return std::min(static_cast<std::int32_t>(steps), 255);
}

void replaceFlatTextureSlot(std::int32_t tolerance, qvnmat::SlotMaterial& material, const qvnmat::TextureImage* image,
                            qvnmat::AttributeSlot slot, FlatImageColors& flatImages, std::uint64_t& removed)
{
    if (const auto cached = flatImages.find(image); cached != flatImages.end()) {
        material.removeTexture(slot);
        qvnmat::MaterialValue value = cached->second;
        if (const qvnmat::MaterialValue* current = material.getValue(slot))
            for (std::size_t i = 0; i < 4; ++i)
                value[i] *= (*current)[i];
        material.setValue(slot, value);
    }
    if (tolerance <= 0)
        return;
    qvnmat::MaterialValue color;
    if (material.replaceFlatTextureByValue(slot, tolerance / 255.0, &color)) {
        flatImages.emplace(image, color);
        ++removed;
    }
}

void removeFlatTextures(const CompactSettings& settings, Asset& asset)
{
    const DropTextureParams& drop = settings.materialReplacer.dropTextures;
    if (!drop.enabled)
        return;
    infoStream(3) << "Removing flat textures." << std::endl;

    // Both live for the call, so an image several materials or slots share is tested once
    // per role.
    FlatImageColors flatImages;
    std::set<const qvnmat::TextureImage*> flatNormalImages;
    std::uint64_t removed = 0;
    std::vector<std::int32_t> textured;
    asset.getTexturedMaterialIndices(textured);
    for (const std::int32_t index : textured) {
        const auto material = qvnmat::activeSlotMaterial(asset.materialGroups.at(std::size_t(index)));
        if (!material)
            continue;
        for (int s = 0; s < qvnmat::SlotEnd; ++s) {
            const auto slot = static_cast<qvnmat::AttributeSlot>(s);
            const auto threshold = drop.slotThresholds.find(slot);
            const std::int32_t tolerance = flatTextureTolerance(
                threshold != drop.slotThresholds.end() ? threshold->second : drop.defaultThreshold);
            const std::shared_ptr<qvnmat::Texture> texture = material->getTexture(slot);
            if (!texture || !texture->image)
                continue;
            // The image stays alive while the caches hold its address: the materials keep it.
            qvnmat::TextureImage* image = texture->image.get();
            if (!isNormalSlot(slot)) {
                replaceFlatTextureSlot(tolerance, *material, image, slot, flatImages, removed);
                continue;
            }
            if (flatNormalImages.count(image) != 0) {
                material->removeTexture(slot);
            } else if (tolerance > 0 && isFlatImage(*image, tolerance)) {
                flatNormalImages.insert(image);
                material->removeTexture(slot);
                ++removed;
            }
        }
    }
    if (removed > 0)
        infoStream(3) << "Removed " << removed << " flat textures." << std::endl;
}

} // namespace qvnx::ops
