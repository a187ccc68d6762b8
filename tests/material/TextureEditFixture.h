#pragma once

// The fixture of the texture-edit tests: the image processing library's real pixel
// operations, "files" held in memory, a recording stand-in for the normal-map conversion
// (or the real one on request), a fake settings access and captured log streams.

#include "FakeImageOps.h"

#include "core/SettingsAccess.h"
#include "image/ImageServices.h"
#include "material/ImageOps.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "tests/app/LogCapture.h"
#include "tests/support/FakeSettingsAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvnmat::testing {

// Forwards to the real operations, except for the decoders (the in-memory files of
// FakeImageOps) and the normal conversion (which records its calls and returns a new RGB8
// texture of the same size, or runs the real conversion when realNormalConversion is set).
class ImageOpsWithFakes : public FakeImageOps {
public:
    struct NormalConversion {
        std::shared_ptr<Texture> texture;
        double currentScale = 0.0;
        double targetScale = 0.0;
    };

    explicit ImageOpsWithFakes(IImageOps& real) : real_(real) {}

    std::vector<NormalConversion> normalConversions;
    bool realNormalConversion = false;

    std::shared_ptr<Texture> convertNormalTexture(const std::shared_ptr<Texture>& texture, double currentScale,
                                                  double targetScale) override
    {
        normalConversions.push_back({texture, currentScale, targetScale});
        if (realNormalConversion)
            return real_.convertNormalTexture(texture, currentScale, targetScale);
        const Image& source = texture->image->getImage();
        return makeTexture(source.width, source.height, RGB8);
    }

    bool hasTransparentAlpha(const Image& image) override { return real_.hasTransparentAlpha(image); }
    bool isGreyscale(const Image& image) override { return real_.isGreyscale(image); }
    bool isMostlyBinaryAlpha(const Image& image, double threshold) override
    {
        return real_.isMostlyBinaryAlpha(image, threshold);
    }
    double channelMean(const Image& image, int channel) override { return real_.channelMean(image, channel); }
    double fractionAbove(const Image& image, const std::array<double, 4>& thresholds) override
    {
        return real_.fractionAbove(image, thresholds);
    }
    bool isUniformColor(const Image& image, int tolerance, int& channelCount,
                        std::array<std::uint8_t, 4>& color) override
    {
        return real_.isUniformColor(image, tolerance, channelCount, color);
    }
    bool dropAlpha(Image& image) override { return real_.dropAlpha(image); }
    void copyChannel(const Image* source, std::optional<std::uint8_t> constant, Image& target, int targetChannel,
                     bool invert, bool multiply) override
    {
        real_.copyChannel(source, constant, target, targetChannel, invert, multiply);
    }
    void packChannelsRGB(const Image* s0, const Image* s1, const Image* s2, std::uint8_t c0, std::uint8_t c1,
                         std::uint8_t c2, Image& target) override
    {
        real_.packChannelsRGB(s0, s1, s2, c0, c1, c2, target);
    }
    void packColorAlpha(const Image* color, const Image* alpha,
                        const std::optional<std::array<std::uint8_t, 3>>& colorConstant,
                        std::optional<std::uint8_t> alphaConstant, Image& target, bool invert, bool multiply) override
    {
        real_.packColorAlpha(color, alpha, colorConstant, alphaConstant, target, invert, multiply);
    }
    std::shared_ptr<Texture> packNormalAndHeight(const Image& normal, const Image& height) override
    {
        return real_.packNormalAndHeight(normal, height);
    }
    std::shared_ptr<Texture> resizeImage(const Image& image, std::uint64_t width, std::uint64_t height) override
    {
        return real_.resizeImage(image, width, height);
    }

private:
    IImageOps& real_;
};

class TextureEditTest : public ::testing::Test {
protected:
    TextureEditTest()
    {
        qvnx::image::installImageServices();
        ops = std::make_shared<ImageOpsWithFakes>(qvn::Service<IImageOps>::get());
        // The guard keeps the real operations alive while the wrapper forwards to them.
        opsGuard.emplace(ops);
    }
    ~TextureEditTest() override
    {
        opsGuard.reset();
        qvn::Service<IImageOps>::uninstall();
    }

    std::shared_ptr<ImageOpsWithFakes> ops;
    std::optional<qvn::Service<IImageOps>::Guard> opsGuard;
    std::shared_ptr<qvntest::FakeSettingsAccess> settings = std::make_shared<qvntest::FakeSettingsAccess>();
    qvn::Service<qvnx::ISettingsAccess>::Guard settingsGuard{settings};
    qvntest::LogCapture log;
};

// A decoded image of the type whose byte c of texel k (storage order) is fill(k, c).
inline std::shared_ptr<TextureImage> pixelImage(std::uint64_t width, std::uint64_t height, PixelType type,
                                                const std::function<std::uint8_t(std::size_t, int)>& fill)
{
    auto image = std::make_shared<TextureImage>(width, height, type, TextureImage::kTypeMask);
    Image& pixels = image->getImage();
    const int channels = channelCountOf(type);
    for (std::size_t k = 0; k < width * height; ++k)
        for (int c = 0; c < channels; ++c)
            pixels.data.get()[k * channels + c] = fill(k, c);
    return image;
}

// An 8-bit image with the same bytes in every texel.
inline std::shared_ptr<TextureImage> uniformImage(std::uint64_t width, std::uint64_t height, PixelType type,
                                                  std::vector<std::uint8_t> texel)
{
    return pixelImage(width, height, type, [texel](std::size_t, int c) { return texel[static_cast<std::size_t>(c)]; });
}

inline std::shared_ptr<Texture> textureOf(std::shared_ptr<TextureImage> image)
{
    return makeTextureFromImage(std::move(image));
}

// The bytes of a decoded image.
inline std::vector<std::uint8_t> bytesOf(TextureImage& image)
{
    const Image& pixels = image.getImage();
    const std::size_t n = pixels.pixelByteCount().value_or(0);
    return pixels.data ? std::vector<std::uint8_t>(pixels.data.get(), pixels.data.get() + n)
                       : std::vector<std::uint8_t>();
}

inline bool allBytesAre(TextureImage& image, std::uint8_t value)
{
    const std::vector<std::uint8_t> bytes = bytesOf(image);
    return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [value](std::uint8_t b) { return b == value; });
}

// Channel c of every texel of a decoded 8-bit image.
inline std::vector<std::uint8_t> channelOf(TextureImage& image, int c)
{
    const Image& pixels = image.getImage();
    const int channels = channelCountOf(pixels.pixelType);
    std::vector<std::uint8_t> out;
    for (std::size_t k = 0; k < pixels.width * pixels.height; ++k)
        out.push_back(pixels.data.get()[k * channels + c]);
    return out;
}

} // namespace qvnmat::testing
