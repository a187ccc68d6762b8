/*
 * Estimates how many bytes the textures of a glTF export would take by gathering the export's
 * image entries and encoding them in memory. estimateGltfExportSize drives it: used groups get
 * glTF materials, the collected images are encoded, their sizes are credited to groups and slots,
 * and textures that a conversion left behind are added last. Two maps carry the state between
 * these steps: the caller's slot bytes, which tell which slots are settled, and the image sizes,
 * which keep an image from entering the total twice. TextureSizeCache sits in front of the
 * encoders and answers first by image identity, then by pixel content. A lookup has to go through
 * find before store, because find is what fills in its content key.
 */
#include "formats/gltf/GltfExportEstimate.h"

#include "asset/Asset.h"
#include "formats/gltf/GltfWriteImages.h"
#include "formats/gltf/GltfWriteTextures.h"
#include "image/PixelDigest.h"
#include "image/ktx2/TextureTaskPlan.h"
#include "image/texturefiles/ConcurrentTextures.h"
#include "image/texturefiles/TextureWriter.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialFactory.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureCloneCache.h"
#include "material/TextureImage.h"
#include "settings/GltfExportSettings.h"

#include <chrono>
#include <map>
#include <tuple>
#include <vector>

namespace qvnx::gltf {

namespace {

// The used material groups and their glTF materials for the estimate. Groups without a glTF
// material are converted; the converted groups live as long as this record.
struct EstimateMaterials {
    // Group indices as the asset reports them; materials runs parallel to this list, so
    // materials[k] belongs to group used[k].
    std::vector<std::int32_t> used;
    std::vector<std::shared_ptr<qvnmat::GLTFMaterial>> materials;
    // Owns the groups made for this call only; the asset itself is passed as const and keeps its
    // unconverted groups.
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
    // Each pass appends exactly one material or gives up, which keeps materials parallel to used.
    // With used = {2, 5, 7} and only group 5 lacking a glTF material, materials gets three
    // entries, converted gets one, and conversionOf is {5: 0}.
    for (const std::int32_t index : out.used) {
        const std::shared_ptr<qvnmat::MaterialGroup>& group = asset.materialGroups[static_cast<std::size_t>(index)];
        if (std::shared_ptr<qvnmat::GLTFMaterial> material = qvnmat::getGLTFMaterial(group)) {
            out.materials.push_back(std::move(material));
            continue;
        }
        std::shared_ptr<qvnmat::MaterialGroup> converted = qvnmat::makeGLTFMaterialGroup(group, cache);
        if (!converted)
            return false;
        // The position is taken before the push below, so the first converted group gets 0. The
        // material is also fetched before that push, since the move leaves the local pointer null.
        out.conversionOf[index] = out.converted.size();
        out.materials.push_back(qvnmat::getGLTFMaterial(converted));
        out.converted.push_back(std::move(converted));
    }
    return true;
}

// The image a size is recorded under: the one the entry was made from, before any limit.
const std::shared_ptr<qvnmat::TextureImage>& keyImageOf(const ExportedImage& entry)
{
    // Both operands are members of the entry, so the reference stays valid as long as the entry
    // does. A size-limited copy that only the export context holds disappears with the context,
    // and a record made under it could not match in a later call; the source image can.
    return entry.sourceImage ? entry.sourceImage : entry.image;
}

// Uses the steady clock, so a change of the system time cannot distort a measured duration.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The encoded size of every image entry, 0 where nothing could be encoded. Sizes the cache
// holds are taken from it; the others are encoded as the writer encodes them: as many images
// at once as there are threads, the entries of one image one after another (its pixels decode
// on first use, without a lock), the KTX2 images' basisu runs in even rounds that share the
// cores. What the encoders write to the log is dropped: the estimate logs nothing.
std::vector<std::uint64_t> encodeImageEntries(const TextureExportContext& context,
                                              const image::TextureExportOptions& options, TextureSizeCache* cache)
{
    const std::vector<ExportedImage>& images = context.images;
    // sizes and lookups are indexed by image entry, while encodings, tieKeys and seconds are
    // indexed by position in pending. If entries 0, 2 and 5 are pending, task 1 writes sizes[2]
    // and seconds[1].
    std::vector<std::uint64_t> sizes(images.size(), 0);
    std::vector<TextureSizeCache::Lookup> lookups(images.size());
    std::vector<std::size_t> pending;
    // All cache lookups happen here, before the first task starts, and all stores happen after the
    // tasks have ended. The cache is thus touched by the calling thread only and needs no lock. It
    // also means that two entries with equal keys in the same call both miss and are both encoded.
    for (std::size_t i = 0; i < images.size(); ++i) {
        const ExportedImage& entry = images[i];
        // An entry without an image keeps size 0 and never becomes a task; lookupOf below
        // dereferences the image, so this check has to come first.
        if (!entry.image)
            continue;
        if (cache) {
            lookups[i] =
                TextureSizeCache::lookupOf(keyImageOf(entry), entry.image, entry.encoding, entry.textureType, options);
            if (cache->find(lookups[i], keyImageOf(entry), entry.image, options, sizes[i]))
                continue;
        }
        pending.push_back(i);
    }

    std::vector<image::ImageEncoding> encodings;
    std::vector<image::TextureTaskKeys> tieKeys;
    for (const std::size_t i : pending) {
        encodings.push_back(images[i].encoding);
        // The image pointer is the tie: pending entries with the same pointer land in one group
        // and so do not run at the same time.
        tieKeys.push_back({images[i].image.get(), {}});
    }
    std::vector<double> seconds(pending.size(), 0.0);
    const image::TextureTaskOptions plan =
        image::planTextureTaskOptions(encodings, options, image::textureLoopThreads());
    // Each task writes only its own elements of sizes and seconds, and neither vector is resized
    // while tasks run. The encoder gets the task's own options from the plan, whereas the cache
    // keys were built from the caller's options, so the key does not depend on how threads were
    // shared out.
    const image::ConcurrentTextureWork work = image::runTextureTasksConcurrently(
        image::groupTextureTasks(tieKeys), plan, [&](std::size_t j, const image::TextureExportOptions& own) {
            const ExportedImage& entry = images[pending[j]];
            const auto start = std::chrono::steady_clock::now();
            sizes[pending[j]] = image::estimateTextureFileSize(entry.image, entry.encoding, entry.textureType, own);
            seconds[j] = secondsSince(start);
            return sizes[pending[j]] != 0;
        });
    for (std::size_t j = 0; j < pending.size(); ++j) {
        // Comes before the store, so a task that threw leaves no record. Sizes of the tasks before
        // it are already in the cache at that point and stay there.
        work.rethrowFailureOf(j);
        if (cache)
            cache->store(lookups[pending[j]], keyImageOf(images[pending[j]]), sizes[pending[j]], seconds[j]);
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
            // Guards the division below and avoids creating an empty map for the group; the
            // entry's bytes still enter the total.
            if (slots.empty())
                continue;
            std::map<std::int32_t, std::uint64_t>& groupBytes = slotTextureBytes[group];
            // The division is per group and truncates. An entry of 1000 bytes on three slots of
            // one group gives each 333, while a second group using it on one slot gets the full
            // 1000. The total grows by 1000 once, so slot figures need not add up to it.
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
        // A texture may point at no image entry. Its image is then recorded with 0 bytes, which
        // still marks it as accounted for, so a later slot holding that image is neither encoded
        // nor added.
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
                // The slot numbers come from the converted material but are looked up in the
                // original one. Each source found there is given the whole entry size, not a
                // share: if two images were packed into one entry of 800 bytes, both are recorded
                // with 800. This does not inflate the total, because recorded images are never
                // added to it again.
                for (const std::int32_t slot : slots) {
                    const std::shared_ptr<qvnmat::Texture> source =
                        original->getTexture(static_cast<qvnmat::AttributeSlot>(slot));
                    if (source && source->image)
                        imageSizes[source->image] = m;
                }
            }
        }
        // Written after the sources above, so the texture's own image ends up with this entry's
        // size even if it was also one of them.
        imageSizes[texture.texture->image] = m;
    }
}

