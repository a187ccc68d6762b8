#include "tests/simplify/support/CollapseCore.h"

#include "asset/Adjacency.h"
#include "asset/Normals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The initial quadrics compute face normals and areas on the fly: they must be the values
// the per-face arrays held, to the bit, degenerate faces included.
TEST(FacePlanesTest, FaceNormalsAndAreasMatchThePerFaceArraysToTheBit)
{
    const std::vector<double> positions = {0.0, 0.0,   0.0, 1.0, 0.1, 0.0, 0.2, 1.3, 0.4, 0.7, 0.9,
                                           2.1, -1e-3, 5.0, 1e8, 0.3, 0.3, 0.3, 0.6, 0.6, 0.6};
    const std::vector<std::uint32_t> indices = {0, 1, 2, 1, 3, 2, 0, 2,
                                                4, 4, 2, 3, 5, 6, 5, // two corners alike: no area
                                                0, 5, 6};            // corners on a line
    std::vector<double> normals, areas;
    qvn::computeTriangleNormalsAndAreas(indices, positions, normals, &areas);
    for (std::size_t f = 0; f < indices.size() / 3; ++f) {
        const qvn::FaceNormalAndArea face = qvn::faceNormalAndArea(positions, indices, f);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(face.area), std::bit_cast<std::uint64_t>(areas[f])) << "face " << f;
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(face.normal[k]), std::bit_cast<std::uint64_t>(normals[3 * f + k]))
                << "face " << f << ", component " << k;
    }
}

// Two faces (0, 1, 2) and (2, 1, 3) of a unit square, the second turned about their shared
// edge by `foldDegrees`, so that their normals meet at that angle.
TEST(FacePlanesTest, BoundaryCornersAndFoldsSharperThanTheLimitGetPlanes)
{
    struct Case {
        double foldDegrees;
        double foldCosine;
        std::size_t expectedPlanes; // 4 boundary edges, and the inner edge when folded enough
    };
    const Case cases[] = {{0.0, 0.0, 4}, {80.0, 0.0, 4}, {135.0, 0.0, 5}, {135.0, -0.9, 4}, {170.0, -0.9, 5}};
    for (const Case& c : cases) {
        const double angle = c.foldDegrees * M_PI / 180.0;
        const double reach = std::sqrt(0.5); // from the shared edge's middle to corner 3
        const double along = reach * std::cos(angle) * std::sqrt(0.5);
        const std::vector<double> positions = {0.0, 0.0, 0.0, 1.0,         0.0,         0.0,
                                               0.0, 1.0, 0.0, 0.5 + along, 0.5 + along, reach * std::sin(angle)};
        const std::vector<std::uint32_t> indices = {0, 1, 2, 2, 1, 3};
        std::vector<std::uint32_t> ring;
        qvn::computeCornerAdjacency(indices, 4, ring, nullptr);
        std::vector<std::size_t> corners;
        qvn::forEachConstrainedCorner(indices, positions, ring, c.foldCosine,
                                      [&](std::size_t corner, const qvn::Vec3& normal) {
                                          corners.push_back(corner);
                                          EXPECT_DOUBLE_EQ(normal[2], corner < 3 ? 1.0 : std::cos(angle));
                                      });
        EXPECT_EQ(corners.size(), c.expectedPlanes) << c.foldDegrees << " degrees, limit " << c.foldCosine;
    }
}

} // namespace
