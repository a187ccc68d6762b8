#pragma once

// The texture half of the compaction's file-size target: how many bytes the textures of a
// glTF export of an asset would take, in total and per material group and slot. The geometry
// half comes from measureGlbSize.

#include "formats/FormatServices.h"
#include "image/PixelDigest.h"
#include "image/texturefiles/TextureEncodings.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

namespace qvnmat {
class SlotMaterial;
class TextureImage;
} // namespace qvnmat
namespace qvnx {
class Asset;
namespace settings {
struct SGltfExport;
struct SGltfTextureFormats;
} // namespace settings
} // namespace qvnx

namespace qvnx::gltf {

// Bytes already accounted for, by source image (compared by identity).
using ImageSizeMap = std::map<std::shared_ptr<qvnmat::TextureImage>, std::uint64_t>;

// Encoded sizes of textures measured before, for a caller that measures an asset again and
// again (the file-size compaction, one cache per run). A size is recorded under two keys, each
// with the size the image was encoded at, the encoding, the texture kind and the options that
// decide the bytes:
// - the image it was made from (held weakly: an image that went away never matches an image
//   that took its address). Images are taken as unchanged while they live: the compaction
//   replaces textures, it never edits the pixels of a measured one;
// - the pixels encoded, by their digest and layout, when the bytes come from encoding them
//   (decoded pixels, no source file or bytes that the estimate would count instead). Equal
//   pixels encode to equal bytes, so this key also answers for a new image that holds the
//   pixels of one measured before: an atlas baked again unchanged, a texture packed again.
// A lookup with the same key gives the recorded size without encoding again. Failed encodings
// (0 bytes) are not recorded.
class TextureSizeCache {
public:
    // Every option of TextureExportOptions that changes the encoded bytes. The thread
    // options do not: a run whose bytes depend on its threads keeps to one thread.
    using OptionsKey = std::tuple<int, int, int, int, int, int, std::string, int, int, bool, bool, bool, bool>;
    static OptionsKey optionsKey(const image::TextureExportOptions& options);

    struct Key {
        // The source image for a key by image; null for a key by content.
        const qvnmat::TextureImage* image = nullptr;
        image::PixelDigest content{};
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        image::ImageEncoding encoding = image::ImageEncoding::kJpeg;
        int textureType = 0;
        OptionsKey options;
        bool operator<(const Key& other) const;
    };
    // The key of `source` encoded as `encoded` (the same image, or the source limited in
    // size) with the encoding, kind and options given.
    static Key keyOf(const std::shared_ptr<qvnmat::TextureImage>& source, qvnmat::TextureImage& encoded,
                     image::ImageEncoding encoding, int textureType, const image::TextureExportOptions& options);
    // The key of the pixels `encoded` holds now, or none when its bytes would not come from
    // encoding them (not decoded, or a source the estimate counts instead). Reads the pixels.
    static std::optional<Key> contentKeyOf(const std::shared_ptr<qvnmat::TextureImage>& encoded,
                                           image::ImageEncoding encoding, int textureType,
                                           const image::TextureExportOptions& options);

    // The two keys of one texture; the one by content is made only when the one by image
    // found nothing.
    struct Lookup {
        Key byImage;
        std::optional<Key> byContent;
        bool contentTried = false;
    };
    static Lookup lookupOf(const std::shared_ptr<qvnmat::TextureImage>& source,
                           const std::shared_ptr<qvnmat::TextureImage>& encoded, image::ImageEncoding encoding,
                           int textureType, const image::TextureExportOptions& options);

    // The recorded size, or false; a hit adds the recorded encoding time to the time saved.
    // One lookup counts one hit or one miss. `encoded` is the image the size is that of.
    bool find(Lookup& lookup, const std::shared_ptr<qvnmat::TextureImage>& source,
              const std::shared_ptr<qvnmat::TextureImage>& encoded, const image::TextureExportOptions& options,
              std::uint64_t& bytes);
    // Records the size under the lookup's keys.
    void store(const Lookup& lookup, const std::shared_ptr<qvnmat::TextureImage>& source, std::uint64_t bytes,
               double encodeSeconds);
    // The same with the key by image alone.
    bool find(const Key& key, const std::shared_ptr<qvnmat::TextureImage>& source, std::uint64_t& bytes);
    void store(const Key& key, const std::shared_ptr<qvnmat::TextureImage>& source, std::uint64_t bytes,
               double encodeSeconds);

    std::uint64_t hits() const { return hits_; }
    std::uint64_t misses() const { return misses_; }
    // Of the hits, those answered by the key by content.
    std::uint64_t contentHits() const { return contentHits_; }
    // The encoding time the hits did not spend, as the recorded encodings took it.
    double savedSeconds() const { return savedSeconds_; }

private:
    struct Entry {
        std::weak_ptr<qvnmat::TextureImage> image;
        std::uint64_t bytes = 0;
        double encodeSeconds = 0.0;
    };
    const Entry* entryOf(const Key& key, const std::shared_ptr<qvnmat::TextureImage>& source) const;
    void countHit(const Entry& entry, std::uint64_t& bytes);

    std::map<Key, Entry> entries_;
    std::uint64_t hits_ = 0;
    std::uint64_t misses_ = 0;
    std::uint64_t contentHits_ = 0;
    double savedSeconds_ = 0.0;
};

// Collects the textures a glTF export of the asset would write (materials without a glTF
// variant converted for the call), encodes each in memory with the export's encoders and
// options, and returns the sum of the encoded sizes. slotTextureBytes receives, per used
// material group and slot, that slot's share of its images; entries are only inserted or
// overwritten. The unconverted textures of converted groups that the conversion did not
// carry over are encoded and added as well. 0 when a material group cannot be converted.
// Encodes in parallel as the writer does (KTX2 images' basisu runs sharing the cores); writes
// no file and no log line. With a cache, images encoded before as now are not encoded again
// and the new encodings are recorded; the figures are the same with and without it.
std::uint64_t estimateGltfExportSize(const Asset& asset, SlotTextureBytes& slotTextureBytes,
                                     const image::TextureExportOptions& options,
                                     const settings::SGltfExport& gltfSettings, bool excludePbrExtensions,
                                     TextureSizeCache* cache = nullptr);

// The bytes of the material's texture on the slot: the recorded size when its image is in
// imageSizes (alreadyCounted set), else the size of encoding it with the format configured
// for the slot's texture kind (PNG with alpha, JPEG without for "auto"). 0 without a
// texture image or when nothing could be encoded. A cache is used as by
// estimateGltfExportSize.
std::uint64_t estimateSlotTextureBytes(const std::shared_ptr<qvnmat::SlotMaterial>& material, std::int32_t slot,
                                       const ImageSizeMap& imageSizes, const image::TextureExportOptions& options,
                                       const settings::SGltfTextureFormats& formats, bool& alreadyCounted,
                                       TextureSizeCache* cache = nullptr);

} // namespace qvnx::gltf
