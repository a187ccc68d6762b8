#include "image/ChannelOps.h"

#include "material/Texture.h"
#include "material/TextureImage.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qvnx::image {
namespace {

using qvnmat::ChannelTransferMode;
using qvnmat::Image;
using qvnmat::isEightBitType;

bool isEmpty(const Image& image) { return image.width == 0 || image.height == 0; }

// An 8-bit image of non-zero size whose pixel buffer is there and whose size is countable.
bool hasEightBitPixels(const Image& image)
{
    return isEightBitType(image.pixelType) && !isEmpty(image) && image.data && image.pixelByteCount().has_value();
}

int channelsOf(const Image& image) { return qvnmat::channelCountOf(image.pixelType); }

std::size_t texelCountOf(const Image& image) { return static_cast<std::size_t>(image.width * image.height); }

bool sameSize(const Image& a, const Image& b) { return a.width == b.width && a.height == b.height; }

std::uint8_t combine(std::uint8_t source, std::uint8_t target, ChannelTransferMode mode)
{
    const double s = source;
    const double t = target;
    switch (mode) {
    case ChannelTransferMode::Copy: return source;
    case ChannelTransferMode::CopyInverted: return static_cast<std::uint8_t>(255 - source);
    case ChannelTransferMode::Multiply: return static_cast<std::uint8_t>(std::trunc(s / 255.0 * t / 255.0 * 255.0));
    case ChannelTransferMode::MultiplyInverted:
        return static_cast<std::uint8_t>(std::trunc(t / 255.0 * (1.0 - s / 255.0) * 255.0));
    }
    return source;
}

// Both images 8-bit with pixels and the channels inside their channel counts.
bool canTransfer(const Image& source, int sourceChannel, const Image& target, int targetChannel)
{
    return hasEightBitPixels(source) && hasEightBitPixels(target) && sourceChannel >= 0 &&
           sourceChannel < channelsOf(source) && targetChannel >= 0 && targetChannel < channelsOf(target);
}

// Channel 0 of the source into one target channel, directly or resampled by size.
void transferFirstChannel(const Image& source, Image& target, int targetChannel, ChannelTransferMode mode)
{
    if (sameSize(source, target))
        Image::transferChannel(source, 0, target, targetChannel, mode);
    else
        Image::transferChannelSampled(source, 0, target, targetChannel, mode);
}

// A new decoded image of that size and type with the source's row order.
std::shared_ptr<qvnmat::TextureImage> newImageLike(const Image& source, qvnmat::PixelType type)
{
    auto result =
        std::make_shared<qvnmat::TextureImage>(source.width, source.height, type, qvnmat::TextureImage::kTypeMask);
    result->getImage().rowOrder = source.rowOrder;
    return result;
}

} // namespace

ChannelTransferMode channelTransferModeOf(bool invert, bool multiply)
{
    if (multiply)
        return invert ? ChannelTransferMode::MultiplyInverted : ChannelTransferMode::Multiply;
    return invert ? ChannelTransferMode::CopyInverted : ChannelTransferMode::Copy;
}

int sampleChannelBilinear(double u, double v, const Image& image, int channel)
{
    if (!hasEightBitPixels(image) || channel < 0 || channel >= channelsOf(image))
        return 0;
    const double x = static_cast<double>(image.width) * u - 0.5;
    const double y = static_cast<double>(image.height) * v - 0.5;
    const double fx0 = std::floor(x);
    const double fy0 = std::floor(y);
    const double fx = x - fx0;
    const double fy = y - fy0;
    const auto lastColumn = static_cast<double>(image.width - 1);
    const auto lastRow = static_cast<double>(image.height - 1);
    const auto clampTo = [](double i, double last) {
        return static_cast<std::uint64_t>(std::min(std::max(i, 0.0), last));
    };
    const std::uint64_t x0 = clampTo(fx0, lastColumn);
    const std::uint64_t x1 = clampTo(fx0 + 1.0, lastColumn);
    const std::uint64_t y0 = clampTo(fy0, lastRow);
    const std::uint64_t y1 = clampTo(fy0 + 1.0, lastRow);
    const auto channels = static_cast<std::uint64_t>(channelsOf(image));
    const std::uint8_t* pixels = image.data.get();
    const auto s = [&](std::uint64_t column, std::uint64_t row) {
        return static_cast<double>(
            pixels[(row * image.width + column) * channels + static_cast<std::uint64_t>(channel)]);
    };
    const double value =
        (s(x1, y0) * fx + s(x0, y0) * (1.0 - fx)) * (1.0 - fy) + (s(x1, y1) * fx + s(x0, y1) * (1.0 - fx)) * fy;
    return static_cast<int>(std::trunc(value));
}