// The slots of one unconverted material that have no entry yet; images not seen before are
// added to the total.
std::uint64_t addUnconvertedSlots(const std::shared_ptr<qvnmat::SlotMaterial>& material,
                                  std::map<std::int32_t, std::uint64_t>& groupBytes, ImageSizeMap& imageSizes,
                                  const image::TextureExportOptions& options,
                                  const settings::SGltfTextureFormats& formats, TextureSizeCache* cache)
{
    std::uint64_t added = 0;
    for (std::int32_t slot = 0; slot < qvnmat::SlotEnd; ++slot) {
        // A slot that already has an entry is left alone, whether creditSlots wrote it or the
        // caller's map held it before the call; its texture then adds nothing to the total here.
        if (groupBytes.find(slot) != groupBytes.end())
            continue;
        bool counted = false;
        const std::uint64_t bytes =
            estimateSlotTextureBytes(material, slot, imageSizes, options, formats, counted, cache);
        if (bytes == 0)
            continue;
        groupBytes[slot] = bytes;
        // The slot is credited in either case, but only an image seen for the first time adds to
        // the total. Recording it at once makes the next slot with the same image find it: an
        // image of 300 bytes on two slots gives both slots 300 and adds 300, not 600.
        if (!counted) {
            imageSizes[material->getTexture(static_cast<qvnmat::AttributeSlot>(slot))->image] = bytes;
            added += bytes;
        }
    }
    return added;
}

} // namespace

