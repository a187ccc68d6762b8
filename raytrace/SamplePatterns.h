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

} // namespace qvn
