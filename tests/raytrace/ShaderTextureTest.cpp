#include "raytrace/ShaderTexture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>

using qvnmat::Image;

namespace {

Image imageOf(std::uint64_t width, std::uint64_t height, qvnmat::PixelType type, const void* bytes)
{
    Image image;
    image.width = width;
    image.height = height;
    image.pixelType = type;
    image.rowOrder = 1;
    EXPECT_TRUE(image.allocatePixels());
    if (bytes)
        std::memcpy(image.data.get(), bytes, *image.pixelByteCount());
    return image;
}

std::array<double, 4> fetch(const qvn::ShaderTexture& texture, std::uint64_t index, std::uint64_t level = 0)
{
    std::array<double, 4> rgba{-1, -1, -1, -1};
    texture.fetchTexel(rgba, index, level);
    return rgba;
}

} // namespace

TEST(ShaderTexture, FetchByPixelType)
{
    const std::uint8_t rgba8[] = {255, 128, 0, 64};
    const auto rgba = qvn::makeShaderTexture(imageOf(1, 1, qvnmat::RGBA8, rgba8), nullptr);
    const std::array<double, 4> value = fetch(*rgba, 0);
    EXPECT_EQ(value[0], 1.0);
    EXPECT_DOUBLE_EQ(value[1], 128.0 / 255.0);
    EXPECT_EQ(value[2], 0.0);
    EXPECT_DOUBLE_EQ(value[3], 64.0 / 255.0);

    const float r32[] = {2.5f};
    EXPECT_EQ(fetch(*qvn::makeShaderTexture(imageOf(1, 1, qvnmat::R32F, r32), nullptr), 0),
              (std::array<double, 4>{2.5, 2.5, 2.5, 1.0}));
    const float rgb32[] = {0.5f, 1.5f, -2.0f};
    EXPECT_EQ(fetch(*qvn::makeShaderTexture(imageOf(1, 1, qvnmat::RGB32F, rgb32), nullptr), 0),
              (std::array<double, 4>{0.5, 1.5, -2.0, 1.0}));
    const std::uint8_t rgb8[] = {0, 51, 255, 255, 0, 51};
    EXPECT_EQ(fetch(*qvn::makeShaderTexture(imageOf(2, 1, qvnmat::RGB8, rgb8), nullptr), 1),
              (std::array<double, 4>{1.0, 0.0, 0.2, 1.0}));
    const std::uint8_t r8[] = {51};
    EXPECT_EQ(fetch(*qvn::makeShaderTexture(imageOf(1, 1, qvnmat::R8, r8), nullptr), 0),
              (std::array<double, 4>{0.2, 0.2, 0.2, 1.0}));
}

TEST(ShaderTexture, TypesWithoutAClassReadOneBytePerTexel)
{
    const std::uint16_t rgba16[] = {0x3333, 0, 0, 0};
    const auto texture = qvn::makeShaderTexture(imageOf(1, 1, qvnmat::RGBA16, rgba16), nullptr);
    EXPECT_EQ(typeid(*texture), typeid(qvn::ShaderTextureR8));
    EXPECT_EQ(fetch(*texture, 0), (std::array<double, 4>{0.2, 0.2, 0.2, 1.0}));
}

TEST(ShaderTexture, LevelsComeFromThePyramid)
{
    const std::uint8_t base[] = {0, 100, 200, 255};
    Image image = imageOf(2, 2, qvnmat::R8, base);
    qvnx::image::MipLevels levels;
    qvnx::image::buildMipPyramidDispatch(image, levels);
    const auto texture = qvn::makeShaderTexture(image, &levels);
    EXPECT_EQ(texture->mipCount, 1u);
    EXPECT_DOUBLE_EQ(fetch(*texture, 0, 1)[0], 138.0 / 255.0);
    // Past the pyramid, and without one, the fetch reads zeros instead of foreign memory.
    EXPECT_EQ(fetch(*texture, 0, 2), (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ(fetch(*qvn::makeShaderTexture(image, nullptr), 0, 1), (std::array<double, 4>{0, 0, 0, 0}));
}

TEST(ShaderTexture, WrapFunctionsAndRowMapping)
{
    EXPECT_DOUBLE_EQ(qvn::wrapMirroredRepeat(1.25), 0.75);
    EXPECT_DOUBLE_EQ(qvn::wrapMirroredRepeat(-0.25), 0.25);
    EXPECT_DOUBLE_EQ(qvn::wrapRepeat(-0.25), 0.75);
    EXPECT_EQ(qvn::wrapClamp(-3.0), 0.0);
    EXPECT_EQ(qvn::wrapClamp(7.0), 1.0);
    EXPECT_EQ(qvn::flipRowIndex(1, 4, 3), 9u);

    Image image = imageOf(4, 3, qvnmat::R8, nullptr);
    image.wrapS = 1;
    image.wrapT = 2;
    image.rowOrder = 0;
    const auto flipped = qvn::makeShaderTexture(image, nullptr);
    EXPECT_EQ(flipped->wrapU, &qvn::wrapClamp);
    EXPECT_EQ(flipped->wrapV, &qvn::wrapMirroredRepeat);
    EXPECT_EQ(flipped->texelIndex(1, 4, 3), 9u);
    image.rowOrder = 1;
    image.wrapS = 7;
    const auto straight = qvn::makeShaderTexture(image, nullptr);
    EXPECT_EQ(straight->texelIndex(1, 4, 3), 1u);
    EXPECT_EQ(straight->wrapU, &qvn::wrapRepeat);
}

TEST(ShaderTexture, TexelAreaScaleAndPowerOfTwoSizes)
{
    Image image = imageOf(1000, 300, qvnmat::R8, nullptr);
    EXPECT_EQ(qvn::makeShaderTexture(image, nullptr)->texelAreaScale, 300000.0);
    const auto sizes = qvn::makeShaderTexture(image, nullptr);
    EXPECT_EQ(sizes->potWidth, 1024u);
    EXPECT_EQ(sizes->potHeight, 256u);
    image.uvMatrix = {-1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    EXPECT_EQ(qvn::makeShaderTexture(image, nullptr)->texelAreaScale, -300000.0);
    image.uvMatrix = {0.0, 2.0, -3.0, 0.0, 0.0, 0.0};
    EXPECT_DOUBLE_EQ(qvn::makeShaderTexture(image, nullptr)->texelAreaScale, 300000.0 * 2.0 * 3.0);
}
