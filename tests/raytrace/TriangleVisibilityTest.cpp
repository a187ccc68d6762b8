// Triangle visibility on scenes made in code through the real scene table.

#include "raytrace/TriangleVisibility.h"
#include "core/ProcessFacts.h"
#include "core/Progress.h"
#include "tests/raytrace/RayTraceFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

using raytest::TestMesh;

// Appends mesh to scene, its vertices moved by (dx, dy, dz) after scaling by s.
void appendPlacedMesh(TestMesh& scene, const TestMesh& mesh, double s = 1.0, double dx = 0.0, double dy = 0.0,
                      double dz = 0.0)
{
    // The vertex count before the append, read ahead of the first push. Added to the mesh's own
    // indices below, it makes them point at the vertices that this call appends.
    const auto base = std::uint32_t(scene.positions.size() / 3);
    for (std::size_t i = 0; i < mesh.positions.size(); i += 3) {
        scene.positions.pushBack(*mesh.positions.at(i) * s + dx);
        scene.positions.pushBack(*mesh.positions.at(i + 1) * s + dy);
        scene.positions.pushBack(*mesh.positions.at(i + 2) * s + dz);
    }
    for (std::size_t i = 0; i < mesh.positionIndices.size(); ++i)
        scene.positionIndices.pushBack(*mesh.positionIndices.at(i) + base);
}

// The unit box inside a closed box [-1, 2]^3: triangles 0-11 outer, 12-23 inner.
TestMesh boxInBox()
{
    TestMesh scene;
    // The outer box must go in first: the tests tell the two boxes apart by triangle number alone.
    // Scaling by 3 and then moving by -1 takes 0 to -1 and 1 to 2.
    appendPlacedMesh(scene, raytest::unitBox(), 3.0, -1.0, -1.0, -1.0);
    appendPlacedMesh(scene, raytest::unitBox());
    return scene;
}

// The closed box [0, 4]^3 (triangles 0-11), a triangle S (12) whose edge (1,1,1)-(3,1,1)
// lies inside the box and whose third corner pokes out through the wall z = 4, and a
// triangle H (13) inside the box sharing that edge: H is hidden, S is seen outside.
TestMesh boxWithPokingFin()
{
    TestMesh scene;
    appendPlacedMesh(scene, raytest::unitBox(), 4.0);
    // Corners 8 to 11 follow the box's eight: (1,1,1), (3,1,1), (2,1,6) and (2,3,1). The literal
    // indices below hold only as long as unitBox brings exactly eight vertices.
    for (double v : {1.0, 1.0, 1.0, 3.0, 1.0, 1.0, 2.0, 1.0, 6.0, 2.0, 3.0, 1.0})
        scene.positions.pushBack(v);
    // S is 8, 9, 10 and H is 9, 8, 11. They name the same two vertices for the common edge and run
    // along it in opposite directions, as neighbours with matching winding do.
    for (std::uint32_t i : {8u, 9u, 10u, 9u, 8u, 11u})
        scene.positionIndices.pushBack(i);
    return scene;
}

std::vector<std::uint32_t> visibilityValues(const qvn::UIntVector& v) { return v.vector(); }

// The number of views stays at the default of VisibilityParams. ReportsRisingProgress relies on
// that default being 24.
qvn::VisibilityParams smallVisibilityViews(bool useViews, bool diffusion)
{
    qvn::VisibilityParams params;
    params.imageWidth = 64;
    params.imageHeight = 64;
    params.useViews = useViews;
    params.diffusion = diffusion;
    return params;
}

class TriangleVisibility : public raytest::RayCastTest {
protected:
    // Tests here run with 1, 4 or 8 threads. The setting is not a member of the fixture, so it
    // would carry over into later tests if it were not put back to 0.
    void TearDown() override
    {
        qvn::setThreadCount(0);
        raytest::RayCastTest::TearDown();
    }

