#pragma once

// The generated test surface of the decimation benchmarks and tests: a grid of
// columns x rows vertices over [0, 2] x [0, 1] with z = 0.1 sin(3 pi x) sin(2 pi y), two
// triangles per cell. 1001 x 501 vertices give 1,000,000 triangles.

#include "bench/support/Smoke.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvnbench {

inline constexpr double kSineGridPi = 3.14159265358979323846;

// The height of the surface at (x, y).
inline double sineGridHeight(double x, double y)
{
    return 0.1 * std::sin(3.0 * kSineGridPi * x) * std::sin(2.0 * kSineGridPi * y);
}

// The unit normal of the surface at (x, y), from the analytic gradient of the height: it
// points to +z, the side the grid's triangles face.
inline void sineGridNormal(double x, double y, double normal[3])
{
    const double dzdx = 0.3 * kSineGridPi * std::cos(3.0 * kSineGridPi * x) * std::sin(2.0 * kSineGridPi * y);
    const double dzdy = 0.2 * kSineGridPi * std::sin(3.0 * kSineGridPi * x) * std::cos(2.0 * kSineGridPi * y);
    const double length = std::sqrt(dzdx * dzdx + dzdy * dzdy + 1.0);
    normal[0] = -dzdx / length;
    normal[1] = -dzdy / length;
    normal[2] = 1.0 / length;
}

struct SineGridSize {
    std::size_t columns;
    std::size_t rows;
};

// The benchmarks' grid of 1,000,000 triangles (1001 x 501 vertices), or of 2,500 (51 x 26)
// in a smoke run (QVN_BENCH_SMOKE), so that the smoke run stays quick under the sanitizers.
inline SineGridSize millionTriangleGridSize() { return smokeSize(SineGridSize{1001, 501}, SineGridSize{51, 26}); }

inline void makeSineGrid(std::size_t columns, std::size_t rows, std::vector<double>& positions,
                         std::vector<std::uint32_t>& indices)
{
    positions.clear();
    indices.clear();
    if (columns < 2 || rows < 2)
        return;
    positions.reserve(3 * columns * rows);
    for (std::size_t r = 0; r < rows; ++r) {
        const double y = double(r) / double(rows - 1);
        for (std::size_t c = 0; c < columns; ++c) {
            const double x = 2.0 * double(c) / double(columns - 1);
            positions.push_back(x);
            positions.push_back(y);
            positions.push_back(sineGridHeight(x, y));
        }
    }
    indices.reserve(6 * (columns - 1) * (rows - 1));
    for (std::size_t r = 0; r + 1 < rows; ++r) {
        for (std::size_t c = 0; c + 1 < columns; ++c) {
            const auto v = std::uint32_t(r * columns + c);
            const auto right = v + 1;
            const auto up = std::uint32_t(v + columns);
            indices.insert(indices.end(), {v, right, up + 1, v, up + 1, up});
        }
    }
}

} // namespace qvnbench
