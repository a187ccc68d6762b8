#pragma once

#include "material/Image.h"

#include <cstdint>
#include <vector>

// Mip pyramids for mip-mapped sampling of source textures.
namespace qvnx::image {

// Entry j holds level j + 1 (level 0 is the image itself): that level's width * height *
// bytes per pixel, in the source's pixel type and row order.
using MipLevels = std::vector<std::vector<std::uint8_t>>;

// The power of two nearest to n (a tie goes to the larger one); 1 for n <= 1.
std::uint64_t nearestPowerOfTwo(std::uint64_t n);

// Number of levels below level 0: max(floor(log2 width), floor(log2 height)); 0 for an
// empty image.
std::uint64_t mipLevelCount(std::uint64_t width, std::uint64_t height);

// Builds the pyramid of an image into levels. A side that is not a power of two is first
// resampled to the nearest power of two; every level is then the bilinear (2 x 2 box)
// reduction of the one above. An empty or 1 x 1 image, a pixel type without a layout or an
// image without pixels leaves the list unchanged. Sample is the image's sample type
// (std::uint8_t, std::uint16_t or float).
template <class Sample>
void buildMipPyramid(const qvnmat::Image& image, MipLevels& levels);

// buildMipPyramid for the sample kind of the image's pixel type.
void buildMipPyramidDispatch(const qvnmat::Image& image, MipLevels& levels);

// Fills one level (its pixels at target, of width x height texels) from the previous level,
// described by previous (header and pixels), in parallel over rows.
void mipLevelPass(const qvnmat::Image& previous, std::uint8_t* target, std::uint64_t width, std::uint64_t height);

} // namespace qvnx::image