    // Builds a scene, computes its visibility and releases the handle again, so a caller has
    // nothing to clean up. The code is checked with EXPECT, as ASSERT cannot be used in a function
    // that returns a value; the release is therefore reached after a failed code as well.
    std::vector<std::uint32_t> visibilityOf(const TestMesh& mesh, const qvn::VisibilityParams& params)
    {
        const std::uint32_t handle = raytest::committedScene(mesh);
        qvn::UIntVector visibility;
        const qvn::Result result = qvn::computeTriangleVisibility(handle, params, visibility);
        EXPECT_EQ(result.code(), 0);
        qvn::raytrace::releaseEmbreeScene(handle);
        return visibilityValues(visibility);
    }
};

struct VisibilityMode {
    const char* name;
    bool useViews;
    bool diffusion;
};

// All four combinations of the two flags. Tests that loop over them use SCOPED_TRACE to name the
// failing one.
const std::vector<VisibilityMode> kVisibilityModes = {
    {"views", true, false},
    {"rays only", false, false},
    {"views and diffusion", true, true},
    {"rays and diffusion", false, true},
};

TEST_F(TriangleVisibility, EveryFaceOfAClosedBoxIsVisible)
{
    for (const VisibilityMode& c : kVisibilityModes) {
        SCOPED_TRACE(c.name);
        const auto v = visibilityOf(raytest::unitBox(), smallVisibilityViews(c.useViews, c.diffusion));
        ASSERT_EQ(v.size(), 12u);
        // The list holds one value per triangle, so the unit box gives twelve.
        for (std::uint32_t value : v) {
            EXPECT_NE(value, 0u);
            // Views count 255 per pixel, rays and diffusion write 1.
            if (!c.useViews || c.diffusion) {
                EXPECT_EQ(value, 1u);
            } else {
                // A triangle found by rays would hold 1, which is no multiple of 255. Together
                // with the check against 0 this shows that the views alone see all twelve faces,
                // for example 255 * 40 = 10200 for a face that covers 40 pixels.
                EXPECT_EQ(value % 255, 0u);
            }
        }
    }
    EXPECT_EQ(err.str(), "");
}

TEST_F(TriangleVisibility, EnclosedTrianglesAreInvisible)
{
    for (const VisibilityMode& c : kVisibilityModes) {
        SCOPED_TRACE(c.name);
        const auto v = visibilityOf(boxInBox(), smallVisibilityViews(c.useViews, c.diffusion));
        ASSERT_EQ(v.size(), 24u);
        // The inner box has vertices of its own and shares no edge with the outer one, so
        // diffusion has no way in and 12 to 23 stay at 0 in all four modes.
        for (std::size_t t = 0; t < 24; ++t)
            EXPECT_EQ(v[t] != 0, t < 12) << t;
    }
}

TEST_F(TriangleVisibility, DiffusionReachesEdgeNeighboursOfVisibleTriangles)
{
    for (const VisibilityMode& c : kVisibilityModes) {
        SCOPED_TRACE(c.name);
        const auto v = visibilityOf(boxWithPokingFin(), smallVisibilityViews(c.useViews, c.diffusion));
        ASSERT_EQ(v.size(), 14u);
        EXPECT_NE(v[12], 0u) << "the poking triangle is seen";
        // H is reached only over the edge it shares with S. Diffusion gives it 1, and without
        // diffusion neither views nor rays find it.
        EXPECT_EQ(v[13], c.diffusion ? 1u : 0u) << "the hidden neighbour";
        for (std::size_t t = 0; t < 12; ++t) {
            // With views and diffusion every seen box face is also the neighbour of a seen
            // face, and ends with 1 instead of its pixel count.
            if (c.useViews && !c.diffusion) {
                // One covered pixel already counts 255, so this asks for at least one pixel of
                // each wall triangle over all views.
                EXPECT_GE(v[t], 255u) << t;
            } else {
                EXPECT_EQ(v[t], 1u) << t;
            }
        }
    }
}

