/*
 * Checks how scene instances become the flat position and UV arrays of a bake target, and how
 * extra triangles are then laid around the UV charts. The array tests build small quad scenes, run
 * buildTargetBakeArrays and read the two index lists, which stay parallel with three entries per
 * triangle. The seam tests describe positions and UVs in a UvLayout, take a baker from
 * extendedBaker and look at the triangles from uvTriangleCount on: copies of a neighbour across a
 * smooth seam, fans that continue such a copy, and strips along borders and folds.
 */
#include "raytrace/bake/TargetUvMesh.h"
#include "PassTestSupport.h"
#include "TracerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

using passtest::UvLayout;

// A unit-square quad scene of one mesh with the unit-square UVs of the tracer tests.
tracertest::Scene quadScene(const std::array<double, 16>& world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})
{
    tracertest::Scene scene;
    scene.add(tracertest::flatQuad(0.0), world);
    return scene;
}

// Pairs a refusal message with the edit that provokes it. The first four edits also break
// something that a later check would report, so the expected message proves the order of the
// checks and not just their presence.
struct RefusalCase {
    const char* message;
    std::function<void(tracertest::Scene&)> spoil;
};

TEST(TargetBakeArrays, RefusesIncompleteInstancesInOrderAndLeavesArraysAlone)
{
    const qvn::UIntVector noIndices;
    const qvn::DoubleVector noValues;
    // The lambdas store the addresses of noIndices and noValues in the views, so both vectors must
    // outlive the scenes. An empty vector behind a valid pointer has to count as missing too.
    const std::vector<RefusalCase> cases{
        {"Instance uses invalid mesh index.",
         [](tracertest::Scene& s) {
             s.instances.at(0)->meshIndex = 7;
             s.views.at(0)->positions = nullptr;
         }},
        {"Mesh is missing 3D positions.",
         [&](tracertest::Scene& s) {
             s.views.at(0)->positions = &noValues;
             s.views.at(0)->uvSets[0] = {};
         }},
        {"Mesh is missing position indices.",
         [&](tracertest::Scene& s) {
             s.views.at(0)->positionIndices = &noIndices;
             s.views.at(0)->uvSets[0] = {};
         }},
        {"Mesh is missing uvs.",
         [&](tracertest::Scene& s) {
             s.views.at(0)->uvSets[0].values = &noValues;
             s.views.at(0)->uvSets[0].indices = nullptr;
         }},
        {"Mesh is missing uv indices.", [&](tracertest::Scene& s) { s.views.at(0)->uvSets[0].indices = &noIndices; }},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case needs a fresh scene, since spoil damages the views in place.
        tracertest::Scene scene = quadScene();
        c.spoil(scene);
        qvn::TargetBakeArrays arrays;
        // The value 42.0 is a marker: a refused call must leave earlier content as it was.
        arrays.positions = {42.0};
        const qvn::Result result = qvn::buildTargetBakeArrays(scene.views, scene.instances, -1, arrays);
        EXPECT_EQ(result.code(), 1);
        EXPECT_EQ(result.messageText(), c.message);
        EXPECT_EQ(arrays.positions, std::vector<double>{42.0});
        EXPECT_TRUE(arrays.uvIndices.empty());
    }
}

TEST(TargetBakeArrays, TagFilterKeepsFilteredSlotsAsZeroTriangles)
{
    // The quad has two triangles and gets one material entry for each. Under the filter 0x01000000
    // the entry 0x01000003 passes although its low digits differ, while 0x02000001 is left out.
    tracertest::SceneMesh mesh = tracertest::flatQuad(0.0);
    mesh.triangleMaterials.pushBack(0x01000003u);
    mesh.triangleMaterials.pushBack(0x02000001u);
    tracertest::Scene scene;
    scene.add(std::move(mesh));
    qvn::TargetBakeArrays arrays;
    ASSERT_TRUE(qvn::buildTargetBakeArrays(scene.views, scene.instances, 0x01000000, arrays).ok());
    // Six indices, not three: a filtered triangle keeps its slot, so triangle numbers still match
    // those of the mesh.
    ASSERT_EQ(arrays.positionIndices.size(), 6u);
    ASSERT_EQ(arrays.uvIndices.size(), 6u);
    EXPECT_EQ((std::vector<std::uint32_t>(arrays.positionIndices.begin(), arrays.positionIndices.begin() + 3)),
              (std::vector<std::uint32_t>{0, 1, 2}));
    for (std::size_t k = 3; k < 6; ++k) {
        EXPECT_EQ(arrays.positionIndices[k], 0u);
        EXPECT_EQ(arrays.uvIndices[k], 0u);
    }
    // Every UV value becomes (u, v, 0).
    EXPECT_EQ(arrays.uvCoordinates.size() % 3, 0u);
    for (std::size_t k = 2; k < arrays.uvCoordinates.size(); k += 3)
        EXPECT_EQ(arrays.uvCoordinates[k], 0.0);
}