// Tuples compare by position, and many elements share a type, so a swapped pair would still
// compile. An option that starts to influence the encoded bytes has to be added both here and to
// OptionsKey, or the cache would answer with a size measured under other settings.
TextureSizeCache::OptionsKey TextureSizeCache::optionsKey(const image::TextureExportOptions& options)
{
    return {options.textureCopyPolicy,   options.jpgQuality,          options.jpgQualityNormals,
            options.webpQuality,         options.webpQualityNormals,  options.ktxQuality,
            options.uastcQuality,        options.ktxCompressionSpeed, options.mipmapCount,
            options.ktxSingleThread,     options.estimatePngAsJpeg,   options.disableExr,
            options.matchChannelsForCopy};
}

// Orders the map, so every field of Key has to take part: two keys that differ only in an omitted
// field would count as the same entry. The image pointer comes first, and since content keys hold
// null there, they cannot equal a key that names an image.
bool TextureSizeCache::Key::operator<(const Key& other) const
{
    return std::tie(image, content, width, height, encoding, textureType, options) <
           std::tie(other.image, other.content, other.width, other.height, other.encoding, other.textureType,
                    other.options);
}

TextureSizeCache::Key TextureSizeCache::keyOf(const std::shared_ptr<qvnmat::TextureImage>& source,
                                              qvnmat::TextureImage& encoded, image::ImageEncoding encoding,
                                              int textureType, const image::TextureExportOptions& options)
{
    // The pointer is that of the source, but the dimensions are those of the image actually
    // encoded. A source of 4096 pixels limited once to 1024 and once to 512 therefore gets two
    // records. The digest stays at its default value in this kind of key.
    return {source.get(), {}, encoded.getWidth(), encoded.getHeight(), encoding, textureType, optionsKey(options)};
}

std::optional<TextureSizeCache::Key>
TextureSizeCache::contentKeyOf(const std::shared_ptr<qvnmat::TextureImage>& encoded, image::ImageEncoding encoding,
                               int textureType, const image::TextureExportOptions& options)
{
    // Only pixels that are already decoded are digested. For other images there is no content key,
    // and their size is recorded under the image alone.
    if (!encoded || encoded->getState() != qvnmat::TextureImage::Decoded)
        return std::nullopt;
    // The estimate counts a source it may copy by its length, whatever the pixels.
    if (image::canReuseSourceFile(encoded, true, options.textureCopyPolicy, encoding))
        return std::nullopt;
    const qvnmat::Image& pixels = encoded->heldImage();
    const std::optional<image::PixelDigest> digest = image::pixelDigestOf(pixels);
    if (!digest)
        return std::nullopt;
    return Key{nullptr, *digest, pixels.width, pixels.height, encoding, textureType, optionsKey(options)};
}

