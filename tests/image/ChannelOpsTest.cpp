/*
 * Checks byte by byte how single image channels are copied, inverted, multiplied, resampled and
 * dropped, on images mostly small enough to work out by hand. A test builds its input with
 * makeImage, runs a function and compares the bytes from pixelBytes; functions that work on
 * TextureImage go through the two helpers below. Unsuitable input is expected to leave the target
 * as it was or to come back as null, false or the input itself. Tests share no state, but inside a
 * test a later call may write into the target an earlier one filled, so the order of calls matters
 * there.
 */
#include "image/ChannelOps.h"
#include "TestImageFiles.h"
#include "material/Texture.h"
#include "material/TextureImage.h"

#include <gtest/gtest.h>

#include <limits>

using qvnmat::ChannelTransferMode;
using qvnmat::Image;
using qvnmat::TextureImage;
using qvntest::makeImage;
using qvntest::pixelBytes;

namespace {

std::shared_ptr<TextureImage> textureImage(const Image& image) { return std::make_shared<TextureImage>(image); }

std::vector<std::uint8_t> bytesOf(const std::shared_ptr<TextureImage>& image) { return pixelBytes(image->getImage()); }

} // namespace

TEST(ChannelTransfer, ModesCombineSourceAndTarget)
{
    // Samples count as fractions of 255, so Multiply of 128 and 128 gives 128 * 128 / 255 = 64.25,
    // stored as 64. The inverted modes use 255 - source: source 255 becomes factor 0, and source 0
    // leaves the target's 200 as it is.
    const struct {
        ChannelTransferMode mode;
        std::uint8_t source;
        std::uint8_t target;
        std::uint8_t expected;
    } cases[] = {
        {ChannelTransferMode::Copy, 77, 10, 77},
        {ChannelTransferMode::CopyInverted, 0, 10, 255},
        {ChannelTransferMode::Multiply, 128, 128, 64},
        {ChannelTransferMode::Multiply, 255, 200, 200},
        {ChannelTransferMode::MultiplyInverted, 255, 255, 0},
        {ChannelTransferMode::MultiplyInverted, 0, 200, 200},
    };
    for (const auto& c : cases) {
        const Image source = makeImage(1, 1, qvnmat::R8, {c.source});
        // The target's channel 0 holds 1 and has to survive, which shows that only channel 1 is
        // written.
        Image target = makeImage(1, 1, qvnmat::RG8, {1, c.target});
        Image::transferChannel(source, 0, target, 1, c.mode);
        EXPECT_EQ(pixelBytes(target), (std::vector<std::uint8_t>{1, c.expected})) << static_cast<int>(c.mode);
    }
    // The first flag selects inversion, the second multiplication.
    EXPECT_EQ(qvnx::image::channelTransferModeOf(true, true), ChannelTransferMode::MultiplyInverted);
    EXPECT_EQ(qvnx::image::channelTransferModeOf(true, false), ChannelTransferMode::CopyInverted);
}

TEST(ChannelTransfer, CopyChannelsResamplesImagesOfAnotherSize)
{
    const Image source = makeImage(1, 1, qvnmat::RGB8, {9, 8, 7});
    Image target = makeImage(3, 2, qvnmat::RGB8, {});
    Image::copyChannels(source, target, 3);
    // Offset 3 * k + 1 is the green sample of pixel k, so the single source pixel has to reach all
    // six target pixels.
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_EQ(pixelBytes(target)[3 * k + 1], 8);
}

TEST(ChannelTransfer, OtherSampleKindsAreLeftUnchanged)
{
    // One R16 pixel takes two bytes, hence the two values for a 1 x 1 image.
    const Image source = makeImage(1, 1, qvnmat::R16, {0xff, 0xff});
    Image target = makeImage(1, 1, qvnmat::R8, {5});
    Image::transferChannel(source, 0, target, 0, ChannelTransferMode::Copy);
    // A source that is present but of another sample kind is not treated like a missing one: the
    // target keeps 5 and is not set to zero.
    qvnx::image::copyChannel(&source, std::nullopt, target, 0, false, false);
    EXPECT_EQ(pixelBytes(target), (std::vector<std::uint8_t>{5}));
    EXPECT_EQ(qvnx::image::extractChannel(*textureImage(source), 0), nullptr);
}

