#include "core/PolygonTriangulation.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <vector>

namespace {

using Corners = std::vector<std::array<double, 3>>;
using Triangles = std::vector<std::array<std::uint32_t, 3>>;

std::array<double, 3> crossOf(const std::array<double, 3>& a, const std::array<double, 3>& b,
                              const std::array<double, 3>& c)
{
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

// Twice the vector area of the polygon (Newell's sum), and of a triangle list over it.
std::array<double, 3> polygonArea(const Corners& corners)
{
    std::array<double, 3> sum{};
    for (std::size_t i = 1; i + 1 < corners.size(); ++i) {
        const auto c = crossOf(corners[0], corners[i], corners[i + 1]);
        for (int k = 0; k < 3; ++k)
            sum[k] += c[k];
    }
    return sum;
}

// The sum of the triangles' unsigned areas (twice), which equals the polygon's area only
// when no triangle overlaps another or leaves the outline.
double unsignedArea(const Corners& corners, const Triangles& triangles)
{
    double sum = 0.0;
    for (const auto& t : triangles) {
        const auto c = crossOf(corners[t[0]], corners[t[1]], corners[t[2]]);
        sum += std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    }
    return sum;
}

double length(const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// A comb: a base bar with `teeth` narrow teeth pointing up, 4 * teeth + 2 corners, wound
// counter-clockwise in the z = 0 plane. Fanning it from corner 0 would cut across the gaps.
Corners comb(int teeth)
{
    Corners corners;
    corners.push_back({0.0, 0.0, 0.0});
    corners.push_back({2.0 * teeth, 0.0, 0.0});
    for (int t = teeth - 1; t >= 0; --t) {
        corners.push_back({2.0 * t + 1.0, 1.0, 0.0});
        corners.push_back({2.0 * t + 1.0, 3.0, 0.0});
        corners.push_back({2.0 * t, 3.0, 0.0});
        corners.push_back({2.0 * t, 1.0, 0.0});
    }
    return corners;
}

// The corners turned about the x axis and then the z axis, so the polygon's plane is no axis plane.
Corners tilted(Corners corners)
{
    const double a = 0.7, b = 0.4;
    for (auto& p : corners) {
        const double y = p[1] * std::cos(a) - p[2] * std::sin(a);
        const double z = p[1] * std::sin(a) + p[2] * std::cos(a);
        const double x = p[0] * std::cos(b) - y * std::sin(b);
        p = {x, p[0] * std::sin(b) + y * std::cos(b), z + 5.0};
    }
    return corners;
}

Corners reversed(Corners corners)
{
    std::reverse(corners.begin(), corners.end());
    return corners;
}

TEST(PolygonTriangulation, SimplePolygonsAreCoveredExactlyWithTheirWinding)
{
    const Corners lShape = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
    const Corners arrow = {{0, 0, 0}, {4, 2, 0}, {0, 4, 0}, {1, 2, 0}}; // the dent at corner 3
    const struct {
        const char* name;
        Corners corners;
    } cases[] = {
        {"L shape", lShape},
        {"arrow with its dent opposite corner 1", arrow},
        {"comb of 16 teeth (66 corners)", comb(16)},
        {"tilted comb", tilted(comb(16))},
        {"clockwise comb", reversed(comb(5))},
        {"tilted clockwise L", tilted(reversed(lShape))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Triangles triangles = qvn::triangulatePolygon(c.corners);
        ASSERT_EQ(triangles.size(), c.corners.size() - 2);
        std::set<std::uint32_t> used;
        for (const auto& t : triangles)
            used.insert(t.begin(), t.end());
        EXPECT_EQ(used.size(), c.corners.size()) << "every corner is used";
        const auto area = polygonArea(c.corners);
        EXPECT_NEAR(unsignedArea(c.corners, triangles), length(area), 1e-9 * length(area)) << "no overlap";
        for (const auto& t : triangles) {
            const auto n = crossOf(c.corners[t[0]], c.corners[t[1]], c.corners[t[2]]);
            EXPECT_GT(n[0] * area[0] + n[1] * area[1] + n[2] * area[2], 0.0) << "the polygon's winding";
        }
    }
}

TEST(PolygonTriangulation, ConvexAndUnclippablePolygonsAreFanned)
{
    const Triangles fan4 = {{0, 1, 2}, {0, 2, 3}};
    const Triangles fan5 = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}};
    const struct {
        const char* name;
        Corners corners;
        Triangles expected;
    } cases[] = {
        {"triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}},
        {"convex quad", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, fan4},
        {"clockwise convex quad", {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}}, fan4},
        {"square with a straight corner", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, fan5},
        {"all corners on a line", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, fan4},
        {"all corners in one point", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, fan4},
        {"bow tie", {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}, fan4},
        {"not finite", {{0, 0, 0}, {1e308, 0, 0}, {1e308, 1e308, 0}, {-1e308, 1e308, 0}}, fan4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qvn::triangulatePolygon(c.corners), c.expected) << c.name;
    EXPECT_TRUE(qvn::triangulatePolygon({}).empty());
    EXPECT_TRUE(qvn::triangulatePolygon({{0, 0, 0}, {1, 0, 0}}).empty());
}

} // namespace
