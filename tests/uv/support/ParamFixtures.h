#pragma once

#include "asset/Measurements.h"
#include "asset/Mesh.h"
#include "core/Chart.h"
#include "core/HandleVectors.h"
#include "core/Result.h"
#include "uv/ChartOps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

// Charts built in code for the parameterisation tests, and the measures the tests check.

namespace param_fixtures {

// A chart over its own positions (x, y, z per position), UV vertices numbered from its
// position indices and all UVs 0.
struct ChartFixture {
    std::string name;
    qvn::DoubleVector positions;
    qvn::Chart chart;

    void addPoint(double x, double y, double z)
    {
        positions.pushBack(x);
        positions.pushBack(y);
        positions.pushBack(z);
    }
    void addTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c)
    {
        for (const std::uint32_t v : {a, b, c})
            chart.positionIndices.pushBack(v);
    }
    ChartFixture& numbered()
    {
        qvn::initChartUvIndices(chart);
        return *this;
    }
    std::size_t uvCount() const { return chart.uvs.size() / 2; }
    std::size_t triangleCount() const { return chart.positionIndices.size() / 3; }
};

inline ChartFixture triangle(const std::string& name, const double (&a)[3], const double (&b)[3], const double (&c)[3])
{
    ChartFixture f;
    f.name = name;
    f.addPoint(a[0], a[1], a[2]);
    f.addPoint(b[0], b[1], b[2]);
    f.addPoint(c[0], c[1], c[2]);
    f.addTriangle(0, 1, 2);
    return std::move(f.numbered());
}

inline ChartFixture rightTriangle() { return triangle("right triangle", {0, 0, 0}, {2, 0, 0}, {0, 1, 0}); }

inline ChartFixture equilateralTriangle()
{
    return triangle("equilateral triangle", {0, 0, 0}, {1, 0, 0}, {0.5, std::sqrt(3.0) / 2.0, 0});
}

// Six equilateral triangles around vertex 0 in the plane z = 0, counter-clockwise.
inline ChartFixture regularFan()
{
    ChartFixture f;
    f.name = "regular fan";
    f.addPoint(0, 0, 0);
    for (int i = 0; i < 6; ++i)
        f.addPoint(std::cos(i * std::numbers::pi / 3.0), std::sin(i * std::numbers::pi / 3.0), 0);
    for (std::uint32_t i = 0; i < 6; ++i)
        f.addTriangle(0, 1 + i, 1 + (i + 1) % 6);
    return std::move(f.numbered());
}

// A flat grid of nx by ny cells in z = 0, two counter-clockwise triangles per cell, with its
// interior points moved by a deterministic jitter of up to `jitter` cell sizes; cells are
// `cell` units wide.
inline ChartFixture flatGrid(std::uint32_t nx, std::uint32_t ny, double jitter, double cell = 1.0)
{
    ChartFixture f;
    f.name = "flat irregular grid";
    for (std::uint32_t j = 0; j <= ny; ++j)
        for (std::uint32_t i = 0; i <= nx; ++i) {
            const bool inner = i > 0 && j > 0 && i < nx && j < ny;
            const double dx = inner ? jitter * std::sin(12.9898 * i + 78.233 * j) : 0.0;
            const double dy = inner ? jitter * std::cos(39.346 * i + 11.135 * j) : 0.0;
            f.addPoint(cell * (i + dx), cell * (j + dy), 0);
        }
    for (std::uint32_t j = 0; j < ny; ++j)
        for (std::uint32_t i = 0; i < nx; ++i) {
            const std::uint32_t v00 = j * (nx + 1) + i, v10 = v00 + 1, v01 = v00 + nx + 1, v11 = v01 + 1;
            f.addTriangle(v00, v10, v11);
            f.addTriangle(v00, v11, v01);
        }
    return std::move(f.numbered());
}

// The unit sphere's cap within `halfAngleDeg` of the north pole: a fan at the pole and
// rings of quads, outward facing.
inline ChartFixture sphericalCap(double halfAngleDeg, std::uint32_t rings, std::uint32_t segments, double scale = 1.0)
{
    ChartFixture f;
    f.name = "spherical cap";
    f.addPoint(0, 0, scale);
    for (std::uint32_t j = 1; j <= rings; ++j) {
        const double theta = halfAngleDeg * std::numbers::pi / 180.0 * j / rings;
        for (std::uint32_t i = 0; i < segments; ++i) {
            const double phi = 2.0 * std::numbers::pi * i / segments;
            f.addPoint(scale * std::sin(theta) * std::cos(phi), scale * std::sin(theta) * std::sin(phi),
                       scale * std::cos(theta));
        }
    }
    const auto ring = [&](std::uint32_t j, std::uint32_t i) { return 1 + (j - 1) * segments + i % segments; };
    for (std::uint32_t i = 0; i < segments; ++i)
        f.addTriangle(0, ring(1, i), ring(1, i + 1));
    for (std::uint32_t j = 1; j < rings; ++j)
        for (std::uint32_t i = 0; i < segments; ++i) {
            f.addTriangle(ring(j, i), ring(j + 1, i), ring(j + 1, i + 1));
            f.addTriangle(ring(j, i), ring(j + 1, i + 1), ring(j, i + 1));
        }
    return std::move(f.numbered());
}

