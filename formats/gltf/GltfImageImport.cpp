#include "formats/gltf/GltfImageImport.h"

#include "core/Log.h"
#include "formats/gltf/GltfFileAccess.h"
#include "formats/gltf/GltfImportContext.h"
#include "formats/gltf/TinyGltf.h"
#include "image/texturefiles/DecodeLimits.h"
#include "image/texturefiles/ImageDecoding.h"
#include "image/texturefiles/StbDecoding.h"
#include "material/PixelType.h"
#include "material/TextureImage.h"

#include <omp.h>
#include <stb_image.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace qvnx::gltf {

namespace {

constexpr int kUnsignedByteComponent = 5121;
constexpr int kUnsignedShortComponent = 5123;

// Pixels from stb_image or libjpeg-turbo, released with stb's free (the C library's).
struct StbPixels {
    void* data = nullptr;
    StbPixels() = default;
    StbPixels(const StbPixels&) = delete;
    StbPixels& operator=(const StbPixels&) = delete;
    ~StbPixels() { stbi_image_free(data); }
};

// One decode outcome: whether a decoder delivered pixels, the pixel bytes (either in the
// vector or in stb's buffer), size, channels and bits per sample.
struct DecodedImage {
    bool succeeded = false;
    std::vector<std::uint8_t> ownPixels;
    StbPixels stbPixels;
    int width = 0;
    int height = 0;
    int channels = 0;
    int bits = 8;
    bool fromStb = false;
    // The decoder read past damaged or missing data (a JPEG cut short) and filled it in.
    bool filledIn = false;

    void releasePixels()
    {
        std::vector<std::uint8_t>().swap(ownPixels);
        stbi_image_free(stbPixels.data);
        stbPixels.data = nullptr;
    }

