/*
 * Builds a two-colour RGB8 checker texture by walking one pointer through the pixel buffer in
 * storage order, three bytes per texel with no gap between rows, and picking the colour from the
 * texel's row and column.
 */
#include "material/CheckerImage.h"

#include "material/TextureImage.h"

#include <algorithm>

namespace qvnmat {

std::shared_ptr<TextureImage> createCheckerTextureImage(std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t squareSize,
                                                        const std::array<std::uint8_t, 3>& colorA,
                                                        const std::array<std::uint8_t, 3>& colorB)
{
    auto image = std::make_shared<TextureImage>(width, height, RGB8, TextureImage::kTypeMask);
    std::uint8_t* texel = image->getImage().data.get();
    if (!texel)
        return image; // no texels to fill
    // 64-bit so that twice a large square size cannot wrap around.
    const std::uint64_t size = std::max<std::uint32_t>(squareSize, 1);
    const std::uint64_t period = 2 * size;
    for (std::uint64_t y = 0; y < height; ++y) {
        const bool lowerRowHalf = (y % period) < size;
        for (std::uint64_t x = 0; x < width; ++x, texel += 3) {
            const bool upperColumnHalf = (x % period) >= size;
            // With size 2, row 0 column 0 compares true with false and takes colorA, column 2 of
            // that row takes colorB, and row 2 column 2 takes colorA again.
            const auto& color = lowerRowHalf != upperColumnHalf ? colorA : colorB;
            std::copy(color.begin(), color.end(), texel);
        }
    }
    return image;
}

} // namespace qvnmat
