/*
 * Checks the mip chain builder: the rounding of sizes to a power of two, the number and byte size
 * of the levels, the block mean and the wider sample types. Levels are plain byte vectors, so
 * sizes are expected as texels times channels times bytes per sample. The source is not a level
 * itself: the first entry already has half the rounded size.
 */
#include "image/MipPyramid.h"
#include "TestImageFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using qvnmat::Image;
using qvntest::makeImage;
using qvnx::image::MipLevels;

TEST(MipPyramid, NearestPowerOfTwo)
{
    // Ties go up (3 gives 4, 6 gives 8). 1500 is 476 from 1024 and 548 from 2048, so it goes down.
    // The largest input stops at 2^63, since 2^64 does not fit the type.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 1},
        {1, 1},
        {2, 2},
        {3, 4},
        {5, 4},
        {6, 8},
        {7, 8},
        {1000, 1024},
        {1500, 1024},
        {1600, 2048},
        {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 63},
    };
    for (const auto& [n, expected] : cases)
        EXPECT_EQ(qvnx::image::nearestPowerOfTwo(n), expected) << n;
}

TEST(MipPyramid, LevelSizesFollowTheTruncatedLogarithms)
{
    // The level count comes from the unrounded larger side, the sizes from the rounded ones. 1000
    // has log2 9.97, hence 9 levels, but halves from 1024, so the chain ends at 2 x 2 and not at 1
    // x 1.
    const struct {
        std::uint64_t width;
        std::uint64_t height;
        std::size_t levels;
        std::uint64_t lastWidth;
        std::uint64_t lastHeight;
    } cases[] = {
        {1024, 1024, 10, 1, 1}, {1024, 256, 10, 1, 1}, {1000, 1000, 9, 2, 2}, {1500, 1500, 10, 1, 1}, {3, 1, 1, 2, 1},
    };
    for (const auto& c : cases) {
        const Image image = makeImage(c.width, c.height, qvnmat::R8, {});
        MipLevels levels;
        qvnx::image::buildMipPyramidDispatch(image, levels);
        ASSERT_EQ(levels.size(), c.levels) << c.width << " x " << c.height;
        EXPECT_EQ(levels.back().size(), c.lastWidth * c.lastHeight);
    }

    // 1024 x 256: 512 x 128, 256 x 64, ..., 4 x 1, 2 x 1, 1 x 1.
    const Image wide = makeImage(1024, 256, qvnmat::RGBA8, {});
    MipLevels levels;
    qvnx::image::buildMipPyramid<std::uint8_t>(wide, levels);
    const std::size_t texels[] = {512 * 128, 256 * 64, 128 * 32, 64 * 16, 32 * 8, 16 * 4, 8 * 2, 4, 2, 1};
    ASSERT_EQ(levels.size(), 10u);
    for (std::size_t k = 0; k < 10; ++k)
        EXPECT_EQ(levels[k].size(), texels[k] * 4) << "level " << k + 1;
}

TEST(MipPyramid, LevelTexelIsTheMeanOfItsBlock)
{
    const Image image = makeImage(2, 2, qvnmat::RGBA8, {0, 1, 2, 3, 100, 1, 2, 3, 200, 1, 2, 3, 255, 1, 2, 3});
    MipLevels levels;
    qvnx::image::buildMipPyramidDispatch(image, levels);
    ASSERT_EQ(levels.size(), 1u);
    // Red is (0 + 100 + 200 + 255) / 4 = 138.75, which is truncated to 138 and not rounded.
    EXPECT_EQ(levels[0], (std::vector<std::uint8_t>{138, 1, 2, 3}));
}

TEST(MipPyramid, SmallAndEmptyImagesGetNoLevels)
{
    MipLevels levels;
    qvnx::image::buildMipPyramidDispatch(makeImage(1, 1, qvnmat::RGB8, {1, 2, 3}), levels);
    EXPECT_TRUE(levels.empty());
    Image empty;
    empty.width = 0;
    empty.height = 8;
    empty.pixelType = qvnmat::R8;
    qvnx::image::buildMipPyramidDispatch(empty, levels);
    EXPECT_TRUE(levels.empty());
}

TEST(MipPyramid, WideSamplesGiveWideLevels)
{
    MipLevels sixteen;
    qvnx::image::buildMipPyramidDispatch(makeImage(4, 4, qvnmat::RGB16, {}), sixteen);
    ASSERT_EQ(sixteen.size(), 2u);
    // 2 x 2 texels, 3 channels, 2 bytes per sample: 24 bytes.
    EXPECT_EQ(sixteen[0].size(), 2u * 2 * 3 * 2);

    Image floats = makeImage(2, 1, qvnmat::R32F, {});
    reinterpret_cast<float*>(floats.data.get())[0] = 1.0f;
    reinterpret_cast<float*>(floats.data.get())[1] = 4.0f;
    MipLevels levels;
    qvnx::image::buildMipPyramidDispatch(floats, levels);
    ASSERT_EQ(levels.size(), 1u);
    ASSERT_EQ(levels[0].size(), sizeof(float));
    float value = 0.0f;
    // The level is a byte vector, so the float is copied out instead of being read through a cast
    // pointer.
    std::memcpy(&value, levels[0].data(), sizeof(float));
    EXPECT_FLOAT_EQ(value, 2.5f);

    // An instance that does not match the samples builds nothing.
    MipLevels mismatched;
    qvnx::image::buildMipPyramid<std::uint8_t>(floats, mismatched);
    EXPECT_TRUE(mismatched.empty());
}