TEST(TargetBakeArrays, MirroredInstanceKeepsTheFacingOfAnUnmirroredCopy)
{
    // The second instance mirrors x and is moved back over the first.
    tracertest::Scene scene = quadScene();
    // The last row of the matrix holds the translation, so x becomes 1 - x and the copy covers the
    // same unit square.
    scene.add(tracertest::flatQuad(0.0), {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1});
    qvn::TargetBakeArrays arrays;
    ASSERT_TRUE(qvn::buildTargetBakeArrays(scene.views, scene.instances, -1, arrays).ok());
    ASSERT_EQ(arrays.positionIndices.size(), 12u);
    // Triangles 2 and 3 are the mirrored ones. Triangle 2's corners (0, 0), (1, 0), (1, 1) land at
    // (1, 0), (0, 0), (0, 1); in that order its normal would be -z, and exchanging the last two
    // corners turns it back to +z.
    for (std::size_t t = 0; t < 4; ++t) {
        const auto n = qvn::triangleFaceNormal(arrays.positionIndices, arrays.positions, t);
        EXPECT_NEAR(n[2], 1.0, 1e-12) << "triangle " << t;
    }
    // The mirrored copy exchanges corners 1 and 2 in both lists, so UV corners stay paired
    // with their positions.
    EXPECT_EQ(arrays.positionIndices[6], 4u + 0u);
    // The first quad has four positions, so the copy's begin at 4 and its first triangle reads (4,
    // 6, 5).
    EXPECT_EQ(arrays.positionIndices[7], 4u + 2u);
    EXPECT_EQ(arrays.positionIndices[8], 4u + 1u);
    const std::uint32_t uvBase = 6; // the first mesh has one UV per corner
    EXPECT_EQ(arrays.uvIndices[6], uvBase + 0u);
    EXPECT_EQ(arrays.uvIndices[7], uvBase + 2u);
    EXPECT_EQ(arrays.uvIndices[8], uvBase + 1u);
    EXPECT_LT(qvn::instanceDeterminant(scene.instances.at(1)->world), 0.0);
}

TEST(UvSeamExtension, SmoothSeamGetsOneMirroredTrianglePerSide)
{
    const UvLayout layout = passtest::diagonalSeam(0.4, {0.5, 0.0});
    const qvn::TexelBaker baker = passtest::extendedBaker(layout);
    EXPECT_EQ(baker.uvTriangleCount, 2u);
    const auto intoFirst = passtest::extensionsOf(baker, 1, 0);
    ASSERT_EQ(intoFirst.size(), 1u);
    EXPECT_EQ(passtest::extensionsOf(baker, 0, 1).size(), 1u);
    // The neighbour lands in the first chart as its translated copy, corner by corner in
    // its own corner order; the far corner lies below the UV plane.
    const std::size_t t = baker.uvTriangleCount + intoFirst[0];
    // Layout indices 3 to 5 belong to triangle 1. Taking 0.5 off u undoes the offset between the
    // charts, so the copy joins the first chart along the diagonal.
    for (std::size_t k = 0; k < 3; ++k) {
        const auto corner = passtest::uvCornerOf(baker, t, k);
        const auto& source = layout.uvs[layout.uvIndices[3 + k]];
        EXPECT_NEAR(corner[0], source[0] - 0.5, 1e-12);
        EXPECT_NEAR(corner[1], source[1], 1e-12);
    }
    // The far corner is 0.4 / sqrt(2), about 0.283, from the seam and sinks by a tenth of that,
    // about 0.028. A corner on the seam stays at depth 0.
    EXPECT_NEAR(passtest::uvCornerOf(baker, t, 2)[2], -0.1 * 0.4 / std::sqrt(2.0), 1e-12);
    EXPECT_EQ(passtest::uvCornerOf(baker, t, 0)[2], 0.0);
}