void copyChannel(const Image* source, std::optional<std::uint8_t> constant, Image& target, int targetChannel,
                 bool invert, bool multiply)
{
    if (!hasEightBitPixels(target) || targetChannel < 0 || targetChannel >= channelsOf(target))
        return;
    if (source && targetChannel >= channelsOf(*source))
        return;
    if (source && !isEmpty(*source)) {
        if (hasEightBitPixels(*source))
            transferFirstChannel(*source, target, targetChannel, channelTransferModeOf(invert, multiply));
        return;
    }
    Image::fillChannel(targetChannel, constant.value_or(0), target);
}

void packChannelsRGB(const Image* source0, const Image* source1, const Image* source2, std::uint8_t constant0,
                     std::uint8_t constant1, std::uint8_t constant2, Image& target)
{
    if (target.pixelType != qvnmat::RGB8 || !hasEightBitPixels(target))
        return;
    const Image* sources[3] = {source0, source1, source2};
    const std::uint8_t constants[3] = {constant0, constant1, constant2};
    for (const Image* source : sources) {
        if (source && !isEmpty(*source) && !hasEightBitPixels(*source))
            return;
    }
    for (int i = 0; i < 3; ++i) {
        if (sources[i] && !isEmpty(*sources[i]))
            transferFirstChannel(*sources[i], target, i, ChannelTransferMode::Copy);
        else
            Image::fillChannel(i, constants[i], target);
    }
}

void packColorAlpha(const Image* colorSource, const Image* alphaSource,
                    const std::optional<std::array<std::uint8_t, 3>>& colorConstant,
                    std::optional<std::uint8_t> alphaConstant, Image& target, bool invert, bool multiply)
{
    if (target.pixelType != qvnmat::RGBA8 || !hasEightBitPixels(target))
        return;
    const bool colorImage =
        colorSource && (colorSource->pixelType == qvnmat::RGB8 || colorSource->pixelType == qvnmat::RGBA8);
    if ((!colorImage && !colorConstant) || (!alphaSource && !alphaConstant))
        return;
    const bool colorPixels = colorImage && !isEmpty(*colorSource);
    const bool alphaPixels = alphaSource && !isEmpty(*alphaSource);
    if ((colorPixels && !hasEightBitPixels(*colorSource)) || (alphaPixels && !hasEightBitPixels(*alphaSource)))
        return;

    for (int c = 0; c < 3; ++c) {
        if (colorPixels) {
            if (sameSize(*colorSource, target))
                Image::transferChannel(*colorSource, c, target, c, ChannelTransferMode::Copy);
            else
                Image::transferChannelSampled(*colorSource, c, target, c, ChannelTransferMode::Copy);
        } else {
            Image::fillChannel(c, colorConstant ? (*colorConstant)[c] : std::uint8_t{0}, target);
        }
    }
    if (alphaPixels)
        transferFirstChannel(*alphaSource, target, 3, channelTransferModeOf(invert, multiply));
    else
        Image::fillChannel(3, alphaConstant.value_or(0), target);
}

std::shared_ptr<qvnmat::Texture> packNormalAndHeight(const Image& color, const Image& height)
{
    auto texture = qvnmat::makeTexture(color.width, color.height, qvnmat::RGBA8);
    Image& result = texture->image->getImage();
    const double width = static_cast<double>(color.width);
    const double rows = static_cast<double>(color.height);
    for (std::uint64_t y = 0; y < color.height; ++y) {
        for (std::uint64_t x = 0; x < color.width; ++x) {
            const std::array<double, 4> c = color.getPixelXY(x, y);
            const std::array<double, 4> h = height.sampleBilinear(static_cast<double>(x) / width + 0.5 / width,
                                                                  static_cast<double>(y) / rows + 0.5 / rows);
            result.setPixelXY({c[0], c[1], c[2], h[0]}, x, y);
        }
    }
    return texture;
}

