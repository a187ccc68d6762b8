/*
 * Checks the gamma decode table and the weighted texel average, which with Srgb set averages
 * colour in linear light. The table must be filled before these tests run, which a global test
 * environment does. The average helper wraps the variants so that results compare as four-element
 * arrays.
 */
#include "image/GammaTable.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

using qvnx::image::gammaDecodeTable;
using qvnx::image::weightedTexelAverage;

namespace {

// Runs one variant over the lists and returns its texel (unused channels 0).
template <int Channels, bool Srgb>
std::array<int, 4> average(const std::vector<std::uint8_t>& samples, const std::vector<float>& weights)
{
    // Channels the variant does not write keep this 0, which the expected arrays rely on.
    std::uint8_t out[4] = {0, 0, 0, 0};
    weightedTexelAverage<Channels, Srgb>(samples, weights, out);
    return {out[0], out[1], out[2], out[3]};
}

template <int Channels, bool Srgb>
void expectSingleTexelPassesUnchanged()
{
    // Covers each byte value, so decoding and encoding again must round back to the start. A
    // failed ASSERT leaves only this helper; the test goes on with the next variant.
    for (int v = 0; v < 256; ++v) {
        const std::vector<std::uint8_t> texel(Channels, static_cast<std::uint8_t>(v));
        const auto out = average<Channels, Srgb>(texel, {1.0f});
        for (int c = 0; c < Channels; ++c)
            ASSERT_EQ(out[static_cast<std::size_t>(c)], v) << "channels " << Channels << " srgb " << Srgb;
    }
}

} // namespace

TEST(GammaTable, HoldsTheDecodeCurve)
{
    ASSERT_EQ(gammaDecodeTable.size(), 256u);
    EXPECT_EQ(gammaDecodeTable[0], 0.0f);
    EXPECT_EQ(gammaDecodeTable[255], 1.0f);
    // 0.2195 is (128 / 255) to the power 2.2; the piecewise sRGB curve would give about 0.2159 and
    // fail.
    EXPECT_NEAR(gammaDecodeTable[128], 0.2195, 1e-4);
    // Building again refills the same values.
    const std::vector<float> before = gammaDecodeTable;
    qvnx::image::buildGammaDecodeTable();
    EXPECT_EQ(gammaDecodeTable, before);
    EXPECT_EQ(qvnx::image::srgbToLinear(1.0), 1.0);
    EXPECT_EQ(qvnx::image::srgbToLinear(0.0), 0.0);
}

TEST(GammaTable, OneTexelOfWeightOnePassesEveryVariantUnchanged)
{
    expectSingleTexelPassesUnchanged<1, true>();
    expectSingleTexelPassesUnchanged<3, true>();
    expectSingleTexelPassesUnchanged<4, true>();
    expectSingleTexelPassesUnchanged<1, false>();
    expectSingleTexelPassesUnchanged<3, false>();
    expectSingleTexelPassesUnchanged<4, false>();
}

TEST(GammaTable, BlackAndWhiteAverageInLinearLightWithLinearAlpha)
{
    const std::vector<std::uint8_t> samples{0, 0, 0, 0, 255, 255, 255, 255};
    // Linear 0.5 encodes to 255 * 0.5^(1 / 2.2), about 186, while alpha is averaged directly:
    // 127.5 rounds to 128.
    EXPECT_EQ((average<4, true>(samples, {1.0f, 1.0f})), (std::array<int, 4>{186, 186, 186, 128}));
    EXPECT_EQ((average<4, false>(samples, {1.0f, 1.0f})), (std::array<int, 4>{128, 128, 128, 128}));
    // Weights need not sum to 1.
    EXPECT_EQ((average<4, true>(samples, {2.0f, 2.0f})), (average<4, true>(samples, {0.5f, 0.5f})));
    EXPECT_EQ((average<1, true>({0, 255}, {1.0f, 1.0f})), (std::array<int, 4>{186, 0, 0, 0}));
    // Red is (0 + 3 * 255) / 4 = 191.25, stored as 191.
    EXPECT_EQ((average<3, false>({0, 10, 20, 255, 30, 40}, {1.0f, 3.0f})), (std::array<int, 4>{191, 25, 35, 0}));
}

TEST(GammaTable, EmptyAndZeroWeightListsGiveZero)
{
    EXPECT_EQ((average<4, true>({}, {})), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ((average<1, true>({}, {})), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ((average<3, false>({9, 9, 9}, {0.0f})), (std::array<int, 4>{0, 0, 0, 0}));
    // A weight sum of 0 must give 0, neither the texel's 200 nor a division by zero.
    EXPECT_EQ((average<4, true>({200, 200, 200, 200}, {0.0f})), (std::array<int, 4>{0, 0, 0, 0}));
}
