#pragma once

// A closed generated surface for the collapse-loop benchmark and the output digest: a torus
// (tube radius 0.35 around a ring of radius 1) with a bump pattern on the tube, sampled on a
// periodic grid of `around` x `across` vertices, two triangles per cell, no border.
// 2000 x 500 vertices give 2,000,000 triangles; 632 x 158 about 200,000.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvnbench {

inline void makeBumpyTorus(std::size_t around, std::size_t across, std::vector<double>& positions,
                           std::vector<std::uint32_t>& indices)
{
    positions.clear();
    indices.clear();
    if (around < 3 || across < 3)
        return;
    const double pi = 3.14159265358979323846;
    positions.reserve(3 * around * across);
    for (std::size_t i = 0; i < around; ++i) {
        const double u = 2.0 * pi * double(i) / double(around);
        for (std::size_t j = 0; j < across; ++j) {
            const double v = 2.0 * pi * double(j) / double(across);
            const double tube = 0.35 + 0.03 * std::sin(7.0 * u) * std::sin(5.0 * v);
            const double ring = 1.0 + tube * std::cos(v);
            positions.push_back(ring * std::cos(u));
            positions.push_back(ring * std::sin(u));
            positions.push_back(tube * std::sin(v));
        }
    }
    indices.reserve(6 * around * across);
    for (std::size_t i = 0; i < around; ++i) {
        const std::size_t nextI = (i + 1) % around;
        for (std::size_t j = 0; j < across; ++j) {
            const std::size_t nextJ = (j + 1) % across;
            const auto a = std::uint32_t(i * across + j);
            const auto b = std::uint32_t(nextI * across + j);
            const auto c = std::uint32_t(nextI * across + nextJ);
            const auto d = std::uint32_t(i * across + nextJ);
            indices.insert(indices.end(), {a, b, c, a, c, d});
        }
    }
}

} // namespace qvnbench
