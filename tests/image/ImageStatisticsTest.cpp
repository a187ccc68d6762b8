/*
 * Checks the image statistics functions on tiny images whose results can be worked out by hand.
 * The images are built from literal texel lists, so an expected number follows from the bytes next
 * to it. Empty images and unsupported sample types are run as well, to pin the fallback results.
 * The last test goes through the members of Image instead of the free functions, and needs the
 * image services installed first.
 */
#include "image/ImageStatistics.h"
#include "TestImageFiles.h"
#include "image/ImageServices.h"
#include "material/ImageOps.h"
#include "material/Texture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

using qvnmat::Image;
using qvntest::makeImage;
using qvntest::uniformImage;

namespace {

using Color = std::array<std::uint8_t, 4>;

// An RGBA8 image of one colour whose alpha is 0 in the first half of the texels, 255 after.
Image halfTransparent()
{
    std::vector<std::uint8_t> bytes;
    for (int k = 0; k < 16; ++k)
        bytes.insert(bytes.end(), {50, 60, 70, static_cast<std::uint8_t>(k < 8 ? 0 : 255)});
    return makeImage(4, 4, qvnmat::RGBA8, bytes);
}

} // namespace

TEST(ImageStatistics, UniformColourWithinTolerance)
{
    Image image = uniformImage(4, 4, qvnmat::RGB8, {10, 20, 30});
    // Byte 15 is the red of texel 5, now 12 against 10 elsewhere. A difference of 2 passes
    // tolerance 2 and fails tolerance 1. The reported colour stays the 10, 20, 30 of the other
    // texels, with 255 for the alpha that RGB8 lacks.
    image.data.get()[5 * 3] = 12;
    int channels = 0;
    Color color{};
    EXPECT_TRUE(qvnx::image::isUniformColor(image, 2, channels, color));
    EXPECT_EQ(channels, 3);
    EXPECT_EQ(color, (Color{10, 20, 30, 255}));
    EXPECT_FALSE(qvnx::image::isUniformColor(image, 1, channels, color));
    // Only the low 8 bits of the tolerance count: 258 is 2.
    EXPECT_TRUE(qvnx::image::isUniformColor(image, 258, channels, color));

    // Alpha takes part in the comparison: it spans 0 to 255, beyond the tolerance of 100, while
    // red, green and blue are constant. The channel count is written even though the answer is
    // false.
    EXPECT_FALSE(qvnx::image::isUniformColor(halfTransparent(), 100, channels, color));
    EXPECT_EQ(channels, 4);

    const Image grey = uniformImage(3, 2, qvnmat::R8, {77});
    EXPECT_TRUE(qvnx::image::isUniformColor(grey, 0, channels, color));
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(color, (Color{77, 0, 0, 255}));
}

TEST(ImageStatistics, UniformColourRefusesOtherTypesWithoutTouchingOutputs)
{
    const Image words = qvntest::makeSampleImage<std::uint16_t>(1, 1, qvnmat::RGB16, {1, 2, 3});
    // Values that no real answer would give, so an output written before the refusal would show.
    int channels = -7;
    Color color{9, 9, 9, 9};
    EXPECT_FALSE(qvnx::image::isUniformColor(words, 255, channels, color));
    EXPECT_EQ(channels, -7);
    EXPECT_EQ(color, (Color{9, 9, 9, 9}));
    Image empty;
    empty.pixelType = qvnmat::RGB8;
    EXPECT_FALSE(qvnx::image::isUniformColor(empty, 255, channels, color));
    EXPECT_EQ(channels, -7);
}

