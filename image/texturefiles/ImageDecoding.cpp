/*
 * Decodes image files and in-memory image bytes into 8-bit pixels. readImageFile checks the file
 * size, tries WebP by extension and then stb_image, and hands the buffer to an Image of 1, 3 or 4
 * channels. readImageHeader fills in just size and type, while decodeImageBytes handles the KTX2
 * and WebP data that decodeImageBytesClaims recognises by extension or media type. Until an Image
 * adopts them, decoded file pixels belong to a PixelBuffer, so an early return frees them.
 */
#include "image/texturefiles/ImageDecoding.h"

#include "core/FileNames.h"
#include "core/Files.h"
#include "core/Log.h"
#include "image/ChannelOps.h"
#include "image/texturefiles/DecodeLimits.h"
#include "image/texturefiles/StbDecoding.h"
#include "image/texturefiles/TextureEncodings.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

namespace qvnx::image {
namespace {

// Pixels put in a PixelBuffer must come from malloc, as they are released with free.
struct FreeBuffer {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
using PixelBuffer = std::unique_ptr<std::uint8_t, FreeBuffer>;

// Decoded pixels before they go into an Image.
struct DecodedPixels {
    PixelBuffer pixels;
    int width = 0;
    int height = 0;
    int channels = 0;
    bool filledIn = false;
};

// Failed lets readImageFile go on from WebP to stb_image; TooLarge ends the attempt.
enum class DecodeOutcome { Decoded, Failed, TooLarge };

constexpr const char* kTooLarge = ": image is too large";

// Returns false so that callers can return its result directly, and empties the image so that no
// earlier pixels remain. reason follows the quoted path unchanged, hence the colon that kTooLarge
// starts with.
bool reportFailure(const std::string& path, qvnmat::Image& image, const char* reason, bool report)
{
    image.width = 0;
    image.height = 0;
    image.freePixels();
    if (report)
        errorStream(1) << "Cannot read image file \"" << path << '"' << reason << std::endl;
    return false;
}

DecodeOutcome decodeWithWebp(const std::vector<std::uint8_t>& bytes, DecodedPixels& out)
{
    bool tooLarge = false;
    out.pixels.reset(decodeWebp(bytes.data(), bytes.size(), out.width, out.height, out.channels, &tooLarge));
    if (out.pixels)
        return DecodeOutcome::Decoded;
    return tooLarge ? DecodeOutcome::TooLarge : DecodeOutcome::Failed;
}

std::uint64_t bigEndian32(const std::uint8_t* at)
{
    // Widening comes before the shift, since a first byte of 128 or more shifted by 24 does not
    // fit an int. Bytes 0, 0, 1, 0 give 256.
    return (std::uint64_t{at[0]} << 24) | (std::uint64_t{at[1]} << 16) | (std::uint64_t{at[2]} << 8) | at[3];
}

// The size a PNG header declares. stb_image refuses some large PNG headers itself without
// saying why; reading the size here lets them be reported as too large.
bool declaredPngSize(const std::vector<std::uint8_t>& bytes, std::uint64_t& width, std::uint64_t& height)
{
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 24 bytes reach the end of the height: 8 of signature, 4 of chunk length, 4 of chunk type and
    // 4 for each side. False means there is no size to check here, not that the file is bad.
    if (bytes.size() < 24 || std::memcmp(bytes.data(), signature, 8) != 0 ||
        std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        return false;
    width = bigEndian32(bytes.data() + 16);
    height = bigEndian32(bytes.data() + 20);
    return true;
}

// The costly step comes last: pixels are decoded only after the sizes have passed the budget. The
// size fields of out are set only on success.
DecodeOutcome decodeWithStb(const std::vector<std::uint8_t>& bytes, DecodedPixels& out)
{
    std::uint64_t pngWidth = 0;
    std::uint64_t pngHeight = 0;
    if (declaredPngSize(bytes, pngWidth, pngHeight) && !imageSizeWithinBudget(pngWidth, pngHeight))
        return DecodeOutcome::TooLarge;
    if (!stb::pngChunksIntact(bytes.data(), bytes.size()))
        return DecodeOutcome::Failed;
    stb::ImageInfo info;
    if (!stb::infoFromMemory(bytes.data(), bytes.size(), info))
        return DecodeOutcome::Failed;
    // The header is outside input: refuse large sizes before anything is allocated.
    if (info.width < 0 || info.height < 0 ||
        !imageSizeWithinBudget(static_cast<std::uint64_t>(info.width), static_cast<std::uint64_t>(info.height)))
        return DecodeOutcome::TooLarge;
    out.pixels.reset(stb::loadFromMemory(bytes.data(), bytes.size(), info));
    if (!out.pixels)
        return DecodeOutcome::Failed;
    out.width = info.width;
    out.height = info.height;
    out.channels = info.channels;
    out.filledIn = info.filledIn;
    return DecodeOutcome::Decoded;
}

// Grey and alpha to (g, g, g, a); null when the buffer cannot be had.
PixelBuffer widenGreyAlpha(const std::uint8_t* pixels, std::uint64_t width, std::uint64_t height)
{
    constexpr std::uint64_t limit = std::numeric_limits<std::size_t>::max();
    // Dividing tests the product without forming it, as width * height itself could wrap. A zero
    // height is ruled out first to avoid dividing by it.
    if (height != 0 && width > limit / height)
        return nullptr;
    const std::uint64_t texels = width * height;
    if (texels > limit / 4 || texels > kMaxImageTexels)
        return nullptr;
    PixelBuffer wide(static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(texels * 4))));
    if (!wide)
        return nullptr;
    std::uint8_t* out = wide.get();
    for (std::uint64_t k = 0; k < texels; ++k) {
        out[4 * k + 0] = pixels[2 * k];
        out[4 * k + 1] = pixels[2 * k];
        out[4 * k + 2] = pixels[2 * k];
        out[4 * k + 3] = pixels[2 * k + 1];
    }
    return wide;
}

// Expects 4 bytes per texel, so the caller must check for RGBA8 first. Stops at the first alpha
// other than 255.
bool alphaIsOpaque(const qvnmat::Image& image)
{
    const std::size_t texels = static_cast<std::size_t>(image.width * image.height);
    const std::uint8_t* pixels = image.data.get();
    for (std::size_t k = 0; k < texels; ++k) {
        if (pixels[4 * k + 3] != 255)
            return false;
    }
    return true;
}

} // namespace

bool readImageFile(const std::string& path, qvnmat::Image& image, bool dropOpaqueAlpha, bool report)
{
    std::error_code error;
    const std::uintmax_t fileSize = std::filesystem::file_size(std::filesystem::path(path), error);
    // An error from file_size is not a failure yet: readWholeFile decides whether the file can be
    // read.
    if (!error && fileSize > kMaxImageFileBytes)
        return reportFailure(path, image, kTooLarge, report);
    std::vector<std::uint8_t> bytes;
    std::string readError;
    if (!readWholeFile(path, bytes, readError))
        return reportFailure(path, image, "", report);
    // Checked again because the size may have been unavailable above, or the file may have grown
    // since.
    if (bytes.size() > kMaxImageFileBytes)
        return reportFailure(path, image, kTooLarge, report);

    DecodedPixels decoded;
    DecodeOutcome outcome = DecodeOutcome::Failed;
    if (qvn::fileExtension(path) == "webp")
        outcome = decodeWithWebp(bytes, decoded);
    // Also gives a file named webp that holds another format its chance.
    if (outcome == DecodeOutcome::Failed)
        outcome = decodeWithStb(bytes, decoded);
    if (outcome == DecodeOutcome::TooLarge)
        return reportFailure(path, image, kTooLarge, report);
    if (outcome != DecodeOutcome::Decoded)
        return reportFailure(path, image, "", report);
    if (decoded.width <= 0 || decoded.height <= 0)
        return reportFailure(path, image, ": a dimension is 0", report);

    const auto width = static_cast<std::uint64_t>(decoded.width);
    const auto height = static_cast<std::uint64_t>(decoded.height);
    // Grey with alpha is not among the pixel types used below, so it is stored as RGBA8.
    if (decoded.channels == 2) {
        PixelBuffer wide = widenGreyAlpha(decoded.pixels.get(), width, height);
        decoded.pixels.reset();
        if (!wide)
            return reportFailure(path, image, "", report);
        decoded.pixels = std::move(wide);
        decoded.channels = 4;
    }
    // Guards the type formula below, which gives 0, 6 and 9 for 1, 3 and 4 channels.
    if (decoded.channels != 1 && decoded.channels != 3 && decoded.channels != 4)
        return reportFailure(path, image, ": number of channels is not supported", report);
    // R8, RGB8 or RGBA8.
    const auto type = static_cast<qvnmat::PixelType>((decoded.channels - 1) * 3);

    image.width = width;
    image.height = height;
    image.pixelType = type;
    image.rowOrder = 0;
    // release gives up ownership, so the image must free the pixels from here on.
    image.adoptPixels(decoded.pixels.release());

    // The order counts: alphaIsOpaque needs RGBA8, and dropAlpha runs only once every alpha is
    // known to be 255.
    if (dropOpaqueAlpha && type == qvnmat::RGBA8 && alphaIsOpaque(image) && !dropAlpha(image)) {
        if (report)
            errorStream(1) << "Error while processing image from file \"" << path << "\"." << std::endl;
        return false;
    }
    // Damage is a warning, not a failure: the pixels are kept and the call succeeds.
    if (decoded.filledIn)
        warningStream(2) << "Texture file '" << path
                         << "' is damaged or incomplete: the decoder filled in the part it could not read."
                         << std::endl;
    return true;
}

bool readImageHeader(const std::string& path, qvnmat::Image& image)
{
    std::string error;
    std::FILE* file = openInputFile(path, error);
    if (!file)
        return false;
    stb::ImageInfo info;
    const bool known = stb::infoFromFile(file, info);
    std::fclose(file);
    if (!known)
        return false;
    // A known format without a usable size marks both sides with the 64-bit maximum, unlike the
    // two failures above, which leave image untouched.
    if (info.width < 1 || info.height < 1 || info.channels < 1) {
        image.width = std::numeric_limits<std::uint64_t>::max();
        image.height = std::numeric_limits<std::uint64_t>::max();
        image.pixelType = qvnmat::RGBA8;
        return false;
    }
    image.width = static_cast<std::uint64_t>(info.width);
    image.height = static_cast<std::uint64_t>(info.height);
    // Two channels count as RGBA8 because readImageFile widens them to that.
    image.pixelType = info.channels == 1 ? qvnmat::R8 : info.channels == 3 ? qvnmat::RGB8 : qvnmat::RGBA8;
    return true;
}

namespace {

bool namesKtx(const std::string& extension, const std::string& mediaType)
{
    // Compares the first 9 characters, so image/ktx2 matches as well.
    return formatNameIsKtx(extension) || mediaType.compare(0, 9, "image/ktx") == 0;
}

bool namesWebp(const std::string& extension, const std::string& mediaType)
{
    return extension == "webp" || mediaType == "image/webp";
}

} // namespace

bool decodeImageBytesClaims(const std::string& uri, const std::string& mediaType)
{
    const std::string extension = qvn::fileExtension(uri);
    return namesKtx(extension, mediaType) || namesWebp(extension, mediaType);
}

bool decodeImageBytes(const std::string& uri, const std::string& mediaType, const std::uint8_t* data,
                      std::size_t length, std::vector<std::uint8_t>& pixels, int& width, int& height, int& channels)
{
    const std::string extension = qvn::fileExtension(uri);
    if (namesKtx(extension, mediaType)) {
        // A failed KTX2 decode does not end the call; the WebP test still follows.
        if (decodeKtx2Bytes(data, length, pixels, width, height, channels))
            return true;
    }
    if (namesWebp(extension, mediaType)) {
        // Decoding into locals leaves the caller's width, height and channels alone when WebP
        // decoding fails.
        int w = 0;
        int h = 0;
        int c = 0;
        PixelBuffer decoded(decodeWebp(data, length, w, h, c));
        if (!decoded)
            return false;
        const std::size_t bytes =
            static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(c);
        pixels.assign(decoded.get(), decoded.get() + bytes);
        width = w;
        height = h;
        channels = c;
        return true;
    }
    return false;
}

} // namespace qvnx::image
