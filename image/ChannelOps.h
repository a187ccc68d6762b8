#pragma once

#include "material/Image.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qvnmat {
class Texture;
class TextureImage;
} // namespace qvnmat

// 8-bit channel operations: transfers between images, packing of several sources into one
// texture, channel extraction and selection, alpha dropping and green inversion. Pixels are
// addressed in storage order. 16-bit and float inputs give an empty result or no change.
namespace qvnx::image {

// The transfer mode of the two flags (invert: the inverted modes; multiply: the multiplying
// modes).
qvnmat::ChannelTransferMode channelTransferModeOf(bool invert, bool multiply);

// Channel `channel` of an 8-bit image sampled bilinearly at (u, v) in [0, 1]^2 (no uv matrix,
// no wrapping: the taps are clamped to the image), truncated to an integer. 0 for an image
// that is not 8-bit or has no such channel.
int sampleChannelBilinear(double u, double v, const qvnmat::Image& image, int channel);

// One channel of target from channel 0 of source (same size: directly, else resampled), or
// filled with the constant (0 without one) when there is no source or it is empty.
void copyChannel(const qvnmat::Image* source, std::optional<std::uint8_t> constant, qvnmat::Image& target,
                 int targetChannel, bool invert, bool multiply);

// An RGB8 target from channel 0 of three optional sources, each replaced by its constant
// when missing or empty.
void packChannelsRGB(const qvnmat::Image* source0, const qvnmat::Image* source1, const qvnmat::Image* source2,
                     std::uint8_t constant0, std::uint8_t constant1, std::uint8_t constant2, qvnmat::Image& target);

// An RGBA8 target from a colour source (RGB8 or RGBA8 image, or a constant) and an alpha
// source (channel 0 of an image, or a constant). Nothing happens without both.
void packColorAlpha(const qvnmat::Image* colorSource, const qvnmat::Image* alphaSource,
                    const std::optional<std::array<std::uint8_t, 3>>& colorConstant,
                    std::optional<std::uint8_t> alphaConstant, qvnmat::Image& target, bool invert, bool multiply);

// A new RGBA8 texture of the colour image's size: its colour with the height image, sampled
// at the texel centres, as alpha.
std::shared_ptr<qvnmat::Texture> packNormalAndHeight(const qvnmat::Image& color, const qvnmat::Image& height);

// A new R8 image holding channel n of the (decoded) image, or empty.
std::shared_ptr<qvnmat::TextureImage> extractChannel(qvnmat::TextureImage& image, int n);

// A new RGB8 image with the green channel inverted, or empty for fewer than three channels.
std::shared_ptr<qvnmat::TextureImage> flipNormalMapGreen(qvnmat::TextureImage& image);

// An image made of the listed channels of a decoded image: one entry gives R8, two or three
// RGB8, four RGBA8 (channels not listed stay 0). The input itself for an empty list, an
// identity list, an index out of range, more than four entries or pixels that are not 8-bit;
// empty for an empty input.
std::shared_ptr<qvnmat::TextureImage> selectChannels(const std::shared_ptr<qvnmat::TextureImage>& image,
                                                     const std::vector<int>& channels);

// Turns an RGBA8 image into RGB8 in place; false only when the new buffer cannot be had.
// Other types are left as they are (true).
bool dropAlpha(qvnmat::Image& image);

} // namespace qvnx::image
