// Texel access of qvnmat::Image: addressing with the row order, conversion by sample kind and
// normal encoding, and bilinear sampling. Every operation works on one texel (four for the
// bilinear lookup) without allocating.

#include "image/TexelEncoding.h"
#include "material/Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qvnmat {
namespace {

using qvnx::image::decodeTexel16;
using qvnx::image::decodeTexel8;
using qvnx::image::encodeTexel16;
using qvnx::image::encodeTexel8;

constexpr std::uint64_t kOutOfRange = std::numeric_limits<std::uint64_t>::max();

// The memory index of a logical texel index, or kOutOfRange when the index is outside the
// image, the pixel type has no layout or there are no pixels.
std::uint64_t memoryIndexOf(const Image& image, std::uint64_t index)
{
    if (!image.data || image.pixelType < 0 || image.pixelType > 11)
        return kOutOfRange;
    const std::uint64_t width = image.width;
    const std::uint64_t height = image.height;
    if (width == 0 || height == 0 || width > kOutOfRange / height || index >= width * height)
        return kOutOfRange;
    if (image.rowOrder != 0)
        return index;
    return index % width + (height - 1 - index / width) * width;
}

int sampleKindOf(int type) { return type % 3; }

// The float sample truncated toward zero into the 32-bit range (NaN gives 0).
std::int32_t truncatedSample(float value)
{
    if (std::isnan(value))
        return 0;
    const double t = std::trunc(static_cast<double>(value));
    if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(t);
}

// The tap index of one axis: clamp mode limits it to the image, every other mode wraps it.
std::int64_t tapIndex(std::int64_t i, std::int64_t size, int wrapMode)
{
    if (wrapMode == 1)
        return std::min(std::max<std::int64_t>(i, 0), size - 1);
    // Taps of wrapped coordinates are at most one texel outside; skip the division then.
    if (i >= 0 && i < size)
        return i;
    if (i == -1)
        return size - 1;
    if (i == size)
        return 0;
    const std::int64_t r = i % size;
    return r < 0 ? r + size : r;
}

// floor(x) as an integer; coordinates far outside any image are limited first so that the
// conversion stays defined.
std::int64_t floorIndex(double x)
{
    constexpr double limit = 4.0e18;
    return static_cast<std::int64_t>(std::floor(std::min(std::max(x, -limit), limit)));
}

// The plain value of the texel at a memory index that is known to be inside the image.
std::array<double, 4> plainTexel(const Image& image, std::uint64_t m)
{
    std::array<double, 4> out{0.0, 0.0, 0.0, 1.0};
    const int channels = channelCountOf(image.pixelType);
    switch (sampleKindOf(image.pixelType)) {
    case 0: {
        const std::uint8_t* texel = image.data.get() + m * channels;
        for (int c = 0; c < channels; ++c)
            out[c] = texel[c] / 255.0;
        break;
    }
    case 1: {
        const auto* texel = reinterpret_cast<const std::uint16_t*>(image.data.get()) + m * channels;
        for (int c = 0; c < channels; ++c)
            out[c] = texel[c] / 65535.0;
        break;
    }
    default: {
        const auto* texel = reinterpret_cast<const float*>(image.data.get()) + m * channels;
        for (int c = 0; c < channels; ++c)
            out[c] = texel[c];
        return out; // a one-channel float image is not replicated into grey
    }
    }
    if (channels == 1)
        out[1] = out[2] = out[0];
    return out;
}

} // namespace

std::array<double, 4> Image::getPixel(std::uint64_t index) const
{
    const std::uint64_t m = memoryIndexOf(*this, index);
    if (m == kOutOfRange)
        return {0.0, 0.0, 0.0, 1.0};
    return plainTexel(*this, m);
}

std::array<double, 4> Image::getPixelXY(std::uint64_t x, std::uint64_t y) const { return getPixel(x + y * width); }

std::array<double, 4> Image::getDecodedPixel(std::uint64_t index) const
{
    const std::uint64_t m = memoryIndexOf(*this, index);
    if (m == kOutOfRange)
        return {0.0, 0.0, 0.0, 1.0};
    const int channels = channelCountOf(pixelType);
    switch (sampleKindOf(pixelType)) {
    case 0: return decodeTexel8(data.get() + m * channels, channels, normalEncoding);
    case 1:
        return decodeTexel16(reinterpret_cast<const std::uint16_t*>(data.get()) + m * channels, channels,
                             normalEncoding);
    default: {
        std::array<double, 4> out{0.0, 0.0, 0.0, 1.0};
        const auto* texel = reinterpret_cast<const float*>(data.get()) + m * channels;
        for (int c = 0; c < channels; ++c)
            out[c] = texel[c];
        return out;
    }
    }
}

std::array<std::int32_t, 4> Image::getRawPixel(std::uint64_t index) const
{
    std::array<std::int32_t, 4> out{0, 0, 0, 0};
    const std::uint64_t m = memoryIndexOf(*this, index);
    if (m == kOutOfRange)
        return out;
    const int channels = channelCountOf(pixelType);
    switch (sampleKindOf(pixelType)) {
    case 0: {
        const std::uint8_t* texel = data.get() + m * channels;
        for (int c = 0; c < channels; ++c)
            out[c] = texel[c];
        break;
    }
    case 1: {
        const auto* texel = reinterpret_cast<const std::uint16_t*>(data.get()) + m * channels;
        for (int c = 0; c < channels; ++c)
            out[c] = texel[c];
        break;
    }
    default: {
        const auto* texel = reinterpret_cast<const float*>(data.get()) + m * channels;
        for (int c = 0; c < channels; ++c)
            out[c] = truncatedSample(texel[c]);
        break;
    }
    }
    return out;
}

