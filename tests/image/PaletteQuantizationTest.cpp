/*
 * Checks the reduction of an 8-bit image to at most 256 palette entries plus one index per pixel.
 * Up to that limit the mapping is expected to be lossless, and beyond it the palette is filled
 * completely. Entries are integers with the colour packed into the low 24 bits, which the helper
 * unpacks for comparison with source pixels.
 */
#include "image/texturefiles/PaletteQuantization.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using qvnx::image::PaletteImage;
using qvnx::image::quantizePalette;

namespace {

std::vector<std::uint8_t> distinctColors(int count)
{
    std::vector<std::uint8_t> pixels;
    // Red alone separates the first 256 colours. Colour 256 has red and blue back at 0 and differs
    // from colour 0 only by its green of 60.
    for (int i = 0; i < count; ++i)
        pixels.insert(pixels.end(), {static_cast<std::uint8_t>(i % 256), static_cast<std::uint8_t>(i / 256 * 60),
                                     static_cast<std::uint8_t>((i * 37) % 256)});
    return pixels;
}

std::vector<std::uint8_t> paletteColor(const PaletteImage& image, std::size_t entry)
{
    const std::uint64_t key = image.palette[entry];
    // Red sits in the lowest byte, then green, then blue: (10, 20, 30) is packed as 0x1e140a.
    return {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key >> 16)};
}

} // namespace

TEST(PaletteQuantization, FewColoursMapLosslesslyInFirstAppearanceOrder)
{
    // 200 distinct colours, each used twice, in a 20 x 20 image.
    std::vector<std::uint8_t> colors = distinctColors(200);
    std::vector<std::uint8_t> pixels = colors;
    pixels.insert(pixels.end(), colors.begin(), colors.end());
    const std::vector<std::uint8_t> original = pixels;
    PaletteImage out;
    ASSERT_TRUE(quantizePalette(out, pixels.data(), 20, 20, 3));
    EXPECT_EQ(pixels, original);
    ASSERT_EQ(out.palette.size(), 200u);
    for (std::size_t k = 0; k < 400; ++k) {
        // Entries are numbered as colours first appear, so the second half of the image repeats
        // indices 0 to 199.
        EXPECT_EQ(out.indices[k], k % 200);
        EXPECT_EQ(paletteColor(out, out.indices[k]),
                  std::vector<std::uint8_t>(pixels.begin() + static_cast<std::ptrdiff_t>(3 * k),
                                            pixels.begin() + static_cast<std::ptrdiff_t>(3 * k + 3)));
    }
}

TEST(PaletteQuantization, UniformImageGivesOneEntry)
{
    const std::vector<std::uint8_t> pixels(5 * 4 * 3, 42);
    PaletteImage out;
    ASSERT_TRUE(quantizePalette(out, pixels.data(), 5, 4, 3));
    ASSERT_EQ(out.palette.size(), 1u);
    EXPECT_EQ(paletteColor(out, 0), (std::vector<std::uint8_t>{42, 42, 42}));
    for (std::size_t k = 0; k < 20; ++k)
        EXPECT_EQ(out.indices[k], 0);
}

TEST(PaletteQuantization, MoreThan256ColoursGiveExactly256Entries)
{
    // One colour above the limit, the smallest input that cannot be mapped without loss.
    const std::vector<std::uint8_t> pixels = distinctColors(257);
    PaletteImage out;
    ASSERT_TRUE(quantizePalette(out, pixels.data(), 257, 1, 3));
    EXPECT_EQ(out.palette.size(), 256u);
    // Every index names an entry; the high bytes of every entry stay 0.
    for (std::size_t k = 0; k < 257; ++k)
        EXPECT_LT(out.indices[k], 256);
    for (const std::uint64_t key : out.palette)
        EXPECT_EQ(key >> 24, 0u);
}

TEST(PaletteQuantization, ZeroWidthGivesNothingAndSucceeds)
{
    PaletteImage out;
    const std::uint8_t pixel[3] = {1, 2, 3};
    // A zero width counts as success, so a true result does not promise that indices points to
    // anything.
    EXPECT_TRUE(quantizePalette(out, pixel, 0, 3, 3));
    EXPECT_EQ(out.indices, nullptr);
    EXPECT_TRUE(out.palette.empty());
}

TEST(PaletteQuantization, FourthChannelTakesNoPart)
{
    // The same colours with different alpha bytes give the same palette and indices.
    const std::vector<std::uint8_t> a{10, 20, 30, 0, 40, 50, 60, 255, 10, 20, 30, 128};
    const std::vector<std::uint8_t> b{10, 20, 30, 7, 40, 50, 60, 7, 10, 20, 30, 7};
    PaletteImage first;
    PaletteImage second;
    ASSERT_TRUE(quantizePalette(first, a.data(), 3, 1, 4));
    ASSERT_TRUE(quantizePalette(second, b.data(), 3, 1, 4));
    // The colours as packed red, green and blue (a set of byte vectors compares them with
    // memcmp, on which gcc 12 at -O3 warns falsely of an out-of-range read).
    const auto rgb = [](const PaletteImage& image, std::size_t k) {
        // Keeps red, green and blue and drops whatever lies above them.
        return image.palette[image.indices[k]] & 0xffffffu;
    };
    std::set<std::uint64_t> colorsA;
    std::set<std::uint64_t> colorsB;
    for (std::size_t k = 0; k < 3; ++k) {
        colorsA.insert(rgb(first, k));
        colorsB.insert(rgb(second, k));
    }
    // Sets ignore order and repeats, so this compares the colours the pixels reach and not the
    // numbering of the entries.
    EXPECT_EQ(colorsA, colorsB);
    EXPECT_EQ(colorsA.size(), 2u);
    EXPECT_EQ(paletteColor(first, first.indices[0]), paletteColor(first, first.indices[2]));
}