    const std::uint8_t* pixels() const
    {
        return fromStb ? static_cast<const std::uint8_t*>(stbPixels.data) : ownPixels.data();
    }
};

// stb_image with the header checked first: a small header can declare a picture of many
// gigabytes, so nothing is decoded unless its size lies within the image budget.
bool decodeWithStb(const std::uint8_t* bytes, int length, DecodedImage& out)
{
    if (!image::stb::pngChunksIntact(bytes, static_cast<std::size_t>(length)))
        return false;
    // JPEG through libjpeg-turbo, with the same budget check; stb_image for what it refuses.
    image::stb::ImageInfo jpeg;
    if (std::uint8_t* pixels = image::stb::loadJpegFromMemory(bytes, static_cast<std::size_t>(length), jpeg)) {
        out.fromStb = true;
        out.stbPixels.data = pixels;
        out.width = jpeg.width;
        out.height = jpeg.height;
        out.channels = jpeg.channels;
        out.bits = 8;
        out.filledIn = jpeg.filledIn;
        return true;
    }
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

namespace {

// A decoded image of 8-bit samples with one, three or four channels, its buffer taken over
// from stb_image (whose free is the C library's): the texture image a copy would give,
// without the copy.
std::shared_ptr<qvnmat::TextureImage> adoptPixels(std::uint64_t width, std::uint64_t height, qvnmat::PixelType type,
                                                  StbPixels& pixels)
{
    qvnmat::Image record;
    record.width = width;
    record.height = height;
    record.pixelType = type;
    record.rowOrder = 0;
    record.adoptPixels(static_cast<std::uint8_t*>(pixels.data));
    pixels.data = nullptr;
    auto image = std::make_shared<qvnmat::TextureImage>();
    image->setImage(std::move(record));
    qvnmat::TextureImage::ImageSource none;
    none.channelMask = qvnmat::channelMaskOf(type);
    image->setSource(std::move(none));
    return image;
}

// The pixels copied in row order: grey and alpha widened, 16-bit samples cut to their upper
// byte.
std::shared_ptr<qvnmat::TextureImage> copyPixels(std::uint64_t width, std::uint64_t height, qvnmat::PixelType type,
                                                 std::uint64_t channels, std::uint64_t sampleBytes,
                                                 const std::uint8_t* pixels, std::uint64_t pixelBytes)
{
    auto image = std::make_shared<qvnmat::TextureImage>(width, height, type, qvnmat::TextureImage::kTypeMask);
    std::uint8_t* target = image->getImage().data.get();
    const std::uint64_t texels = width * height;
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
    return image;
}

// makeTextureImageFromPixels; with stbPixels (the buffer that pixels points into) the buffer
// is taken over instead of copied wherever its layout is the texture image's own.
std::shared_ptr<qvnmat::TextureImage> textureImageFromPixels(const tinygltf::Image& record, const std::uint8_t* pixels,
                                                             std::uint64_t pixelBytes, const std::uint8_t* encoded,
                                                             std::uint64_t encodedBytes,
                                                             const std::string& baseDirectory, StbPixels* stbPixels)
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
    const bool adoptable = stbPixels && stbPixels->data == pixels && sampleBytes == 1 && channels != 2;
    std::shared_ptr<qvnmat::TextureImage> image =
        adoptable ? adoptPixels(width, height, type, *stbPixels)
                  : copyPixels(width, height, type, channels, sampleBytes, pixels, pixelBytes);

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

} // namespace

std::shared_ptr<qvnmat::TextureImage>
makeTextureImageFromPixels(const tinygltf::Image& record, const std::uint8_t* pixels, std::uint64_t pixelBytes,
                           const std::uint8_t* encoded, std::uint64_t encodedBytes, const std::string& baseDirectory)
{
    return textureImageFromPixels(record, pixels, pixelBytes, encoded, encodedBytes, baseDirectory, nullptr);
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

// The loader's work on one image: shares an image already registered under its uri, or
// decodes the bytes (KTX2 and WebP first, then stb_image) and registers the result. An
// stb_image outcome obtained beforehand (preDecoded) takes the place of both decoders: it is
// only given for bytes that the first decoder does not claim.
void importImage(tinygltf::Image& image, int imageIndex, int requestedWidth, int requestedHeight,
                 const unsigned char* bytes, std::size_t length, image::TextureImportContext& textures,
                 DecodedImage* preDecoded)
{
    if (!image.uri.empty()) {
        if (auto known = textures.findImageByUri(image.uri)) {
            textures.registerImage(known, image.uri, imageIndex);
            return;
        }
    }
    if (!bytes || length == 0) {
        textures.recordUndecodedImage(image.uri, image.name, image.mimeType, imageIndex);
        return;
    }

    if (image.mimeType.empty())
        image.mimeType = sniffedMediaType(bytes, length);
    DecodedImage ownDecode;
    DecodedImage& decoded = preDecoded ? *preDecoded : ownDecode;
    if (!preDecoded)
        decoded.succeeded = image::decodeImageBytes(image.uri, image.mimeType, bytes, length, decoded.ownPixels,
                                                    decoded.width, decoded.height, decoded.channels) ||
                            decodeWithStb(bytes, static_cast<int>(length), decoded);
    if (!decoded.succeeded) {
        textures.recordUndecodedImage(image.uri, image.name, image.mimeType, imageIndex);
        return;
    }
    if (decoded.fromStb &&
        (decoded.width < 1 || decoded.height < 1 || (requestedWidth > 0 && requestedWidth != decoded.width) ||
         (requestedHeight > 0 && requestedHeight != decoded.height))) {
        textures.recordUndecodedImage(image.uri, image.name, image.mimeType, imageIndex);
        return;
    }

    if (decoded.filledIn) {
        auto& out = warningStream(2);
        out << "Image " << imageIndex;
        if (!image.uri.empty())
            out << " \"" << image.uri << "\"";
        else if (!image.name.empty())
            out << " \"" << image.name << "\"";
        out << " is damaged or incomplete: the decoder filled in the part it could not read." << std::endl;
    }
    image.width = decoded.width;
    image.height = decoded.height;
    image.component = decoded.channels;
    image.bits = decoded.bits;
    image.pixel_type = decoded.bits == 16 ? kUnsignedShortComponent : kUnsignedByteComponent;

    const std::uint64_t pixelBytes = static_cast<std::uint64_t>(decoded.channels > 0 ? decoded.channels : 0) *
                                     static_cast<std::uint64_t>(decoded.bits / 8) *
                                     static_cast<std::uint64_t>(decoded.height > 0 ? decoded.height : 0) *
                                     static_cast<std::uint64_t>(decoded.width > 0 ? decoded.width : 0);
    std::shared_ptr<qvnmat::TextureImage> result;
    if (decoded.fromStb || pixelBytes <= decoded.ownPixels.size())
        result = textureImageFromPixels(image, decoded.pixels(), pixelBytes, bytes, length, textures.getBaseDirectory(),
                                        decoded.fromStb ? &decoded.stbPixels : nullptr);
    textures.registerImage(result, image.uri, imageIndex);
}

} // namespace

bool loadGltfImageData(tinygltf::Image* image, int imageIndex, std::string*, std::string*, int requestedWidth,
                       int requestedHeight, const unsigned char* bytes, int byteCount, void* userData)
{
    if (!image || !userData)
        return true;
    GltfImportContext& context = *static_cast<GltfImportContext*>(userData);
    if (context.queuedImages) {
        context.queuedImages->add(imageIndex, requestedWidth, requestedHeight, bytes, byteCount,
                                  image->bufferView >= 0);
        return true;
    }
    importImage(*image, imageIndex, requestedWidth, requestedHeight, bytes,
                byteCount > 0 ? static_cast<std::size_t>(byteCount) : 0, context.textures, nullptr);
    return true;
}

namespace {

// Runs task(k) for every k below count on up to `threads` threads, the calling one among
// them. The tasks are a handful of long decodes, so plain threads serve: the threads of the
// OpenMP pool spin for a while at the end of a loop, and on a loaded machine that spinning
// takes processor time from the threads still decoding. The task must not throw.
template <class Task>
void runSideBySide(std::size_t count, int threads, const Task& task)
{
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t k = next.fetch_add(1); k < count; k = next.fetch_add(1))
            task(k);
    };
    const std::size_t wanted = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(threads, 1)));
    std::vector<std::thread> helpers;
    try {
        while (helpers.size() + 1 < wanted)
            helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // The threads started so far and this one share the tasks.
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
}

} // namespace

