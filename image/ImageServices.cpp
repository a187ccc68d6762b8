/*
 * Connects the material model to this library through one object that implements IImageOps. Each
 * override passes its arguments unchanged to the free function of the same name in qvnx::image and
 * returns that function's result. The object holds no state, so rules about pixel types, empty
 * inputs and failures belong to the functions it calls. A new operation needs its override here as
 * well as its free function.
 */
#include "image/ImageServices.h"

#include "image/ChannelOps.h"
#include "image/ImageFills.h"
#include "image/ImageSizes.h"
#include "image/ImageStatistics.h"
#include "image/texturefiles/ImageDecoding.h"
#include "material/ImageOps.h"
#include "material/Texture.h"

#include <memory>

namespace qvnx::image {
namespace {

using qvnmat::Image;

// The material model's view of this library.
class ImageOperations : public qvnmat::IImageOps {
public:
    bool readImageFile(const std::string& path, Image& image, bool dropOpaqueAlpha, bool reportFailure) override
    {
        // The qualified name is required here and in the other overrides: inside the class, the
        // plain name finds the member first, and the call would recurse into itself without end.
        return qvnx::image::readImageFile(path, image, dropOpaqueAlpha, reportFailure);
    }
    bool readImageHeader(const std::string& path, Image& image) override
    {
        return qvnx::image::readImageHeader(path, image);
    }

    bool hasTransparentAlpha(const Image& image) override { return qvnx::image::hasTransparentAlpha(image); }
    bool isGreyscale(const Image& image) override { return qvnx::image::isGreyscale(image); }
    bool isMostlyBinaryAlpha(const Image& image, double threshold) override
    {
        return qvnx::image::isMostlyBinaryAlpha(image, threshold);
    }
    double channelMean(const Image& image, int channel) override { return qvnx::image::channelMean(image, channel); }
    double fractionAbove(const Image& image, const std::array<double, 4>& thresholds) override
    {
        return qvnx::image::fractionAbove(image, thresholds);
    }
    bool isUniformColor(const Image& image, int tolerance, int& channelCount,
                        std::array<std::uint8_t, 4>& color) override
    {
        // channelCount and color are references handed straight through, so what the caller finds
        // in them is whatever the free function wrote.
        return qvnx::image::isUniformColor(image, tolerance, channelCount, color);
    }

    bool dropAlpha(Image& image) override { return qvnx::image::dropAlpha(image); }
    void copyChannel(const Image* source, std::optional<std::uint8_t> constant, Image& target, int targetChannel,
                     bool invert, bool multiply) override
    {
        qvnx::image::copyChannel(source, constant, target, targetChannel, invert, multiply);
    }
    void packChannelsRGB(const Image* source0, const Image* source1, const Image* source2, std::uint8_t constant0,
                         std::uint8_t constant1, std::uint8_t constant2, Image& target) override
    {
        qvnx::image::packChannelsRGB(source0, source1, source2, constant0, constant1, constant2, target);
    }
    void packColorAlpha(const Image* colorSource, const Image* alphaSource,
                        const std::optional<std::array<std::uint8_t, 3>>& colorConstant,
                        std::optional<std::uint8_t> alphaConstant, Image& target, bool invert, bool multiply) override
    {
        qvnx::image::packColorAlpha(colorSource, alphaSource, colorConstant, alphaConstant, target, invert, multiply);
    }
    std::shared_ptr<qvnmat::Texture> packNormalAndHeight(const Image& normal, const Image& height) override
    {
        // The normal image takes the colour role: it sets the size of the result and supplies its
        // RGB, while height is sampled to fill alpha.
        return qvnx::image::packNormalAndHeight(normal, height);
    }

    std::shared_ptr<qvnmat::Texture> resizeImage(const Image& image, std::uint64_t width, std::uint64_t height) override
    {
        // A width or height of 0 is raised to 1 by the free function, so callers need not guard
        // against it.
        return qvnx::image::resizeImage(image, width, height);
    }
    std::shared_ptr<qvnmat::Texture> convertNormalTexture(const std::shared_ptr<qvnmat::Texture>& normalTexture,
                                                          double currentScale, double targetScale) override
    {
        // The returned pointer can be the one passed in, so a caller must not assume that it owns
        // a fresh texture it may change.
        return qvnx::image::convertNormalTexture(normalTexture, currentScale, targetScale);
    }
};

} // namespace

// One instance can serve all callers because the class has no data members.
void installImageServices() { qvn::Service<qvnmat::IImageOps>::install(std::make_shared<ImageOperations>()); }

} // namespace qvnx::image