std::shared_ptr<qvnmat::TextureImage> extractChannel(qvnmat::TextureImage& image, int n)
{
    const Image& source = image.getImage();
    if (!hasEightBitPixels(source) || n < 0 || n >= channelsOf(source))
        return nullptr;
    auto result = newImageLike(source, qvnmat::R8);
    const std::size_t texels = texelCountOf(source);
    const auto channels = static_cast<std::size_t>(channelsOf(source));
    const std::uint8_t* in = source.data.get();
    std::uint8_t* out = result->getImage().data.get();
    for (std::size_t k = 0; k < texels; ++k)
        out[k] = in[k * channels + static_cast<std::size_t>(n)];
    return result;
}

std::shared_ptr<qvnmat::TextureImage> flipNormalMapGreen(qvnmat::TextureImage& image)
{
    const Image& source = image.getImage();
    if (!hasEightBitPixels(source) || channelsOf(source) <= 2)
        return nullptr;
    auto result = newImageLike(source, qvnmat::RGB8);
    const std::size_t texels = texelCountOf(source);
    const auto channels = static_cast<std::size_t>(channelsOf(source));
    const std::uint8_t* in = source.data.get();
    std::uint8_t* out = result->getImage().data.get();
    for (std::size_t k = 0; k < texels; ++k) {
        out[3 * k + 0] = in[k * channels + 0];
        out[3 * k + 1] = static_cast<std::uint8_t>(255 - in[k * channels + 1]);
        out[3 * k + 2] = in[k * channels + 2];
    }
    return result;
}

std::shared_ptr<qvnmat::TextureImage> selectChannels(const std::shared_ptr<qvnmat::TextureImage>& image,
                                                     const std::vector<int>& channels)
{
    if (!image)
        return nullptr;
    const int channelCount = image->getChannelCount();
    if (channels.empty() || channelCount == 0)
        return image;
    bool identity = static_cast<int>(channels.size()) == channelCount;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (channels[i] < 0 || channels[i] >= channelCount)
            return image;
        identity = identity && channels[i] == static_cast<int>(i);
    }
    if (identity)
        return image;

    // The type follows the number of list positions, so that every position has a channel
    // to go to even when an index repeats.
    qvnmat::PixelType type = qvnmat::R8;
    switch (channels.size()) {
    case 1: type = qvnmat::R8; break;
    case 2:
    case 3: type = qvnmat::RGB8; break;
    case 4: type = qvnmat::RGBA8; break;
    default: return image;
    }
    const Image& source = image->heldImage();
    if (!hasEightBitPixels(source) || source.width != image->getWidth() || source.height != image->getHeight() ||
        channelsOf(source) != channelCount)
        return image;

    auto result = newImageLike(source, type);
    result->setSourceName(image->getName());
    const std::size_t texels = texelCountOf(source);
    const auto inStride = static_cast<std::size_t>(channelCount);
    const auto outStride = static_cast<std::size_t>(qvnmat::channelCountOf(type));
    const std::uint8_t* in = source.data.get();
    std::uint8_t* out = result->getImage().data.get();
    for (std::size_t k = 0; k < texels; ++k) {
        for (std::size_t i = 0; i < channels.size(); ++i)
            out[k * outStride + i] = in[k * inStride + static_cast<std::size_t>(channels[i])];
    }
    return result;
}

bool dropAlpha(Image& image)
{
    if (image.pixelType != qvnmat::RGBA8)
        return true;
    if (isEmpty(image)) {
        image.freePixels();
        image.pixelType = qvnmat::RGB8;
        return true;
    }
    if (!hasEightBitPixels(image))
        return false;
    Image rgb = image;
    rgb.pixelType = qvnmat::RGB8;
    const std::optional<std::size_t> bytes = rgb.pixelByteCount();
    auto* buffer = bytes ? static_cast<std::uint8_t*>(std::malloc(*bytes)) : nullptr;
    if (!buffer)
        return false;
    const std::size_t texels = texelCountOf(image);
    const std::uint8_t* in = image.data.get();
    for (std::size_t k = 0; k < texels; ++k) {
        buffer[3 * k + 0] = in[4 * k + 0];
        buffer[3 * k + 1] = in[4 * k + 1];
        buffer[3 * k + 2] = in[4 * k + 2];
    }
    image.adoptPixels(buffer);
    image.pixelType = qvnmat::RGB8;
    return true;
}

} // namespace qvnx::image

