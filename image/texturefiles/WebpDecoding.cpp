#include "image/texturefiles/DecodeLimits.h"
#include "image/texturefiles/ImageDecoding.h"

#include "core/Log.h"

#include <webp/decode.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace qvnx::image {
namespace {

// Decoders run inside parallel loops; the flag keeps the version line to one per run.
std::atomic<bool> versionNoticeWritten{false};

void noteDecoderVersion()
{
    if (qvn::getVerbosity() <= 3 || versionNoticeWritten.exchange(true))
        return;
    const int version = WebPGetDecoderVersion();
    infoStream(4) << "WebP decoder version: " << ((version >> 16) & 0xff) << '.' << ((version >> 8) & 0xff) << '.'
                  << (version & 0xff) << std::endl;
}

} // namespace

void resetWebpVersionNotice() { versionNoticeWritten = false; }

std::uint8_t* decodeWebp(const std::uint8_t* data, std::size_t length, int& width, int& height, int& channels,
                         bool* tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    noteDecoderVersion();
    if (!data || length == 0)
        return nullptr;

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(data, length, &config.input) != VP8_STATUS_OK)
        return nullptr;
    const WebPBitstreamFeatures& features = config.input;
    if (features.width < 1 || features.height < 1)
        return nullptr;
    const auto w = static_cast<std::uint64_t>(features.width);
    const auto h = static_cast<std::uint64_t>(features.height);
    if (!imageSizeWithinBudget(w, h)) {
        if (tooLarge)
            *tooLarge = true;
        return nullptr;
    }
    const int outChannels = features.has_alpha ? 4 : 3;
    const std::uint64_t stride = w * static_cast<std::uint64_t>(outChannels);
    const std::uint64_t bytes = stride * h;
    if (bytes > std::numeric_limits<std::size_t>::max() || stride > static_cast<std::uint64_t>(INT32_MAX))
        return nullptr;

    // Decoding into our own buffer keeps its release with std::free.
    auto* pixels = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(bytes)));
    if (!pixels)
        return nullptr;
    const std::uint8_t* decoded =
        outChannels == 4
            ? WebPDecodeRGBAInto(data, length, pixels, static_cast<std::size_t>(bytes), static_cast<int>(stride))
            : WebPDecodeRGBInto(data, length, pixels, static_cast<std::size_t>(bytes), static_cast<int>(stride));
    if (!decoded) {
        std::free(pixels);
        return nullptr;
    }
    width = features.width;
    height = features.height;
    channels = outChannels;
    return pixels;
}

} // namespace qvnx::image
