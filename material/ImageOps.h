#pragma once

#include "core/Services.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qvnmat {

struct Image;
class Texture;

// The image decoders and pixel operations that the material model calls. They live in the
// image processing library, which sits above this one; it installs its implementation
// through qvn::Service<IImageOps> before the first command. Until then every operation
// reports that it is not built.
class IImageOps {
public:
    virtual ~IImageOps() = default;

    // Decoders.
    // Decodes the file into the record (type R8, RGB8 or RGBA8, row order 0, a buffer from
    // the C allocator); with dropOpaqueAlpha an all-opaque RGBA8 result becomes RGB8.
    // Failure: false, width and height 0, no buffer, one line on the error stream unless
    // reportFailure is false (the caller names the file itself).
    virtual bool readImageFile(const std::string& path, Image& image, bool dropOpaqueAlpha, bool reportFailure) = 0;
    // Reads width, height and the type the decoder would produce, without decoding.
    virtual bool readImageHeader(const std::string& path, Image& image) = 0;

    // Pixel tests.
    virtual bool hasTransparentAlpha(const Image& image) = 0;
    virtual bool isGreyscale(const Image& image) = 0;
    virtual bool isMostlyBinaryAlpha(const Image& image, double threshold) = 0;
    virtual double channelMean(const Image& image, int channel) = 0;
    virtual double fractionAbove(const Image& image, const std::array<double, 4>& thresholds) = 0;
    virtual bool isUniformColor(const Image& image, int tolerance, int& channelCount,
                                std::array<std::uint8_t, 4>& color) = 0;

    // Channel operations.
    virtual bool dropAlpha(Image& image) = 0;
    virtual void copyChannel(const Image* source, std::optional<std::uint8_t> constant, Image& target,
                             int targetChannel, bool invert, bool multiply) = 0;
    virtual void packChannelsRGB(const Image* source0, const Image* source1, const Image* source2,
                                 std::uint8_t constant0, std::uint8_t constant1, std::uint8_t constant2,
                                 Image& target) = 0;
    virtual void packColorAlpha(const Image* colorSource, const Image* alphaSource,
                                const std::optional<std::array<std::uint8_t, 3>>& colorConstant,
                                std::optional<std::uint8_t> alphaConstant, Image& target, bool invert,
                                bool multiply) = 0;
    virtual std::shared_ptr<Texture> packNormalAndHeight(const Image& normal, const Image& height) = 0;

    // Resampling: a new texture with the default sampler around a new decoded image of the
    // given size (0 becomes 1) and the record's pixel type.
    virtual std::shared_ptr<Texture> resizeImage(const Image& image, std::uint64_t width, std::uint64_t height) = 0;

    // A new RGB8 normal texture with the scale change applied.
    virtual std::shared_ptr<Texture> convertNormalTexture(const std::shared_ptr<Texture>& normalTexture,
                                                          double currentScale, double targetScale) = 0;
};

// The installed implementation, or the not-built stand-in.
inline IImageOps& imageOps() { return qvn::Service<IImageOps>::get(); }

// Free forms of the operations, under the names the callers use.
bool readImageFile(const std::string& path, Image& image, bool dropOpaqueAlpha, bool reportFailure = true);
bool readImageHeader(const std::string& path, Image& image);
void packChannelsRGB(const Image* source0, const Image* source1, const Image* source2, std::uint8_t constant0,
                     std::uint8_t constant1, std::uint8_t constant2, Image& target);
void packColorAlpha(const Image* colorSource, const Image* alphaSource,
                    const std::optional<std::array<std::uint8_t, 3>>& colorConstant,
                    std::optional<std::uint8_t> alphaConstant, Image& target, bool invert, bool multiply);
std::shared_ptr<Texture> packNormalAndHeight(const Image& normal, const Image& height);
std::shared_ptr<Texture> resizeImage(const Image& image, std::uint64_t width, std::uint64_t height);
std::shared_ptr<Texture> convertNormalTexture(const std::shared_ptr<Texture>& normalTexture, double currentScale,
                                              double targetScale);

} // namespace qvnmat

namespace qvn {
template <>
std::shared_ptr<qvnmat::IImageOps> makeNotBuiltService<qvnmat::IImageOps>();
}