// A layout whose extensions must all be strips, with the expected number of strip triangles: two
// for each edge that gets a strip.
struct StripOnlyCase {
    const char* name;
    UvLayout layout;
    std::size_t strips;
};

TEST(UvSeamExtension, SharpFoldsLongSeamsAndClosedIslandsGetOnlyStrips)
{
    // The two triangles share t0 and t2, so the diagonal is an inner edge and only the four outer
    // edges are borders.
    UvLayout island;
    {
        const std::uint32_t p0 = island.vertex(0, 0, 0), p1 = island.vertex(1, 0, 0), p2 = island.vertex(1, 1, 0),
                            p3 = island.vertex(0, 1, 0);
        const std::uint32_t t0 = island.uv(0, 0), t1 = island.uv(0.5, 0), t2 = island.uv(0.5, 0.5),
                            t3 = island.uv(0, 0.5);
        island.triangle({p0, p1, p2}, {t0, t1, t2});
        island.triangle({p0, p2, p3}, {t0, t2, t3});
    }
    // The fold gives strips to three edges of each triangle: 2 * 3 * 2 = 12. In the second case
    // the seam is 0.8 * sqrt(2), about 1.13, long and gets nothing, which leaves the four outer
    // edges: 4 * 2 = 8.
    const std::vector<StripOnlyCase> cases{
        {"fold of 90 degrees: strips on both sides of the seam", passtest::diagonalSeam(0.4, {0.5, 0.0}, 1.0), 12},
        {"seam longer than one UV unit: no mirror, strips on the borders", passtest::diagonalSeam(0.8, {1.0, 0.0}), 8},
        {"island bordered by mesh boundaries", island, 8},
    };
    for (const StripOnlyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const qvn::TexelBaker baker = passtest::extendedBaker(c.layout);
        // The pair -1, -1 selects the strips. The same count in extensionOwner means that no
        // mirrored triangle was added beside them.
        EXPECT_EQ(passtest::extensionsOf(baker, -1, -1).size(), c.strips);
        EXPECT_EQ(baker.extensionOwner.size(), c.strips);
        for (std::size_t k = 0; k < baker.extensionOwner.size(); ++k)
            EXPECT_EQ(passtest::uvCornerOf(baker, baker.uvTriangleCount + k, 1)[2], -0.001);
    }
}

TEST(UvSeamExtension, StripVerticesAtOneCornerMergeToTheirMidpoint)
{
    UvLayout quad;
    const std::uint32_t p0 = quad.vertex(0, 0, 0), p1 = quad.vertex(1, 0, 0), p2 = quad.vertex(1, 1, 0),
                        p3 = quad.vertex(0, 1, 0);
    const std::uint32_t t0 = quad.uv(0, 0), t1 = quad.uv(0.5, 0), t2 = quad.uv(0.5, 0.5), t3 = quad.uv(0, 0.5);
    quad.triangle({p0, p1, p2}, {t0, t1, t2});
    quad.triangle({p0, p2, p3}, {t0, t2, t3});
    const qvn::TexelBaker baker = passtest::extendedBaker(quad);
    // Four real UV vertices and one merged strip vertex per corner, pushed out diagonally.
    ASSERT_EQ(baker.uvCoordinates.size(), 3u * 8u);
    // Two border edges meet at each corner. At (0, 0) their strips would end at (0, -0.01) and
    // (-0.01, 0), whose midpoint is (-0.005, -0.005).
    const std::vector<std::array<double, 2>> expected{
        {-0.005, -0.005}, {0.505, -0.005}, {0.505, 0.505}, {-0.005, 0.505}};
    for (const auto& point : expected) {
        // The order of the merged vertices is left open, so each expected point is searched for
        // among vertices 4 to 7.
        bool found = false;
        for (std::size_t v = 4; v < 8; ++v)
            found |= std::abs(baker.uvCoordinates[3 * v] - point[0]) < 1e-12 &&
                     std::abs(baker.uvCoordinates[3 * v + 1] - point[1]) < 1e-12 &&
                     baker.uvCoordinates[3 * v + 2] == -0.001;
        EXPECT_TRUE(found) << point[0] << ", " << point[1];
    }
}

