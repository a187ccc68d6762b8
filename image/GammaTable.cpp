#include "image/GammaTable.h"

#include <cassert>
#include <cmath>

namespace qvnx::image {
namespace {

// 1.0f / 2.2f: one unit in the last place below the correctly rounded 1 / 2.2. Every encode
// uses this float value, so that decoding through the table and encoding again returns every
// 8-bit value exactly.
const float kEncodeExponent = 1.0f / 2.2f;

std::uint8_t encodeLinear(float value)
{
    return static_cast<std::uint8_t>(static_cast<int>(std::roundf(value * 255.0f)));
}

std::uint8_t encodeSrgb(float value)
{
    return static_cast<std::uint8_t>(static_cast<int>(std::roundf(std::pow(value, kEncodeExponent) * 255.0f)));
}

} // namespace

std::vector<float> gammaDecodeTable;

void buildGammaDecodeTable()
{
    gammaDecodeTable.resize(256, 0.0f);
    for (int i = 0; i < 256; ++i)
        gammaDecodeTable[static_cast<std::size_t>(i)] = std::pow(static_cast<float>(i) / 255.0f, 2.2f);
}

double srgbToLinear(double x) { return std::pow(x, 2.2); }

template <int Channels, bool SrgbColor>
void weightedTexelAverage(const std::uint8_t* samples, const float* weights, std::size_t count, std::uint8_t* out)
{
    static_assert(Channels == 1 || Channels == 3 || Channels == 4);
    // Channels that are decoded through the table: all of them except the alpha of RGBA.
    constexpr int colorChannels = SrgbColor ? (Channels == 4 ? 3 : Channels) : 0;
    if constexpr (SrgbColor)
        assert(gammaDecodeTable.size() == 256 && "buildGammaDecodeTable must run before sRGB averages");

    float total = 0.0f;
    for (std::size_t k = 0; k < count; ++k)
        total += weights[k];

    float sums[Channels] = {};
    // All weights zero (or no texels): every channel stays 0.
    if (total != 0.0f) {
        for (std::size_t k = 0; k < count; ++k) {
            const float share = weights[k] / total;
            const std::uint8_t* texel = samples + k * Channels;
            for (int c = 0; c < Channels; ++c) {
                const float value =
                    c < colorChannels ? gammaDecodeTable[texel[c]] : static_cast<float>(texel[c]) / 255.0f;
                sums[c] += share * value;
            }
        }
    }
    for (int c = 0; c < Channels; ++c)
        out[c] = c < colorChannels ? encodeSrgb(sums[c]) : encodeLinear(sums[c]);
}

template void weightedTexelAverage<1, true>(const std::uint8_t*, const float*, std::size_t, std::uint8_t*);
template void weightedTexelAverage<3, true>(const std::uint8_t*, const float*, std::size_t, std::uint8_t*);
template void weightedTexelAverage<4, true>(const std::uint8_t*, const float*, std::size_t, std::uint8_t*);
template void weightedTexelAverage<1, false>(const std::uint8_t*, const float*, std::size_t, std::uint8_t*);
template void weightedTexelAverage<3, false>(const std::uint8_t*, const float*, std::size_t, std::uint8_t*);
template void weightedTexelAverage<4, false>(const std::uint8_t*, const float*, std::size_t, std::uint8_t*);

} // namespace qvnx::image
