/*
 * Checks image resizing against small images whose results can be worked out by hand. The cases
 * build a source with makeImage, pass it through resized and compare the returned pixel bytes
 * exactly; the last one calls the filters directly on targets it has filled beforehand. The colour
 * space changes the expected numbers, so tests whose arithmetic is a plain mean set colorSpace to
 * 0 first.
 */
#include "image/Resampling.h"
#include "TestImageFiles.h"
#include "image/ImageSizes.h"
#include "material/Texture.h"

#include <gtest/gtest.h>

#include <vector>

using qvnmat::Image;
using qvntest::makeImage;
using qvntest::pixelBytes;

namespace {

// Dereferences the result unchecked, so callers must pass a source and a size that resizeImage
// accepts.
Image resized(const Image& source, std::uint64_t width, std::uint64_t height)
{
    return qvnx::image::resizeImage(source, width, height)->image->getImage();
}

// Bytes 0, 7, 14, ... of a width x height image of the type.
std::vector<std::uint8_t> ramp(std::uint64_t width, std::uint64_t height, qvnmat::PixelType type)
{
    std::vector<std::uint8_t> bytes(width * height * static_cast<std::uint64_t>(qvnmat::channelCountOf(type)));
    // The cast keeps the value modulo 256, so byte 37 is 259 - 256 = 3.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    return bytes;
}

} // namespace

TEST(Resampling, SameSizeCopiesEveryVariantUnchanged)
{
    for (const auto type : {qvnmat::R8, qvnmat::RGB8, qvnmat::RGBA8}) {
        for (const int colorSpace : {0, 1}) {
            Image source = makeImage(5, 3, type, ramp(5, 3, type));
            source.colorSpace = colorSpace;
            EXPECT_EQ(pixelBytes(resized(source, 5, 3)), pixelBytes(source))
                << "type " << type << " colour space " << colorSpace;
        }
    }
}

TEST(Resampling, HalvingBlackAndWhiteFollowsTheColourSpace)
{
    // White with alpha 255 and black with alpha 0 sit on the two diagonals. Half the light gives
    // 255 x 0.5^(1/2.2) = 186, where the piecewise sRGB curve would give 188. Alpha is averaged as
    // stored, 127.5 rounding up to 128, and does not weight the colours.
    Image source = makeImage(2, 2, qvnmat::RGBA8, {0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0});
    EXPECT_EQ(pixelBytes(resized(source, 1, 1)), (std::vector<std::uint8_t>{186, 186, 186, 128}));
    // In colour space 0 the stored bytes are averaged directly, so the colours get the same 127.5
    // as alpha.
    source.colorSpace = 0;
    EXPECT_EQ(pixelBytes(resized(source, 1, 1)), (std::vector<std::uint8_t>{128, 128, 128, 128}));
}

TEST(Resampling, ThreeToTwoColumnsUsesAreaWeights)
{
    Image source = makeImage(3, 1, qvnmat::R8, {0, 90, 180});
    source.colorSpace = 0;
    // Column 0: (0 x 1 + 90 x 0.5) / 1.5 = 30; column 1: (90 x 0.5 + 180 x 1) / 1.5 = 150.
    EXPECT_EQ(pixelBytes(resized(source, 2, 1)), (std::vector<std::uint8_t>{30, 150}));
}

TEST(Resampling, GrowingBothSidesIsBilinear)
{
    const Image single = makeImage(1, 1, qvnmat::RGB8, {10, 20, 30});
    const Image big = resized(single, 4, 4);
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 16; ++i)
        expected.insert(expected.end(), {10, 20, 30});
    EXPECT_EQ(pixelBytes(big), expected);

    // A 2 x 1 ramp enlarged to 4 x 2: the border texels repeat, the inner ones blend 3:1.
    Image ramp2 = makeImage(2, 1, qvnmat::R8, {0, 200});
    ramp2.colorSpace = 0;
    EXPECT_EQ(pixelBytes(resized(ramp2, 4, 2)), (std::vector<std::uint8_t>{0, 50, 150, 200, 0, 50, 150, 200}));
}

TEST(Resampling, GrowingOneSideStaysInTheBoxFilter)
{
    // 4 x 4 to 8 x 2: column j takes source column trunc(j / 2), each row the mean of two.
    std::vector<std::uint8_t> bytes;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            bytes.push_back(static_cast<std::uint8_t>(c * 40 + r * 2));
    Image source = makeImage(4, 4, qvnmat::R8, bytes);
    source.colorSpace = 0;
    // Bilinear columns would blend here, while the box filter repeats whole ones. Output row 1,
    // column 2 reads source column 1 in rows 2 and 3, so it is the mean of 44 and 46, which is 45.
    const Image out = resized(source, 8, 2);
    ASSERT_EQ(out.width, 8u);
    ASSERT_EQ(out.height, 2u);
    const std::vector<std::uint8_t> got = pixelBytes(out);
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 8; ++j) {
            const int column = j / 2;
            const int mean = column * 40 + 4 * i + 1; // rows 2i and 2i + 1 hold 4i and 4i + 2
            EXPECT_EQ(got[static_cast<std::size_t>(i * 8 + j)], mean) << "row " << i << " column " << j;
        }
    }
}

TEST(Resampling, FilterLeavesUnsupportedInputsAlone)
{
    const Image source = makeImage(2, 2, qvnmat::RGB8, ramp(2, 2, qvnmat::RGB8));
    // Recognisable bytes in the target make a stray write visible.
    Image target = makeImage(1, 1, qvnmat::RGBA8, {1, 2, 3, 4});
    qvnx::image::boxDownsample(source, target); // mismatched pixel types
    EXPECT_EQ(pixelBytes(target), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    Image empty;
    // With the types equal, it is the emptiness of the source that has to stop the resampling.
    empty.pixelType = qvnmat::RGB8;
    Image small = makeImage(1, 1, qvnmat::RGB8, {5, 6, 7});
    qvnx::image::resampleImage(empty, small);
    EXPECT_EQ(pixelBytes(small), (std::vector<std::uint8_t>{5, 6, 7}));
}