TEST_F(TriangleVisibility, RefusesBadRequestsWithoutTouchingTheList)
{
    // Three states of a handle: committed, created and initialised but not committed, and released
    // after a commit. Only the first may be computed on, and the cases below use it for the bad
    // image sizes.
    const std::uint32_t committed = raytest::committedScene(raytest::unitBox());
    const std::uint32_t uncommitted = qvn::raytrace::createEmbreeScene();
    qvn::raytrace::initEmbreeScene(uncommitted, 3, 1);
    const std::uint32_t released = raytest::committedScene(raytest::unitBox());
    qvn::raytrace::releaseEmbreeScene(released);

    struct BadCase {
        const char* name;
        std::uint32_t handle;
        std::uint32_t width;
        std::uint32_t height;
        // False for a request that is bad only because of the images it would render. Such a case
        // is tried with views alone, while a zero width or height is refused in both modes.
        bool refusedWithoutViews = true;
    };
    // The table size is read here, after the three scenes above were created, so the handle five
    // past it belongs to none of them. In the last case a single view would have 65536 * 65536 =
    // 2^32 texels.
    const std::vector<BadCase> cases = {
        {"image width 0", committed, 0, 64},
        {"image height 0", committed, 64, 0},
        {"uncommitted handle", uncommitted, 64, 64},
        {"released handle", released, 64, 64},
        {"handle beyond the table", std::uint32_t(qvn::raytrace::embreeSceneCount() + 5), 64, 64},
        {"views beyond the texel budget", committed, 65536, 65536, false},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool useViews : {true, false}) {
            if (!useViews && !c.refusedWithoutViews)
                continue;
            qvn::VisibilityParams params = smallVisibilityViews(useViews, false);
            params.imageWidth = c.width;
            params.imageHeight = c.height;
            qvn::UIntVector visibility;
            // Two marker values, neither the count nor the content a result for the box would
            // have. A refusal has to leave both as they are, so a list that was cleared or resized
            // early would show up below.
            visibility.pushBack(7);
            visibility.pushBack(8);
            const qvn::Result result = qvn::computeTriangleVisibility(c.handle, params, visibility);
            EXPECT_EQ(result.code(), 1);
            EXPECT_STREQ(result.message(), "");
            EXPECT_EQ(visibilityValues(visibility), (std::vector<std::uint32_t>{7, 8}));
        }
    }
    // A refusal is reported by code 1 alone: the message is empty and nothing reaches the error
    // log.
    EXPECT_EQ(err.str(), "");
    // The third handle was released at the start of the test, so only these two are left to give
    // back.
    qvn::raytrace::releaseEmbreeScene(committed);
    qvn::raytrace::releaseEmbreeScene(uncommitted);
}

TEST_F(TriangleVisibility, DegenerateTrianglesRunSafely)
{
    // Three triangles of zero area: collinear corners, a repeated corner, one point.
    TestMesh flat;
    flat.positions = raytest::doubles({0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 1, 0});
    // Triangle 0 uses corners 0, 1, 2 on the x axis, triangle 1 uses corner 3 twice, and triangle
    // 2 is corner 3 three times.
    flat.positionIndices = raytest::indices({0, 1, 2, 3, 3, 1, 3, 3, 3});
    for (const VisibilityMode& c : kVisibilityModes) {
        SCOPED_TRACE(c.name);
        const auto v = visibilityOf(flat, smallVisibilityViews(c.useViews, c.diffusion));
        // Triangles without area keep their place in the list, so later numbers do not shift.
        ASSERT_EQ(v.size(), 3u);
        // Nothing blocks a ray from them: every one escapes (the library never hits a
        // degenerate triangle).
        for (std::uint32_t value : v)
            EXPECT_EQ(value, 1u);
    }
}