TEST(ImageStatistics, AverageColourAndHalvingChain)
{
    // A 1 x 8 image has no chain and is averaged directly, in linear light.
    Image column = makeImage(1, 8, qvnmat::R8, {0, 0, 0, 0, 255, 255, 255, 255});
    column.colorSpace = 0; // the average is sRGB whatever the colour space
    EXPECT_TRUE(qvnx::image::buildHalvingChain(column).empty());
    // Half the texels are 0 and half are 1, so the linear mean is 0.5; back through a 2.2 power
    // that is 0.5^(1/2.2) x 255 = 186.08. Averaging the stored bytes would give 127.
    EXPECT_EQ(qvnx::image::averageColor(column)[0], 186);
    EXPECT_EQ(qvnx::image::averageColor(makeImage(1, 1, qvnmat::RGB8, {1, 2, 3})), (Color{1, 2, 3, 0}));

    const Image wide = uniformImage(256, 64, qvnmat::RGBA8, {40, 80, 120, 200});
    const auto chain = qvnx::image::buildHalvingChain(wide);
    // The chain leaves out the source and ends when one side reaches 1: 128x32, 64x16, 32x8, 16x4,
    // 8x2, 4x1. A 256 x 256 source gives 128 down to 1, which is 8 images.
    ASSERT_EQ(chain.size(), 6u);
    EXPECT_EQ(chain.front()->image->heldImage().width, 128u);
    EXPECT_EQ(chain.back()->image->heldImage().width, 4u);
    EXPECT_EQ(chain.back()->image->heldImage().height, 1u);
    EXPECT_EQ(qvnx::image::buildHalvingChain(uniformImage(256, 256, qvnmat::R8, {1})).size(), 8u);
    EXPECT_EQ(qvnx::image::averageColor(wide), (Color{40, 80, 120, 200}));
}

TEST(ImageStatistics, Greyscale)
{
    EXPECT_FALSE(qvnx::image::isGreyscale(uniformImage(2, 2, qvnmat::RGB8, {128, 128, 255})));
    EXPECT_TRUE(qvnx::image::isGreyscale(makeImage(2, 1, qvnmat::RGBA8, {90, 90, 90, 0, 17, 17, 17, 255})));
    // Green and blue differ by 2 here, yet each is within 1 of red, and that is accepted; the 92
    // against 90 below is not.
    EXPECT_TRUE(qvnx::image::isGreyscale(makeImage(2, 1, qvnmat::RGB8, {90, 91, 89, 17, 16, 18})));
    EXPECT_FALSE(qvnx::image::isGreyscale(makeImage(1, 1, qvnmat::RGB8, {90, 92, 90})));
    EXPECT_TRUE(qvnx::image::isGreyscale(uniformImage(2, 2, qvnmat::R8, {3})));
    EXPECT_FALSE(
        qvnx::image::isGreyscale(qvntest::makeSampleImage<float>(1, 1, qvnmat::RGB32F, {0.5f, 0.5f, 0.50001f})));
    EXPECT_FALSE(qvnx::image::isGreyscale(Image{}));
}

TEST(ImageStatistics, FractionAboveAndChannelMean)
{
    const Image half = makeImage(4, 1, qvnmat::R8, {200, 100, 200, 100});
    EXPECT_DOUBLE_EQ(qvnx::image::fractionAbove(half, {0.5, 0, 0, 0}), 0.5);
    // A threshold equal to the sample does not count: trunc(200 / 255 x 255) = 200.
    EXPECT_DOUBLE_EQ(qvnx::image::fractionAbove(half, {200.0 / 255.0, 0, 0, 0}), 0.0);
    // A texel counts only if each of its channels exceeds its own threshold, so red at 1.0 does
    // not make up for green.
    const Image rgb = uniformImage(2, 2, qvnmat::RGB8, {255, 0, 128});
    EXPECT_DOUBLE_EQ(qvnx::image::fractionAbove(rgb, {0.1, 0, 0, 0}), 0.0); // green is 0, not above 0
    const Image floats = qvntest::makeSampleImage<float>(2, 1, qvnmat::R32F, {0.75f, 0.25f});
    EXPECT_DOUBLE_EQ(qvnx::image::fractionAbove(floats, {0.5, 0, 0, 0}), 0.5);
    EXPECT_DOUBLE_EQ(qvnx::image::fractionAbove(Image{}, {0, 0, 0, 0}), 0.0);

    EXPECT_EQ(qvnx::image::channelMean(rgb, 3), 0.0);
    EXPECT_DOUBLE_EQ(qvnx::image::channelMean(rgb, 0), 1.0);
    EXPECT_DOUBLE_EQ(qvnx::image::channelMean(uniformImage(2, 2, qvnmat::RGBA8, {1, 2, 3, 255}), 3), 1.0);
    EXPECT_DOUBLE_EQ(qvnx::image::channelMean(qvntest::makeSampleImage<std::uint16_t>(1, 1, qvnmat::R16, {65535}), 0),
                     1.0);
    EXPECT_DOUBLE_EQ(qvnx::image::channelMean(floats, 0), 0.5);
}

