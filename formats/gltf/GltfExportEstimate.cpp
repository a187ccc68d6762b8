#include "formats/gltf/GltfExportEstimate.h"

#include "asset/Asset.h"
#include "formats/gltf/GltfWriteImages.h"
#include "formats/gltf/GltfWriteTextures.h"
#include "image/texturefiles/TextureWriter.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialFactory.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureCloneCache.h"
#include "material/TextureImage.h"
#include "settings/GltfExportSettings.h"

#include <map>
#include <vector>

namespace qvnx::gltf {

namespace {

// The used material groups and their glTF materials for the estimate. Groups without a glTF
// material are converted; the converted groups live as long as this record.
struct EstimateMaterials {
    std::vector<std::int32_t> used;
    std::vector<std::shared_ptr<qvnmat::GLTFMaterial>> materials;
    std::vector<std::shared_ptr<qvnmat::MaterialGroup>> converted;
    // Group index -> position in converted, for the converted groups only.
    std::map<std::int32_t, std::size_t> conversionOf;
};

// False when a used group cannot be converted to the glTF model.
bool collectEstimateMaterials(const Asset& asset, EstimateMaterials& out)
{
    asset.getUsedMaterialIndices(out.used);
    // One cache for all conversions of the call, so that textures shared between groups stay
    // shared in their converted forms.
    qvnmat::TextureCloneCache cache;
    for (const std::int32_t index : out.used) {
        const std::shared_ptr<qvnmat::MaterialGroup>& group = asset.materialGroups[static_cast<std::size_t>(index)];
        if (std::shared_ptr<qvnmat::GLTFMaterial> material = qvnmat::getGLTFMaterial(group)) {
            out.materials.push_back(std::move(material));
            continue;
        }
        std::shared_ptr<qvnmat::MaterialGroup> converted = qvnmat::makeGLTFMaterialGroup(group, cache);
        if (!converted)
            return false;
        out.conversionOf[index] = out.converted.size();
        out.materials.push_back(qvnmat::getGLTFMaterial(converted));
        out.converted.push_back(std::move(converted));
    }
    return true;
}

// The encoded size of every image entry, encoded in parallel; 0 where nothing could be
// encoded.
std::vector<std::uint64_t> encodeImageEntries(TextureExportContext& context, const image::TextureExportOptions& options)
{
    // An image held by several entries would be decoded by several workers at once; lazy
    // decoding takes no lock, so those are decoded here first.
    decodeSharedImages(context);
    const std::vector<ExportedImage>& images = context.images;

    std::vector<std::uint64_t> sizes(images.size(), 0);
    const auto count = static_cast<std::int64_t>(images.size());
    // One image per chunk: an asset has few images, and chunks of several would hand them all
    // to one thread.
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t i = 0; i < count; ++i) {
        const ExportedImage& entry = images[static_cast<std::size_t>(i)];
        std::shared_ptr<qvnmat::TextureImage> image = entry.image;
        if (!image)
            continue;
        // A private copy of the options (its text included) for this worker.
        const image::TextureExportOptions own = options;
        sizes[static_cast<std::size_t>(i)] =
            image::estimateTextureFileSize(image, entry.encoding, entry.textureType, own);
    }
    return sizes;
}

// Each slot of a user gets its share of the entry's size; the total counts every entry once.
std::uint64_t creditSlots(const TextureExportContext& context, const std::vector<std::uint64_t>& sizes,
                          SlotTextureBytes& slotTextureBytes)
{
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < context.images.size(); ++i) {
        const std::uint64_t w = sizes[i];
        for (const auto& [group, slots] : context.images[i].users) {
            if (slots.empty())
                continue;
            std::map<std::int32_t, std::uint64_t>& groupBytes = slotTextureBytes[group];
            const auto share = static_cast<std::uint64_t>(static_cast<double>(w) / static_cast<double>(slots.size()));
            for (const std::int32_t slot : slots)
                groupBytes[slot] = share;
        }
        total += w;
    }
    return total;
}