// An n x n grid of quads in the plane y = 1 over x, z in [-1, 5]: it crosses the walls of
// the box [0, 4]^3, so that its outer rim is seen and its middle is hidden, with long
// chains of edge neighbours between the two.
TestMesh gridThroughBox(std::uint32_t n)
{
    // The box keeps triangles 0 to 11. The two triangles of the cell in column i and row j follow
    // at 12 + 2 * (j * n + i) and the one after, which is how the thread test finds a given cell.
    TestMesh scene;
    appendPlacedMesh(scene, raytest::unitBox(), 4.0);
    const auto base = std::uint32_t(scene.positions.size() / 3);
    // There are n + 1 vertices along each side, row by row with x running fastest. The products
    // start with 6.0, so the division by n is done in floating point: for n = 24 the spacing is
    // 0.25 and i = 4 lands on the wall x = 0.
    for (std::uint32_t j = 0; j <= n; ++j)
        for (std::uint32_t i = 0; i <= n; ++i)
            for (double v : {-1.0 + 6.0 * i / n, 1.0, -1.0 + 6.0 * j / n})
                scene.positions.pushBack(v);
    for (std::uint32_t j = 0; j < n; ++j)
        for (std::uint32_t i = 0; i < n; ++i) {
            // A row holds n + 1 vertices, so d lies right above a and c right above b. For n = 24
            // and the first cell these are base, base + 1, base + 26 and base + 25. Cells share
            // vertex indices, which is what makes them edge neighbours.
            const std::uint32_t a = base + j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
            for (std::uint32_t v : {a, b, c, a, c, d})
                scene.positionIndices.pushBack(v);
        }
    return scene;
}

// The scene has 12 + 2 * 24 * 24 = 1164 triangles. Each mode is computed with one thread and with
// four, and the lists must agree value for value, pixel counts included.
TEST_F(TriangleVisibility, ResultsDoNotDependOnTheThreadCount)
{
    // Enough triangles for many chunks of the parallel loops.
    const TestMesh scene = gridThroughBox(24);
    for (const VisibilityMode& c : kVisibilityModes) {
        SCOPED_TRACE(c.name);
        qvn::setThreadCount(1);
        const auto one = visibilityOf(scene, smallVisibilityViews(c.useViews, c.diffusion));
        qvn::setThreadCount(4);
        const auto four = visibilityOf(scene, smallVisibilityViews(c.useViews, c.diffusion));
        EXPECT_EQ(one, four);
        // The grid's middle stays hidden, its rim is seen.
        const std::size_t middle = 12 + 2 * (12 * 24 + 12);
        // 12 + 2 * (12 * 24 + 12) = 612 is the first triangle of cell (12, 12), which covers x and
        // z from 2 to 2.25, the centre of the box. It is also many edges away from the rim, so
        // diffusion must not arrive there.
        EXPECT_EQ(one[middle], 0u);
        // Triangle 12 belongs to the grid's first cell, at x = z = -1 and so outside the box.
        EXPECT_NE(one[12], 0u);
    }
}

// A strip whose first two triangles (63 and 64) poke out of the closed box [0, 10]^3 while
// its last two (65 and 66) lie inside, behind 51 small hidden triangles (12 to 62) that
// keep the first chunk of the ray loop busy. A sequential run marks 64 from 63 and skips
// it, so 64 never marks 65 and the diffusion stops at 65; a parallel run that tests 64
// before 63 would carry it one triangle further, to 66.
TestMesh stripOutOfBox()
{
    TestMesh scene;
    appendPlacedMesh(scene, raytest::unitBox(), 10.0);
    // These take the numbers 12 to 62, which puts the strip at 63. The count of 51 is therefore
    // part of the test: changing it moves the strip within the ray loop and shifts the numbers
    // that the test checks.
    for (std::uint32_t t = 0; t < 51; ++t) {
        const auto base = std::uint32_t(scene.positions.size() / 3);
        // The last triangle starts at 1 + 0.15 * 50 = 8.5 and ends at 8.6, still inside the box.
        // The step of 0.15 is wider than the triangles' 0.1, and each has its own three vertices,
        // so none is a neighbour of another.
        const double x = 1.0 + 0.15 * t;
        for (double v : {x, 1.0, 1.0, x + 0.1, 1.0, 1.0, x, 1.1, 1.0})
            scene.positions.pushBack(v);
        for (std::uint32_t i : {base, base + 1, base + 2})
            scene.positionIndices.pushBack(i);
    }
    const auto base = std::uint32_t(scene.positions.size() / 3);
    // a0 .. a5: two corners outside the wall x = 10, four inside.
    for (double v : {13.0, 5.0, 6.0, 13.0, 5.0, 3.0, 8.0, 5.0, 5.0, 8.0, 5.0, 2.0, 6.0, 5.0, 3.0, 6.0, 5.0, 1.0})
        scene.positions.pushBack(v);
    // In order these are 63 = a0 a1 a2, 64 = a1 a3 a2, 65 = a3 a4 a2 and 66 = a3 a5 a4. Each
    // shares an edge only with the one before and after it: a1 a2, then a2 a3, then a3 a4.
    // Triangles 63 and 65 meet in a2 alone, which is no edge.
    for (std::uint32_t i : {0u, 1u, 2u, 1u, 3u, 2u, 3u, 4u, 2u, 3u, 5u, 4u})
        scene.positionIndices.pushBack(base + i);
    return scene;
}