TextureSizeCache::Lookup TextureSizeCache::lookupOf(const std::shared_ptr<qvnmat::TextureImage>& source,
                                                    const std::shared_ptr<qvnmat::TextureImage>& encoded,
                                                    image::ImageEncoding encoding, int textureType,
                                                    const image::TextureExportOptions& options)
{
    // Dereferences encoded, so callers check for a missing image first. The content key is left
    // open because making it means reading all pixels, which a hit by image spares.
    return Lookup{keyOf(source, *encoded, encoding, textureType, options), std::nullopt, false};
}

const TextureSizeCache::Entry* TextureSizeCache::entryOf(const Key& key,
                                                         const std::shared_ptr<qvnmat::TextureImage>& source) const
{
    const auto found = entries_.find(key);
    if (found == entries_.end())
        return nullptr;
    // An expired record names an image that is gone; another image may now have its address.
    if (key.image && found->second.image.lock() != source)
        return nullptr;
    // Points into the std::map, whose elements stay in place when others are inserted; a store
    // under the same key overwrites what it points to.
    return &found->second;
}

void TextureSizeCache::countHit(const Entry& entry, std::uint64_t& bytes)
{
    ++hits_;
    savedSeconds_ += entry.encodeSeconds;
    bytes = entry.bytes;
}

bool TextureSizeCache::find(Lookup& lookup, const std::shared_ptr<qvnmat::TextureImage>& source,
                            const std::shared_ptr<qvnmat::TextureImage>& encoded,
                            const image::TextureExportOptions& options, std::uint64_t& bytes)
{
    // The cheap key goes first. Only when it fails is the digest computed, and it stays in the
    // caller's lookup, so that store can record under it without reading the pixels again.
    if (const Entry* entry = entryOf(lookup.byImage, source)) {
        countHit(*entry, bytes);
        return true;
    }
    if (!lookup.contentTried) {
        // Set even when no content key results, so repeating find with the same lookup does not
        // try the digest a second time.
        lookup.contentTried = true;
        lookup.byContent = contentKeyOf(encoded, lookup.byImage.encoding, lookup.byImage.textureType, options);
    }
    if (lookup.byContent) {
        if (const Entry* entry = entryOf(*lookup.byContent, nullptr)) {
            countHit(*entry, bytes);
            // Comes on top of the hit counted by countHit, so contentHits_ is a subset of hits_.
            ++contentHits_;
            return true;
        }
    }
    ++misses_;
    return false;
}

void TextureSizeCache::store(const Lookup& lookup, const std::shared_ptr<qvnmat::TextureImage>& source,
                             std::uint64_t bytes, double encodeSeconds)
{
    // The call below rejects a zero size for its own record only, hence the separate test for the
    // content record. That record gets an empty weak pointer, as its key names no image.
    store(lookup.byImage, source, bytes, encodeSeconds);
    if (lookup.byContent && bytes != 0)
        entries_[*lookup.byContent] = Entry{{}, bytes, encodeSeconds};
}

bool TextureSizeCache::find(const Key& key, const std::shared_ptr<qvnmat::TextureImage>& source, std::uint64_t& bytes)
{
    if (const Entry* entry = entryOf(key, source)) {
        countHit(*entry, bytes);
        return true;
    }
    ++misses_;
    return false;
}

void TextureSizeCache::store(const Key& key, const std::shared_ptr<qvnmat::TextureImage>& source, std::uint64_t bytes,
                             double encodeSeconds)
{
    // With no record of a failed encoding, the next lookup misses and the image is tried again.
    if (bytes == 0 || !source)
        return;
    entries_[key] = Entry{source, bytes, encodeSeconds};
}