TEST(ChannelTransfer, CopyChannelWithoutSourceWritesTheConstantOrZero)
{
    Image target = makeImage(2, 1, qvnmat::RGB8, {1, 2, 3, 4, 5, 6});
    qvnx::image::copyChannel(nullptr, std::nullopt, target, 1, false, false);
    EXPECT_EQ(pixelBytes(target), (std::vector<std::uint8_t>{1, 0, 3, 4, 0, 6}));
    // Runs on the result of the call before, so the zeros in channel 1 must still be there while
    // channel 2 turns to 200.
    qvnx::image::copyChannel(nullptr, std::uint8_t{200}, target, 2, false, false);
    EXPECT_EQ(pixelBytes(target), (std::vector<std::uint8_t>{1, 0, 200, 4, 0, 200}));
}

TEST(ChannelPacking, PackChannelsRgbFillsConstantsForMissingSources)
{
    Image target = makeImage(2, 2, qvnmat::RGB8, {});
    qvnx::image::packChannelsRGB(nullptr, nullptr, nullptr, 0, 128, 255, target);
    EXPECT_EQ(pixelBytes(target), (std::vector<std::uint8_t>{0, 128, 255, 0, 128, 255, 0, 128, 255, 0, 128, 255}));

    const Image red = makeImage(2, 2, qvnmat::R8, {10, 20, 30, 40});
    // The constant 0 for red is ignored because a red source is given; green and blue have none
    // and take 1 and 2. The target still holds the earlier packing, so its old values must be
    // overwritten.
    qvnx::image::packChannelsRGB(&red, nullptr, nullptr, 0, 1, 2, target);
    EXPECT_EQ(pixelBytes(target), (std::vector<std::uint8_t>{10, 1, 2, 20, 1, 2, 30, 1, 2, 40, 1, 2}));
}

TEST(ChannelPacking, PackColorAlphaResamplesColourAndSetsConstantAlpha)
{
    // Red rises by 4 per column of the 64 x 64 source.
    std::vector<std::uint8_t> ramp(64 * 64 * 3, 0);
    // The largest value is 4 * 63 = 252, so the ramp fits a byte without wrapping. Rows are
    // identical, which leaves the vertical filtering without effect on the result.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ramp[static_cast<std::size_t>((y * 64 + x) * 3)] = static_cast<std::uint8_t>(4 * x);
    const Image color = makeImage(64, 64, qvnmat::RGB8, ramp);
    Image target = makeImage(128, 128, qvnmat::RGBA8, {});
    qvnx::image::packColorAlpha(&color, nullptr, std::nullopt, std::uint8_t{255}, target, false, false);

    const std::vector<std::uint8_t> out = pixelBytes(target);
    // Any row would do; row 5 is read, with four bytes per pixel and red first. Column 3 samples x
    // = 1.25 and gives 4 * 1.25 = 5, while column 127 would sample 63.25 and is clamped to 63,
    // giving 252.
    const auto red = [&](std::size_t column) { return out[(5 * 128 + column) * 4]; };
    // Target column j samples source x = j / 2 - 0.25: 4k - 1 for j = 2k, 4k + 1 for j = 2k + 1,
    // and the clamped edges.
    EXPECT_EQ(red(0), 0);
    EXPECT_EQ(red(1), 1);
    EXPECT_EQ(red(2), 3);
    EXPECT_EQ(red(3), 5);
    EXPECT_EQ(red(127), 252);
    for (std::size_t k = 0; k < 128 * 128; ++k)
        ASSERT_EQ(out[4 * k + 3], 255);
}

TEST(ChannelPacking, PackColorAlphaNeedsAColourSource)
{
    Image target = makeImage(1, 1, qvnmat::RGBA8, {1, 2, 3, 4});
    // With neither a colour image nor a constant colour nothing is written, not even the constant
    // alpha: the last byte stays 4 and does not become 255.
    qvnx::image::packColorAlpha(nullptr, nullptr, std::nullopt, std::uint8_t{255}, target, false, false);
    EXPECT_EQ(pixelBytes(target), (std::vector<std::uint8_t>{1, 2, 3, 4}));

    const Image alpha = makeImage(1, 1, qvnmat::R8, {100});
    // A constant colour is enough to pack. The first flag inverts the alpha source, so 100 is
    // stored as 255 - 100 = 155.
    qvnx::image::packColorAlpha(nullptr, &alpha, std::array<std::uint8_t, 3>{7, 8, 9}, std::nullopt, target, true,
                                false);
    EXPECT_EQ(pixelBytes(target), (std::vector<std::uint8_t>{7, 8, 9, 155}));
}