TEST_F(TriangleVisibility, DiffusionFollowsTheSequentialOrderOnAnyThreadCount)
{
    const TestMesh scene = stripOutOfBox();
    for (int threads : {1, 4, 8}) {
        SCOPED_TRACE(threads);
        qvn::setThreadCount(threads);
        // Views are off so that the strip has to be found by the ray loop, whose order is what
        // this test is about.
        const auto v = visibilityOf(scene, smallVisibilityViews(false, true));
        // 12 of the box, 51 small ones and 4 of the strip.
        ASSERT_EQ(v.size(), 67u);
        // The last small triangle, hidden and without neighbours, stays at 0 although it comes
        // right before the visible strip.
        EXPECT_EQ(v[62], 0u);
        EXPECT_EQ(v[63], 1u);
        EXPECT_EQ(v[64], 1u);
        EXPECT_EQ(v[65], 1u) << "neighbour of a marked triangle";
        EXPECT_EQ(v[66], 0u) << "two steps from the triangle found by its rays";
    }
}

// Keeps the reported percentages in the order they arrive, so that a test can compare each with
// the one before.
class VisibilityProgressLog : public qvn::CommonProgressUpdate {
public:
    void update(double percent) override { seen.push_back(percent); }
    std::vector<double> seen;
};

TEST_F(TriangleVisibility, ReportsRisingProgress)
{
    // A subdivided shell gives the ray phase enough triangles to report several steps.
    TestMesh scene = raytest::stackedQuads(200, 0.005);
    // The box reaches from -0.1 to 1.1 on each axis. Its triangles come after those of the stack.
    appendPlacedMesh(scene, raytest::unitBox(), 1.2, -0.1, -0.1, -0.1);
    const std::uint32_t handle = raytest::committedScene(scene);
    for (bool useViews : {true, false}) {
        SCOPED_TRACE(useViews);
        VisibilityProgressLog progress;
        qvn::UIntVector visibility;
        ASSERT_EQ(
            qvn::computeTriangleVisibility(handle, smallVisibilityViews(useViews, false), visibility, &progress).code(),
            0);
        ASSERT_FALSE(progress.seen.empty());
        // Equal values in a row are accepted; only a step back fails.
        for (std::size_t i = 1; i < progress.seen.size(); ++i)
            EXPECT_GE(progress.seen[i], progress.seen[i - 1]);
        EXPECT_GE(progress.seen.front(), 0.0);
        EXPECT_LE(progress.seen.back(), 100.0);
        if (useViews) {
            // Entry 23 is the 24th report, so each view reports once and the views share the first
            // half of the range. The ray phase has the second half. Without views there is no such
            // fixed point to check.
            EXPECT_DOUBLE_EQ(progress.seen[23], 50.0) << "24 views report up to 50";
        }
    }
    qvn::raytrace::releaseEmbreeScene(handle);
}

// ---- Pieces ----------------------------------------------------------------------------------

