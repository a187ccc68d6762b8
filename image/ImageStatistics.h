#pragma once

#include "material/Image.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qvnmat {
class Texture;
}

// Read-only pixel tests and statistics on decoded images: the flat-texture, opacity and
// greyscale decisions of the material code and the compaction.
namespace qvnx::image {

// Each level at half the previous size, made with resizeImage from the level before (the
// first from the image). Empty when a side is 1 or less. The chain ends after the first level
// whose unclamped width or height is below 2.
std::vector<std::shared_ptr<qvnmat::Texture>> buildHalvingChain(const qvnmat::Image& image);

// The average colour of an R8, RGB8 or RGBA8 image (1, 3 or 4 bytes used), averaged in linear
// light whatever the image's colour space (alpha linearly). A 1 x 1 image gives its texel;
// larger images are averaged over the last level of their halving chain. Zeros for other
// pixel types or an image without pixels.
std::array<std::uint8_t, 4> averageColor(const qvnmat::Image& image);

// Every texel lies within the tolerance (its low 8 bits) of the average colour in every
// channel, alpha included. Outputs: channel count 1, 3 or 4 and the colour (g and b 0 for
// R8; a 255 unless RGBA8). Empty images and pixel types other than R8, RGB8 and RGBA8 give
// false with the outputs untouched.
bool isUniformColor(const qvnmat::Image& image, int tolerance, int& channelCount, std::array<std::uint8_t, 4>& color);

// The colour channels agree with the first one in every texel (within 1 for integer
// samples, exactly for floats); alpha is not compared.
bool isGreyscale(const qvnmat::Image& image);

// The share of texels whose every channel exceeds its threshold (thresholds in [0, 1],
// scaled to the sample kind).
double fractionAbove(const qvnmat::Image& image, const std::array<double, 4>& thresholds);

// The mean of one channel scaled to [0, 1]; 0 for a channel the type lacks or an empty
// image.
double channelMean(const qvnmat::Image& image, int channel);

// For four-channel images: at least share * texel count texels have their first channel at
// exactly 0 or full scale. False for every other pixel type.
bool isMostlyBinaryAlpha(const qvnmat::Image& image, double share);

// An RGBA8 image with an alpha byte below 255, or an RGBA float image with an alpha that is
// not 1.0 (NaN included). False for every other type.
bool hasTransparentAlpha(const qvnmat::Image& image);

} // namespace qvnx::image