TEST(ImageStatistics, MostlyBinaryFirstChannelAndTransparentAlpha)
{
    // Red is 0 and 255 while alpha is 17 and 200, so a true answer shows that the first channel is
    // the one examined.
    const Image binaryRed = makeImage(2, 1, qvnmat::RGBA8, {0, 9, 9, 17, 255, 9, 9, 200});
    EXPECT_TRUE(qvnx::image::isMostlyBinaryAlpha(binaryRed, 1.0));
    EXPECT_FALSE(qvnx::image::isMostlyBinaryAlpha(makeImage(2, 1, qvnmat::RGBA8, {0, 0, 0, 0, 7, 0, 0, 0}), 1.0));
    // One red value of the two is 0 or 255, a share of 0.5, and a share equal to the limit is
    // enough.
    EXPECT_TRUE(qvnx::image::isMostlyBinaryAlpha(makeImage(2, 1, qvnmat::RGBA8, {0, 0, 0, 0, 7, 0, 0, 0}), 0.5));
    EXPECT_FALSE(qvnx::image::isMostlyBinaryAlpha(uniformImage(2, 2, qvnmat::R8, {0}), 1.0));

    EXPECT_FALSE(qvnx::image::hasTransparentAlpha(uniformImage(2, 2, qvnmat::RGBA8, {1, 2, 3, 255})));
    EXPECT_TRUE(qvnx::image::hasTransparentAlpha(halfTransparent()));
    EXPECT_FALSE(qvnx::image::hasTransparentAlpha(uniformImage(2, 2, qvnmat::RGB8, {1, 2, 3})));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first alpha is opaque, so the NaN of the second texel alone makes the answer true.
    EXPECT_TRUE(qvnx::image::hasTransparentAlpha(
        qvntest::makeSampleImage<float>(2, 1, qvnmat::RGBA32F, {0, 0, 0, 1.0f, 0, 0, 0, nan})));
    EXPECT_FALSE(
        qvnx::image::hasTransparentAlpha(qvntest::makeSampleImage<float>(1, 1, qvnmat::RGBA32F, {0.2f, 0, 0, 1.0f})));
}

TEST(ImageStatistics, MaterialModelReachesThemThroughItsImage)
{
    // Has to come before the calls through Image and resizeImage. The uninstall at the end keeps
    // the image operations from staying in place for later tests; EXPECT rather than ASSERT lets a
    // failed check still reach it.
    qvnx::image::installImageServices();
    const Image image = uniformImage(2, 2, qvnmat::RGB8, {5, 5, 5});
    EXPECT_TRUE(image.isGreyscale());
    EXPECT_FALSE(image.hasTransparentAlpha());
    int channels = 0;
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    EXPECT_TRUE(image.isUniformColor(0, channels, r, g, b, a));
    EXPECT_EQ(r, 5);
    EXPECT_EQ(a, 255);
    const auto resized = qvnmat::resizeImage(image, 1, 1);
    EXPECT_EQ(qvntest::pixelBytes(resized->image->heldImage()), (std::vector<std::uint8_t>{5, 5, 5}));
    qvn::Service<qvnmat::IImageOps>::uninstall();
}