void Image::setEncodedPixel(const std::array<double, 4>& values, std::uint64_t index, int encoding)
{
    const std::uint64_t m = memoryIndexOf(*this, index);
    if (m == kOutOfRange)
        return;
    const int channels = channelCountOf(pixelType);
    switch (sampleKindOf(pixelType)) {
    case 0: encodeTexel8(values, data.get() + m * channels, channels, encoding); return;
    case 1:
        encodeTexel16(values, reinterpret_cast<std::uint16_t*>(data.get()) + m * channels, channels, encoding);
        return;
    default: {
        auto* texel = reinterpret_cast<float*>(data.get()) + m * channels;
        for (int c = 0; c < channels; ++c)
            texel[c] = static_cast<float>(values[c]);
        return;
    }
    }
}

void Image::setPixel(const std::array<double, 4>& values, std::uint64_t index)
{
    setEncodedPixel(values, index, normalEncoding);
}

void Image::setPlainPixel(const std::array<double, 4>& values, std::uint64_t index)
{
    setEncodedPixel(values, index, 0);
}

void Image::setPixelXY(const std::array<double, 4>& values, std::uint64_t x, std::uint64_t y)
{
    setEncodedPixel(values, x + y * width, 0);
}

void Image::setRawPixel(const std::array<std::int32_t, 4>& values, std::uint64_t index)
{
    const std::uint64_t m = memoryIndexOf(*this, index);
    if (m == kOutOfRange)
        return;
    const int channels = channelCountOf(pixelType);
    switch (sampleKindOf(pixelType)) {
    case 0: {
        std::uint8_t* texel = data.get() + m * channels;
        for (int c = 0; c < channels; ++c)
            texel[c] = static_cast<std::uint8_t>(values[c] & 0xff);
        return;
    }
    case 1: {
        auto* texel = reinterpret_cast<std::uint16_t*>(data.get()) + m * channels;
        for (int c = 0; c < channels; ++c)
            texel[c] = static_cast<std::uint16_t>(values[c] & 0xffff);
        return;
    }
    default: {
        auto* texel = reinterpret_cast<float*>(data.get()) + m * channels;
        for (int c = 0; c < channels; ++c)
            texel[c] = static_cast<float>(values[c]);
        return;
    }
    }
}

std::uint8_t* Image::texelAddress(std::uint64_t index) const
{
    const std::uint64_t m = memoryIndexOf(*this, index);
    if (m == kOutOfRange)
        return nullptr;
    return data.get() + m * static_cast<std::uint64_t>(channelCountOf(pixelType));
}

std::array<double, 4> Image::sampleBilinear(double u, double v) const
{
    double su = uvMatrix[0] * u + uvMatrix[2] * v + uvMatrix[4];
    double sv = uvMatrix[1] * u + uvMatrix[3] * v + uvMatrix[5];
    qvnx::image::wrapCoordinate(su, wrapS);
    qvnx::image::wrapCoordinate(sv, wrapT);
    if (width == 0 || height == 0)
        return {0.0, 0.0, 0.0, 0.0};

    const double x = static_cast<double>(width) * su - 0.5;
    const double y = static_cast<double>(height) * sv - 0.5;
    const std::int64_t x0 = floorIndex(x);
    const std::int64_t y0 = floorIndex(y);
    const double fx = x - static_cast<double>(x0);
    const double fy = y - static_cast<double>(y0);
    const auto w = static_cast<std::int64_t>(width);
    const auto h = static_cast<std::int64_t>(height);
    const auto column0 = static_cast<std::uint64_t>(tapIndex(x0, w, wrapS));
    const auto column1 = static_cast<std::uint64_t>(tapIndex(x0 + 1, w, wrapS));
    auto row0 = static_cast<std::uint64_t>(tapIndex(y0, h, wrapT));
    auto row1 = static_cast<std::uint64_t>(tapIndex(y0 + 1, h, wrapT));
    if (!data || pixelType < 0 || pixelType > 11 || width > kOutOfRange / height) {
        // No pixels to read: every tap has the default value.
        const std::array<double, 4> fallback{0.0, 0.0, 0.0, 1.0};
        return fallback;
    }
    // The taps are inside the image, so their memory rows follow from the row order without
    // the range tests of getPixelXY.
    if (rowOrder == 0) {
        row0 = height - 1 - row0;
        row1 = height - 1 - row1;
    }
    const std::array<double, 4> p00 = plainTexel(*this, row0 * width + column0);
    const std::array<double, 4> p10 = plainTexel(*this, row0 * width + column1);
    const std::array<double, 4> p01 = plainTexel(*this, row1 * width + column0);
    const std::array<double, 4> p11 = plainTexel(*this, row1 * width + column1);
    std::array<double, 4> out{};
    for (int c = 0; c < 4; ++c)
        out[c] = ((1.0 - fx) * p00[c] + fx * p10[c]) * (1.0 - fy) + ((1.0 - fx) * p01[c] + fx * p11[c]) * fy;
    return out;
}

} // namespace qvnmat