TEST(TriangleVisibilityPieces, RayBudgetFollowsAreaWithinItsClamp)
{
    struct BudgetCase {
        const char* name;
        double area;
        double total;
        std::uint64_t triangles;
        std::uint32_t rays;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The expected counts fit 75 * area * triangles / total, rounded down and held between 100 and
    // 249. Area 2 of 750 with 1000 triangles gives 75 * 2 * 1000 / 750 = 200, and 3.332 of 1000
    // gives 249.9 and so 249. The average triangle would get 75 and is raised to 100. With 2^40
    // triangles the share is far above 32 bits, so the clamp has to come before the conversion. 0
    // / 0 and inf / inf are not numbers and fall back to 100.
    const std::vector<BudgetCase> cases = {
        {"degenerate triangle", 0.0, 10.0, 1000, 100},
        {"average triangle", 1.0, 1000.0, 1000, 100},
        {"share of 200 rays", 2.0, 750.0, 1000, 200},
        {"share of 249.9 rays", 3.332, 1000.0, 1000, 249},
        {"dominant triangle", 1.0, 1.0, 1000, 249},
        {"share beyond any integer", 1.0, 1.0, std::uint64_t{1} << 40, 249},
        {"every triangle degenerate", 0.0, 0.0, 1000, 100},
        {"non-finite area", inf, inf, 10, 100},
        {"not a number", nan, 1.0, 10, 100},
    };
    for (const BudgetCase& c : cases)
        EXPECT_EQ(qvn::visibilityRayCount(c.area, c.total, c.triangles), c.rays) << c.name;
}

TEST(TriangleVisibilityPieces, FibonacciDirectionsAreUnitAndRiseInY)
{
    for (std::uint32_t n : {1u, 2u, 100u, 249u}) {
        SCOPED_TRACE(n);
        // The vector starts with three entries, so the counts 1 and 2 have to shrink it and the
        // larger ones have to grow it.
        std::vector<qvn::Vec3> directions(3);
        qvn::fibonacciSphereDirections(n, directions);
        ASSERT_EQ(directions.size(), n);
        for (std::uint32_t i = 0; i < n; ++i) {
            const qvn::Vec3& d = directions[i];
            EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.0, 1e-12);
            // Heights sit in the middle of n equal slices of [-1, 1], so no direction is a pole. n
            // = 2 gives -0.5 and 0.5, and n = 1 gives the equator.
            EXPECT_NEAR(d[1], -1.0 + (2.0 * i + 1.0) / n, 1e-12);
        }
    }
    std::vector<qvn::Vec3> two;
    qvn::fibonacciSphereDirections(2, two);
    // Direction 1 turns by fmod(2, 2) = 0 golden angles, direction 0 by one.
    EXPECT_NEAR(two[1][2], 0.0, 1e-12);
    // At height 0.5 the horizontal part is sqrt(1 - 0.25) = 0.866 long, and without a turn all of
    // it points along +x. The sign is checked because z = 0 would also hold after half a turn.
    EXPECT_GT(two[1][0], 0.0);
}

