#include "image/texturefiles/TextureLibraries.h"

#include <climits>

#include <webp/encode.h>

namespace qvnx::image::codec {

bool encodeWebpMemory(const std::uint8_t* pixels, std::uint64_t width, std::uint64_t height, int channels,
                      float quality, std::uint8_t*& out, std::size_t& size)
{
    out = nullptr;
    size = 0;
    // Sides beyond libwebp's limit are refused by the library itself; the int parameters
    // need the range check here.
    if (!pixels || (channels != 3 && channels != 4) || width > INT_MAX / 4 || height > INT_MAX)
        return false;
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    const int stride = w * channels;
    const bool lossless = quality >= 100.0f;
    std::uint8_t* encoded = nullptr;
    if (channels == 3)
        size = lossless ? WebPEncodeLosslessRGB(pixels, w, h, stride, &encoded)
                        : WebPEncodeRGB(pixels, w, h, stride, quality, &encoded);
    else
        size = lossless ? WebPEncodeLosslessRGBA(pixels, w, h, stride, &encoded)
                        : WebPEncodeRGBA(pixels, w, h, stride, quality, &encoded);
    if (size == 0) {
        WebPFree(encoded);
        return false;
    }
    // WebPFree is the C runtime's free in this library build, so the blob's free releases it.
    out = encoded;
    return true;
}

} // namespace qvnx::image::codec
