#include "bench/decimation/BumpyTorus.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace qvnbench {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRingRadius = 1.0;
constexpr double kTubeRadius = 0.35;
constexpr std::size_t kCharts = 4;  // UV charts around the ring
constexpr std::size_t kGrooves = 6; // V-shaped grooves around the ring

using Point = std::array<double, 3>;

// The tube radius at ring turn t and tube turn s (both in [0, 1)): grooves where
// sin(6 pi t) = 0, bumps of two frequencies.
double tubeRadius(double t, double s)
{
    return kTubeRadius + 0.1 * std::abs(std::sin(double(kGrooves) * kPi * t)) +
           0.025 * std::sin(2.0 * kPi * 7.0 * t) * std::cos(2.0 * kPi * 3.0 * s) +
           0.012 * std::sin(2.0 * kPi * (11.0 * t + 4.0 * s));
}

Point surfacePoint(double t, double s)
{
    const double radius = tubeRadius(t, s);
    const double ring = kRingRadius + radius * std::cos(2.0 * kPi * s);
    return {ring * std::cos(2.0 * kPi * t), ring * std::sin(2.0 * kPi * t), radius * std::sin(2.0 * kPi * s)};
}

Point difference(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// The outward unit normal at (t, s). `side` picks the derivative along the ring: -1 from
// below t, +1 from above t, 0 central (on smooth surface).
Point surfaceNormal(double t, double s, int side)
{
    constexpr double step = 1e-6;
    const Point alongRing = side == 0  ? difference(surfacePoint(t + step, s), surfacePoint(t - step, s))
                            : side > 0 ? difference(surfacePoint(t + step, s), surfacePoint(t, s))
                                       : difference(surfacePoint(t, s), surfacePoint(t - step, s));
    const Point alongTube = difference(surfacePoint(t, s + step), surfacePoint(t, s - step));
    const Point normal = {alongRing[1] * alongTube[2] - alongRing[2] * alongTube[1],
                          alongRing[2] * alongTube[0] - alongRing[0] * alongTube[2],
                          alongRing[0] * alongTube[1] - alongRing[1] * alongTube[0]};
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    return {normal[0] / length, normal[1] / length, normal[2] / length};
}

// The grid point's position, from its wrapped indices so that the copies of a seam vertex
// and the two ends of the wrap are bitwise equal.
Point gridPoint(const TorusGrid& grid, std::size_t column, std::size_t row)
{
    return surfacePoint(double(column % grid.columns) / double(grid.columns),
                        double(row % grid.rows) / double(grid.rows));
}

// Calls visit(cell column, cell row, corners) for every triangle in the surface's order; a
// corner is its unwrapped grid point (column in [0, columns], row in [0, rows]).
template <typename Visit>
void forEachTriangle(const TorusGrid& grid, Visit&& visit)
{
    using Corner = std::array<std::size_t, 2>;
    for (std::size_t row = 0; row < grid.rows; ++row) {
        for (std::size_t column = 0; column < grid.columns; ++column) {
            const Corner a{column, row}, b{column + 1, row}, c{column + 1, row + 1}, d{column, row + 1};
            visit(column, row, std::array<Corner, 3>{a, b, c});
            visit(column, row, std::array<Corner, 3>{a, c, d});
        }
    }
}

} // namespace

TorusGrid torusGridFor(std::uint64_t triangles)
{
    // Cells about square: the ring is kRingRadius / kTubeRadius times longer than the tube.
    const double aspect = kRingRadius / kTubeRadius;
    const double columns = std::sqrt(0.5 * double(triangles) * aspect);
    TorusGrid grid;
    grid.columns = std::max<std::size_t>(12, 12 * std::size_t(std::llround(columns / 12.0)));
    grid.rows = std::max<std::size_t>(3, std::size_t(std::llround(0.5 * double(triangles) / double(grid.columns))));
    return grid;
}

WeldedSurface makeWeldedTorus(const TorusGrid& grid)
{
    WeldedSurface surface;
    surface.positions.reserve(3 * grid.columns * grid.rows);
    for (std::size_t row = 0; row < grid.rows; ++row) {
        for (std::size_t column = 0; column < grid.columns; ++column) {
            const Point p = gridPoint(grid, column, row);
            surface.positions.insert(surface.positions.end(), p.begin(), p.end());
        }
    }
    surface.indices.reserve(3 * grid.triangles());
    forEachTriangle(grid, [&](std::size_t, std::size_t, const auto& corners) {
        for (const auto& corner : corners)
            surface.indices.push_back(std::uint32_t((corner[1] % grid.rows) * grid.columns + corner[0] % grid.columns));
    });
    return surface;
}

AttributedSurface makeAttributedTorus(const TorusGrid& grid)
{
    const std::size_t chartColumns = grid.columns / kCharts;
    const std::size_t grooveColumns = grid.columns / kGrooves;
    const auto isGroove = [&](std::size_t column) { return column % grooveColumns == 0; };
    const auto isChartBorder = [&](std::size_t column) { return column % chartColumns == 0; };

    AttributedSurface surface;
    surface.indices.reserve(3 * grid.triangles());
    // A grid point has up to four copies: on a split column, one for the cells that end at it
    // and one for those that start there; on row 0 likewise along the tube.
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> copies(4 * grid.columns * grid.rows, kNone);
    forEachTriangle(grid, [&](std::size_t cellColumn, std::size_t cellRow, const auto& corners) {
        const std::size_t chart = cellColumn / chartColumns;
        for (const auto& corner : corners) {
            const std::size_t column = corner[0] % grid.columns;
            const std::size_t row = corner[1] % grid.rows;
            const bool splitColumn = isGroove(column) || isChartBorder(column);
            const std::size_t columnSide = splitColumn && corner[0] == cellColumn ? 1 : 0;
            const std::size_t rowSide = row == 0 && corner[1] == cellRow ? 1 : 0;
            std::uint32_t& copy = copies[4 * (row * grid.columns + column) + 2 * columnSide + rowSide];
            if (copy == kNone) {
                copy = std::uint32_t(surface.positions.size() / 3);
                const Point p = gridPoint(grid, column, row);
                surface.positions.insert(surface.positions.end(), p.begin(), p.end());
                // Chart-local coordinates from the unwrapped corner, inset within the tile.
                const double u = double(corner[0] - chart * chartColumns) / double(chartColumns);
                const double v = double(corner[1]) / double(grid.rows);
                surface.uvs.push_back((double(chart % 2) + 0.02 + 0.96 * u) / 2.0);
                surface.uvs.push_back((double(chart / 2) + 0.02 + 0.96 * v) / 2.0);
                const int side = isGroove(column) ? (columnSide == 1 ? 1 : -1) : 0;
                const Point n =
                    surfaceNormal(double(column) / double(grid.columns), double(row) / double(grid.rows), side);
                surface.normals.insert(surface.normals.end(), n.begin(), n.end());
            }
            surface.indices.push_back(copy);
        }
    });
    return surface;
}

} // namespace qvnbench