TEST(TriangleVisibilityPieces, ViewPosesRingTheBox)
{
    const qvn::Box3 box{{-1, -2, -3}, {3, 2, 1}};
    const qvn::Vec3 centre{1, 0, -1};
    // Half the diagonal of the box, whose sides are all 4: sqrt(48) / 2 = 3.464, the radius of the
    // sphere around it.
    const double radius = std::sqrt(16.0 + 16.0 + 16.0) / 2.0;
    struct PoseCase {
        const char* name;
        std::uint32_t azimuths;
        std::uint32_t elevations;
        std::vector<double> elevationDegrees;
    };
    // The elevations are the middles of equal bands from 90 down to -90 degrees: three bands of 60
    // give 60, 0 and -60, two of 90 give 45 and -45. No view therefore looks straight up or down.
    const std::vector<PoseCase> cases = {
        {"one elevation is the horizon", 5, 1, {0}},
        {"three elevations", 4, 3, {60, 0, -60}},
        {"two elevations", 3, 2, {45, -45}},
        {"no azimuth", 0, 3, {}},
        {"no elevation", 8, 0, {}},
    };
    for (const PoseCase& c : cases) {
        SCOPED_TRACE(c.name);
        qvn::VisibilityParams params;
        params.azimuthSteps = c.azimuths;
        params.elevationSteps = c.elevations;
        const auto poses = qvn::visibilityViewPoses(params, box);
        // Zero steps in either direction give no poses. The loop below is then skipped, which also
        // keeps it from dividing by zero azimuths.
        ASSERT_EQ(poses.size(), c.azimuths * c.elevationDegrees.size());
        // With radius 3.464 and a half angle of 0.4 this is 1.349 + 8.193 = 9.542. All poses of a
        // case share this distance.
        const double distance = radius * std::sin(0.4) + radius / std::tan(0.4);
        for (std::size_t p = 0; p < poses.size(); ++p) {
            const qvn::ViewPose& pose = poses[p];
            // Poses run through all azimuths of one elevation before the next, from top to bottom.
            // With 4 azimuths and 3 elevations, pose 6 has elevation 6 / 4 = 1, the horizon, and
            // azimuth 6 % 4 = 2, half a turn, so it sits on the -z side.
            const double e = c.elevationDegrees[p / c.azimuths] * std::numbers::pi / 180.0;
            const double a = 2.0 * std::numbers::pi * double(p % c.azimuths) / c.azimuths;
            // Azimuth 0 lies on +z and turns towards +x.
            const qvn::Vec3 outward{std::cos(e) * std::sin(a), std::sin(e), std::cos(e) * std::cos(a)};
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(pose.eye[i], centre[i] + distance * outward[i], 1e-9);
                EXPECT_NEAR(pose.viewDirection[i], -outward[i], 1e-12);
            }
            // A height of cos(e) along y, together with the right angle to the view direction
            // below, means that up leans with the elevation and never turns the image upside down.
            EXPECT_NEAR(pose.up[1], std::cos(e), 1e-12);
            EXPECT_NEAR(pose.up[0] * outward[0] + pose.up[1] * outward[1] + pose.up[2] * outward[2], 0.0, 1e-12);
        }
    }
    // A tall image narrows the view: the distance grows with 1 / aspect.
    qvn::VisibilityParams tall;
    // The aspect is 50 / 100 = 0.5, which halves the tangent of the half angle and gives 1.349 +
    // 16.387 = 17.736. The single pose lies at azimuth 0 on the horizon, so all of it shows along
    // z.
    tall.imageWidth = 50;
    tall.imageHeight = 100;
    tall.elevationSteps = 1;
    tall.azimuthSteps = 1;
    const auto poses = qvn::visibilityViewPoses(tall, box);
    ASSERT_EQ(poses.size(), 1u);
    EXPECT_NEAR(poses[0].eye[2] - centre[2], radius * std::sin(0.4) + radius / (0.5 * std::tan(0.4)), 1e-9);
    // An empty box gives no view.
    EXPECT_TRUE(qvn::visibilityViewPoses(qvn::VisibilityParams{}, qvn::Box3{{1, 1, 1}, {-1, -1, -1}}).empty());
}

TEST(TriangleVisibilityPieces, ViewHitsSaturate)
{
    qvn::VisibilityBuffer buffer;
    buffer.width = 2;
    buffer.height = 2;
    // Four pixels, four cases: a hit on 0, a hit on 1, a miss whose leftover primitive 1 must not
    // count, and a hit on 9, which lies beyond the two-entry list and must be ignored.
    buffer.hit = {255, 255, 0, 255};
    buffer.primitive = {0, 1, 1, 9};
    qvn::UIntVector visibility;
    // Adding 255 here would wrap round to 154 in 32 bits; the sum has to stop at the maximum
    // instead. The second entry shows the plain case, 3 + 255 = 258.
    visibility.pushBack(std::numeric_limits<std::uint32_t>::max() - 100);
    visibility.pushBack(3);
    qvn::accumulateViewHits(buffer, visibility);
    EXPECT_EQ(visibilityValues(visibility),
              (std::vector<std::uint32_t>{std::numeric_limits<std::uint32_t>::max(), 258}));
}

class VisibilityViews : public raytest::RayCastTest {};