std::uint64_t estimateSlotTextureBytes(const std::shared_ptr<qvnmat::SlotMaterial>& material, std::int32_t slot,
                                       const ImageSizeMap& imageSizes, const image::TextureExportOptions& options,
                                       const settings::SGltfTextureFormats& formats, bool& alreadyCounted,
                                       TextureSizeCache* cache)
{
    alreadyCounted = false;
    if (!material)
        return 0;
    const auto attributeSlot = static_cast<qvnmat::AttributeSlot>(slot);
    const std::shared_ptr<qvnmat::Texture> texture = material->getTexture(attributeSlot);
    if (!texture || !texture->image)
        return 0;
    const auto found = imageSizes.find(texture->image);
    // The recorded size is returned whole, even 0. The flag, not the size, tells the caller that
    // the image must not be added to a total again.
    if (found != imageSizes.end()) {
        alreadyCounted = true;
        return found->second;
    }
    const int kind = image::exportTextureTypeOfSlot(attributeSlot);
    const bool alpha = texture->image->hasAlpha(true);
    const image::ImageEncoding encoding = image::toImageEncoding(
        gltfTextureFormatForType(kind, formats), alpha ? image::ImageEncoding::kPng : image::ImageEncoding::kJpeg);
    if (!cache)
        return image::estimateTextureFileSize(texture->image, encoding, kind, options);
    // No size limit is applied on this path, so the image is both the source and the encoded one.
    TextureSizeCache::Lookup lookup =
        TextureSizeCache::lookupOf(texture->image, texture->image, encoding, kind, options);
    std::uint64_t bytes = 0;
    if (cache->find(lookup, texture->image, texture->image, options, bytes))
        return bytes;
    const auto start = std::chrono::steady_clock::now();
    bytes = image::estimateTextureFileSize(texture->image, encoding, kind, options);
    cache->store(lookup, texture->image, bytes, secondsSince(start));
    return bytes;
}

std::uint64_t estimateGltfExportSize(const Asset& asset, SlotTextureBytes& slotTextureBytes,
                                     const image::TextureExportOptions& options,
                                     const settings::SGltfExport& gltfSettings, bool excludePbrExtensions,
                                     TextureSizeCache* cache)
{
    EstimateMaterials materials;
    // Leaves before slotTextureBytes is touched, so the caller's map is unchanged after a failed
    // conversion.
    if (!collectEstimateMaterials(asset, materials))
        return 0;

    // The same collection a real export performs.
    TextureExportContext context(&gltfSettings, options.preserveTextureFilenames);
    (void)collectMaterialTextures(materials.materials, materials.used, context, !excludePbrExtensions);

    const std::vector<std::uint64_t> sizes = encodeImageEntries(context, options, cache);
    // Has to run before the loop over converted groups, which treats a slot with an entry as
    // settled.
    std::uint64_t total = creditSlots(context, sizes, slotTextureBytes);

    ImageSizeMap imageSizes;
    // Also has to precede that loop: without these records, an image already in the total would be
    // encoded and added again. For example, with written entries of 1000 bytes, a left-behind slot
    // whose image is recorded leaves the total at 1000, while one with a new image of 300 bytes
    // raises it to 1300.
    recordWrittenImages(asset, materials, context, sizes, imageSizes);

    // Textures of converted groups that the conversion left behind.
    const settings::SGltfTextureFormats& formats = gltfSettings.pbrMaterial.textureFormat;
    // Groups that had a glTF material from the start are skipped, so they count only with what the
    // collection took from them.
    for (const std::int32_t group : materials.used) {
        if (materials.conversionOf.find(group) == materials.conversionOf.end())
            continue;
        const std::shared_ptr<qvnmat::SlotMaterial> original =
            qvnmat::activeSlotMaterial(asset.materialGroups[static_cast<std::size_t>(group)]);
        if (!original)
            continue;
        // imageSizes is shared by all groups of the loop, so an image left behind in two groups is
        // added for the first and only credited to the slot in the second.
        total += addUnconvertedSlots(original, slotTextureBytes[group], imageSizes, options, formats, cache);
    }
    return total;
}

} // namespace qvnx::gltf
