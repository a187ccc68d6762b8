/*
 * Computes target sizes and produces resized textures; every resize ends in resizeImage, which
 * allocates the result and lets boxDownsample fill it. The limit functions read the header, derive
 * a box with the image's proportions and pass it to the shrink functions. These return the given
 * pointer when the image already fits, so callers may receive either the original or a new object.
 * The power-of-two helpers only calculate numbers and touch no pixels.
 */
#include "image/ImageSizes.h"

#include "image/Resampling.h"
#include "material/Texture.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace qvnx::image {
namespace {

using qvnmat::Texture;
using qvnmat::TextureImage;

std::uint64_t scaledSide(std::uint64_t side, double factor)
{
    // Fractions are dropped: a side of 5 at factor 0.5 gives 2.5 and so 2.
    const double scaled = std::trunc(static_cast<double>(side) * factor);
    // Negative, NaN and sub-unit results all become one texel.
    if (!(scaled >= 2.0))
        return 1;
    // As a double this literal is 2^64, the first value that no longer fits; converting it would
    // be undefined, so the result saturates.
    if (scaled >= 18446744073709551615.0)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(scaled);
}

bool fits(const qvnmat::Image& image, std::uint64_t maxWidth, std::uint64_t maxHeight)
{
    return maxWidth >= image.width && maxHeight >= image.height;
}

// The decoded size clamped to the bounds, or nothing when the decoded image already fits.
std::shared_ptr<Texture> shrinkDecoded(TextureImage& image, std::uint64_t maxWidth, std::uint64_t maxHeight)
{
    // The held size is tested first, so getImage is not called for an image already known to fit.
    // A held size of 0 x 0 also counts as fitting.
    if (fits(image.heldImage(), maxWidth, maxHeight))
        return nullptr;
    const qvnmat::Image& decoded = image.getImage();
    // The test is repeated because the size after getImage may differ from the one held before.
    if (fits(decoded, maxWidth, maxHeight))
        return nullptr;
    // Each side is clamped on its own, so proportions survive only if the box has them: 4000 x
    // 1000 in a 1024 x 1024 box becomes 1024 x 1000.
    return qvnx::image::resizeImage(decoded, std::min(decoded.width, maxWidth), std::min(decoded.height, maxHeight));
}

// The bounding box of limitTextureResolution; false when the stored size has a zero side
// after the header was read.
bool limitBox(TextureImage& image, std::uint64_t maxSide, std::uint64_t& maxWidth, std::uint64_t& maxHeight)
{
    // This must come before the sides are read, as they may not be filled in yet.
    image.ensureHeader();
    const std::uint64_t w = image.heldImage().width;
    const std::uint64_t h = image.heldImage().height;
    if (w == 0 || h == 0)
        return false;
    // Products in 128 bits: maxSide and a stored side may each be large.
    if (w > h) {
        // The longer side gets maxSide and the other follows in proportion: 4000 x 1000 with
        // maxSide 1024 gives 1024 x 256. A very thin image can get a 0 here, which resizeImage
        // later raises to 1.
        maxWidth = maxSide;
        maxHeight = static_cast<std::uint64_t>(static_cast<unsigned __int128>(maxSide) * h / w);
    } else {
        maxWidth = static_cast<std::uint64_t>(static_cast<unsigned __int128>(maxSide) * w / h);
        maxHeight = maxSide;
    }
    return true;
}

} // namespace

std::shared_ptr<Texture> resizeImage(const qvnmat::Image& image, std::uint64_t width, std::uint64_t height)
{
    auto texture = qvnmat::makeTexture(width == 0 ? 1 : width, height == 0 ? 1 : height, image.pixelType);
    qvnmat::Image& target = texture->image->getImage();
    const int type = image.pixelType;
    if (type == qvnmat::R8 || type == qvnmat::RGB8 || type == qvnmat::RGBA8)
        boxDownsample(image, target);
    return texture;
}