namespace qvnmat {

using qvnx::image::sampleChannelBilinear;

void Image::transferChannel(const Image& source, int sourceChannel, Image& target, int targetChannel,
                            ChannelTransferMode mode)
{
    assert(source.width == target.width && source.height == target.height);
    if (source.width != target.width || source.height != target.height ||
        !qvnx::image::canTransfer(source, sourceChannel, target, targetChannel))
        return;
    const std::size_t texels = static_cast<std::size_t>(target.width * target.height);
    const auto sourceStride = static_cast<std::size_t>(channelCountOf(source.pixelType));
    const auto targetStride = static_cast<std::size_t>(channelCountOf(target.pixelType));
    const std::uint8_t* in = source.data.get() + sourceChannel;
    std::uint8_t* out = target.data.get() + targetChannel;
    for (std::size_t k = 0; k < texels; ++k)
        out[k * targetStride] = qvnx::image::combine(in[k * sourceStride], out[k * targetStride], mode);
}

void Image::transferChannelSampled(const Image& source, int sourceChannel, Image& target, int targetChannel,
                                   ChannelTransferMode mode)
{
    if (!qvnx::image::canTransfer(source, sourceChannel, target, targetChannel))
        return;
    const auto targetStride = static_cast<std::size_t>(channelCountOf(target.pixelType));
    std::uint8_t* out = target.data.get() + targetChannel;
    const double width = static_cast<double>(target.width);
    const double height = static_cast<double>(target.height);
    for (std::uint64_t i = 0; i < target.height; ++i) {
        const double v = (static_cast<double>(i) + 0.5) / height;
        for (std::uint64_t j = 0; j < target.width; ++j) {
            const double u = (static_cast<double>(j) + 0.5) / width;
            const auto s = static_cast<std::uint8_t>(sampleChannelBilinear(u, v, source, sourceChannel) & 0xff);
            std::uint8_t& t = out[static_cast<std::size_t>(i * target.width + j) * targetStride];
            t = qvnx::image::combine(s, t, mode);
        }
    }
}

void Image::fillChannel(int channel, std::uint8_t value, Image& image)
{
    if (!qvnx::image::hasEightBitPixels(image) || channel < 0 || channel >= channelCountOf(image.pixelType))
        return;
    const std::size_t texels = static_cast<std::size_t>(image.width * image.height);
    const auto stride = static_cast<std::size_t>(channelCountOf(image.pixelType));
    std::uint8_t* out = image.data.get() + channel;
    for (std::size_t k = 0; k < texels; ++k)
        out[k * stride] = value;
}

void Image::copyChannels(const Image& source, Image& target, int n)
{
    if (n < 0 || channelCountOf(source.pixelType) < n || channelCountOf(target.pixelType) < n)
        return;
    // Images of different sizes are resampled: a direct copy would read past the smaller one.
    const bool same = source.width == target.width && source.height == target.height;
    for (int i = 0; i < n; ++i) {
        if (same)
            transferChannel(source, i, target, i, ChannelTransferMode::Copy);
        else
            transferChannelSampled(source, i, target, i, ChannelTransferMode::Copy);
    }
}

bool Image::copySubImage(Image& target, std::uint64_t x, std::uint64_t y) const
{
    if (!qvnmat::isEightBitType(pixelType) || !qvnmat::isEightBitType(target.pixelType))
        return false;
    if (x > target.width || width > target.width - x || y > target.height || height > target.height - y)
        return false;
    if (width == 0 || height == 0)
        return true;
    if (!data || !target.data)
        return false;
    const std::uint64_t firstRow = target.rowOrder != 0 ? y : target.height - height - y;
    const int sourceChannels = channelCountOf(pixelType);
    const int targetChannels = channelCountOf(target.pixelType);
    const std::uint8_t defaults[4] = {0, 0, 0, 255};
    for (std::uint64_t r = 0; r < height; ++r) {
        const std::uint8_t* in = data.get() + r * width * sourceChannels;
        std::uint8_t* out = target.data.get() + ((firstRow + r) * target.width + x) * targetChannels;
        for (std::uint64_t c = 0; c < width; ++c) {
            for (int k = 0; k < targetChannels; ++k)
                out[c * targetChannels + k] = k < sourceChannels ? in[c * sourceChannels + k] : defaults[k];
        }
    }
    return true;
}

} // namespace qvnmat
