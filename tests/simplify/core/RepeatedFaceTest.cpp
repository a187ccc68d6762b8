// No collapse leaves a face on the three corners of another face. The two walls of a thin
// fin used to be pressed into one double-sided sheet (each of its triangles twice, once per
// facing), and a cube decimated far down ended as two back-to-back triangles.

#include "tests/simplify/support/DecimationFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Mesh {
    std::vector<double> positions;
    std::vector<std::uint32_t> indices;
};

// A closed box-cell solid on the grid xs x ys x zs: cell (i, j, k) is solid when `filled`
// says so, and every face between a solid and an empty cell is written as two triangles,
// wound outward. Vertices are shared, so every edge has exactly two faces.
template <class Filled>
Mesh cellSolid(const std::vector<double>& xs, const std::vector<double>& ys, const std::vector<double>& zs,
               Filled filled)
{
    Mesh mesh;
    std::map<std::tuple<int, int, int>, std::uint32_t> ids;
    auto vid = [&](int i, int j, int k) {
        const auto [it, added] = ids.emplace(std::tuple{i, j, k}, std::uint32_t(mesh.positions.size() / 3));
        if (added)
            mesh.positions.insert(mesh.positions.end(), {xs[i], ys[j], zs[k]});
        return it->second;
    };
    const int nx = int(xs.size()) - 1, ny = int(ys.size()) - 1, nz = int(zs.size()) - 1;
    auto full = [&](int i, int j, int k) {
        return i >= 0 && i < nx && j >= 0 && j < ny && k >= 0 && k < nz && filled(i, j, k);
    };
    auto quad = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        mesh.indices.insert(mesh.indices.end(), {a, b, c, a, c, d});
    };
    for (int i = 0; i < nx; ++i) {
        for (int j = 0; j < ny; ++j) {
            for (int k = 0; k < nz; ++k) {
                if (!full(i, j, k))
                    continue;
                if (!full(i - 1, j, k))
                    quad(vid(i, j, k), vid(i, j, k + 1), vid(i, j + 1, k + 1), vid(i, j + 1, k));
                if (!full(i + 1, j, k))
                    quad(vid(i + 1, j, k), vid(i + 1, j + 1, k), vid(i + 1, j + 1, k + 1), vid(i + 1, j, k + 1));
                if (!full(i, j - 1, k))
                    quad(vid(i, j, k), vid(i + 1, j, k), vid(i + 1, j, k + 1), vid(i, j, k + 1));
                if (!full(i, j + 1, k))
                    quad(vid(i, j + 1, k), vid(i, j + 1, k + 1), vid(i + 1, j + 1, k + 1), vid(i + 1, j + 1, k));
                if (!full(i, j, k - 1))
                    quad(vid(i, j, k), vid(i, j + 1, k), vid(i + 1, j + 1, k), vid(i + 1, j, k));
                if (!full(i, j, k + 1))
                    quad(vid(i, j, k + 1), vid(i + 1, j, k + 1), vid(i + 1, j + 1, k + 1), vid(i, j + 1, k + 1));
            }
        }
    }
    return mesh;
}

// A T-shaped bar: a block 0.13 x 1 x 0.1 with a fin 0.01 thick and 0.3 tall along its top
// (20 vertices, 36 triangles).
Mesh finOnBlock()
{
    return cellSolid({0.0, 0.06, 0.07, 0.13}, {0.0, 1.0}, {0.0, 0.1, 0.4},
                     [](int i, int, int k) { return k == 0 || i == 1; });
}

// The plain cube of 8 vertices and 12 triangles.
Mesh cube()
{
    return cellSolid({0.0, 1.0}, {0.0, 1.0}, {0.0, 1.0}, [](int, int, int) { return true; });
}

// The result faces whose corner positions (rounded to 1e-6) are those of an earlier face.
std::size_t repeatedFaces(const std::vector<double>& positions, const std::vector<std::uint32_t>& indices)
{
    std::set<std::array<std::array<long long, 3>, 3>> seen;
    std::size_t repeated = 0;
    for (std::size_t f = 0; f < indices.size() / 3; ++f) {
        std::array<std::array<long long, 3>, 3> corners{};
        for (std::size_t k = 0; k < 3; ++k) {
            for (std::size_t c = 0; c < 3; ++c)
                corners[k][c] = std::llround(positions[3 * indices[3 * f + k] + c] * 1e6);
        }
        std::sort(corners.begin(), corners.end());
        if (!seen.insert(corners).second)
            ++repeated;
    }
    return repeated;
}

struct Case {
    std::string name;
    Mesh (*mesh)();
    double percent;
    bool withUvs;
};

TEST(RepeatedFaceTest, NoCollapseLeavesAFaceOnAnotherFacesCorners)
{
    std::vector<Case> cases;
    for (const double percent : {5.0, 10.0, 15.0, 20.0, 30.0, 40.0, 60.0}) {
        cases.push_back({"fin", &finOnBlock, percent, false});
        cases.push_back({"fin with UVs", &finOnBlock, percent, true});
    }
    for (const double percent : {5.0, 10.0, 20.0, 30.0})
        cases.push_back({"cube", &cube, percent, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " at " + std::to_string(c.percent) + " %");
        const Mesh mesh = c.mesh();
        ASSERT_EQ(repeatedFaces(mesh.positions, mesh.indices), 0u);
        const auto faces = std::uint64_t(double(mesh.indices.size() / 3) * c.percent / 100.0);
        qvn::SimplificationParams params = decimation_fixtures::driverParams(faces);
        qvn::DoubleVector positions;
        qvn::UIntVector indices;
        qvn::DoubleVector uvs;
        positions.vector() = mesh.positions;
        indices.vector() = mesh.indices;
        // Planar UVs from x and y: one chart without seams, so that only the collapse rules
        // decide.
        for (std::size_t v = 0; v < mesh.positions.size() / 3; ++v)
            uvs.vector().insert(uvs.vector().end(), {mesh.positions[3 * v], mesh.positions[3 * v + 1]});
        qvn::Metrics metrics;
        const qvn::Result result = qvn::decimateMesh(indices, positions, c.withUvs ? &uvs : nullptr, nullptr, params,
                                                     nullptr, nullptr, nullptr, metrics);
        ASSERT_TRUE(result.ok()) << result.message();
        EXPECT_GE(indices.size(), 3u);
        EXPECT_EQ(repeatedFaces(positions.vector(), indices.vector()), 0u);
    }
}

} // namespace
