/*
 * Builds new images from existing ones and defines the Image members that fill, clear, normalise
 * and turn pixels in place. The normal conversion chooses its path by bytes per sample and hands
 * the pixel work to NormalMapOps; when that declines, the caller gets the original texture back.
 * The in-place members check pixel type and data first and return without a change when they do
 * not apply. The colour conversions use pow in double precision and do not read gammaDecodeTable,
 * so they need no earlier table build.
 */
#include "image/ImageFills.h"

#include "image/GammaTable.h"
#include "image/NormalMapOps.h"
#include "material/Texture.h"
#include "material/TextureImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qvnx::image {
namespace {

using qvnmat::Image;

// Encoding exponent of the double-precision colour conversions.
constexpr double kSrgbEncodeExponent = 1.0 / 2.2;

double linearToSrgb(double x) { return std::pow(x, kSrgbEncodeExponent); }

// The fill byte of one colour component: clamped to [0, 1] first, NaN counting as 0.
std::uint8_t fillByte(double value, bool srgb)
{
    // std::clamp passes NaN through, and converting NaN to an integer is undefined, so NaN is
    // replaced first.
    const double v = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    // The result is truncated, unlike the rounding encoders in GammaTable.cpp: 0.5 gives 127.5 and
    // so 127, or with srgb 0.7297 * 255 = 186.08 and so 186.
    return static_cast<std::uint8_t>(std::trunc((srgb ? linearToSrgb(v) : v) * 255.0));
}

// The four floats of a background fill mode other than the gradient.
std::array<float, 4> backgroundOf(int mode)
{
    // Mode 3 also lands in the default here; clearFloat then replaces the value with the row's
    // grey.
    switch (mode) {
    case 1: return {0.0f, 0.0f, 0.0f, 1.0f};
    case 2: return {1.0f, 1.0f, 1.0f, 1.0f};
    default: return {0.0f, 0.0f, 0.0f, 0.0f};
    }
}

// The grey of the gradient background in storage row height - 1 - i: from 0.7 in the last
// storage row to 0.9 in the first; a single row gets 0.7.
float gradientGrey(std::uint64_t i, std::uint64_t height)
{
    // The test avoids 0 / 0 for a single row. With height 5, i = 2 gives position 0.5 and a grey
    // of about 0.8.
    const double position = height > 1 ? static_cast<double>(i) / static_cast<double>(height - 1) : 0.0;
    return static_cast<float>(position * static_cast<double>(0.2f) + static_cast<double>(0.7f));
}

bool isRotatable(const Image& image)
{
    return image.data &&
           (image.pixelType == qvnmat::R8 || image.pixelType == qvnmat::RGB8 || image.pixelType == qvnmat::RGBA8);
}

// The storage position that texel (x, y) of a width x height image takes after the turn.
std::uint64_t turnedIndex(std::uint64_t x, std::uint64_t y, std::uint64_t width, std::uint64_t height, int degrees)
{
    // After a quarter turn a row is as long as the old height, hence the factor height. For a 3 x
    // 2 image, texel (0, 0) goes to index (3 - 1 - 0) * 2 + 0 = 4 at 90 degrees, which is row 2,
    // column 0 of the 2 x 3 result, and to index 1 at 270.
    switch (degrees) {
    case 90: return (width - 1 - x) * height + y;
    case 180: return (height - 1 - y) * width + (width - 1 - x);
    default: return x * height + (height - 1 - y); // 270
    }
}

void reportDeclinedConversion()
{
    std::printf("ERROR: Conversion not implemented.\n\n");
    std::fflush(stdout);
}

// The texture around a new RGB8 image that convert filled from the source, or the given
// texture after the message when convert declines.
template <class Convert>
std::shared_ptr<qvnmat::Texture> convertedOrOriginal(const std::shared_ptr<qvnmat::Texture>& texture,
                                                     const Image& source, Convert convert)
{
    // The destination must exist before convert runs; if convert declines, it is simply released
    // on return.
    auto result = std::make_shared<qvnmat::TextureImage>(source.width, source.height, qvnmat::RGB8,
                                                         qvnmat::TextureImage::kTypeMask);
    if (convert(source, result->getImage()))
        return qvnmat::makeTextureFromImage(std::move(result));
    reportDeclinedConversion();
    return texture;
}

} // namespace

std::shared_ptr<qvnmat::TextureImage> multiplyImageByColor(const Image& image, double r, double g, double b, double a,
                                                           bool srgb)
{
    auto result = std::make_shared<qvnmat::TextureImage>(
        image.width, image.height, static_cast<qvnmat::PixelType>(image.pixelType), qvnmat::TextureImage::kTypeMask);
    if (!image.data)
        return result;
    Image& target = result->getImage();
    const std::array<double, 4> factor{r, g, b, a};
    const int channels = qvnmat::channelCountOf(image.pixelType);
    const std::uint64_t count = image.width * image.height;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::array<double, 4> source = image.getPixel(i);
        std::array<double, 4> out = factor;
        // With srgb, a source of 0.5 and a factor of 0.5 give 0.2176 * 0.5 = 0.1088, encoded back
        // to about 0.365; without it the result is 0.25. Entries beyond the image's channels keep
        // the bare factor.
        for (int j = 0; j < channels; ++j)
            out[j] = srgb ? linearToSrgb(srgbToLinear(source[j]) * factor[j]) : source[j] * factor[j];
        target.setPlainPixel(out, i);
    }
    return result;
}

