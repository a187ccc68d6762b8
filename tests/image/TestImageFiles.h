#pragma once

#include "material/Image.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// Small encoded image files for the decoder tests, written with independent encoders.
namespace qvntest {

std::vector<std::uint8_t> encodePng(int width, int height, int channels, const std::vector<std::uint8_t>& pixels);
std::vector<std::uint8_t> encodeJpeg(int width, int height, int channels, const std::vector<std::uint8_t>& pixels);
// Lossless WebP of RGB (3 channels) or RGBA (4) pixels.
std::vector<std::uint8_t> encodeWebp(int width, int height, int channels, const std::vector<std::uint8_t>& pixels);
// A PNG file whose header declares width x height while its data holds a single pixel.
std::vector<std::uint8_t> pngDeclaringSize(std::uint32_t width, std::uint32_t height);

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// An 8-bit image of the type with its pixels copied from the bytes (row order 1 unless
// given).
qvnmat::Image makeImage(std::uint64_t width, std::uint64_t height, qvnmat::PixelType type,
                        const std::vector<std::uint8_t>& bytes, int rowOrder = 1);
// An image of 16-bit or float samples (T is std::uint16_t or float) copied from values.
template <class T>
qvnmat::Image makeSampleImage(std::uint64_t width, std::uint64_t height, qvnmat::PixelType type,
                              const std::vector<T>& values)
{
    std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return makeImage(width, height, type, bytes);
}
// An 8-bit image whose every texel is the given bytes (one per channel).
qvnmat::Image uniformImage(std::uint64_t width, std::uint64_t height, qvnmat::PixelType type,
                           const std::vector<std::uint8_t>& texel);
// The bytes of an image's pixel buffer.
std::vector<std::uint8_t> pixelBytes(const qvnmat::Image& image);

} // namespace qvntest
