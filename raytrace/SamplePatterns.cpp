#include "raytrace/SamplePatterns.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qvn {

std::uint64_t fibonacciSpiralSize(std::uint64_t n) { return std::uint64_t(double(2 * n + 1) / 0.8); }

void fibonacciSphereCap(std::uint64_t n, std::vector<FloatDirection>& directions)
{
    const double phi = (std::sqrt(5.0) + 1.0) * 0.5;
    const double angleStep = 2.0 * std::numbers::pi / phi;
    const double m = double(fibonacciSpiralSize(n));
    directions.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const double z = 1.0 - double(2 * i + 1) / m;
        const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
        const double theta = double(i) * angleStep;
        directions[i] = {float(std::cos(theta) * r), float(std::sin(theta) * r), float(z)};
    }
}

namespace {

template <std::size_t N>
std::vector<std::array<double, 2>> positionsOf(const std::array<SubSamplePosition, N>& pattern)
{
    std::vector<std::array<double, 2>> positions;
    positions.reserve(N);
    for (const SubSamplePosition& p : pattern)
        positions.push_back({double(p.x) / 16.0, double(p.y) / 16.0});
    return positions;
}

} // namespace

std::vector<std::array<double, 2>> multisamplePattern(std::uint64_t n)
{
    if (n >= 16)
        return positionsOf(kSixteenSamplePattern);
    if (n >= 8)
        return positionsOf(kEightSamplePattern);
    if (n >= 4)
        return positionsOf(kFourSamplePattern);
    if (n >= 2)
        return positionsOf(kTwoSamplePattern);
    return {{0.5, 0.5}};
}

} // namespace qvn