// Records as accounted for every image a written texture came from: the texture's own image,
// and for converted groups the images of the unconverted material's slots that went into it
// (packed or converted textures).
void recordWrittenImages(const Asset& asset, const EstimateMaterials& materials, const TextureExportContext& context,
                         const std::vector<std::uint64_t>& sizes, ImageSizeMap& imageSizes)
{
    for (const ExportedTexture& texture : context.textures) {
        if (!texture.texture || !texture.texture->image)
            continue;
        const bool valid = texture.image >= 0 && static_cast<std::size_t>(texture.image) < context.images.size();
        const std::uint64_t m = valid ? sizes[static_cast<std::size_t>(texture.image)] : 0;
        if (valid) {
            for (const auto& [group, slots] : context.images[static_cast<std::size_t>(texture.image)].users) {
                if (materials.conversionOf.find(group) == materials.conversionOf.end())
                    continue;
                const std::shared_ptr<qvnmat::SlotMaterial> original =
                    qvnmat::activeSlotMaterial(asset.materialGroups[static_cast<std::size_t>(group)]);
                if (!original)
                    continue;
                for (const std::int32_t slot : slots) {
                    const std::shared_ptr<qvnmat::Texture> source =
                        original->getTexture(static_cast<qvnmat::AttributeSlot>(slot));
                    if (source && source->image)
                        imageSizes[source->image] = m;
                }
            }
        }
        imageSizes[texture.texture->image] = m;
    }
}

// The slots of one unconverted material that have no entry yet; images not seen before are
// added to the total.
std::uint64_t addUnconvertedSlots(const std::shared_ptr<qvnmat::SlotMaterial>& material,
                                  std::map<std::int32_t, std::uint64_t>& groupBytes, ImageSizeMap& imageSizes,
                                  const image::TextureExportOptions& options,
                                  const settings::SGltfTextureFormats& formats)
{
    std::uint64_t added = 0;
    for (std::int32_t slot = 0; slot < qvnmat::SlotEnd; ++slot) {
        if (groupBytes.find(slot) != groupBytes.end())
            continue;
        bool counted = false;
        const std::uint64_t bytes = estimateSlotTextureBytes(material, slot, imageSizes, options, formats, counted);
        if (bytes == 0)
            continue;
        groupBytes[slot] = bytes;
        if (!counted) {
            imageSizes[material->getTexture(static_cast<qvnmat::AttributeSlot>(slot))->image] = bytes;
            added += bytes;
        }
    }
    return added;
}

} // namespace

std::uint64_t estimateSlotTextureBytes(const std::shared_ptr<qvnmat::SlotMaterial>& material, std::int32_t slot,
                                       const ImageSizeMap& imageSizes, const image::TextureExportOptions& options,
                                       const settings::SGltfTextureFormats& formats, bool& alreadyCounted)
{
    alreadyCounted = false;
    if (!material)
        return 0;
    const auto attributeSlot = static_cast<qvnmat::AttributeSlot>(slot);
    const std::shared_ptr<qvnmat::Texture> texture = material->getTexture(attributeSlot);
    if (!texture || !texture->image)
        return 0;
    const auto found = imageSizes.find(texture->image);
    if (found != imageSizes.end()) {
        alreadyCounted = true;
        return found->second;
    }
    const int kind = image::exportTextureTypeOfSlot(attributeSlot);
    const bool alpha = texture->image->hasAlpha(true);
    const image::ImageEncoding encoding = image::toImageEncoding(gltfTextureFormatForType(kind, formats),
                                                                 alpha ? image::kEncodingPng : image::kEncodingJpeg);
    return image::estimateTextureFileSize(texture->image, encoding, kind, options);
}

std::uint64_t estimateGltfExportSize(const Asset& asset, SlotTextureBytes& slotTextureBytes,
                                     const image::TextureExportOptions& options,
                                     const settings::SGltfExport& gltfSettings, bool excludePbrExtensions)
{
    EstimateMaterials materials;
    if (!collectEstimateMaterials(asset, materials))
        return 0;

    // The same collection a real export performs.
    TextureExportContext context(&gltfSettings, options.preserveTextureFilenames);
    (void)collectMaterialTextures(materials.materials, materials.used, context, !excludePbrExtensions);

    const std::vector<std::uint64_t> sizes = encodeImageEntries(context, options);
    std::uint64_t total = creditSlots(context, sizes, slotTextureBytes);

    ImageSizeMap imageSizes;
    recordWrittenImages(asset, materials, context, sizes, imageSizes);

    // Textures of converted groups that the conversion left behind.
    const settings::SGltfTextureFormats& formats = gltfSettings.pbrMaterial.textureFormat;
    for (const std::int32_t group : materials.used) {
        if (materials.conversionOf.find(group) == materials.conversionOf.end())
            continue;
        const std::shared_ptr<qvnmat::SlotMaterial> original =
            qvnmat::activeSlotMaterial(asset.materialGroups[static_cast<std::size_t>(group)]);
        if (!original)
            continue;
        total += addUnconvertedSlots(original, slotTextureBytes[group], imageSizes, options, formats);
    }
    return total;
}

} // namespace qvnx::gltf
