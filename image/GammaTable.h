#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Linear-light averaging of 8-bit colour texels. sRGB-encoded samples are decoded through a
// process-wide table (exponent 2.2), averaged, and encoded again with the float exponent
// 1 / 2.2.
namespace qvnx::image {

// Entry i is powf(i / 255, 2.2) in single precision. Empty until buildGammaDecodeTable runs;
// written once on the main thread before any command runs, only read afterwards.
extern std::vector<float> gammaDecodeTable;

// Fills the table with its 256 entries. main calls it once after the configuration is
// applied and before the format registry is set up; calling it again refills the same
// values.
void buildGammaDecodeTable();

// pow(x, 2.2) in double precision.
double srgbToLinear(double x);

// The weighted mean of count texels of Channels bytes each (channels in R, G, B, A order),
// written as one texel to out. With SrgbColor the colour channels (all channels of one- and
// three-channel texels, the first three of four-channel texels) are averaged in linear light
// through the table; every other channel, alpha included, is averaged linearly. Weights need
// not sum to 1. An empty list, or one whose weights are all zero, gives 0 in every channel.
// Channels is 1, 3 or 4.
template <int Channels, bool SrgbColor>
void weightedTexelAverage(const std::uint8_t* samples, const float* weights, std::size_t count, std::uint8_t* out);

// The six variants under their list form.
template <int Channels, bool SrgbColor>
void weightedTexelAverage(const std::vector<std::uint8_t>& samples, const std::vector<float>& weights,
                          std::uint8_t* out)
{
    weightedTexelAverage<Channels, SrgbColor>(samples.data(), weights.data(), weights.size(), out);
}

} // namespace qvnx::image