std::shared_ptr<qvnmat::Texture> convertNormalTexture(const std::shared_ptr<qvnmat::Texture>& texture, double fromScale,
                                                      double toScale)
{
    if (!texture || !texture->image)
        return texture;
    const Image& image = texture->image->getImage();
    switch (qvnmat::sampleSizeOf(image.pixelType)) {
    case 4: return texture;
    case 1:
        // This test comes before the scale comparison, so such an encoding prints the message even
        // when the scales are equal.
        if (image.normalEncoding > 1) {
            reportDeclinedConversion();
            return texture;
        }
        if (fromScale == toScale)
            return texture;
        return convertedOrOriginal(texture, image, [&](const Image& source, Image& destination) {
            return scaleNormalMap(source, destination, fromScale, toScale);
        });
    case 2:
        // There is no equal-scale shortcut here, because the samples still have to be reduced to 8
        // bits.
        return convertedOrOriginal(texture, image, [&](const Image& source, Image& destination) {
            return convertNormalMap16To8(source, destination, fromScale, toScale);
        });
    default: reportDeclinedConversion(); return texture;
    }
}

} // namespace qvnx::image

namespace qvnmat {

// The copy takes every field of the source record but keeps its pixels in bytes. That vector must
// outlive the copy and must not be reallocated while the copy is in use, since the pointer is not
// refreshed.
Image Image::makeWorkingCopy(const Image& source, std::vector<std::uint8_t>& bytes, bool copyPixels)
{
    const std::size_t byteCount = source.pixelByteCount().value_or(0);
    // Old contents are discarded and the buffer is zeroed, so without copyPixels the copy starts
    // with all bytes 0.
    bytes.assign(byteCount, 0);
    if (copyPixels && source.data && byteCount > 0)
        std::memcpy(bytes.data(), source.data.get(), byteCount);
    Image copy = source;
    // The caller owns the bytes: the record only points at them.
    copy.data = std::shared_ptr<std::uint8_t>(bytes.data(), [](std::uint8_t*) {});
    return copy;
}

void Image::fillColor(double r, double g, double b, double a, bool srgb)
{
    if (!data || sampleSizeOf(pixelType) != 1)
        return;
    // The texel is encoded once, before the loop; images with fewer than four channels copy just
    // its leading bytes.
    const std::array<std::uint8_t, 4> texel{qvnx::image::fillByte(r, srgb), qvnx::image::fillByte(g, srgb),
                                            qvnx::image::fillByte(b, srgb), qvnx::image::fillByte(a, srgb)};
    const auto channels = static_cast<std::size_t>(channelCountOf(pixelType));
    const std::uint64_t count = width * height;
    std::uint8_t* bytes = data.get();
    for (std::uint64_t k = 0; k < count; ++k)
        std::memcpy(bytes + k * channels, texel.data(), channels);
}

void Image::clearFloat(std::uint64_t width, std::uint64_t height, Image& image, int mode)
{
    // The region may be smaller than the image but not larger, as the loops would then write
    // outside the buffer.
    if (image.pixelType != RGBA32F || !image.data || width > image.width || height > image.height)
        return;
    auto* floats = reinterpret_cast<float*>(image.data.get());
    for (std::uint64_t i = 0; i < height; ++i) {
        // Rows are counted from the end of the cleared region, not of the image, so i = 0 is
        // storage row height - 1.
        const std::uint64_t row = height - 1 - i;
        std::array<float, 4> value = qvnx::image::backgroundOf(mode);
        if (mode == 3) {
            const float grey = qvnx::image::gradientGrey(i, height);
            value = {grey, grey, grey, 1.0f};
        }
        // The row stride is the image's own width, because the region may be narrower.
        float* texel = floats + row * image.width * 4;
        for (std::uint64_t x = 0; x < width; ++x, texel += 4)
            std::memcpy(texel, value.data(), sizeof(value));
    }
}

void Image::normalizeFloatRange(float low, float high)
{
    if (!data || (pixelType != R32F && pixelType != RGB32F && pixelType != RGBA32F))
        return;
    const std::size_t count = width * height * static_cast<std::uint64_t>(channelCountOf(pixelType));
    auto* samples = reinterpret_cast<float*>(data.get());
    const float range = high - low;
    // A constant image (or a broken range) has nothing to spread over [0, 1].
    if (range == 0.0f || !std::isfinite(range)) {
        std::fill(samples, samples + count, 0.0f);
        return;
    }
    // One range serves all channels, alpha included, and nothing is clamped: with low 2 and high
    // 6, a sample of 5 becomes 0.75 and one of 8 becomes 1.5.
    for (std::size_t k = 0; k < count; ++k)
        samples[k] = (samples[k] - low) / range;
}

void Image::rotate(int degrees)
{
    if (!qvnx::image::isRotatable(*this) || (degrees != 90 && degrees != 180 && degrees != 270))
        return;
    const auto channels = static_cast<std::size_t>(channelCountOf(pixelType));
    const std::size_t byteCount = width * height * channels;
    // The turn reads from a copy, since writing in place would overwrite texels that are still to
    // be read.
    const std::vector<std::uint8_t> source(data.get(), data.get() + byteCount);
    std::uint8_t* target = data.get();
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x)
            std::memcpy(target + qvnx::image::turnedIndex(x, y, width, height, degrees) * channels,
                        source.data() + (y * width + x) * channels, channels);
    // The sides are swapped only after the loop, which needs the old ones. The byte count is the
    // same either way, so the buffer is kept.
    if (degrees != 180)
        std::swap(width, height);
}

} // namespace qvnmat