TEST_F(VisibilityViews, RendersPrimitiveIdsWithRowZeroAtTheBottom)
{
    const std::uint32_t handle = raytest::committedScene(raytest::quad());
    const auto scene = qvn::raytrace::committedEmbreeScene(handle);
    ASSERT_NE(scene, nullptr);
    qvn::RenderCamera camera;
    camera.fieldOfView = qvn::kVisibilityFieldOfView;
    // Below and left of the quad's centre, looking along -z: the quad shows up and right.
    camera.eye = {-0.5, -0.5, 5.0};
    camera.viewDirection = {0, 0, -1};
    camera.up = {0, 1, 0};
    qvn::VisibilityBuffer buffer;
    buffer.width = 37; // not a multiple of the tile size
    buffer.height = 30;
    // The caller sets the size and asks for depth; the render call sizes the arrays itself, as the
    // checks on their lengths show.
    buffer.withDepth = true;
    ASSERT_EQ(qvn::renderVisibilityView(*scene, camera, buffer).code(), 0);
    ASSERT_EQ(buffer.hit.size(), 37u * 30u);
    ASSERT_EQ(buffer.depth.size(), 37u * 30u);
    std::size_t covered = 0;
    for (std::uint64_t y = 0; y < 30; ++y)
        for (std::uint64_t x = 0; x < 37; ++x) {
            const std::size_t p = y * 37 + x;
            if (buffer.hit[p] == 255) {
                ++covered;
                // A row above 15 is in the upper half only if row 0 is the bottom one. An image
                // stored from the top would put the quad into the low rows and fail here.
                EXPECT_GT(y, 15u);
                EXPECT_GT(x, 18u);
                EXPECT_LT(buffer.primitive[p], 2u);
                // Depth is measured along the ray, not along the view axis, where it would be
                // exactly 5. For a unit quad at z = 0 it runs from sqrt(25.5) = 5.05 at the near
                // corner to sqrt(29.5) = 5.43 at the far one.
                EXPECT_GT(buffer.depth[p], 5.0f);
                EXPECT_LT(buffer.depth[p], 5.45f);
            } else {
                EXPECT_EQ(buffer.hit[p], 0);
                // A missed pixel is marked by hit 0 and depth -1, a value no real distance can
                // take.
                EXPECT_EQ(buffer.depth[p], -1.0f);
            }
        }
    // Without this the loop would also pass on an image with no hits.
    EXPECT_GT(covered, 10u);

    // With the scene box behind the camera nothing is rendered and the buffer stays.
    camera.eye = {0.5, 0.5, -1.0};
    // A copy, because the second call gets the same buffer, still filled by the first.
    const std::vector<std::uint8_t> before = buffer.hit;
    ASSERT_EQ(qvn::renderVisibilityView(*scene, camera, buffer).code(), 0);
    EXPECT_EQ(buffer.hit, before);
    qvn::raytrace::releaseEmbreeScene(handle);
}

TEST(VisibilityFrame, PlacesTheImagePlaneAtTheNearestBoxDepth)
{
    qvn::RenderCamera camera;
    camera.fieldOfView = 0.8;
    camera.eye = {0, 0, 10};
    camera.viewDirection = {0, 0, -1};
    camera.up = {0, 1, 0};
    qvn::ViewFrame frame;
    qvn::setupViewFrame(frame, camera, 200, 100, qvn::Box3{{-1, -1, -2}, {1, 1, 3}});
    EXPECT_EQ(frame.right, (qvn::Vec3{1, 0, 0}));
    // The box side nearest to the eye is z = 3, so the plane lies 10 - 3 = 7 ahead. The half
    // height is then 7 * tan(0.4) = 2.96, and the aspect 200 / 100 doubles it to a half width of
    // 5.92.
    EXPECT_NEAR(frame.near, 7.0, 1e-12);
    EXPECT_NEAR(frame.halfHeight, 7.0 * std::tan(0.4), 1e-12);
    EXPECT_NEAR(frame.halfWidth, 2.0 * frame.halfHeight, 1e-12);
    // The box is also kept in camera space, where points ahead of the eye have negative z: the far
    // side gives -2 - 10 = -12.
    EXPECT_NEAR(frame.cameraBox.min[2], -12.0, 1e-12);
    EXPECT_EQ(frame.width, 200u);
    EXPECT_EQ(frame.height, 100u);
}

} // namespace
