#pragma once

#include <array>
#include <cstdint>

// The value conversions behind texel access: wrap modes, the normal-vector encodings of 8-bit
// and 16-bit normal maps and the octahedral projections they use.
namespace qvnx::image {

// min(max(x, lo), hi).
double clampBetween(double x, double lo, double hi);

// Wrap mode 0 repeat ([0, 1)), 1 clamp ([0, 1]), 2 mirror (triangle wave of period 2); any
// other mode leaves the coordinate unchanged. NaN and infinite coordinates become 0.
void wrapCoordinate(double& coordinate, int mode);

// Octahedral decode of (u, v) in [-1, 1]^2 to a unit vector (lower hemisphere folded).
std::array<double, 3> octahedralNormalDecode(double u, double v);
// Hemi-octahedral decode of (u, v) to a unit vector with z >= 0.
std::array<double, 3> hemiOctahedralDecode(double u, double v);
// Hemi-octahedral projection of n, chosen among the four neighbouring grid points of
// 2^(bits/2 - 1) - 1 steps per unit so that its decode is closest in direction to n.
std::array<double, 2> hemiOctahedralEncodePrecise(const std::array<double, 3>& n, int bits);
// Octahedral projection of n (lower hemisphere folded out to the corners).
std::array<double, 2> octahedralEncode(const std::array<double, 3>& n);

// Encoding and decoding of one texel of 8-bit or 16-bit samples with `channels` samples
// (1..4) by normal encoding (0 plain, 1 signed vector, 2 and 3 two-component normals; any
// other value counts as 0). Written values outside the encoding's range are saturated and a
// NaN counts as 0. Layouts an encoding does not cover write nothing and read (0, 0, 1, 1).
void encodeTexel8(const std::array<double, 4>& values, std::uint8_t* texel, int channels, int encoding);
void encodeTexel16(const std::array<double, 4>& values, std::uint16_t* texel, int channels, int encoding);
std::array<double, 4> decodeTexel8(const std::uint8_t* texel, int channels, int encoding);
std::array<double, 4> decodeTexel16(const std::uint16_t* texel, int channels, int encoding);

} // namespace qvnx::image
