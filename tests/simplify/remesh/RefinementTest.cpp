// Edge splits, re-triangulation and obtuse-edge flips of the shrinkwrap refinement.

#include "RemeshFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace {

// A thick slab whose top face is the plane z = 0 around the origin, and an octree over it
// whose leaf diagonal is set to 1 so that the refinement's distances read directly.
std::unique_ptr<remeshtest::BuiltOctree> slabOctree()
{
    auto built = remeshtest::buildOctree(remeshtest::box(-10, -10, -1, 10, 10, 0), 4, 0.0, false);
    EXPECT_TRUE(built->built);
    built->octree.leafDiagonal = 1.0f;
    return built;
}

double signedNormalZ(const qvn::DoubleVector& positions, const qvn::UIntVector& indices, std::size_t t)
{
    const qvn::Vec3d a = remeshtest::vertexAt(positions, *indices.at(3 * t));
    const qvn::Vec3d b = remeshtest::vertexAt(positions, *indices.at(3 * t + 1));
    const qvn::Vec3d c = remeshtest::vertexAt(positions, *indices.at(3 * t + 2));
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

} // namespace

TEST(RefinementSplits, EdgesFarFromTheInputGetAMidpointVertexAimedAtTheInput)
{
    const auto built = slabOctree();
    struct Case {
        std::string name;
        std::vector<double> positions;
        std::vector<std::uint32_t> indices;
        // Per corner: whether the edge from that corner to the next is split.
        std::vector<bool> split;
    };
    const std::vector<Case> cases = {
        {"far above: every edge", {0, 0, 0.5, 1, 0, 0.5, 0, 1, 0.5}, {0, 1, 2}, {true, true, true}},
        {"midpoints within a tenth of the diagonal",
         {0, 0, 0.05, 1, 0, 0.05, 0, 1, 0.05},
         {0, 1, 2},
         {false, false, false}},
        // a-b: the input point lies 0.05 from a; c-a: its midpoint lies 0.05 above the input.
        {"input point near an end", {0, 0, 0.05, 0, 0, 1.05, 0, 1, 0.05}, {0, 1, 2}, {false, true, false}},
        {"no input within reach", {0, 0, 50, 1, 0, 50, 0, 1, 50}, {0, 1, 2}, {false, false, false}},
        {"shared edge: one vertex for both sides",
         {0, 0, 0.5, 1, 0, 0.5, 0, 1, 0.5, 1, 1, 0.5},
         {0, 1, 2, 2, 1, 3},
         {true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvn::DoubleVector positions = remeshtest::toDoubles(c.positions);
        const qvn::UIntVector indices = remeshtest::toIndices(c.indices);
        const std::size_t vertexCount = c.positions.size() / 3;
        std::vector<qvn::Vec3d> normals(vertexCount, qvn::Vec3d{0, 0, 1});
        std::vector<qvn::Vec3d> targets(vertexCount, qvn::Vec3d{0, 0, 0});
        qvn::FreeVertexList freeVertices;
        const std::vector<std::int32_t> marks =
            built->octree.markEdgeSplits(positions, indices, normals, freeVertices, targets);
        ASSERT_EQ(marks.size(), c.indices.size());
        std::set<std::int32_t> made;
        for (std::size_t k = 0; k < marks.size(); ++k) {
            EXPECT_EQ(marks[k] >= 0, c.split[k]) << "corner " << k;
            if (marks[k] < 0)
                continue;
            made.insert(marks[k]);
            // The vertex sits at the edge's midpoint and aims at the input below it.
            const std::size_t t = k / 3;
            const qvn::Vec3d a = remeshtest::vertexAt(positions, c.indices[k]);
            const qvn::Vec3d b = remeshtest::vertexAt(positions, c.indices[3 * t + (k + 1) % 3]);
            const qvn::Vec3d m = remeshtest::vertexAt(positions, std::uint32_t(marks[k]));
            for (std::size_t axis = 0; axis < 3; ++axis)
                EXPECT_DOUBLE_EQ(m[axis], (a[axis] + b[axis]) / 2);
            EXPECT_NEAR(targets[std::size_t(marks[k])][2], 0.0, 1e-6);
        }
        EXPECT_EQ(positions.size() / 3, vertexCount + made.size());
        EXPECT_EQ(targets.size(), positions.size() / 3);
    }
    // The shared edge 1-2 is corner 1 of the first triangle and corner 0 of the second.
    qvn::DoubleVector positions = remeshtest::toDoubles(cases.back().positions);
    std::vector<qvn::Vec3d> normals(4, qvn::Vec3d{0, 0, 1});
    std::vector<qvn::Vec3d> targets(4, qvn::Vec3d{0, 0, 0});
    qvn::FreeVertexList freeVertices;
    const auto marks = built->octree.markEdgeSplits(positions, remeshtest::toIndices(cases.back().indices), normals,
                                                    freeVertices, targets);
    EXPECT_EQ(marks[1], marks[3]);
}

TEST(RefinementSplits, SplitTrianglesFollowTheCornerPatternsWithTheirOrientation)
{
    // Triangle (0, 1, 2) counter-clockwise in the plane; 3, 4, 5 the midpoints of its edges
    // 0-1, 1-2 and 2-0.
    const std::vector<double> points = {0, 0, 0, 4, 0, 0, 0, 4, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0};
    struct Case {
        std::string name;
        std::vector<std::int32_t> marks;
        std::vector<std::uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {"none", {-1, -1, -1}, {0, 1, 2}},
        {"edge 0", {3, -1, -1}, {0, 3, 2, 3, 1, 2}},
        {"edge 1", {-1, 4, -1}, {1, 4, 0, 4, 2, 0}},
        {"edge 2", {-1, -1, 5}, {2, 5, 1, 5, 0, 1}},
        {"edges 0 and 2", {3, -1, 5}, {0, 3, 5, 1, 5, 3, 1, 2, 5}},
        {"edges 0 and 1", {3, 4, -1}, {1, 4, 3, 2, 3, 4, 2, 0, 3}},
        {"edges 1 and 2", {-1, 4, 5}, {2, 5, 4, 0, 4, 5, 0, 1, 4}},
        {"all edges", {3, 4, 5}, {0, 3, 5, 3, 4, 5, 1, 4, 3, 2, 5, 4}},
    };
    const qvn::DoubleVector positions = remeshtest::toDoubles(points);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvn::UIntVector indices = remeshtest::toIndices({0, 1, 2});
        qvn::splitMarkedTriangles(indices, c.marks);
        EXPECT_EQ(std::vector<std::uint32_t>(indices.begin(), indices.end()), c.expected);
        double area = 0.0;
        for (std::size_t t = 0; t < indices.size() / 3; ++t) {
            EXPECT_GT(signedNormalZ(positions, indices, t), 0.0) << "triangle " << t;
            area += signedNormalZ(positions, indices, t);
        }
        EXPECT_DOUBLE_EQ(area, 16.0);
    }
}

TEST(RefinementSplits, AnEdgeOfOneTriangleSplitsOnlyThatTriangle)
{
    // Two triangles sharing edge 1-2; the boundary edge 0-1 of the first is split alone.
    const std::vector<double> points = {0, 0, 0, 2, 0, 0, 0, 2, 0, 2, 2, 0, 1, 0, 0};
    qvn::UIntVector indices = remeshtest::toIndices({0, 1, 2, 2, 1, 3});
    qvn::splitMarkedTriangles(indices, {4, -1, -1, -1, -1, -1});
    EXPECT_EQ(std::vector<std::uint32_t>(indices.begin(), indices.end()),
              (std::vector<std::uint32_t>{0, 4, 2, 2, 1, 3, 4, 1, 2}));
}

TEST(RefinementSplits, AddVertexTakesFreeSlotsFirstThenAppendsWithAZeroTarget)
{
    qvn::DoubleVector positions = remeshtest::toDoubles({0, 0, 0, 1, 1, 1, 2, 2, 2});
    std::vector<qvn::Vec3d> targets(3, qvn::Vec3d{9, 9, 9});
    qvn::FreeVertexList freeVertices{2, 0};
    EXPECT_EQ(qvn::addVertex(positions, freeVertices, {5, 6, 7}, targets), 2);
    EXPECT_EQ(qvn::addVertex(positions, freeVertices, {8, 8, 8}, targets), 0);
    EXPECT_TRUE(freeVertices.empty());
    EXPECT_EQ(qvn::addVertex(positions, freeVertices, {3, 4, 5}, targets), 3);
    EXPECT_EQ(remeshtest::vertexAt(positions, 2), (qvn::Vec3d{5, 6, 7}));
    EXPECT_EQ(remeshtest::vertexAt(positions, 0), (qvn::Vec3d{8, 8, 8}));
    EXPECT_EQ(remeshtest::vertexAt(positions, 3), (qvn::Vec3d{3, 4, 5}));
    ASSERT_EQ(targets.size(), 4u);
    EXPECT_EQ(targets[2], (qvn::Vec3d{9, 9, 9}));
    EXPECT_EQ(targets[3], (qvn::Vec3d{0, 0, 0}));
}

TEST(RefinementSplits, ACornerCapBelowTheSurfaceLeavesItUnchangedApartFromTheNewVertices)
{
    const auto built = slabOctree();
    const std::vector<double> points = {0, 0, 0.5, 1, 0, 0.5, 0, 1, 0.5};
    qvn::DoubleVector positions = remeshtest::toDoubles(points);
    qvn::UIntVector indices = remeshtest::toIndices({0, 1, 2});
    qvn::SurfaceWork work = qvn::prepareSurfaceWork(positions, indices);
    work.targets.assign(3, qvn::Vec3d{0, 0, 0});
    work.active.assign(3, 1);
    qvn::FreeVertexList freeVertices;
    built->octree.refineSurface(positions, indices, work, freeVertices, 2);
    EXPECT_EQ(std::vector<std::uint32_t>(indices.begin(), indices.end()), (std::vector<std::uint32_t>{0, 1, 2}));
    ASSERT_EQ(positions.size(), 18u);
    EXPECT_EQ(std::vector<double>(positions.begin(), positions.begin() + 9), points);
    EXPECT_EQ(work.faceNormals.size(), 1u);
}

namespace {

// Triangle 0 = (A, U, W) with U = (-1, 0, 0) and W = (1, 0, 0), triangle 1 = (W, U, D):
// vertices 0 A, 1 U, 2 W, 3 D.
struct FlipQuad {
    qvn::DoubleVector positions;
    qvn::UIntVector indices;
    qvn::SurfaceWork work;

    FlipQuad(const qvn::Vec3d& a, const qvn::Vec3d& d)
        : positions(remeshtest::toDoubles({a[0], a[1], a[2], -1, 0, 0, 1, 0, 0, d[0], d[1], d[2]})),
          indices(remeshtest::toIndices({0, 1, 2, 2, 1, 3})), work(qvn::prepareSurfaceWork(positions, indices))
    {
    }
};

qvn::RemeshOctree flipOctree(float leafDiagonal = 1.0f)
{
    qvn::RemeshOctree octree;
    octree.leafDiagonal = leafDiagonal;
    return octree;
}

} // namespace

TEST(RefinementFlips, CornerAngleIsTheArcCosineInDegreesWithZeroVectorsAtNinety)
{
    EXPECT_DOUBLE_EQ(qvn::cornerAngleDegrees({1, 0, 0}, {0, 2, 0}), 90.0);
    EXPECT_DOUBLE_EQ(qvn::cornerAngleDegrees({1, 0, 0}, {-3, 0, 0}), 180.0);
    EXPECT_NEAR(qvn::cornerAngleDegrees({1, 1, 0}, {2, 2, 0}), 0.0, 1e-5);
    EXPECT_DOUBLE_EQ(qvn::cornerAngleDegrees({0, 0, 0}, {1, 0, 0}), 90.0);
}

TEST(RefinementFlips, AnAcceptedFlipRewritesBothTrianglesAndTheirVertexLists)
{
    FlipQuad quad({0, -0.05, 0}, {0, 1, 0});
    const qvn::RemeshOctree octree = flipOctree();
    std::set<std::int32_t> touched;
    const std::int32_t other = octree.flipObtuseEdge(quad.positions, quad.indices, quad.work.vertexFaces,
                                                     quad.work.faceNormals, quad.work.vertexNormals, 0, touched);
    EXPECT_EQ(other, 1);
    EXPECT_EQ(std::vector<std::uint32_t>(quad.indices.begin(), quad.indices.end()),
              (std::vector<std::uint32_t>{0, 1, 3, 0, 3, 2}));
    const auto sorted = [](std::vector<std::int32_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(quad.work.vertexFaces[0]), (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(quad.work.vertexFaces[1], (std::vector<std::int32_t>{0}));
    EXPECT_EQ(quad.work.vertexFaces[2], (std::vector<std::int32_t>{1}));
    EXPECT_EQ(sorted(quad.work.vertexFaces[3]), (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(touched, (std::set<std::int32_t>{0, 1, 2, 3}));
    for (const qvn::Vec3d& n : quad.work.faceNormals)
        EXPECT_NEAR(n[2], -1.0, 1e-12);
}

TEST(RefinementFlips, TheCornerThresholdIsInclusive)
{
    // The corner at A = (0, -y, 0) measures 180 - 2 atan(y) degrees.
    const double y160 = std::tan(10.0 * M_PI / 180.0);
    const double y1599 = std::tan(10.05 * M_PI / 180.0);
    const double exact = qvn::cornerAngleDegrees({-1, y160, 0}, {1, y160, 0});
    struct Case {
        std::string name;
        double y;
        double threshold;
        bool flips;
    };
    const std::vector<Case> cases = {
        {"corner at the threshold", y160, exact, true},
        {"threshold just above the corner", y160, std::nextafter(exact, 200.0), false},
        {"159.9 degrees against 160", y1599, 160.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlipQuad quad({0, -c.y, 0}, {0, 1, 0});
        qvn::RemeshOctree octree = flipOctree();
        octree.maxFlipAngle = c.threshold;
        std::set<std::int32_t> touched;
        const std::int32_t other = octree.flipObtuseEdge(quad.positions, quad.indices, quad.work.vertexFaces,
                                                         quad.work.faceNormals, quad.work.vertexNormals, 0, touched);
        EXPECT_EQ(other >= 0, c.flips);
    }
}

TEST(RefinementFlips, GeometricChecksRefuseTheFlip)
{
    struct Case {
        std::string name;
        qvn::Vec3d a;
        qvn::Vec3d d;
    };
    // Each case would flip without its check (the other checks pass).
    const std::vector<Case> cases = {
        {"an edge shorter than a hundredth of the diagonal", {-0.995, -0.0001, 0}, {0, 1, 0}},
        {"far vertex within a hundredth of an end", {0, -0.05, 0}, {1.005, 0.005, 0}},
        {"quadrilateral angle at U", {0, -0.02, 0}, {-3, 0.08, 0}},
        {"quadrilateral angle at W", {0, -0.02, 0}, {3, 0.08, 0}},
        {"new normal not facing the mean old normal", {0, -0.05, 0}, {-0.5, -1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlipQuad quad(c.a, c.d);
        const qvn::RemeshOctree octree = flipOctree();
        std::set<std::int32_t> touched;
        EXPECT_EQ(octree.flipObtuseEdge(quad.positions, quad.indices, quad.work.vertexFaces, quad.work.faceNormals,
                                        quad.work.vertexNormals, 0, touched),
                  -1);
        EXPECT_EQ(std::vector<std::uint32_t>(quad.indices.begin(), quad.indices.end()),
                  (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 3}));
        EXPECT_TRUE(touched.empty());
    }
}

TEST(RefinementFlips, AFlipOntoAnEdgeThatExistsIsRefused)
{
    // The accepted quadrilateral closed into a tetrahedron: A and D already share an edge,
    // which the flip would give four triangles.
    FlipQuad quad({0, -0.05, 0}, {0, 1, 0});
    for (const std::uint32_t i : {0u, 2u, 3u, 1u, 0u, 3u})
        quad.indices.pushBack(i);
    quad.work = qvn::prepareSurfaceWork(quad.positions, quad.indices);
    ASSERT_TRUE(remeshtest::isClosedManifold(quad.indices));
    const qvn::RemeshOctree octree = flipOctree();
    std::set<std::int32_t> touched;
    EXPECT_EQ(octree.flipObtuseEdge(quad.positions, quad.indices, quad.work.vertexFaces, quad.work.faceNormals,
                                    quad.work.vertexNormals, 0, touched),
              -1);
    EXPECT_TRUE(remeshtest::isClosedManifold(quad.indices));
}

TEST(RefinementFlips, TheFlipLoopEndsAndKeepsAThinStripValidAndOriented)
{
    // A thin strip of three rows a hair apart: every triangle has a corner near 180 degrees,
    // and the middle row's edges have such corners on both sides.
    std::vector<double> points;
    std::vector<std::uint32_t> triangles;
    const int columns = 12;
    const std::uint32_t rowSize = columns + 1;
    for (int row = 0; row < 3; ++row)
        for (int i = 0; i <= columns; ++i)
            points.insert(points.end(), {double(i) + (row == 1 ? 0.5 : 0.0), 0.02 * row, 0.0});
    for (std::uint32_t i = 0; i < std::uint32_t(columns); ++i) {
        const std::uint32_t b0 = i, b1 = i + 1, m0 = rowSize + i, m1 = m0 + 1, u1 = 2 * rowSize + i + 1;
        triangles.insert(triangles.end(), {b0, b1, m0, m0, b1, m1});
        if (i + 1 < std::uint32_t(columns))
            triangles.insert(triangles.end(), {m0, m1, u1, u1 - 1, m0, u1});
    }
    qvn::DoubleVector positions = remeshtest::toDoubles(points);
    qvn::UIntVector indices = remeshtest::toIndices(triangles);
    qvn::SurfaceWork work = qvn::prepareSurfaceWork(positions, indices);
    const qvn::RemeshOctree octree = flipOctree();
    std::set<std::int32_t> touched;
    octree.flipObtuseEdges(positions, indices, work.vertexFaces, work.faceNormals, work.vertexNormals, touched);
    for (std::size_t t = 0; t < indices.size() / 3; ++t) {
        const std::uint32_t a = *indices.at(3 * t), b = *indices.at(3 * t + 1), c = *indices.at(3 * t + 2);
        EXPECT_TRUE(a != b && b != c && a != c) << "triangle " << t;
        EXPECT_GT(signedNormalZ(positions, indices, t), 0.0) << "triangle " << t;
    }
    // The vertex lists still match the triangles.
    const qvn::VertexFaces rebuilt = qvn::buildVertexFaces(positions, indices);
    for (std::size_t v = 0; v < rebuilt.size(); ++v) {
        std::vector<std::int32_t> kept = work.vertexFaces[v];
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, rebuilt[v]) << "vertex " << v;
    }
}
