/*
 * Answers yes-or-no and numeric questions about decoded pixels, scanning samples in memory order
 * and leaving the image unchanged. The pixel tests work from a texel count in which 0 stands for
 * an image that cannot be read, and most of them widen each sample to a double so that one loop
 * serves integer and float types. The colour average takes another path: it shrinks the image
 * through repeated resizes and averages only the last level. The uniformity test then holds the
 * original bytes against that average. Nothing is cached, so every call repeats its own scan or
 * chain.
 */
#include "image/ImageStatistics.h"

#include "image/GammaTable.h"
#include "image/ImageSizes.h"
#include "material/Texture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qvnx::image {
namespace {

using qvnmat::Image;

// Number of texels of an image whose pixels are present and whose byte count is known;
// 0 otherwise.
std::uint64_t texelCount(const Image& image)
{
    if (image.width == 0 || image.height == 0 || !image.data || !image.pixelByteCount())
        return 0;
    return image.width * image.height;
}

// Sample c of texel k as a double in its own scale (0..255, 0..65535 or the float value).
double sampleAt(const Image& image, std::uint64_t k, int c)
{
    const int channels = qvnmat::channelCountOf(image.pixelType);
    // Samples are interleaved: channel 1 of texel 2 in a three-channel image is sample 2 * 3 + 1 =
    // 7, which starts at byte 14 when samples are 16-bit. Bounds are not checked here, so callers
    // keep k below the texel count and c below the channel count.
    const std::uint64_t index = k * static_cast<std::uint64_t>(channels) + static_cast<std::uint64_t>(c);
    const std::uint8_t* bytes = image.data.get();
    switch (qvnmat::sampleSizeOf(image.pixelType)) {
    case 1: return bytes[index];
    case 2: {
        std::uint16_t value = 0;
        // Copying the bytes avoids any alignment or aliasing demand on the byte buffer.
        std::memcpy(&value, bytes + index * 2, 2);
        return value;
    }
    default: {
        float value = 0.0f;
        std::memcpy(&value, bytes + index * 4, 4);
        return value;
    }
    }
}

double fullScaleOf(int type)
{
    switch (qvnmat::sampleSizeOf(type)) {
    case 1: return 255.0;
    case 2: return 65535.0;
    default: return 1.0;
    }
}

bool isEightBitColorType(int type) { return type == qvnmat::R8 || type == qvnmat::RGB8 || type == qvnmat::RGBA8; }

template <int Channels>
std::array<std::uint8_t, 4> averageOf(const Image& image)
{
    std::array<std::uint8_t, 4> color{};
    const std::uint64_t n = texelCount(image);
    if (n == 0)
        return color;
    // A lone texel is copied byte for byte, which keeps it clear of the rounding in the weighted
    // average.
    if (n == 1) {
        std::memcpy(color.data(), image.data.get(), Channels);
        return color;
    }
    // Equal weights summing to 1 up to float rounding: four texels get 0.25 each.
    std::vector<float> weights(static_cast<std::size_t>(n), 1.0f / static_cast<float>(n));
    weightedTexelAverage<Channels, true>(image.data.get(), weights.data(), weights.size(), color.data());
    return color;
}

// Turns the runtime pixel type into the compile-time channel count that the averaging template
// needs.
std::array<std::uint8_t, 4> averageOfType(const Image& image)
{
    switch (image.pixelType) {
    case qvnmat::R8: return averageOf<1>(image);
    case qvnmat::RGB8: return averageOf<3>(image);
    case qvnmat::RGBA8: return averageOf<4>(image);
    default: return {};
    }
}

} // namespace

std::vector<std::shared_ptr<qvnmat::Texture>> buildHalvingChain(const Image& image)
{
    std::vector<std::shared_ptr<qvnmat::Texture>> levels;
    if (image.width <= 1 || image.height <= 1)
        return levels;
    const Image* previous = &image;
    for (int k = 1;; ++k) {
        // Sizes come from the original image, pixels from the level before. For 256 x 64 the
        // levels are 128 x 32, 64 x 16, 32 x 8, 16 x 4, 8 x 2 and 4 x 1, where the height ends the
        // chain, so the last level may hold several texels.
        const double scale = std::pow(0.5, k);
        const double width = std::trunc(static_cast<double>(image.width) * scale);
        const double height = std::trunc(static_cast<double>(image.height) * scale);
        const auto side = [](double s) { return s <= 1.0 ? std::uint64_t{1} : static_cast<std::uint64_t>(s); };
        levels.push_back(qvnx::image::resizeImage(*previous, side(width), side(height)));
        // The texture is owned through a shared pointer, so growth of the vector moves the pointer
        // and not the image referred to here.
        previous = &levels.back()->image->heldImage();
        if (width < 2.0 || height < 2.0)
            break;
    }
    return levels;
}

std::array<std::uint8_t, 4> averageColor(const Image& image)
{
    if (!isEightBitColorType(image.pixelType) || texelCount(image) == 0)
        return {};
    if (image.width == 1 && image.height == 1)
        return averageOfType(image);
    const auto chain = buildHalvingChain(image);
    // An image with a single side of 1, such as 1 x 5, has no chain and is averaged directly.
    return averageOfType(chain.empty() ? image : chain.back()->image->heldImage());
}