void QueuedImages::add(int imageIndex, int requestedWidth, int requestedHeight, const unsigned char* bytes,
                       int byteCount, bool inDocumentBuffers)
{
    Entry entry;
    entry.imageIndex = imageIndex;
    entry.requestedWidth = requestedWidth;
    entry.requestedHeight = requestedHeight;
    if (bytes && byteCount > 0) {
        entry.length = static_cast<std::size_t>(byteCount);
        if (inDocumentBuffers) {
            entry.bytes = bytes;
        } else {
            // The parser drops a file's or a data uri's bytes once the loader returns.
            entry.ownBytes.assign(bytes, bytes + entry.length);
            entry.bytes = entry.ownBytes.data();
        }
    }
    entries_.push_back(std::move(entry));
}

void QueuedImages::decodeAndRegister(tinygltf::Model& document, image::TextureImportContext& textures)
{
    const auto recordOf = [&document](const Entry& entry) -> tinygltf::Image* {
        if (entry.imageIndex < 0 || static_cast<std::size_t>(entry.imageIndex) >= document.images.size())
            return nullptr;
        return &document.images[static_cast<std::size_t>(entry.imageIndex)];
    };

    // The images stb_image will decode. An image whose uri an earlier image names is left
    // out: it shares that image's result, or is decoded in turn when there is none.
    std::vector<std::size_t> stbImages;
    std::set<std::string> urisSeen;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const tinygltf::Image* record = recordOf(entries_[i]);
        if (!record || !entries_[i].bytes)
            continue;
        if (!record->uri.empty() && !urisSeen.insert(record->uri).second)
            continue;
        const std::string mediaType =
            record->mimeType.empty() ? sniffedMediaType(entries_[i].bytes, entries_[i].length) : record->mimeType;
        if (!image::decodeImageBytesClaims(record->uri, mediaType))
            stbImages.push_back(i);
    }

    std::vector<DecodedImage> decoded(entries_.size());
    runSideBySide(stbImages.size(), omp_get_max_threads(), [&](std::size_t k) {
        const Entry& entry = entries_[stbImages[k]];
        DecodedImage& out = decoded[stbImages[k]];
        out.succeeded = decodeWithStb(entry.bytes, static_cast<int>(entry.length), out);
    });

    std::vector<char> preDecoded(entries_.size(), 0);
    for (const std::size_t i : stbImages)
        preDecoded[i] = 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        tinygltf::Image* record = recordOf(entries_[i]);
        if (!record)
            continue;
        const Entry& entry = entries_[i];
        importImage(*record, entry.imageIndex, entry.requestedWidth, entry.requestedHeight, entry.bytes, entry.length,
                    textures, preDecoded[i] ? &decoded[i] : nullptr);
        // Each image's decoded pixels go as soon as its texture image holds them.
        decoded[i].releasePixels();
    }
}

} // namespace qvnx::gltf
