#pragma once

// Direction sets that the samplers of the bakers share.

#include <array>
#include <cstdint>
#include <vector>

namespace qvn {

using FloatDirection = std::array<float, 3>;

// n unit directions around +z, evenly spaced in z from the pole down and turned by the
// golden angle around the axis: the first n points of a Fibonacci spiral of
// m = trunc((2n + 1) / 0.8) points over the sphere, so the lowest z tends to 0.2 as n
// grows. directions is resized to n.
void fibonacciSphereCap(std::uint64_t n, std::vector<FloatDirection>& directions);

// The size of the full spiral fibonacciSphereCap takes its n points from.
std::uint64_t fibonacciSpiralSize(std::uint64_t n);

// A sub-sample position within a texel or pixel, in sixteenths of its side from its corner.
struct SubSamplePosition {
    std::uint8_t x = 8;
    std::uint8_t y = 8;
};

// The standard multisample positions for 2, 4, 8 and 16 samples, in the standard's order.
inline constexpr std::array<SubSamplePosition, 2> kTwoSamplePattern{{{12, 12}, {4, 4}}};
inline constexpr std::array<SubSamplePosition, 4> kFourSamplePattern{{{6, 2}, {14, 6}, {2, 10}, {10, 14}}};
inline constexpr std::array<SubSamplePosition, 8> kEightSamplePattern{
    {{9, 5}, {7, 11}, {13, 9}, {5, 3}, {3, 13}, {1, 7}, {11, 15}, {15, 1}}};
inline constexpr std::array<SubSamplePosition, 16> kSixteenSamplePattern{{{9, 9},
                                                                          {7, 5},
                                                                          {5, 10},
                                                                          {12, 7},
                                                                          {3, 6},
                                                                          {10, 13},
                                                                          {13, 11},
                                                                          {11, 3},
                                                                          {6, 14},
                                                                          {8, 1},
                                                                          {4, 2},
                                                                          {2, 12},
                                                                          {0, 8},
                                                                          {15, 4},
                                                                          {14, 15},
                                                                          {1, 0}}};

// The positions of the standard pattern with the most samples not above n (16 for n >= 16,
// 8, 4, 2 for n of 2 or 3), or the centre alone, as fractions of the side.
std::vector<std::array<double, 2>> multisamplePattern(std::uint64_t n);

} // namespace qvn
