#include "CleanupTestSupport.h"
#include "GeometryFixtures.h"
#include "LogCapture.h"

#include "asset/Mesh.h"
#include "core/Chart.h"
#include "core/UvUnwrapServices.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>

using cleanup_test::plainMeshOf;
using cleanup_test::values;
using geometry_fixtures::doubles;
using geometry_fixtures::uints;

namespace {

class MeshReindexingTest : public LogCapture {};

// Two triangles on the edge 1-2 of a unit square.
qvnx::Mesh square() { return plainMeshOf({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 2, 1, 3}); }

// A transform is nine values in a flat array; this one must leave the coordinates exactly equal,
// not just close.
const std::array<double, 9> kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// The offset sits in elements 6 and 7, the last column when the nine values are read column by
// column. With (1, 0) the point (0, 1) becomes (1, 1).
std::array<double, 9> translation(double du, double dv) { return {1, 0, 0, 0, 1, 0, du, dv, 1}; }

// The first argument brings the normals into the unification. Points 1 and 2 belong to both
// triangles but have a +z normal in one and a +y normal in the other, so each splits in two: 4 + 2
// = 6 points, or 18 values.
TEST_F(MeshReindexingTest, UnifyingSplitsVerticesWhereNormalsDiffer)
{
    qvnx::Mesh mesh = square();
    mesh.normals = doubles({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0});
    mesh.normalIndices = uints({0, 1, 2, 3, 4, 5});
    ASSERT_TRUE(mesh.unifyIndexBuffers(true, false, false, false));
    EXPECT_EQ(mesh.positions->size(), 18u);
    EXPECT_EQ(mesh.normals.size(), 18u);
    EXPECT_EQ(values(mesh.positionIndices), values(mesh.normalIndices));
}

// The fourth argument makes the material part of what tells vertices apart. The two vertices on
// the shared edge are then doubled, giving 6; without it the 4 stay shared.
TEST_F(MeshReindexingTest, SplitByMaterialKeepsMaterialsApart)
{
    for (bool split : {true, false}) {
        qvnx::Mesh mesh = square();
        mesh.triangleMaterials = uints({4, 1});
        ASSERT_TRUE(mesh.unifyIndexBuffers(false, false, false, split));
        EXPECT_EQ(mesh.positions->size() / 3, split ? 6u : 4u);
    }
}

// Joints are integers, while the staging buffer holds doubles, so the values must come back
// unchanged and the staging buffer must end up empty. Nothing here splits a vertex, so their order
// stays too. The tangent frames are dropped, since their indices belong to the old corners. A mesh
// without any geometry makes the call return false.
TEST_F(MeshReindexingTest, UnifyingPassesJointsThroughStagingAndDropsFrames)
{
    qvnx::Mesh mesh = square();
    mesh.joints = uints({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    mesh.weights = doubles({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
    mesh.tangents = doubles({1, 0, 0});
    mesh.bitangents = doubles({0, 1, 0});
    mesh.tangentIndices = uints({0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(mesh.unifyIndexBuffers(false, false, false, false));
    EXPECT_EQ(values(mesh.joints), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_TRUE(mesh.stagedJoints.empty());
    EXPECT_TRUE(mesh.tangents.empty());
    EXPECT_TRUE(mesh.tangentIndices.empty());
    qvnx::Mesh empty;
    EXPECT_FALSE(empty.unifyIndexBuffers(true, true, false, false));
}

TEST_F(MeshReindexingTest, VertexCacheOrderLeavesQuadMeshAndMovesPolygonIds)
{
    const auto strip = geometry_fixtures::strip();
    qvnx::Mesh quad;
    quad.positions->vector() = strip.positions;
    quad.positionIndices.vector() = strip.indices;
    // This kind marks the triangles as pairs that form quads, as the ids 0, 0, 1, 1 show;
    // reordering single triangles would tear the pairs apart.
    quad.primitiveKind = 1;
    quad.polygonIds = uints({0, 0, 1, 1});
    const auto before = values(quad.positionIndices);
    quad.optimizeForVertexCache();
    EXPECT_EQ(values(quad.positionIndices), before);

    const auto sphere = tangent_test::uvSphere(6, 8);
    qvnx::Mesh mesh;
    mesh.positions->assign(*sphere.positions);
    mesh.positionIndices = sphere.positionIndices;
    const std::size_t n = mesh.positionIndices.size() / 3;
    // Maps the three indices of a triangle to its id. The lookup after the reorder works only
    // while the vertices keep their numbers and a triangle keeps the order of its corners.
    std::map<std::array<std::uint32_t, 3>, std::uint32_t> idOf;
    for (std::uint32_t t = 0; t < n; ++t) {
        mesh.polygonIds.pushBack(1000 + t);
        idOf[{mesh.positionIndices[3 * t], mesh.positionIndices[3 * t + 1], mesh.positionIndices[3 * t + 2]}] =
            1000 + t;
    }
    const std::vector<double> positions = values(*mesh.positions);
    mesh.optimizeForVertexCache();
    ASSERT_EQ(mesh.polygonIds.size(), n);
    // Without a real change of order the id check below would pass even if the ids were never
    // moved.
    EXPECT_NE(values(mesh.positionIndices), values(sphere.positionIndices));
    for (std::uint32_t t = 0; t < n; ++t) {
        // Every vertex is used, so the numbering is unchanged.
        const std::array<std::uint32_t, 3> tri{mesh.positionIndices[3 * t], mesh.positionIndices[3 * t + 1],
                                               mesh.positionIndices[3 * t + 2]};
        EXPECT_EQ(idOf[tri], mesh.polygonIds[t]) << t;
    }
    EXPECT_EQ(values(*mesh.positions), positions);
}

TEST_F(MeshReindexingTest, VertexCacheOrderMovesEveryIndexBufferWithItsTriangles)
{
    const auto sphere = tangent_test::uvSphere(6, 8);
    qvnx::Mesh mesh;
    mesh.positions->assign(*sphere.positions);
    mesh.positionIndices = sphere.positionIndices;
    const std::size_t corners = mesh.positionIndices.size();
    // Normal indices repeat the position indices; UV and tangent indices number the corners.
    mesh.normalIndices = mesh.positionIndices;
    mesh.normals.assign(3 * (mesh.positions->size() / 3), 0.5);
    mesh.addUvSet();
    mesh.uvSets[0].assign(2 * corners, 0.25);
    mesh.uvIndexSets[0].resize(corners);
    // Corner c gets index c, so a moved index tells which corner it came from: if old triangle 5
    // lands in slot 0, the indices there must be 15, 16, 17.
    std::iota(mesh.uvIndexSets[0].begin(), mesh.uvIndexSets[0].end(), 0u);
    mesh.tangentIndices = mesh.uvIndexSets[0];
    std::map<std::array<std::uint32_t, 3>, std::uint32_t> triangleOf;
    for (std::uint32_t t = 0; t < corners / 3; ++t)
        triangleOf[{mesh.positionIndices[3 * t], mesh.positionIndices[3 * t + 1], mesh.positionIndices[3 * t + 2]}] = t;

    mesh.reorderForVertexCache();
    EXPECT_NE(values(mesh.positionIndices), values(sphere.positionIndices));
    EXPECT_EQ(values(mesh.normalIndices), values(mesh.positionIndices));
    for (std::uint32_t t = 0; t < corners / 3; ++t) {
        const std::uint32_t source =
            triangleOf[{mesh.positionIndices[3 * t], mesh.positionIndices[3 * t + 1], mesh.positionIndices[3 * t + 2]}];
        for (std::uint32_t k = 0; k < 3; ++k) {
            EXPECT_EQ(mesh.uvIndexSets[0][3 * t + k], 3 * source + k) << t;
            EXPECT_EQ(mesh.tangentIndices[3 * t + k], 3 * source + k) << t;
        }
    }
}

// The mask holds 1 for a triangle to keep, and the call returns how many were removed. Unlike the
// removal of degenerate triangles, this one keeps the order of the rest. The removed triangle (2,
// 1, 3) is saved with a numbering of its own: the positions of points 2, 1, 3 are stored in that
// order and indexed 0, 1, 2.
TEST_F(MeshReindexingTest, RemoveTrianglesKeepsOrderAndAccumulatesRemovedOnes)
{
    qvnx::Mesh mesh = plainMeshOf({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 2, 0}, {0, 1, 2, 2, 1, 3, 1, 3, 4});
    mesh.triangleMaterials = uints({5, 6, 7});
    mesh.polygonIds = uints({8, 9, 10});
    mesh.faceNormals = doubles({0, 0, 1, 0, 1, 0, 1, 0, 0});
    mesh.triangleAreas = doubles({0.5, 0.25, 0.125});
    EXPECT_EQ(mesh.removeTriangles(uints({1, 0, 1})), 1u);
    EXPECT_EQ(values(mesh.triangleMaterials), (std::vector<std::uint32_t>{5, 7}));
    EXPECT_EQ(values(mesh.faceNormals), (std::vector<double>{0, 0, 1, 1, 0, 0}));
    EXPECT_EQ(values(mesh.triangleAreas), (std::vector<double>{0.5, 0.125}));
    EXPECT_EQ(values(mesh.polygonIds), (std::vector<std::uint32_t>{8, 10}));
    EXPECT_EQ(values(mesh.positionIndices), (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 4}));
    EXPECT_EQ(values(mesh.removedIndices), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(values(mesh.removedPositions), (std::vector<double>{0, 1, 0, 1, 0, 0, 1, 1, 0}));

    // Far-away points, so the weld cannot merge them with the first three.
    qvnx::Mesh second = plainMeshOf({7, 7, 7, 8, 7, 7, 7, 8, 7}, {0, 1, 2});
    second.removedIndices = mesh.removedIndices;
    second.removedPositions = mesh.removedPositions;
    // Three removed points are already there, so the new triangle is appended as 3, 4, 5. Removing
    // the last triangle leaves an empty index buffer.
    EXPECT_EQ(second.removeTriangles(uints({0})), 1u);
    EXPECT_EQ(values(second.removedIndices), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(second.positionIndices.empty());
}

TEST_F(MeshReindexingTest, UvTransforms)
{
    qvnx::Mesh mesh = square();
    mesh.addUvSet();
    mesh.uvSets[0] = doubles({0, 0, 1, 0, 0, 1, 1, 1});
    mesh.uvIndexSets[0] = uints({0, 1, 2, 2, 1, 3});
    mesh.transformUvSet(0, kIdentity);
    EXPECT_EQ(values(mesh.uvSets[0]), (std::vector<double>{0, 0, 1, 0, 0, 1, 1, 1}));
    mesh.transformUvSet(0, translation(1, 0));
    EXPECT_EQ(values(mesh.uvSets[0]), (std::vector<double>{1, 0, 2, 0, 1, 1, 2, 1}));

    qvnx::Mesh two = square();
    two.addUvSet();
    two.uvSets[0] = doubles({0, 0, 1, 0, 0, 1, 1, 1});
    two.uvIndexSets[0] = uints({0, 1, 2, 2, 1, 3});
    two.triangleMaterials = uints({0, 1});
    // The map goes from material to transform. A UV point used under two materials cannot hold
    // both results, so it has to be copied before it is moved.
    two.applyUvTransforms(0, {{0, translation(10, 0)}, {1, translation(20, 0)}});
    // Points 1 and 2 are shared by both triangles: each gets two copies.
    EXPECT_EQ(two.uvSets[0].size() / 2, 6u);
    // Reads a UV through its corner because the order of the copies is left open. Corners 1 and 4
    // both start at (1, 0) and end at (11, 0) and (21, 0).
    auto uvOf = [&](std::size_t corner) {
        const std::uint32_t p = two.uvIndexSets[0][corner];
        return std::array<double, 2>{two.uvSets[0][2 * p], two.uvSets[0][2 * p + 1]};
    };
    EXPECT_EQ(uvOf(1), (std::array<double, 2>{11, 0}));
    EXPECT_EQ(uvOf(4), (std::array<double, 2>{21, 0}));
    EXPECT_EQ(uvOf(5), (std::array<double, 2>{21, 1}));
}

// One chart per UV island (triangles joined through shared UV points).
class IslandUnwrapper : public qvn::IUvUnwrapServices {
public:
    // Union-find over the points: the corners of a triangle are joined, so triangles linked
    // through shared indices end up under one root. Charts are created in the order of their first
    // triangle, and the triangle ids are then written chart by chart in that same order.
    qvn::Result segmentCharts(const qvn::UIntVector& indices, const qvn::DoubleVector& positions,
                              const qvn::UIntVector*, qvn::ChartList& charts, const qvn::SegmentationParams& params,
                              qvn::UIntVector& triangleIds, qvn::CommonProgressUpdate*) override
    {
        // These checks run inside the call made by the mesh, so a test also fails when other angle
        // limits are passed in.
        EXPECT_EQ(params.cutAngleDeg, 180.0);
        EXPECT_EQ(params.chartAngleDeg, 360.0);
        const std::size_t points = positions.size() / 3;
        std::vector<std::uint32_t> parent(points);
        std::iota(parent.begin(), parent.end(), 0u);
        // A root is its own parent. Each step links a point to its grandparent, which shortens the
        // path for later lookups.
        auto find = [&](std::uint32_t x) {
            while (parent[x] != x)
                x = parent[x] = parent[parent[x]];
            return x;
        };
        for (std::size_t c = 0; c < indices.size(); c += 3)
            for (std::size_t k = 1; k < 3; ++k)
                parent[find(indices[c + k])] = find(indices[c]);
        charts.clear();
        triangleIds.clear();
        std::map<std::uint32_t, qvn::Chart*> byRoot;
        for (std::uint32_t t = 0; t < indices.size() / 3; ++t) {
            // The reference points into the map: a root seen for the first time has a null entry,
            // and the assignment below fills it for the later triangles.
            qvn::Chart*& chart = byRoot[find(indices[3 * t])];
            if (!chart) {
                chart = new qvn::Chart;
                charts.pushBack(chart);
            }
            for (std::size_t k = 0; k < 3; ++k)
                chart->positionIndices.pushBack(indices[3 * t + k]);
        }
        for (std::uint64_t k = 0; k < charts.size(); ++k)
            for (std::uint32_t t = 0; t < indices.size() / 3; ++t)
                if (byRoot[find(indices[3 * t])] == charts.at(k))
                    triangleIds.pushBack(t);
        return {};
    }
    // Ignores its input, so no test here can rely on overlap detection.
    bool hasUvOverlaps(std::span<const std::uint32_t>, std::span<const double>) override { return false; }
};

// The triangles share an edge in space but no UV point, so segmenting by position indices would
// give one chart and by UV indices two.
qvnx::Mesh twoIslands()
{
    qvnx::Mesh mesh = square();
    mesh.addUvSet();
    mesh.uvSets[0] = doubles({0, 0, 1, 0, 0, 1, 5, 5, 6, 5, 5, 6});
    mesh.uvIndexSets[0] = uints({0, 1, 2, 3, 4, 5});
    return mesh;
}

TEST_F(MeshReindexingTest, SegmentChartsPerIslandKeepsCoordinates)
{
    qvn::Service<qvn::IUvUnwrapServices>::Guard guard(std::make_shared<IslandUnwrapper>());
    qvnx::Mesh mesh = twoIslands();
    qvn::ChartList charts;
    mesh.segmentCharts(charts, 0);
    ASSERT_EQ(charts.size(), 2u);
    EXPECT_EQ(values(charts.at(1)->positionIndices), (std::vector<std::uint32_t>{2, 1, 3}));
    EXPECT_EQ(values(mesh.positionIndices), (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 3}));
    ASSERT_EQ(mesh.uvIndexSets[0].size(), 6u);
    for (std::size_t c = 0; c < 6; ++c) {
        const std::uint32_t p = mesh.uvIndexSets[0][c];
        // The UV expected at corner c: the first island for c below 3, then (5, 5), (6, 5) and (5,
        // 6).
        const std::vector<double> expected{c < 3 ? std::vector<double>{0, 0, 1, 0, 0, 1}[2 * c] : 5.0 + (c == 4),
                                           c < 3 ? std::vector<double>{0, 0, 1, 0, 0, 1}[2 * c + 1] : 5.0 + (c == 5)};
        EXPECT_EQ(mesh.uvSets[0][2 * p], expected[0]) << c;
        EXPECT_EQ(mesh.uvSets[0][2 * p + 1], expected[1]) << c;
    }

    // The mesh has no UV set 3, so the two charts of the earlier call must be cleared, not left as
    // a stale result.
    mesh.segmentCharts(charts, 3);
    EXPECT_TRUE(charts.empty());
}

// No guard installs an unwrapper here. The default service reports an error, and the UV set must
// come through unchanged, not half rewritten.
TEST_F(MeshReindexingTest, SegmentChartsWithoutUnwrapperLeavesMesh)
{
    qvnx::Mesh mesh = twoIslands();
    qvn::ChartList charts;
    mesh.segmentCharts(charts, 0);
    EXPECT_NE(err.str().find("not built yet"), std::string::npos);
    EXPECT_EQ(values(mesh.uvSets[0]), (std::vector<double>{0, 0, 1, 0, 0, 1, 5, 5, 6, 5, 5, 6}));
    EXPECT_EQ(values(mesh.uvIndexSets[0]), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
}

// UV set 1 does not exist before the call. It is created, but with no charts it stays empty, and
// the position indices must not be replaced by an equally empty list.
TEST_F(MeshReindexingTest, EmptyChartListKeepsPositionIndices)
{
    qvnx::Mesh mesh = twoIslands();
    qvn::ChartList charts;
    mesh.setUvSetFromCharts(nullptr, charts, 1);
    EXPECT_EQ(values(mesh.positionIndices), (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 3}));
    ASSERT_EQ(mesh.getNumUvSets(), 2u);
    EXPECT_TRUE(mesh.uvSets[1].empty());
    EXPECT_TRUE(mesh.uvIndexSets[1].empty());
}

} // namespace
