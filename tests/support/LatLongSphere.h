#pragma once

// The latitude-longitude sphere that tests and benchmarks generate: one vertex at each pole,
// rings - 1 rows of segments vertices between them, 2 x segments x (rings - 1) triangles
// wound outwards about the z axis.

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

namespace qvntest {

struct SphereArrays {
    std::vector<double> positions;      // x, y, z of each vertex
    std::vector<std::uint32_t> indices; // three corners a triangle
};

// The sphere with the position of each vertex from point(theta, phi, row, column): the north
// pole first (row 0, angles 0 and 0), then row 1 to rings - 1 from north to south (theta =
// pi row / rings, phi = 2 pi column / segments), the south pole last (row rings, angles pi
// and 0). The triangles: the northern fan, the bands row by row, the southern fan.
template <class Point>
SphereArrays latLongSphere(std::uint32_t rings, std::uint32_t segments, Point&& point)
{
    const double pi = std::numbers::pi;
    SphereArrays sphere;
    const auto add = [&](double theta, double phi, std::uint32_t row, std::uint32_t column) {
        const std::array<double, 3> p = point(theta, phi, row, column);
        sphere.positions.insert(sphere.positions.end(), p.begin(), p.end());
    };
    add(0.0, 0.0, 0, 0);
    for (std::uint32_t row = 1; row < rings; ++row)
        for (std::uint32_t column = 0; column < segments; ++column)
            add(pi * row / rings, 2.0 * pi * column / segments, row, column);
    add(pi, 0.0, rings, 0);
    const std::uint32_t south = (rings - 1) * segments + 1;
    const auto at = [&](std::uint32_t row, std::uint32_t column) {
        return 1 + (row - 1) * segments + column % segments;
    };
    std::vector<std::uint32_t>& out = sphere.indices;
    for (std::uint32_t i = 0; i < segments; ++i)
        out.insert(out.end(), {0, at(1, i), at(1, i + 1)});
    for (std::uint32_t j = 1; j + 1 < rings; ++j)
        for (std::uint32_t i = 0; i < segments; ++i)
            out.insert(out.end(), {at(j, i), at(j + 1, i), at(j + 1, i + 1), at(j, i), at(j + 1, i + 1), at(j, i + 1)});
    for (std::uint32_t i = 0; i < segments; ++i)
        out.insert(out.end(), {south, at(rings - 1, i + 1), at(rings - 1, i)});
    return sphere;
}

// The sphere of the radius, its poles exactly on the z axis.
inline SphereArrays uvSphere(std::uint32_t rings, std::uint32_t segments, double radius = 1.0)
{
    return latLongSphere(rings, segments,
                         [&](double theta, double phi, std::uint32_t row, std::uint32_t) -> std::array<double, 3> {
                             if (row == 0)
                                 return {0.0, 0.0, radius};
                             if (row == rings)
                                 return {0.0, 0.0, -radius};
                             return {radius * std::sin(theta) * std::cos(phi), radius * std::sin(theta) * std::sin(phi),
                                     radius * std::cos(theta)};
                         });
}

// The sphere of radius 1 about the y axis (the poles at y = 1 and y = -1), its vertices in
// the same order, its triangles segment by segment: for each segment the northern fan
// triangle, the band's two from north to south, then the southern fan triangle.
inline SphereArrays uvSphereYUp(std::uint32_t rings, std::uint32_t segments)
{
    SphereArrays sphere = latLongSphere(
        rings, segments, [&](double theta, double phi, std::uint32_t row, std::uint32_t) -> std::array<double, 3> {
            if (row == 0)
                return {0.0, 1.0, 0.0};
            if (row == rings)
                return {0.0, -1.0, 0.0};
            return {std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
        });
    const std::uint32_t south = (rings - 1) * segments + 1;
    const auto at = [&](std::uint32_t row, std::uint32_t column) {
        return 1 + (row - 1) * segments + column % segments;
    };
    std::vector<std::uint32_t>& out = sphere.indices;
    out.clear();
    for (std::uint32_t s = 0; s < segments; ++s) {
        out.insert(out.end(), {0, at(1, s + 1), at(1, s)});
        for (std::uint32_t r = 1; r + 1 < rings; ++r)
            out.insert(out.end(), {at(r, s), at(r, s + 1), at(r + 1, s + 1), at(r, s), at(r + 1, s + 1), at(r + 1, s)});
        out.insert(out.end(), {at(rings - 1, s), at(rings - 1, s + 1), south});
    }
    return sphere;
}

// The sphere in a test's own mesh record of positions and indices.
template <class Mesh>
Mesh uvSphereAs(std::uint32_t rings, std::uint32_t segments, double radius = 1.0)
{
    SphereArrays sphere = uvSphere(rings, segments, radius);
    Mesh mesh;
    mesh.positions = std::move(sphere.positions);
    mesh.indices = std::move(sphere.indices);
    return mesh;
}

} // namespace qvntest
