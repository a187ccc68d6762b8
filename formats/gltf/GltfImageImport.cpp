#include "formats/gltf/GltfImageImport.h"

#include "core/Log.h"
#include "formats/gltf/GltfFileAccess.h"
#include "formats/gltf/GltfImportContext.h"
#include "formats/gltf/TinyGltf.h"
#include "image/texturefiles/DecodeLimits.h"
#include "image/texturefiles/ImageDecoding.h"
#include "material/PixelType.h"
#include "material/TextureImage.h"

#include <stb_image.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace qvnx::gltf {

namespace {

constexpr int kUnsignedByteComponent = 5121;
constexpr int kUnsignedShortComponent = 5123;

// Pixels from stb_image, released with its own free.
struct StbPixels {
    void* data = nullptr;
    StbPixels() = default;
    StbPixels(const StbPixels&) = delete;
    StbPixels& operator=(const StbPixels&) = delete;
    ~StbPixels() { stbi_image_free(data); }
};

// One decode outcome: the pixel bytes (either in the vector or in stb's buffer), size,
// channels and bits per sample.
struct DecodedImage {
    std::vector<std::uint8_t> ownPixels;
    StbPixels stbPixels;
    int width = 0;
    int height = 0;
    int channels = 0;
    int bits = 8;
    bool fromStb = false;

    const std::uint8_t* pixels() const
    {
        return fromStb ? static_cast<const std::uint8_t*>(stbPixels.data) : ownPixels.data();
    }
};

// stb_image with the header checked first: a small header can declare a picture of many
// gigabytes, so nothing is decoded unless its size lies within the image budget.
bool decodeWithStb(const std::uint8_t* bytes, int length, DecodedImage& out)
{
    int width = 0;
    int height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(bytes, length, &width, &height, &channels))
        return false;
    if (width < 1 || height < 1 ||
        !image::imageSizeWithinBudget(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
        return false;
    out.fromStb = true;
    if (stbi_is_16_bit_from_memory(bytes, length)) {
        out.stbPixels.data = stbi_load_16_from_memory(bytes, length, &out.width, &out.height, &out.channels, 0);
        if (out.stbPixels.data) {
            out.bits = 16;
            return true;
        }
    }
    out.stbPixels.data = stbi_load_from_memory(bytes, length, &out.width, &out.height, &out.channels, 0);
    out.bits = 8;
    return out.stbPixels.data != nullptr;
}

bool startsWith(const std::uint8_t* bytes, std::uint64_t length, const std::uint8_t* prefix, std::size_t count)
{
    return length >= count && std::memcmp(bytes, prefix, count) == 0;
}

} // namespace

std::string encodedImageFormat(const std::string& mediaType, const std::uint8_t* bytes, std::uint64_t length)
{
    if (mediaType.compare(0, 6, "image/") == 0) {
        std::string format = mediaType.substr(6);
        if (format == "jpeg")
            format = "jpg";
        if (!format.empty())
            return format;
    }
    static constexpr std::uint8_t jpeg[3] = {0xFF, 0xD8, 0xFF};
    static constexpr std::uint8_t png[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes && startsWith(bytes, length, jpeg, sizeof jpeg))
        return "jpg";
    if (bytes && startsWith(bytes, length, png, sizeof png))
        return "png";
    return "";
}

std::shared_ptr<qvnmat::TextureImage>
makeTextureImageFromPixels(const tinygltf::Image& record, const std::uint8_t* pixels, std::uint64_t pixelBytes,
                           const std::uint8_t* encoded, std::uint64_t encodedBytes, const std::string& baseDirectory)
{
    const auto width = static_cast<std::uint64_t>(record.width > 0 ? record.width : 0);
    const auto height = static_cast<std::uint64_t>(record.height > 0 ? record.height : 0);
    const std::uint64_t texels = width * height;
    if (texels == 0 || !pixels)
        return nullptr;
    const std::uint64_t sampleBytes = record.bits == 16 ? 2 : 1;
    const std::uint64_t channels = pixelBytes / texels / sampleBytes;
    if (channels == 0)
        return nullptr;
    if (channels > 4 || channels * sampleBytes * texels != pixelBytes) {
        auto& out = warningStream(2);
        if (!record.uri.empty())
            out << "Unable to load texture \"" << record.uri << "\" data: must have 1 to 4 channels." << std::endl;
        else
            out << "Unable to load texture \"" << record.name << "\" from GLB: must have 1 to 4 channels." << std::endl;
        return nullptr;
    }

    const qvnmat::PixelType type = channels == 1 ? qvnmat::R8 : channels == 3 ? qvnmat::RGB8 : qvnmat::RGBA8;
    auto image = std::make_shared<qvnmat::TextureImage>(width, height, type, qvnmat::TextureImage::kTypeMask);
    std::uint8_t* target = image->getImage().data.get();
    // High byte of a little-endian 16-bit sample, or the 8-bit sample itself.
    const std::uint64_t high = sampleBytes - 1;
    auto sample = [&](std::uint64_t index) { return pixels[index * sampleBytes + high]; };
    if (channels == 2) {
        for (std::uint64_t k = 0; k < texels; ++k) {
            const std::uint8_t luminance = sample(2 * k);
            target[4 * k + 0] = luminance;
            target[4 * k + 1] = luminance;
            target[4 * k + 2] = luminance;
            target[4 * k + 3] = sample(2 * k + 1);
        }
    } else if (sampleBytes == 1) {
        std::memcpy(target, pixels, static_cast<std::size_t>(pixelBytes));
    } else {
        const std::uint64_t samples = texels * channels;
        for (std::uint64_t k = 0; k < samples; ++k)
            target[k] = sample(k);
    }

    const int mask = qvnmat::channelMaskOf(type);
    if (!record.uri.empty()) {
        // The parser opened the decoded uri, so the source names the same file.
        const std::filesystem::path path = std::filesystem::path(baseDirectory) / decodeUriPath(record.uri);
        image->setSourcePath(path.string(), mask);
    } else if (encoded && encodedBytes > 0) {
        auto copy = std::make_shared<std::vector<std::uint8_t>>(encoded, encoded + encodedBytes);
        image->setSourceBytes(std::move(copy), encodedImageFormat(record.mimeType, encoded, encodedBytes), mask);
    }
    return image;
}

namespace {

// The media type of WebP and KTX2 bytes by their signature. A data uri reaches the parser
// with a header it knows, which keeps no media type for these two (see GltfUriRewrite.h).
std::string sniffedMediaType(const std::uint8_t* bytes, std::uint64_t length)
{
    static constexpr std::uint8_t ktx2[12] = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB, '\r', '\n', 0x1A, '\n'};
    if (startsWith(bytes, length, ktx2, sizeof ktx2))
        return "image/ktx2";
    if (length >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0)
        return "image/webp";
    return "";
}

} // namespace

