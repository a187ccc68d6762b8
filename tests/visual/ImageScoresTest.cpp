// The image scores of the visual check: SSIM on luminance and the silhouette overlap.

#include "tests/visual/support/ImageScores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace visual_test {
namespace {

using qvnvisual::RgbaImage;

// A textured disc on a transparent 64 x 64 image: rings of changing brightness, so that
// windows hold structure as well as mean brightness.
RgbaImage disc(double radius = 24.0, int shift = 0)
{
    RgbaImage image(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const double dx = x - 32 - shift, dy = y - 32;
            if (std::sqrt(dx * dx + dy * dy) > radius)
                continue;
            const auto value = std::uint8_t(128 + 100 * std::sin(0.5 * dx) * std::cos(0.4 * dy));
            std::uint8_t* p = image.at(x, y);
            p[0] = value;
            p[1] = std::uint8_t(value / 2 + 40);
            p[2] = 200;
            p[3] = 255;
        }
    return image;
}

// The image with a repeatable noise of the given amplitude added to its covered pixels.
RgbaImage noisy(RgbaImage image, int amplitude)
{
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        if (image.pixels[i + 3] == 0)
            continue;
        for (int c = 0; c < 3; ++c) {
            state = state * 1664525u + 1013904223u;
            const int delta = int(state >> 24) % (2 * amplitude + 1) - amplitude;
            image.pixels[i + std::size_t(c)] =
                std::uint8_t(std::clamp(image.pixels[i + std::size_t(c)] + delta, 0, 255));
        }
    }
    return image;
}

TEST(VisualScores, IdenticalImagesScoreOne)
{
    const RgbaImage image = disc();
    EXPECT_DOUBLE_EQ(qvnvisual::ssim(image, image), 1.0);
    EXPECT_DOUBLE_EQ(qvnvisual::silhouetteOverlap(image, image), 1.0);
    // Nothing covered in either: nothing differs.
    const RgbaImage empty(64, 64);
    EXPECT_DOUBLE_EQ(qvnvisual::ssim(empty, empty), 1.0);
    EXPECT_DOUBLE_EQ(qvnvisual::silhouetteOverlap(empty, empty), 1.0);
}

TEST(VisualScores, StrongerNoiseScoresLower)
{
    const RgbaImage image = disc();
    const double light = qvnvisual::ssim(image, noisy(image, 8));
    const double heavy = qvnvisual::ssim(image, noisy(image, 60));
    EXPECT_LT(light, 1.0);
    EXPECT_GT(light, 0.9);
    EXPECT_LT(heavy, light - 0.2);
    // Noise inside the silhouette leaves the covered pixels as they were.
    EXPECT_DOUBLE_EQ(qvnvisual::silhouetteOverlap(image, noisy(image, 60)), 1.0);
}

TEST(VisualScores, LostTextureAndMovedShapesScoreLower)
{
    const RgbaImage image = disc();
    // The same disc in one flat colour: its structure is gone.
    RgbaImage flat = image;
    for (std::size_t i = 0; i < flat.pixels.size(); i += 4)
        if (flat.pixels[i + 3] != 0)
            flat.pixels[i] = flat.pixels[i + 1] = flat.pixels[i + 2] = 128;
    EXPECT_LT(qvnvisual::ssim(image, flat), 0.7);

    const RgbaImage moved = disc(24.0, 6);
    EXPECT_LT(qvnvisual::ssim(image, moved), 0.8);
    const double overlap = qvnvisual::silhouetteOverlap(image, moved);
    EXPECT_LT(overlap, 0.85);
    EXPECT_GT(overlap, 0.6);

    // A disc of half the radius covers a quarter of the pixels.
    EXPECT_NEAR(qvnvisual::silhouetteOverlap(image, disc(12.0)), 0.25, 0.02);
}

TEST(VisualScores, EmptyBackgroundDoesNotLiftTheScore)
{
    // A small shape whose texture is lost scores as low on a large canvas as on a small one:
    // only windows that hold covered pixels count.
    RgbaImage small = disc(10.0), flat = small;
    for (std::size_t i = 0; i < flat.pixels.size(); i += 4)
        if (flat.pixels[i + 3] != 0)
            flat.pixels[i] = flat.pixels[i + 1] = flat.pixels[i + 2] = 128;
    EXPECT_LT(qvnvisual::ssim(small, flat), 0.7);
}

TEST(VisualScores, ImagesOfDifferentSizesScoreZero)
{
    EXPECT_DOUBLE_EQ(qvnvisual::ssim(disc(), RgbaImage(32, 32)), 0.0);
    EXPECT_DOUBLE_EQ(qvnvisual::silhouetteOverlap(disc(), RgbaImage(32, 32)), 0.0);
}

} // namespace
} // namespace visual_test
