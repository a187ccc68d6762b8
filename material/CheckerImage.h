#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace qvnmat {

class TextureImage;

// A new decoded RGB8 image of width x height texels in a checker-board pattern of squares
// squareSize texels wide, colourA in the square at the origin. Texel (row y, column x),
// counted in the order the rows and texels are stored, takes colourA when
// (y mod 2s < s) differs from (x mod 2s >= s), else colourB. A square size of 0 is taken
// as 1. Throws std::bad_alloc only when the pixels cannot be allocated.
std::shared_ptr<TextureImage> createCheckerTextureImage(std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t squareSize,
                                                        const std::array<std::uint8_t, 3>& colorA,
                                                        const std::array<std::uint8_t, 3>& colorB);

} // namespace qvnmat