bool loadGltfImageData(tinygltf::Image* image, int imageIndex, std::string*, std::string*, int requestedWidth,
                       int requestedHeight, const unsigned char* bytes, int byteCount, void* userData)
{
    if (!image || !userData)
        return true;
    image::TextureImportContext& textures = static_cast<GltfImportContext*>(userData)->textures;

    if (!image->uri.empty()) {
        if (auto known = textures.findImageByUri(image->uri)) {
            textures.registerImage(known, image->uri, imageIndex);
            return true;
        }
    }
    if (!bytes || byteCount <= 0) {
        textures.recordUndecodedImage(image->uri, image->name, image->mimeType, imageIndex);
        return true;
    }

    const auto length = static_cast<std::size_t>(byteCount);
    if (image->mimeType.empty())
        image->mimeType = sniffedMediaType(bytes, length);
    DecodedImage decoded;
    if (!image::decodeImageBytes(image->uri, image->mimeType, bytes, length, decoded.ownPixels, decoded.width,
                                 decoded.height, decoded.channels)) {
        if (!decodeWithStb(bytes, byteCount, decoded)) {
            textures.recordUndecodedImage(image->uri, image->name, image->mimeType, imageIndex);
            return true;
        }
    }
    if (decoded.fromStb &&
        (decoded.width < 1 || decoded.height < 1 || (requestedWidth > 0 && requestedWidth != decoded.width) ||
         (requestedHeight > 0 && requestedHeight != decoded.height))) {
        textures.recordUndecodedImage(image->uri, image->name, image->mimeType, imageIndex);
        return true;
    }

    image->width = decoded.width;
    image->height = decoded.height;
    image->component = decoded.channels;
    image->bits = decoded.bits;
    image->pixel_type = decoded.bits == 16 ? kUnsignedShortComponent : kUnsignedByteComponent;

    const std::uint64_t pixelBytes = static_cast<std::uint64_t>(decoded.channels > 0 ? decoded.channels : 0) *
                                     static_cast<std::uint64_t>(decoded.bits / 8) *
                                     static_cast<std::uint64_t>(decoded.height > 0 ? decoded.height : 0) *
                                     static_cast<std::uint64_t>(decoded.width > 0 ? decoded.width : 0);
    std::shared_ptr<qvnmat::TextureImage> result;
    if (decoded.fromStb || pixelBytes <= decoded.ownPixels.size())
        result = makeTextureImageFromPixels(*image, decoded.pixels(), pixelBytes, bytes, length,
                                            textures.getBaseDirectory());
    textures.registerImage(result, image->uri, imageIndex);
    return true;
}

} // namespace qvnx::gltf
