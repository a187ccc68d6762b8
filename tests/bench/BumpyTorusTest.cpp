// The scoreboard's generated surface: closed and outward, the attributed form the same
// geometry, and its seams of each kind exactly where the surface puts them.

#include "bench/decimation/BumpyTorus.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

namespace {

using qvnbench::TorusGrid;

std::array<double, 3> torusCorner(const std::vector<double>& positions, std::uint32_t vertex)
{
    return {positions[3 * vertex], positions[3 * vertex + 1], positions[3 * vertex + 2]};
}

std::array<double, 3> faceNormal(const std::vector<double>& positions, const std::uint32_t* corners)
{
    const auto a = torusCorner(positions, corners[0]), b = torusCorner(positions, corners[1]),
               c = torusCorner(positions, corners[2]);
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

TEST(BumpyTorus, GridSizeFollowsTheRequest)
{
    for (const std::uint64_t requested : {200000ull, 2000000ull, 40000ull}) {
        SCOPED_TRACE(requested);
        const TorusGrid grid = qvnbench::torusGridFor(requested);
        EXPECT_EQ(grid.columns % 12, 0u);
        EXPECT_NEAR(double(grid.triangles()), double(requested), 0.01 * double(requested));
    }
    const TorusGrid tiny = qvnbench::torusGridFor(1);
    EXPECT_EQ(tiny.columns, 12u);
    EXPECT_EQ(tiny.rows, 3u);
}

TEST(BumpyTorus, WeldedSurfaceIsClosedAndFacesOutward)
{
    const TorusGrid grid = qvnbench::torusGridFor(3000);
    const qvnbench::WeldedSurface surface = qvnbench::makeWeldedTorus(grid);
    ASSERT_EQ(surface.indices.size(), 3 * grid.triangles());
    ASSERT_EQ(surface.positions.size(), 3 * grid.columns * grid.rows);

    // Closed and consistently oriented: every directed edge once, and its reverse once.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
    double volume = 0.0;
    for (std::size_t f = 0; f < surface.indices.size(); f += 3) {
        for (std::size_t k = 0; k < 3; ++k)
            ++directed[{surface.indices[f + k], surface.indices[f + (k + 1) % 3]}];
        const auto a = torusCorner(surface.positions, surface.indices[f]);
        const auto n = faceNormal(surface.positions, &surface.indices[f]);
        volume += (a[0] * n[0] + a[1] * n[1] + a[2] * n[2]) / 6.0;
    }
    for (const auto& [edge, count] : directed) {
        ASSERT_EQ(count, 1);
        ASSERT_EQ(directed.count({edge.second, edge.first}), 1u);
    }
    // Outward faces give the torus's positive volume (2 pi^2 R r^2 = 2.4 for the bare tube).
    EXPECT_GT(volume, 2.0);
}

// For every edge of the welded surface, the attributed vertices of its ends in the two faces
// that share it: a seam where the two faces use different copies. The grid is fine enough
// that a face beside a groove leans clearly toward its own side's normal.
TEST(BumpyTorus, AttributedSurfaceHasEachKindOfSeamWhereTheSurfacePutsIt)
{
    const TorusGrid grid = qvnbench::torusGridFor(20000);
    const qvnbench::WeldedSurface welded = qvnbench::makeWeldedTorus(grid);
    const qvnbench::AttributedSurface seamed = qvnbench::makeAttributedTorus(grid);
    ASSERT_EQ(seamed.indices.size(), welded.indices.size());
    const std::size_t vertices = seamed.positions.size() / 3;
    ASSERT_EQ(seamed.uvs.size(), 2 * vertices);
    ASSERT_EQ(seamed.normals.size(), 3 * vertices);

    std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<std::uint32_t, std::uint32_t>> firstSide;
    int uvOnly = 0, normalOnly = 0, both = 0;
    for (std::size_t f = 0; f < welded.indices.size(); f += 3) {
        const auto n = faceNormal(welded.positions, &welded.indices[f]);
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t w = welded.indices[f + k], s = seamed.indices[f + k];
            // Copies carry the welded position bit for bit, and normals that face the same way
            // as the triangle.
            ASSERT_EQ(torusCorner(seamed.positions, s), torusCorner(welded.positions, w));
            const double* normal = &seamed.normals[3 * s];
            EXPECT_NEAR(std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]), 1.0, 1e-9);
            EXPECT_GT(normal[0] * n[0] + normal[1] * n[1] + normal[2] * n[2], 0.0);
            for (int c = 0; c < 2; ++c) {
                EXPECT_GT(seamed.uvs[2 * s + c], 0.0);
                EXPECT_LT(seamed.uvs[2 * s + c], 1.0);
            }

            const std::uint32_t wNext = welded.indices[f + (k + 1) % 3], sNext = seamed.indices[f + (k + 1) % 3];
            const auto other = firstSide.find({wNext, w});
            if (other == firstSide.end()) {
                firstSide[{w, wNext}] = {s, sNext};
                continue;
            }
            // The other face runs the edge the other way: compare the copies end by end.
            const std::uint32_t mine[2] = {s, sNext};
            const std::uint32_t theirs[2] = {other->second.second, other->second.first};
            bool uvsDiffer = false, normalsDiffer = false;
            for (int end = 0; end < 2; ++end) {
                for (int c = 0; c < 2; ++c)
                    uvsDiffer = uvsDiffer || seamed.uvs[2 * mine[end] + c] != seamed.uvs[2 * theirs[end] + c];
                double dot = 0.0;
                for (int c = 0; c < 3; ++c)
                    dot += seamed.normals[3 * mine[end] + c] * seamed.normals[3 * theirs[end] + c];
                // A hard edge bends by more than 20 degrees; copies on smooth surface agree.
                if (mine[end] != theirs[end] && dot < std::cos(20.0 * 3.14159265358979 / 180.0)) {
                    normalsDiffer = true;
                    // Each side's copy carries that side's normal: it leans toward this face
                    // more than the other side's copy does.
                    double towardMine = 0.0, towardTheirs = 0.0;
                    for (int c = 0; c < 3; ++c) {
                        towardMine += seamed.normals[3 * mine[end] + c] * n[c];
                        towardTheirs += seamed.normals[3 * theirs[end] + c] * n[c];
                    }
                    EXPECT_GT(towardMine, towardTheirs);
                } else {
                    EXPECT_GT(dot, 1.0 - 1e-6);
                }
            }
            uvOnly += uvsDiffer && !normalsDiffer;
            normalOnly += normalsDiffer && !uvsDiffer;
            both += uvsDiffer && normalsDiffer;
        }
    }
    const int rows = int(grid.rows), columns = int(grid.columns);
    // Grooves at every sixth of the ring, chart borders at every quarter, the UV wrap along
    // row 0: two grooves on chart borders, four inside charts, two borders on smooth surface.
    EXPECT_EQ(both, 2 * rows);
    EXPECT_EQ(normalOnly, 4 * rows);
    EXPECT_EQ(uvOnly, 2 * rows + columns);
}

} // namespace