std::shared_ptr<Texture> resizeTexture(const Texture& texture, std::uint64_t width, std::uint64_t height)
{
    if (!texture.image)
        return nullptr;
    // No size check is made, so even an unchanged size yields a new texture.
    return qvnx::image::resizeImage(texture.image->getImage(), width, height);
}

std::shared_ptr<Texture> scaleImage(const qvnmat::Image& image, double factor)
{
    return qvnx::image::resizeImage(image, scaledSide(image.width, factor), scaledSide(image.height, factor));
}

// Sets both fields to the same number and returns the argument itself, not a copy.
PowerOfTwoRounding& makeIntPair(PowerOfTwoRounding& pair, qvnx::settings::EPowerOfTwoResolution value)
{
    pair.mode = static_cast<std::int32_t>(value);
    pair.configured = static_cast<std::int32_t>(value);
    return pair;
}

// n & (n - 1) clears the lowest set bit: 16 & 15 is 0, but 12 & 11 is 8. Zero would pass that
// test, so it is excluded separately.
bool isPowerOfTwo(std::uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

std::uint64_t roundToPowerOfTwo(std::uint64_t size, std::int32_t mode)
{
    if (size < 2 || mode == 0)
        return size;
    const std::uint64_t lower = std::bit_floor(size);
    // Above 2^63 the next power does not fit; such a size has no upper neighbour.
    const bool hasUpper = lower == size || lower < (std::uint64_t{1} << 63);
    // An exact power is its own upper neighbour, so no mode changes it.
    const std::uint64_t upper = lower == size ? size : (hasUpper ? lower << 1 : size);
    switch (mode) {
    case 1: return upper;
    case 2: return lower;
    case 3:
        if (!hasUpper)
            return lower;
        // A tie goes up: 24 lies 8 from both 16 and 32 and becomes 32, while 23 becomes 16.
        return (size - lower >= upper - size) ? upper : lower;
    default: return size;
    }
}

std::uint64_t roundToPowerOfTwo(std::uint64_t size, qvnx::settings::EPowerOfTwoResolution mode)
{
    // The enum's numeric values select the cases above, so renumbering it would change the
    // rounding.
    return roundToPowerOfTwo(size, static_cast<std::int32_t>(mode));
}

std::shared_ptr<Texture> shrinkTextureToFit(const std::shared_ptr<Texture>& texture, std::uint64_t maxWidth,
                                            std::uint64_t maxHeight)
{
    if (!texture || !texture->image)
        return texture;
    auto resized = shrinkDecoded(*texture->image, maxWidth, maxHeight);
    return resized ? resized : texture;
}

std::shared_ptr<TextureImage> shrinkImageToFit(const std::shared_ptr<TextureImage>& image, std::uint64_t maxWidth,
                                               std::uint64_t maxHeight)
{
    if (!image)
        return image;
    auto resized = shrinkDecoded(*image, maxWidth, maxHeight);
    // Only the image is kept; the texture that resizeImage wrapped around it is released.
    return resized ? resized->image : image;
}

std::shared_ptr<Texture> limitTextureResolution(const std::shared_ptr<Texture>& texture, std::uint64_t maxSide)
{
    if (!texture || !texture->image)
        return texture;
    std::uint64_t maxWidth = 0;
    std::uint64_t maxHeight = 0;
    // A zero side gives no proportions to work with, so the texture is returned as it came.
    if (!limitBox(*texture->image, maxSide, maxWidth, maxHeight))
        return texture;
    return shrinkTextureToFit(texture, maxWidth, maxHeight);
}

std::shared_ptr<TextureImage> limitImageResolution(const std::shared_ptr<TextureImage>& image, std::uint64_t maxSide)
{
    if (!image)
        return image;
    std::uint64_t maxWidth = 0;
    std::uint64_t maxHeight = 0;
    if (!limitBox(*image, maxSide, maxWidth, maxHeight))
        return image;
    return shrinkImageToFit(image, maxWidth, maxHeight);
}

} // namespace qvnx::image