// The 60 degree cap of about 200 triangles.
inline ChartFixture cap60() { return sphericalCap(60.0, 6, 18); }

// A flat ring between the radii 1 and 2 (one hole), counter-clockwise.
inline ChartFixture annulus(std::uint32_t segments = 16)
{
    ChartFixture f;
    f.name = "annulus";
    for (std::uint32_t r = 0; r < 3; ++r)
        for (std::uint32_t i = 0; i < segments; ++i) {
            const double phi = 2.0 * std::numbers::pi * i / segments;
            f.addPoint((1.0 + 0.5 * r) * std::cos(phi), (1.0 + 0.5 * r) * std::sin(phi), 0);
        }
    for (std::uint32_t r = 0; r < 2; ++r)
        for (std::uint32_t i = 0; i < segments; ++i) {
            const std::uint32_t a = r * segments + i, b = r * segments + (i + 1) % segments;
            const std::uint32_t c = a + segments, d = b + segments;
            f.addTriangle(a, b, d);
            f.addTriangle(a, d, c);
        }
    return std::move(f.numbered());
}

// A flat 7 by 3 grid with the cells (1, 1) and (5, 1) taken out: two holes of length 4 and
// an outer loop of length 20.
inline ChartFixture discWithTwoHoles()
{
    ChartFixture grid = flatGrid(7, 3, 0.0);
    ChartFixture f;
    f.name = "disc with two holes";
    f.positions = grid.positions;
    for (std::uint32_t cell = 0; cell < 21; ++cell) {
        if (cell == 8 || cell == 12)
            continue;
        for (int k = 0; k < 6; ++k)
            f.chart.positionIndices.pushBack(grid.chart.positionIndices[6 * cell + std::size_t(k)]);
    }
    return std::move(f.numbered());
}

inline ChartFixture closedTetrahedron()
{
    ChartFixture f;
    f.name = "closed tetrahedron";
    f.addPoint(0, 0, 0);
    f.addPoint(1, 0, 0);
    f.addPoint(0, 1, 0);
    f.addPoint(0, 0, 1);
    f.addTriangle(0, 2, 1);
    f.addTriangle(0, 1, 3);
    f.addTriangle(0, 3, 2);
    f.addTriangle(1, 2, 3);
    return std::move(f.numbered());
}

// The four parameterisations under one signature, for tables over methods.
struct Method {
    const char* name;
    std::function<qvn::Result(qvn::Chart&, const qvn::DoubleVector&)> run;
};

// Mean and maximum angle distortion of the chart's UVs against its 3D triangles; the result
// tells whether any triangle counted.
struct Distortion {
    double mean = 0.0;
    double maximum = 0.0;
    bool measured = false;
};

inline Distortion angleDistortion(const ChartFixture& f)
{
    qvnx::Mesh mesh;
    mesh.positions = std::make_shared<qvn::DoubleVector>(f.positions);
    Distortion d;
    d.measured =
        qvnx::computeUvAngleDistortion(mesh, f.chart.positionIndices, f.chart.uvIndices, f.chart.uvs, d.mean, d.maximum)
            .ok();
    return d;
}

// The largest difference, in double precision, between a corner angle of a UV triangle and the
// same corner of its 3D triangle.
inline double largestAngleDifference(const ChartFixture& f)
{
    const auto angle = [](const double* at, const double* p, const double* q, int dims) {
        double dot = 0.0, lp = 0.0, lq = 0.0;
        for (int k = 0; k < dims; ++k) {
            dot += (p[k] - at[k]) * (q[k] - at[k]);
            lp += (p[k] - at[k]) * (p[k] - at[k]);
            lq += (q[k] - at[k]) * (q[k] - at[k]);
        }
        return std::acos(std::clamp(dot / std::sqrt(lp * lq), -1.0, 1.0));
    };
    double largest = 0.0;
    for (std::size_t t = 0; t < f.triangleCount(); ++t)
        for (int k = 0; k < 3; ++k) {
            const std::size_t c0 = 3 * t + std::size_t(k), c1 = 3 * t + std::size_t(k + 1) % 3,
                              c2 = 3 * t + std::size_t(k + 2) % 3;
            const auto p = [&](std::size_t c) { return f.positions.at(3 * std::size_t(f.chart.positionIndices[c])); };
            const auto u = [&](std::size_t c) { return f.chart.uvs.at(2 * std::size_t(f.chart.uvIndices[c])); };
            largest = std::max(largest, std::fabs(angle(p(c0), p(c1), p(c2), 3) - angle(u(c0), u(c1), u(c2), 2)));
        }
    return largest;
}

inline bool allFinite(const qvn::DoubleVector& values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Twice the signed UV area of triangle t (positive when counter-clockwise).
inline double signedUvArea(const qvn::Chart& chart, std::size_t t)
{
    const double* a = chart.uvs.at(2 * std::size_t(chart.uvIndices[3 * t]));
    const double* b = chart.uvs.at(2 * std::size_t(chart.uvIndices[3 * t + 1]));
    const double* c = chart.uvs.at(2 * std::size_t(chart.uvIndices[3 * t + 2]));
    return (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
}

} // namespace param_fixtures
