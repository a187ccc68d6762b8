#pragma once

#include "material/Image.h"

#include <cstdint>

// Mask mapping shared by the masked filters and the fills: masks are R8 images of the
// filtered image's size, read at logical texel positions whatever the image's row order.
namespace qvnx::image {

// True when `image` has pixels and `mask` is an R8 image of the same width and height with pixels.
// Filters and fills change nothing when this is false.
bool maskFits(const qvnmat::Image& image, const qvnmat::Image& mask);

// The mask byte of logical texel (x, y): masks are read at byte y * width + x whatever the image's row order.
inline std::uint8_t maskAt(const qvnmat::Image& mask, std::uint64_t x, std::uint64_t y)
{
    return mask.data.get()[y * mask.width + x];
}

// The memory row of logical row y of `image` (rowOrder 0: height - 1 - y).
inline std::uint64_t memoryRow(const qvnmat::Image& image, std::uint64_t y)
{
    return image.rowOrder == 0 ? image.height - 1 - y : y;
}

} // namespace qvnx::image