TEST(ChannelPacking, PackNormalAndHeightPutsHeightIntoAlpha)
{
    const Image normal = makeImage(2, 1, qvnmat::RGB8, {10, 20, 30, 40, 50, 60});
    // The height map is smaller than the normal map, so its one sample has to be spread over both
    // pixels; the result takes the size of the normal map.
    const Image height = makeImage(1, 1, qvnmat::R8, {128});
    const std::shared_ptr<qvnmat::Texture> packed = qvnx::image::packNormalAndHeight(normal, height);
    ASSERT_TRUE(packed);
    const Image& result = packed->image->getImage();
    EXPECT_EQ(result.pixelType, qvnmat::RGBA8);
    EXPECT_EQ(pixelBytes(result), (std::vector<std::uint8_t>{10, 20, 30, 128, 40, 50, 60, 128}));
}

TEST(ChannelSelection, ExtractAndFlipGreen)
{
    auto rgb = textureImage(makeImage(1, 1, qvnmat::RGB8, {1, 2, 3}));
    // Channel 3 does not exist in an RGB image, and the answer is null, not an opaque channel.
    EXPECT_EQ(qvnx::image::extractChannel(*rgb, 3), nullptr);
    // Row order 0 is set here so that the flipped image below can be checked for keeping it.
    auto rgba = textureImage(makeImage(1, 1, qvnmat::RGBA8, {10, 20, 30, 40}, 0));
    const auto alpha = qvnx::image::extractChannel(*rgba, 3);
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->getImage().pixelType, qvnmat::R8);
    EXPECT_EQ(bytesOf(alpha), (std::vector<std::uint8_t>{40}));

    // Green becomes 255 - 20 = 235, and alpha is dropped even though the input has it. The
    // two-channel image at the end is refused with null.
    const auto flipped = qvnx::image::flipNormalMapGreen(*rgba);
    ASSERT_TRUE(flipped);
    EXPECT_EQ(flipped->getImage().pixelType, qvnmat::RGB8);
    EXPECT_EQ(flipped->getImage().rowOrder, 0);
    EXPECT_EQ(bytesOf(flipped), (std::vector<std::uint8_t>{10, 235, 30}));
    EXPECT_EQ(qvnx::image::flipNormalMapGreen(*textureImage(makeImage(1, 1, qvnmat::RG8, {1, 2}))), nullptr);
}

TEST(ChannelSelection, SelectChannelsByList)
{
    const auto rgb = textureImage(makeImage(2, 1, qvnmat::RGB8, {1, 2, 3, 4, 5, 6}));
    rgb->setName("albedo");
    const auto rgba = textureImage(makeImage(1, 1, qvnmat::RGBA8, {10, 20, 30, 40}));
    // The list length decides the output type: one entry gives R8, two or three give RGB8, four
    // give RGBA8. With two entries the third channel is filled with 0, and a channel may be picked
    // repeatedly.
    const struct {
        std::shared_ptr<TextureImage> input;
        std::vector<int> list;
        qvnmat::PixelType type;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {rgb, {2, 1, 0}, qvnmat::RGB8, {3, 2, 1, 6, 5, 4}},
        {rgb, {0, 0}, qvnmat::RGB8, {1, 1, 0, 4, 4, 0}},
        {rgb, {1}, qvnmat::R8, {2, 5}},
        {rgba, {3}, qvnmat::R8, {40}},
        {rgba, {0, 3}, qvnmat::RGB8, {10, 40, 0}},
        {rgba, {3, 3, 3, 3}, qvnmat::RGBA8, {40, 40, 40, 40}},
    };
    for (const auto& c : cases) {
        const auto result = qvnx::image::selectChannels(c.input, c.list);
        ASSERT_TRUE(result);
        // A real selection must yield a new object, since the test below treats getting the same
        // pointer back as the sign that nothing was selected.
        ASSERT_NE(result, c.input);
        EXPECT_EQ(result->getImage().pixelType, c.type);
        EXPECT_EQ(bytesOf(result), c.bytes);
    }
    EXPECT_EQ(qvnx::image::selectChannels(rgb, {2, 1, 0})->getSourceName(), "albedo");
}

