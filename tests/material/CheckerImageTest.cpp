#include "material/CheckerImage.h"
#include "material/TextureImage.h"

#include <gtest/gtest.h>

using namespace qvnmat;

namespace {

using Color = std::array<std::uint8_t, 3>;

Color texelAt(TextureImage& image, std::uint64_t row, std::uint64_t column)
{
    const Image& record = image.getImage();
    const std::uint8_t* texel = record.data.get() + (row * record.width + column) * 3;
    return {texel[0], texel[1], texel[2]};
}

} // namespace

TEST(CheckerImageTest, Pattern)
{
    const Color a{200, 10, 20};
    const Color b{5, 6, 7};
    const auto image = createCheckerTextureImage(16, 16, 8, a, b);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->getState(), TextureImage::Decoded);
    EXPECT_EQ(image->getWidth(), 16u);
    EXPECT_EQ(image->getHeight(), 16u);
    EXPECT_EQ(image->getPixelType(), RGB8);

    struct Case {
        std::uint64_t row, column;
        Color expected;
    };
    const Case cases[] = {{0, 0, a}, {7, 7, a}, {8, 8, a}, {15, 15, a}, {0, 8, b}, {8, 0, b}, {7, 8, b}, {15, 0, b}};
    for (const Case& c : cases)
        EXPECT_EQ(texelAt(*image, c.row, c.column), c.expected) << c.row << ", " << c.column;
}

TEST(CheckerImageTest, OddSizesAndDegenerateSquares)
{
    const Color a{255, 255, 255};
    const Color b{0, 0, 0};
    // A non-square image with a partial square at the edges: rows y, columns x.
    const auto wide = createCheckerTextureImage(5, 3, 2, a, b);
    EXPECT_EQ(texelAt(*wide, 0, 4), a);
    EXPECT_EQ(texelAt(*wide, 2, 4), b);
    EXPECT_EQ(texelAt(*wide, 2, 2), a);

    // A square size of 0 is taken as 1: a texel-sized checker board.
    const auto fine = createCheckerTextureImage(2, 2, 0, a, b);
    EXPECT_EQ(texelAt(*fine, 0, 0), a);
    EXPECT_EQ(texelAt(*fine, 0, 1), b);
    EXPECT_EQ(texelAt(*fine, 1, 1), a);

    // A huge square size does not wrap around: everything is the origin square.
    const auto huge = createCheckerTextureImage(2, 2, 0x80000000u, a, b);
    EXPECT_EQ(texelAt(*huge, 1, 1), a);

    const auto empty = createCheckerTextureImage(0, 4, 8, a, b);
    EXPECT_EQ(empty->getWidth(), 0u);
    EXPECT_EQ(empty->getState(), TextureImage::Decoded);
}