// Chart A: triangle 0. Chart B: triangles 1 and 2 sharing an inner edge; the seam runs
// between triangles 0 and 1. With a third chart, triangle 3 lies across a smooth seam from
// triangle 2.
UvLayout fanLayout(bool thirdChart)
{
    UvLayout layout;
    const std::uint32_t p0 = layout.vertex(0, 0, 0), p1 = layout.vertex(1, 0, 0), p2 = layout.vertex(0, 1, 0),
                        p3 = layout.vertex(1, 1, 0), p4 = layout.vertex(2, 0, 0), p5 = layout.vertex(2, 1, 0);
    const std::uint32_t a0 = layout.uv(0, 0), a1 = layout.uv(0.2, 0), a2 = layout.uv(0, 0.2);
    // Chart B is chart A's frame moved by 0.4 in u: position 1 is (0.2, 0) in A and (0.6, 0) in B.
    const std::uint32_t b1 = layout.uv(0.6, 0), b3 = layout.uv(0.6, 0.2), b2 = layout.uv(0.4, 0.2),
                        b4 = layout.uv(0.8, 0);
    layout.triangle({p0, p1, p2}, {a0, a1, a2});
    layout.triangle({p1, p3, p2}, {b1, b3, b2});
    layout.triangle({p1, p4, p3}, {b1, b4, b3});
    if (thirdChart) {
        const std::uint32_t c3 = layout.uv(0.2, 0.7), c4 = layout.uv(0.4, 0.5), c5 = layout.uv(0.4, 0.7);
        layout.triangle({p3, p4, p5}, {c3, c4, c5});
    }
    return layout;
}

TEST(UvSeamExtension, FansContinueIntoTheNeighbourChartAndStopAtBordersAndSmoothSeams)
{
    const qvn::TexelBaker baker = passtest::extendedBaker(fanLayout(false));
    EXPECT_EQ(passtest::extensionsOf(baker, 1, 0).size(), 1u);
    EXPECT_EQ(passtest::extensionsOf(baker, 0, 1).size(), 1u);
    // Triangle 2 meets triangle 0 only at position 1, not along an edge, so it can reach chart A
    // only as a fan around that vertex.
    const auto fan = passtest::extensionsOf(baker, 2, 0);
    ASSERT_EQ(fan.size(), 1u);
    // Triangle 2 mapped into chart A: its far corner (position 4) lands at (0.4, 0), its depth
    // a tenth of its distance from the fan vertex (position 1 at (0.2, 0)).
    const auto far = passtest::uvCornerOf(baker, baker.uvTriangleCount + fan[0], 1);
    EXPECT_NEAR(far[0], 0.4, 1e-12);
    EXPECT_NEAR(far[1], 0.0, 1e-12);
    EXPECT_NEAR(far[2], -0.02, 1e-12);
    // No fan reaches past chart B's borders, and none runs from chart B into chart A's
    // single triangle.
    std::size_t owned = 0;
    // Strips have a negative owner. The three owned triangles are the mirrored pair at the seam
    // and the one fan.
    for (std::int32_t owner : baker.extensionOwner)
        owned += owner >= 0 ? 1 : 0;
    EXPECT_EQ(owned, 3u);

    // Once triangle 2 borders a smooth seam of its own, the fan from chart A stops before it.
    const qvn::TexelBaker stopped = passtest::extendedBaker(fanLayout(true));
    EXPECT_EQ(passtest::extensionsOf(stopped, 1, 0).size(), 1u);
    EXPECT_TRUE(passtest::extensionsOf(stopped, 2, 0).empty());
    EXPECT_EQ(passtest::extensionsOf(stopped, 3, 2).size(), 1u);
    EXPECT_EQ(passtest::extensionsOf(stopped, 2, 3).size(), 1u);
}

} // namespace