TEST(ChannelSelection, SelectChannelsReturnsTheInputWhenNothingIsSelected)
{
    const auto rgb = textureImage(makeImage(1, 1, qvnmat::RGB8, {1, 2, 3}));
    // The identity list would change nothing, so the same object comes back. An empty list, an
    // index outside the image's channels or more than four entries have the same outcome; in {0,
    // 3} the valid 0 is not applied on its own.
    EXPECT_EQ(qvnx::image::selectChannels(rgb, {0, 1, 2}), rgb);
    EXPECT_EQ(qvnx::image::selectChannels(rgb, {}), rgb);
    EXPECT_EQ(qvnx::image::selectChannels(rgb, {0, 3}), rgb);
    EXPECT_EQ(qvnx::image::selectChannels(rgb, {0, -1}), rgb);
    EXPECT_EQ(qvnx::image::selectChannels(rgb, {0, 0, 0, 0, 0}), rgb);
    EXPECT_EQ(qvnx::image::selectChannels(nullptr, {0}), nullptr);
}

TEST(SubImage, CopySubImageFillsMissingAlphaAndRefusesOverhang)
{
    const Image tile = makeImage(1, 2, qvnmat::RGB8, {1, 2, 3, 4, 5, 6});
    Image atlas = makeImage(2, 3, qvnmat::RGBA8, {}, 1);
    ASSERT_TRUE(tile.copySubImage(atlas, 1, 1));
    const std::vector<std::uint8_t> out = pixelBytes(atlas);
    // An atlas row is 2 * 4 = 8 bytes, so pixel (1, 1) starts at 8 + 4 = 12 and pixel (1, 2) at 16
    // + 4 = 20. The RGB tile has no alpha, and 255 is put in.
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 12, out.begin() + 16), (std::vector<std::uint8_t>{1, 2, 3, 255}));
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 20, out.begin() + 24), (std::vector<std::uint8_t>{4, 5, 6, 255}));
    EXPECT_EQ(out[0], 0);

    EXPECT_FALSE(tile.copySubImage(atlas, 2, 0));
    EXPECT_FALSE(tile.copySubImage(atlas, 0, 2));
    // Adding the tile height 2 to the largest offset would wrap to 1 and seem to fit the three
    // rows, so the range check must hold up against overflow.
    EXPECT_FALSE(tile.copySubImage(atlas, 0, std::numeric_limits<std::uint64_t>::max()));
}

TEST(SubImage, RowOrderZeroCountsTheOffsetFromTheOtherEnd)
{
    const Image tile = makeImage(1, 1, qvnmat::R8, {9});
    Image atlas = makeImage(1, 3, qvnmat::R8, {}, 0);
    ASSERT_TRUE(tile.copySubImage(atlas, 0, 0));
    // With row order 0, offset 0 lands in stored row 3 - 1 - 0 = 2, the last byte.
    EXPECT_EQ(pixelBytes(atlas), (std::vector<std::uint8_t>{0, 0, 9}));
}

TEST(DropAlpha, RgbaBecomesRgbAndOtherTypesStay)
{
    Image rgb = makeImage(1, 1, qvnmat::RGB8, {1, 2, 3});
    // True also means there was no alpha to drop, so callers cannot take it as a sign of a change.
    EXPECT_TRUE(qvnx::image::dropAlpha(rgb));
    EXPECT_EQ(rgb.pixelType, qvnmat::RGB8);
    EXPECT_EQ(pixelBytes(rgb), (std::vector<std::uint8_t>{1, 2, 3}));

    Image rgba = makeImage(2, 1, qvnmat::RGBA8, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_TRUE(qvnx::image::dropAlpha(rgba));
    EXPECT_EQ(rgba.pixelType, qvnmat::RGB8);
    EXPECT_EQ(pixelBytes(rgba), (std::vector<std::uint8_t>{1, 2, 3, 5, 6, 7}));
}