bool isUniformColor(const Image& image, int tolerance, int& channelCount, std::array<std::uint8_t, 4>& color)
{
    const std::uint64_t n = texelCount(image);
    if (n == 0 || !isEightBitColorType(image.pixelType))
        return false;
    // Only the low byte counts: 256 acts as 0, and -1 acts as 255, which accepts every texel.
    const int limit = tolerance & 0xff;
    const int channels = qvnmat::channelCountOf(image.pixelType);
    const std::array<std::uint8_t, 4> average = averageColor(image);

    bool uniform = true;
    const std::uint8_t* texel = image.data.get();
    for (std::uint64_t k = 0; k < n && uniform; ++k, texel += channels) {
        for (int c = 0; c < channels; ++c) {
            if (std::abs(static_cast<int>(texel[c]) - static_cast<int>(average[static_cast<std::size_t>(c)])) > limit) {
                uniform = false;
                break;
            }
        }
    }
    // The outputs are also written when the answer is false, so the caller then still gets the
    // average.
    channelCount = channels;
    color[0] = average[0];
    color[1] = channels >= 3 ? average[1] : 0;
    color[2] = channels >= 3 ? average[2] : 0;
    color[3] = channels == 4 ? average[3] : 255;
    return uniform;
}

bool isGreyscale(const Image& image)
{
    const std::uint64_t n = texelCount(image);
    if (n == 0 || image.pixelType < 0 || image.pixelType > 11)
        return false;
    const int channels = qvnmat::channelCountOf(image.pixelType);
    if (channels == 1)
        return true;
    // Two-channel images have both channels compared; with three or four, the first three are.
    const int compared = channels == 2 ? 2 : 3;
    const bool exact = qvnmat::sampleSizeOf(image.pixelType) == 4;
    for (std::uint64_t k = 0; k < n; ++k) {
        const double first = sampleAt(image, k, 0);
        for (int c = 1; c < compared; ++c) {
            const double value = sampleAt(image, k, c);
            // Channels are held against the first, not each other: 10, 11, 9 passes although 11
            // and 9 differ by 2. A NaN float equals nothing and so fails.
            const bool passes = exact ? value == first : (first - 1.0 <= value && value <= first + 1.0);
            if (!passes)
                return false;
        }
    }
    return true;
}

double fractionAbove(const Image& image, const std::array<double, 4>& thresholds)
{
    const std::uint64_t n = texelCount(image);
    if (n == 0 || image.pixelType < 0 || image.pixelType > 11)
        return 0.0;
    const int channels = qvnmat::channelCountOf(image.pixelType);
    const int sampleSize = qvnmat::sampleSizeOf(image.pixelType);
    // Integer thresholds are compared unsigned, as the samples are.
    std::array<std::uint64_t, 4> integerLimits{};
    // Thresholds are narrowed to float like the samples; otherwise a sample of 0.1f would exceed a
    // double threshold of 0.1.
    std::array<float, 4> floatLimits{};
    for (int c = 0; c < channels; ++c) {
        const double t = thresholds[static_cast<std::size_t>(c)];
        if (sampleSize == 4)
            floatLimits[static_cast<std::size_t>(c)] = static_cast<float>(t);
        else
            integerLimits[static_cast<std::size_t>(c)] =
                static_cast<std::uint64_t>(static_cast<std::int64_t>(std::trunc(t * fullScaleOf(image.pixelType))));
    }
    std::uint64_t count = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
        bool above = true;
        for (int c = 0; c < channels && above; ++c) {
            const double value = sampleAt(image, k, c);
            // The comparison is strict. A threshold of 0.5 on 8-bit samples becomes trunc(127.5) =
            // 127, so 128 is the first value to pass, and a threshold of 1.0 lets no integer
            // sample through.
            above = sampleSize == 4 ? static_cast<float>(value) > floatLimits[static_cast<std::size_t>(c)]
                                    : static_cast<std::uint64_t>(value) > integerLimits[static_cast<std::size_t>(c)];
        }
        if (above)
            ++count;
    }
    return static_cast<double>(count) / static_cast<double>(n);
}

double channelMean(const Image& image, int channel)
{
    const std::uint64_t n = texelCount(image);
    if (n == 0 || channel < 0 || channel >= qvnmat::channelCountOf(image.pixelType))
        return 0.0;
    double sum = 0.0;
    for (std::uint64_t k = 0; k < n; ++k)
        sum += sampleAt(image, k, channel);
    const double mean = sum / static_cast<double>(n) / fullScaleOf(image.pixelType);
    // A negative or NaN mean becomes 0. There is no upper clamp, so float samples above 1 can give
    // a mean above 1.
    return mean > 0.0 ? mean : 0.0;
}

bool isMostlyBinaryAlpha(const Image& image, double share)
{
    const int type = image.pixelType;
    if (type != qvnmat::RGBA8 && type != qvnmat::RGBA16 && type != qvnmat::RGBA32F)
        return false;
    const std::uint64_t n = texelCount(image);
    const double full = fullScaleOf(type);
    std::uint64_t count = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
        const double value = sampleAt(image, k, 0);
        // Exact equality is meant: an 8-bit 1 or 254 does not count.
        if (value == 0.0 || value == full)
            ++count;
    }
    // Reaching the share exactly is enough: 5 of 10 texels satisfy 0.5.
    return static_cast<double>(count) >= share * static_cast<double>(image.width * image.height);
}

bool hasTransparentAlpha(const Image& image)
{
    if (image.pixelType != qvnmat::RGBA8 && image.pixelType != qvnmat::RGBA32F)
        return false;
    // An image without readable pixels skips the loop and gives false.
    const std::uint64_t n = texelCount(image);
    for (std::uint64_t k = 0; k < n; ++k) {
        // A NaN alpha is not equal to 1 and counts as transparent.
        if (!(sampleAt(image, k, 3) == fullScaleOf(image.pixelType)))
            return true;
    }
    return false;
}

} // namespace qvnx::image
