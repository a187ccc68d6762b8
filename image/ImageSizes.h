#pragma once

#include "material/Image.h"
#include "settings/SettingsEnums.h"

#include <cstdint>
#include <memory>

namespace qvnmat {
class Texture;
class TextureImage;
} // namespace qvnmat

// Image sizes: the resizing entry points through which every change of a texture's
// resolution goes, power-of-two rounding and the resolution limits of the exporters.
namespace qvnx::image {

// A new texture of width x height (a side of 0 becomes 1) with the source's pixel type: the
// default sampler and a new decoded image (row order 0, colour space 1, every other field a
// new image's). R8, RGB8 and RGBA8 sources are filtered (box filter, bilinear when both
// sides grow; in linear light when the source's colour space is 1); other pixel types keep
// zero pixels. Nothing but size, type and pixels is taken over from the source.
std::shared_ptr<qvnmat::Texture> resizeImage(const qvnmat::Image& image, std::uint64_t width, std::uint64_t height);

// resizeImage of the texture's decoded image; empty for a texture without an image.
std::shared_ptr<qvnmat::Texture> resizeTexture(const qvnmat::Texture& texture, std::uint64_t width,
                                               std::uint64_t height);

// resizeImage to trunc(width * factor) x trunc(height * factor), a side of 0 or 1 being 1.
std::shared_ptr<qvnmat::Texture> scaleImage(const qvnmat::Image& image, double factor);

// The power-of-two mode in force and the configured one ("compact:powerOfTwoTextures").
// The compaction rounds down during its file-size iterations and then restores the mode.
struct PowerOfTwoRounding {
    std::int32_t mode = 1;
    std::int32_t configured = 1;

    std::int32_t configuredMode() const { return configured; }
};

// Sets both modes of the pair to value; returns the pair.
PowerOfTwoRounding& makeIntPair(PowerOfTwoRounding& pair, qvnx::settings::EPowerOfTwoResolution value);

// n is not 0 and has one bit set (1 counts).
bool isPowerOfTwo(std::uint64_t n);

// Mode 0 "none", 1 "ceil", 2 "floor", 3 "round" (ties to the larger power). Sizes below 2
// and modes outside 1..3 come back unchanged; a power of two stays itself in every mode.
std::uint64_t roundToPowerOfTwo(std::uint64_t size, std::int32_t mode);
std::uint64_t roundToPowerOfTwo(std::uint64_t size, qvnx::settings::EPowerOfTwoResolution mode);

// The texture itself when its image fits maxWidth x maxHeight (the stored size first, then
// the decoded size), else a resized texture whose sides are each clamped to their bound.
std::shared_ptr<qvnmat::Texture> shrinkTextureToFit(const std::shared_ptr<qvnmat::Texture>& texture,
                                                    std::uint64_t maxWidth, std::uint64_t maxHeight);
// The same for an image; the result is the image of the new texture, or the same image.
std::shared_ptr<qvnmat::TextureImage> shrinkImageToFit(const std::shared_ptr<qvnmat::TextureImage>& image,
                                                       std::uint64_t maxWidth, std::uint64_t maxHeight);

// Caps the longer side at maxSide keeping the aspect ratio (the shorter side truncated).
// The header is read first when it is not known yet; an image whose size is still unknown
// comes back unchanged.
std::shared_ptr<qvnmat::Texture> limitTextureResolution(const std::shared_ptr<qvnmat::Texture>& texture,
                                                        std::uint64_t maxSide);
std::shared_ptr<qvnmat::TextureImage> limitImageResolution(const std::shared_ptr<qvnmat::TextureImage>& image,
                                                           std::uint64_t maxSide);

} // namespace qvnx::image
