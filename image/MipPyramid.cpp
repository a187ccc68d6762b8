/*
 * Builds the chain of successively halved copies of an image that mip-mapped sampling reads. The
 * dispatcher picks a sample type from the pixel type, and the builder settles on a base with
 * power-of-two sides. It then computes each level from the one before, so levels must be made in
 * order, while the rows within a level run in parallel. Images are passed between steps as light
 * headers over pixel buffers owned elsewhere, and those buffers must outlive them.
 */
#include "image/MipPyramid.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>

namespace qvnx::image {
namespace {

using qvnmat::Image;

// Clearing the lowest set bit leaves 0 only for a single-bit value; 0 itself would pass that test
// and is excluded first.
bool isPowerOfTwo(std::uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

std::uint64_t floorLog2(std::uint64_t n) { return n == 0 ? 0 : static_cast<std::uint64_t>(std::bit_width(n) - 1); }

// A header like the source's (wrap modes, row order, encoding, colour space) with its own
// size, an identity uv matrix and pixels that it does not own.
Image levelHeader(const Image& source, std::uint64_t width, std::uint64_t height, std::uint8_t* pixels)
{
    Image header = source;
    header.width = width;
    header.height = height;
    header.uvMatrix = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    // Aliasing an empty shared_ptr stores the address without an owner, so dropping the header
    // frees nothing.
    header.data = std::shared_ptr<std::uint8_t>(std::shared_ptr<std::uint8_t>(), pixels);
    return header;
}

} // namespace

// Doubles c until it reaches n, with b one step behind, then picks the closer: 5 lies between 4
// and 8 and gives 4, while 6 is a tie and gives 8.
std::uint64_t nearestPowerOfTwo(std::uint64_t n)
{
    constexpr std::uint64_t largest = std::uint64_t{1} << 63;
    std::uint64_t c = 1;
    std::uint64_t b = 1;
    // Without the second condition, an n above 2^63 would make c wrap to 0 and the loop never end.
    while (c < n && c < largest) {
        b = c;
        c *= 2;
    }
    const auto distance = [n](std::uint64_t p) { return n > p ? n - p : p - n; };
    return distance(b) < distance(c) ? b : c;
}

std::uint64_t mipLevelCount(std::uint64_t width, std::uint64_t height)
{
    if (width == 0 || height == 0)
        return 0;
    return std::max(floorLog2(width), floorLog2(height));
}

void mipLevelPass(const Image& previous, std::uint8_t* target, std::uint64_t width, std::uint64_t height)
{
    Image level = levelHeader(previous, width, height, target);
    const auto rows = static_cast<std::int64_t>(height);
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < rows; ++i) {
        // Sampling at texel centres puts each target texel midway between its source texels:
        // halving 4 to 2, j = 0 gives u = 0.25, the border between source texels 0 and 1.
        const double v = (static_cast<double>(i) + 0.5) / static_cast<double>(height);
        for (std::uint64_t j = 0; j < width; ++j) {
            const double u = (static_cast<double>(j) + 0.5) / static_cast<double>(width);
            level.setPlainPixel(previous.sampleBilinear(u, v), static_cast<std::uint64_t>(i) * width + j);
        }
    }
}

template <class Sample>
void buildMipPyramid(const Image& image, MipLevels& levels)
{
    const std::uint64_t count = mipLevelCount(image.width, image.height);
    const int bytesPerPixel = qvnmat::bytesPerPixelOf(image.pixelType);
    // The instance must match the image's samples: the level buffers are sized by Sample.
    if (count == 0 || bytesPerPixel == 0 || !image.data ||
        qvnmat::sampleSizeOf(image.pixelType) != static_cast<int>(sizeof(Sample)))
        return;
    const auto texelBytes = static_cast<std::size_t>(bytesPerPixel);
    levels.resize(count);

    // The base: the image itself, or its resampling to power-of-two sides.
    Image base = levelHeader(image, image.width, image.height, image.data.get());
    // Declared outside the block because base, and through it the first previous, points into
    // these bytes.
    std::vector<std::uint8_t> baseBytes;
    if (!isPowerOfTwo(image.width) || !isPowerOfTwo(image.height)) {
        const std::uint64_t w = isPowerOfTwo(image.width) ? image.width : nearestPowerOfTwo(image.width);
        const std::uint64_t h = isPowerOfTwo(image.height) ? image.height : nearestPowerOfTwo(image.height);
        baseBytes.resize(w * h * texelBytes);
        base = levelHeader(image, w, h, baseBytes.data());
        Image source = levelHeader(image, image.width, image.height, image.data.get());
        for (std::uint64_t i = 0; i < h; ++i) {
            const double v = (static_cast<double>(i) + 0.5) / static_cast<double>(h);
            for (std::uint64_t j = 0; j < w; ++j) {
                const double u = (static_cast<double>(j) + 0.5) / static_cast<double>(w);
                base.setPlainPixel(source.sampleBilinear(u, v), i * w + j);
            }
        }
    }

    Image previous = base;
    for (std::uint64_t k = 0; k < count; ++k) {
        // A side that has reached 1 stays there while the other keeps halving: 8 x 2 gives 4 x 1,
        // 2 x 1, 1 x 1.
        const std::uint64_t w = std::max<std::uint64_t>(1, previous.width / 2);
        const std::uint64_t h = std::max<std::uint64_t>(1, previous.height / 2);
        std::vector<std::uint8_t>& level = levels[k];
        level.resize(w * h * texelBytes);
        mipLevelPass(previous, level.data(), w, h);
        // The pointer stays valid for the next round, since only the next entry is resized, not
        // the outer list.
        previous = levelHeader(image, w, h, level.data());
    }
}

template void buildMipPyramid<std::uint8_t>(const Image&, MipLevels&);
template void buildMipPyramid<std::uint16_t>(const Image&, MipLevels&);
template void buildMipPyramid<float>(const Image&, MipLevels&);

void buildMipPyramidDispatch(const Image& image, MipLevels& levels)
{
    // Checked before the remainder is taken, as a negative type could otherwise fall through to
    // the float case.
    if (image.pixelType < 0 || image.pixelType > 11)
        return;
    switch (image.pixelType % 3) {
    case 0: buildMipPyramid<std::uint8_t>(image, levels); return;
    case 1: buildMipPyramid<std::uint16_t>(image, levels); return;
    default: buildMipPyramid<float>(image, levels); return;
    }
}

} // namespace qvnx::image
