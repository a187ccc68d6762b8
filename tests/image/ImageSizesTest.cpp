/*
 * Checks how image sizes are chosen and applied: resizing, rounding to powers of two, limiting the
 * longer side and clamping each side. Most tests start from a blank texture of a given size and
 * look only at the dimensions that come back, since the arithmetic is what matters. When an image
 * already fits, the functions must return the same pointer, so callers can tell an untouched
 * texture from a new one.
 */
#include "image/ImageSizes.h"
#include "TestImageFiles.h"
#include "image/ImageServices.h"
#include "material/Texture.h"
#include "tests/core/TestFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using qvnmat::Image;
using qvnmat::Texture;
using qvnmat::TextureImage;
using qvntest::makeImage;
using qvntest::pixelBytes;
using qvnx::image::roundToPowerOfTwo;

namespace {

std::shared_ptr<Texture> textureOf(std::uint64_t width, std::uint64_t height)
{
    return qvnmat::makeTexture(width, height, qvnmat::RGB8);
}

std::pair<std::uint64_t, std::uint64_t> sizeOf(const std::shared_ptr<Texture>& texture)
{
    const Image& image = texture->image->heldImage();
    return {image.width, image.height};
}

} // namespace

TEST(ImageSizes, ResizeMakesANewSrgbImageOfTheRequestedSize)
{
    // Colour space and row order are set to the opposite of what is expected below, so a result
    // that merely copied them would fail.
    Image source = makeImage(3, 1, qvnmat::RGB8, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    source.colorSpace = 0;
    source.rowOrder = 1;
    // A request of 0 x 0 is raised to 1 x 1, so a resize never yields an image without texels.
    const auto tiny = qvnx::image::resizeImage(source, 0, 0);
    EXPECT_EQ(sizeOf(tiny), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
    const Image& result = tiny->image->heldImage();
    EXPECT_EQ(result.colorSpace, 1);
    EXPECT_EQ(result.rowOrder, 0);
    EXPECT_EQ(result.pixelType, qvnmat::RGB8);
    EXPECT_EQ(tiny->image->getState(), TextureImage::Decoded);
    EXPECT_EQ(tiny->sampler, qvnmat::TextureSampler{});

    // Sizes are truncated and then raised to at least 1: 3 x 0.5 = 1.5 gives 1, and 1 x 0.5 = 0.5
    // gives 0 and then 1.
    EXPECT_EQ(sizeOf(qvnx::image::scaleImage(source, 0.5)), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
    EXPECT_EQ(sizeOf(qvnx::image::scaleImage(makeImage(10, 6, qvnmat::R8, {}), 0.5)),
              (std::pair<std::uint64_t, std::uint64_t>{5, 3}));
}

TEST(ImageSizes, UnfilteredPixelTypesGiveZeroPixels)
{
    const Image words = qvntest::makeSampleImage<std::uint16_t>(2, 1, qvnmat::RGB16, {1, 2, 3, 4, 5, 6});
    const Image floats = qvntest::makeSampleImage<float>(2, 1, qvnmat::R32F, {0.5f, 0.25f});
    // Only the size and type are right in these results; the pixels are all zero. A caller that
    // needs the content has to convert 16-bit or float images to a filtered type first.
    for (const Image* source : {&words, &floats}) {
        const auto out = qvnx::image::resizeImage(*source, 3, 2);
        const Image& image = out->image->heldImage();
        EXPECT_EQ(image.width, 3u);
        EXPECT_EQ(image.height, 2u);
        EXPECT_EQ(image.pixelType, source->pixelType);
        const std::vector<std::uint8_t> bytes = pixelBytes(image);
        EXPECT_EQ(bytes, std::vector<std::uint8_t>(bytes.size(), 0));
    }
}

TEST(ImageSizes, RoundToPowerOfTwoByMode)
{
    struct Case {
        std::uint64_t size;
        int mode;
        std::uint64_t expected;
    };
    // Mode 1 rounds up, 2 down and 3 to the nearer power. 768 lies halfway between 512 and 1024
    // and goes up, while 640 goes down. Modes 0 and 7 return the size as it is, and so do sizes
    // that are already powers of two. 0 stays 0 even when rounding up.
    const Case cases[] = {
        {1000, 1, 1024}, {1000, 2, 512},  {1000, 3, 1024}, {768, 3, 1024},  {640, 3, 512},
        {1000, 0, 1000}, {1024, 0, 1024}, {1024, 1, 1024}, {1024, 2, 1024}, {1024, 3, 1024},
        {0, 1, 0},       {1, 2, 1},       {1000, 7, 1000}, {3, 1, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(roundToPowerOfTwo(c.size, c.mode), c.expected) << c.size << " mode " << c.mode;
    EXPECT_EQ(roundToPowerOfTwo(1000, qvnx::settings::EPowerOfTwoResolution::kFloor), 512u);

    EXPECT_FALSE(qvnx::image::isPowerOfTwo(0));
    EXPECT_TRUE(qvnx::image::isPowerOfTwo(1));
    EXPECT_FALSE(qvnx::image::isPowerOfTwo(6));
    // The highest power that fits in 64 bits. The 1 has to be a 64-bit value, since shifting an
    // int by 63 is undefined.
    EXPECT_TRUE(qvnx::image::isPowerOfTwo(std::uint64_t{1} << 63));

    qvnx::image::PowerOfTwoRounding pair;
    qvnx::image::makeIntPair(pair, qvnx::settings::EPowerOfTwoResolution::kRound);
    EXPECT_EQ(pair.mode, 3);
    EXPECT_EQ(pair.configuredMode(), 3);
}

TEST(ImageSizes, LimitTextureResolutionKeepsTheAspectRatio)
{
    struct Case {
        std::uint64_t width, height, limit, expectedWidth, expectedHeight;
    };
    // The longer side becomes the limit and the other follows in proportion, truncated: 600 x 512
    // / 1000 = 307.2 gives 307. A limit of 0 would bring both sides to 0, so each is raised to 1.
    const Case cases[] = {
        {1000, 600, 512, 512, 307},
        {600, 1000, 512, 307, 512},
        {512, 512, 256, 256, 256},
        {1000, 600, 0, 1, 1},
    };
    for (const Case& c : cases) {
        const auto limited = qvnx::image::limitTextureResolution(textureOf(c.width, c.height), c.limit);
        EXPECT_EQ(sizeOf(limited), (std::pair<std::uint64_t, std::uint64_t>{c.expectedWidth, c.expectedHeight}))
            << c.width << " x " << c.height << " at " << c.limit;
    }
    const auto fitting = textureOf(300, 200);
    EXPECT_EQ(qvnx::image::limitTextureResolution(fitting, 512), fitting);

    const auto image = std::make_shared<TextureImage>(1000, 600, qvnmat::RGB8, TextureImage::kTypeMask);
    const auto limitedImage = qvnx::image::limitImageResolution(image, 512);
    EXPECT_EQ(limitedImage->heldImage().width, 512u);
    EXPECT_EQ(limitedImage->heldImage().height, 307u);
    EXPECT_EQ(qvnx::image::limitImageResolution(image, 2000), image);
}

TEST(ImageSizes, LimitReadsAnUnreadHeaderFirst)
{
    // Installed first because the limit below has to fetch the picture's size from disk.
    qvnx::image::installImageServices();
    qvntest::ScratchFolder folder("qvn-image-sizes");
    const std::string path = (folder.path() / "wide.png").string();
    qvntest::writeBytes(path, qvntest::encodePng(8, 4, 3, std::vector<std::uint8_t>(8 * 4 * 3, 99)));
    auto texture = qvnmat::makeTextureFromImage(std::make_shared<TextureImage>(path, false));
    // Guards the premise: had the header been read already, the rest would not show that limiting
    // reads it. With 8 x 4 and a limit of 4, the expected size is 4 x 2.
    ASSERT_EQ(texture->image->getState(), TextureImage::NotRead);
    const auto limited = qvnx::image::limitTextureResolution(texture, 4);
    EXPECT_NE(limited, texture);
    EXPECT_EQ(sizeOf(limited), (std::pair<std::uint64_t, std::uint64_t>{4, 2}));

    // A file that cannot be read leaves the size unknown: the texture comes back unchanged.
    auto missing = qvnmat::makeTextureFromImage(std::make_shared<TextureImage>(path + ".none", false));
    EXPECT_EQ(qvnx::image::limitTextureResolution(missing, 4), missing);
}

TEST(ImageSizes, ShrinkToFitClampsEachSide)
{
    const auto square = textureOf(1024, 1024);
    // Each side is clamped alone: min(1024, 2048) = 1024 and min(1024, 512) = 512. The aspect
    // ratio is not kept, unlike in limitTextureResolution.
    EXPECT_EQ(sizeOf(qvnx::image::shrinkTextureToFit(square, 2048, 512)),
              (std::pair<std::uint64_t, std::uint64_t>{1024, 512}));
    // Sides equal to their limits count as fitting, so no new texture is made.
    EXPECT_EQ(qvnx::image::shrinkTextureToFit(square, 1024, 1024), square);
    // A record whose header is not read yet (0 x 0) passes unchanged.
    const auto unread = qvnmat::makeTextureFromImage(std::make_shared<TextureImage>());
    EXPECT_EQ(qvnx::image::shrinkTextureToFit(unread, 16, 16), unread);
    const auto image = std::make_shared<TextureImage>(64, 32, qvnmat::R8, TextureImage::kTypeMask);
    EXPECT_EQ(qvnx::image::shrinkImageToFit(image, 16, 64)->heldImage().width, 16u);
}
