// The vertex passes: voxelization smoothing, closest input points, the constrained move of
// shrinkwrap, the colouring, degenerate corners and thread-count independence.

#include "RemeshFixtures.h"

#include "core/ProcessFacts.h"
#include "core/Progress.h"
#include "tests/simplify/remesh/RemeshCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <tuple>

namespace {

using qvn::Vec3d;
using qvn::Vec3f;
using remeshtest::Mesh;

double distance(const Vec3d& a, const Vec3d& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// A fan around vertex 0 at the origin in the plane z = 0, its ring counter-clockwise seen
// from +z, so that the triangles face +z.
struct Fan {
    qvn::DoubleVector positions;
    qvn::UIntVector indices;
};

// Only vertex 0 takes centreZ; the ring stays at z = 0, so a non-zero value turns the flat fan
// into a shallow or steep cone. Ring point k becomes vertex k + 1.
Fan planarFan(const std::vector<std::array<double, 2>>& ring, double centreZ = 0.0)
{
    Fan f;
    for (const double c : {0.0, 0.0, centreZ})
        f.positions.pushBack(c);
    for (const auto& p : ring)
        for (const double c : {p[0], p[1], 0.0})
            f.positions.pushBack(c);
    const std::uint32_t n = std::uint32_t(ring.size());
    // One triangle per ring point, with the modulo closing the fan: for six points, k = 5 gives
    // the triangle 0, 6, 1.
    for (std::uint32_t k = 0; k < n; ++k)
        for (const std::uint32_t v : {0u, 1 + k, 1 + (k + 1) % n})
            f.indices.pushBack(v);
    return f;
}

// Counter-clockwise from +x, the order planarFan needs for triangles that face +z.
std::vector<std::array<double, 2>> hexagon(double radius)
{
    std::vector<std::array<double, 2>> ring;
    for (int k = 0; k < 6; ++k)
        ring.push_back({radius * std::cos(M_PI * k / 3), radius * std::sin(M_PI * k / 3)});
    return ring;
}

// Keeps the percentages in call order, so that a test can check the sequence as well as the number
// of reports.
class RecordingProgress : public qvn::CommonProgressUpdate {
public:
    void update(double percent) override { calls.push_back(percent); }
    std::vector<double> calls;
};

TEST(Voxelization, TwentyPassesReportProgressAndCloseACubeNearTheInput)
{
    auto built = remeshtest::buildOctree(remeshtest::unitCube(), 5);
    ASSERT_TRUE(built->built);
    qvn::DoubleVector positions;
    qvn::UIntVector indices;
    RecordingProgress progress;
    built->octree.remesh(positions, indices, &progress);
    // One report per pass, 0, 5, ... 95, and none at 100. These whole numbers are exact in a
    // double, so the vectors are compared without a tolerance.
    std::vector<double> expected;
    for (int i = 0; i < 20; ++i)
        expected.push_back(5.0 * i);
    EXPECT_EQ(progress.calls, expected);
    EXPECT_TRUE(remeshtest::isClosedManifold(indices));
    // A surface-leaf corner lies within L of the input and 20 steps move it by at most 2.5 L.
    const double limit = 3.5 * double(built->octree.leafDiagonal);
    // Positions that no triangle refers to are left out of the distance check.
    const std::set<std::uint32_t> used(indices.vector().begin(), indices.vector().end());
    for (const std::uint32_t v : used) {
        const Vec3d p = remeshtest::vertexAt(positions, v);
        double outside = 0.0;
        double inside = 1.0;
        // Measures per axis: outside is the largest excess past a face, inside the smallest depth
        // below one. For (1.2, 0.5, 0.5) outside is 0.2; for (0.9, 0.5, 0.5) outside stays 0 and
        // inside is 0.1.
        for (int k = 0; k < 3; ++k) {
            const double c = p[std::size_t(k)];
            outside = std::max(outside, std::max(-c, c - 1.0));
            inside = std::min(inside, std::min(c, 1.0 - c));
        }
        // Inside goes negative for a point beyond a face, so it counts only when no axis lies
        // outside the cube.
        const double toSurface = outside > 0.0 ? outside : inside;
        EXPECT_LE(toSurface, limit) << "vertex " << v;
    }
}

// The smoothing in the order the passes specify: every pass, every class in turn, every
// vertex of the class.
void smoothInClassOrder(double stepLimit, qvn::DoubleVector& positions, const qvn::VertexRings& rings,
                        const qvn::ColourClasses& classes, int passes)
{
    // Positions change in place, so a vertex sees the neighbours already moved by earlier classes
    // in the same pass. Another order of the classes would therefore give other bytes.
    for (int pass = 0; pass < passes; ++pass)
        for (const std::vector<std::int32_t>& colour : classes)
            for (const std::int32_t v : colour)
                qvn::smoothVertexCotangent(stepLimit, positions, rings, v);
}

TEST(Voxelization, SmoothingGivesTheBytesOfTheClassOrderOnAnyThreadCount)
{
    // The extracted surface of two cones meeting in a point, its vertex ids shuffled so that
    // rings link low and high ids both ways, and an open fan whose hub lies off its plane.
    auto built = remeshtest::buildOctree(remeshtest::twoConesMeetingAtAVertex(), 5);
    ASSERT_TRUE(built->built);
    qvn::DoubleVector extracted;
    qvn::UIntVector extractedIndices;
    qvn::FreeVertexList freeVertices;
    built->octree.extractSurface(extracted, extractedIndices, freeVertices);
    const std::size_t n = extracted.size() / 3;
    // A multiply-and-add permutation: 7919 is prime, so the ids stay distinct unless n is a
    // multiple of it. With n = 100, the vertices 0, 1 and 2 become 13, 32 and 51.
    std::vector<std::uint32_t> newId(n);
    for (std::size_t v = 0; v < n; ++v)
        newId[v] = std::uint32_t((v * 7919 + 13) % n);
    // As many distinct ids as vertices means a true permutation. A repeated id would overwrite one
    // position below and leave another slot unfilled.
    ASSERT_EQ(std::set<std::uint32_t>(newId.begin(), newId.end()).size(), n);
    Fan shuffled;
    // Sized up front because the loop writes the slots in scattered order instead of appending.
    shuffled.positions.vector().resize(extracted.size());
    for (std::size_t v = 0; v < n; ++v)
        for (std::size_t k = 0; k < 3; ++k)
            shuffled.positions.vector()[3 * newId[v] + k] = extracted.vector()[3 * v + k];
    // Sending each index through the same table keeps the triangles and their winding; just the
    // numbering differs.
    for (const std::uint32_t v : extractedIndices.vector())
        shuffled.indices.pushBack(newId[v]);

    // An eighth of the leaf diagonal L; over 20 passes that adds up to the 2.5 L allowed for in
    // the distance check of the cube test.
    const double step = double(built->octree.leafDiagonal) * 0.125;
    // The accessor returns a reference to a setting that outlives this test, hence the saved value
    // that is written back after the loop, along with the reset of the thread count.
    const std::int64_t savedItems = qvn::remeshItemsPerThread();
    qvn::remeshItemsPerThread() = 1;
    for (const auto& [name, surface, stepLimit] :
         {std::tuple<const char*, Fan, double>{"shuffled cone surface", shuffled, step},
          {"open fan", planarFan(hexagon(1.0), 0.3), 0.05}}) {
        SCOPED_TRACE(name);
        // The reference and both threaded runs share one set of rings and classes, so a difference
        // in the bytes points to the order in which vertices were moved.
        const qvn::VertexFaces faces = qvn::buildVertexFaces(surface.positions, surface.indices);
        const qvn::VertexRings rings = qvn::buildVertexRings(surface.indices, faces);
        const qvn::ColourClasses classes = qvn::colorVertices(surface.indices, faces);
        // The corners of a triangle are neighbours of each other and need three classes, so two or
        // fewer would mean a surface without proper triangles.
        ASSERT_GT(classes.size(), 2u);
        qvn::DoubleVector expected = surface.positions;
        smoothInClassOrder(stepLimit, expected, rings, classes, 20);
        // Without any movement the comparison below would hold for a smoothing that does nothing.
        ASSERT_NE(expected.vector(), surface.positions.vector());
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            qvn::setThreadCount(threads);
            qvn::DoubleVector positions = surface.positions;
            RecordingProgress progress;
            qvn::smoothSurface(stepLimit, positions, rings, classes, 20, &progress);
            // Compares bits, not values, so even 0.0 against -0.0 counts as a difference. Both
            // buffers have the same size, as each began as a copy of the surface.
            EXPECT_EQ(std::memcmp(positions.data(), expected.data(), expected.size() * sizeof(double)), 0);
            ASSERT_EQ(progress.calls.size(), 20u);
            EXPECT_EQ(progress.calls.back(), 95.0);
        }
    }
    qvn::setThreadCount(0);
    qvn::remeshItemsPerThread() = savedItems;
}

// Moves just the hub, vertex 0, by one call per case, so the limit and the two reasons for
// skipping a step are seen apart from the pass loop.
TEST(Voxelization, CotangentStepsAreLimitedAndSmallOrUnweightedOnesSkipped)
{
    const double h = 0.125;
    // The value of expectedStep is read only where moves is set; the other cases demand an
    // unchanged position.
    struct Case {
        const char* name;
        Fan fan;
        double expectedStep; // negative: the vertex moves by exactly this much at most
        bool moves;
    };
    // An apex far above a hexagon is pulled down by more than the limit.
    // An apex a little above it wants a step below 1 % of the limit.
    // A fan of zero-area triangles has no weights.
    Fan collapsed = planarFan({{0, 0}, {0, 0}, {0, 0}});
    // With h = 0.125 one percent of the limit is 0.00125, more than the 0.0005 by which the second
    // apex stands above its ring. In the third fan the hub and the ring points all lie at the
    // origin.
    const Case cases[] = {
        {"long step cut to the limit", planarFan(hexagon(1.0), 2.0), h, true},
        {"step under one percent of the limit", planarFan(hexagon(1.0), 0.0005), 0.0, false},
        {"weights sum to zero", collapsed, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvn::DoubleVector positions = c.fan.positions;
        const qvn::VertexFaces faces = qvn::buildVertexFaces(positions, c.fan.indices);
        const Vec3d before = remeshtest::vertexAt(positions, 0);
        qvn::smoothVertexCotangent(h, positions, qvn::buildVertexRings(c.fan.indices, faces), 0);
        const Vec3d after = remeshtest::vertexAt(positions, 0);
        // The distance checks the length of the step and the z comparison its direction, since a
        // step of the right length could also lead upward.
        if (c.moves) {
            EXPECT_NEAR(distance(before, after), c.expectedStep, 1e-12);
            EXPECT_LT(after[2], before[2]);
        } else {
            // Exact equality, because a skipped vertex must not be rewritten with even a rounding
            // difference.
            EXPECT_EQ(before, after);
        }
    }
}

// An octree over an input square of side 4 at z = 0 facing +z, with the leaf size set by hand
// so that the search radii are known: L = 0.1.
struct ProjectionScene {
    // Owns the octree, so the reference from octree() is valid only while the scene lives.
    std::unique_ptr<remeshtest::BuiltOctree> built;
    qvn::RemeshOctree& octree() { return built->octree; }
};

// Callers get a scene whose two triangles share the diagonal from (-2, -2) to (2, 2); triangle 0
// covers the side where x is greater than y.
ProjectionScene inputSquare(double meshOffset = 0.0)
{
    Mesh m;
    m.addVertex(-2, -2, 0);
    m.addVertex(2, -2, 0);
    m.addVertex(2, 2, 0);
    m.addVertex(-2, 2, 0);
    m.addTriangle(0, 1, 2);
    m.addTriangle(0, 2, 3);
    ProjectionScene s;
    s.built = remeshtest::buildOctree(m, 4, 0.0, false);
    // The fatal ASSERT macros of GoogleTest need a function returning void, so this one uses
    // EXPECT.
    EXPECT_TRUE(s.built->built);
    // Overwritten after the build, so that the radii follow from 0.1: the search starts at 2 L =
    // 0.2 and widens to 0.4 and 0.8.
    s.octree().leafDiagonal = 0.1f;
    s.octree().meshOffset = meshOffset;
    return s;
}

TEST(Shrinkwrap, ClosestInputPointsWidenTheRadiusThreeTimesAndKeepOffPointsOffAFacingAway)
{
    // Only the sign of triangle is compared, hit or miss. The field tries counts the radii that
    // found nothing: 0 for a hit at once, 3 when all of them miss.
    struct Case {
        const char* name;
        float height;
        double offset;
        Vec3f direction;
        std::int64_t triangle; // -1 for none
        int tries;
        // Height of the returned point: 0 on the square itself, or the radius of the successful
        // search times the offset when the face looks against the direction. That gives 0.2 * 0.5
        // = 0.1 at the first radius and 0.4 * 0.5 = 0.2 after one miss.
        float foundZ;
    };
    const float r = 0.2f;
    // The heights fall between the radii 0.2, 0.4 and 0.8: 0.15 is reached at once, 0.3 after one
    // widening, 0.7 after two, and 0.9 not at all.
    const Case cases[] = {
        {"within the first radius", 0.15f, 0.0, {0, 0, 1}, 0, 0, 0.0f},
        {"within twice the radius", 0.3f, 0.0, {0, 0, 1}, 0, 1, 0.0f},
        {"within four times the radius", 0.7f, 0.0, {0, 0, 1}, 0, 2, 0.0f},
        {"beyond four times the radius", 0.9f, 0.0, {0, 0, 1}, -1, 3, 0.0f},
        {"offset with the face along the normal", 0.15f, 0.5, {0, 0, 1}, 0, 0, 0.0f},
        {"offset with the face against the normal", 0.15f, 0.5, {0, 0, -1}, 0, 0, r * 0.5f},
        {"offset against the normal after a miss", 0.3f, 0.5, {0, 0, -1}, 0, 1, 2 * r * 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectionScene s = inputSquare();
        // Starts from values that no case expects, so an output left unwritten on a hit shows up
        // as a failure.
        Vec3f found{9, 9, 9};
        int tries = -1;
        // The query point is over the inside of triangle 0, clear of the shared diagonal, so its
        // foot on the square is (0.5, -0.5, 0).
        const std::int64_t t =
            s.octree().closestInputPoint(r, Vec3f{0.5f, -0.5f, c.height}, found, tries, c.direction, c.offset);
        EXPECT_EQ(t >= 0, c.triangle >= 0);
        EXPECT_EQ(tries, c.tries);
        if (t >= 0) {
            EXPECT_FLOAT_EQ(found[0], 0.5f);
            EXPECT_FLOAT_EQ(found[1], -0.5f);
            EXPECT_NEAR(found[2], c.foundZ, 1e-6);
        }
    }
}

// The surface work of a fan with every vertex normal +z, its stored normals captured.
qvn::SurfaceWork fanWork(qvn::RemeshOctree& octree, const Fan& fan)
{
    // The computed normals are replaced by +z whatever the shape of the fan, so the tests know the
    // exact angle between a normal and a target.
    qvn::SurfaceWork work = qvn::prepareSurfaceWork(fan.positions, fan.indices);
    for (Vec3d& n : work.vertexNormals)
        n = {0.0, 0.0, 1.0};
    // The octree gets the same normals. A second call with another fan on the same octree replaces
    // those of the first.
    octree.storedNormals = work.vertexNormals;
    // Each vertex begins with its own position as target, so it has nowhere to go until a test
    // sets another one.
    work.targets.clear();
    for (std::size_t v = 0; v < fan.positions.size() / 3; ++v)
        work.targets.push_back(remeshtest::vertexAt(fan.positions, std::uint32_t(v)));
    work.active.assign(fan.positions.size() / 3, 1);
    return work;
}

TEST(Shrinkwrap, AVertexWithoutInputInReachKeepsItsPlace)
{
    ProjectionScene s = inputSquare();
    // The fan hovers 10 L above the input: nothing within 2 L, 4 L or 8 L.
    Fan fan = planarFan(hexagon(0.3));
    for (std::size_t v = 0; v < fan.positions.size() / 3; ++v)
        *fan.positions.at(3 * v + 2) = 1.0;
    // Prepared after the fan is raised, because the work takes its targets from the positions at
    // this moment.
    qvn::SurfaceWork work = fanWork(s.octree(), fan);
    const Vec3d p = remeshtest::vertexAt(fan.positions, 0);
    // At height 1 the input is beyond the widest radius of 0.8, and the projection then hands back
    // the query point itself, unrounded.
    EXPECT_EQ(s.octree().projectedTarget(p, {0, 0, 1}), p);
    for (std::size_t v = 0; v < work.targets.size(); ++v)
        work.targets[v] = s.octree().projectedTarget(remeshtest::vertexAt(fan.positions, std::uint32_t(v)), {0, 0, 1});
    const qvn::DoubleVector before = fan.positions;
    s.octree().runVertexPasses(fan.positions, fan.indices, work, false, 30);
    EXPECT_EQ(fan.positions.vector(), before.vector());
}

TEST(Shrinkwrap, TheFirstPassRuleHoldsTargetsBehindTheSurface)
{
    // The return value and the actual change of position are checked separately, so that neither
    // can stand in for the other.
    struct Case {
        const char* name;
        double angleDegrees;
        bool firstPassRule;
        bool moved;
        bool positionChanges;
    };
    // The angle lies between the vertex normal and the direction to the target; from 150 degrees
    // on the rule holds the vertex. The second case sits a little above the bound, where rounding
    // in the sine and cosine cannot tip it to the other side.
    const Case cases[] = {
        {"151 degrees with the rule", 151.0, true, false, false},
        {"150 degrees with the rule", 150.0001, true, false, false},
        {"149 degrees with the rule", 149.0, true, true, true},
        {"151 degrees without the rule", 151.0, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectionScene s = inputSquare();
        // Built anew for every case, since a successful move changes the positions.
        Fan fan = planarFan(hexagon(1.0));
        qvn::SurfaceWork work = fanWork(s.octree(), fan);
        const double a = c.angleDegrees * M_PI / 180.0;
        // A point 0.2 from the hub, tilted by the angle from the +z normal: at 151 degrees about
        // (0.097, 0, -0.175), which is mostly behind the surface.
        const Vec3d target{0.2 * std::sin(a), 0.0, 0.2 * std::cos(a)};
        const Vec3d before = remeshtest::vertexAt(fan.positions, 0);
        const bool moved = s.octree().moveVertex(0.1, fan.positions, fan.indices, work.vertexNormals, work.vertexFaces,
                                                 0, target, c.firstPassRule);
        EXPECT_EQ(moved, c.moved);
        EXPECT_EQ(remeshtest::vertexAt(fan.positions, 0) != before, c.positionChanges);
    }

    // In a pass with the rule a held vertex still counts as moved, so the passes go on; the
    // first three passes are the rule's, then the vertex moves.
    ProjectionScene s = inputSquare();
    Fan fan = planarFan(hexagon(1.0));
    qvn::SurfaceWork work = fanWork(s.octree(), fan);
    // Only the hub stays active, and at 170 degrees its target falls under the rule. The step must
    // return true and leave the flag set although the position is still the origin.
    work.active.assign(work.active.size(), 0);
    work.active[0] = 1;
    const double a = 170.0 * M_PI / 180.0;
    work.targets[0] = {0.2 * std::sin(a), 0.0, 0.2 * std::cos(a)};
    EXPECT_TRUE(s.octree().vertexStep(fan.positions, fan.indices, work, 0, true));
    EXPECT_EQ(work.active[0], 1);
    EXPECT_EQ(remeshtest::vertexAt(fan.positions, 0), (Vec3d{0, 0, 0}));
}

TEST(Shrinkwrap, AMoveStopsOnThePlaneOfAnOppositeEdgeAndSlidesAlongIt)
{
    ProjectionScene s = inputSquare();
    // A diamond fan: the opposite edge from (1, 0) to (0, 1) lies on x + y = 1.
    Fan fan = planarFan({{1, 0}, {0, 1}, {-1, 0}, {0, -1}});
    qvn::SurfaceWork work = fanWork(s.octree(), fan);
    // The target has x + y = 2.2, so it lies beyond the plane x + y = 1. The straight way from the
    // origin meets the plane near (0.545, 0.455), and the slide then goes on to the foot.
    const bool moved = s.octree().moveVertex(0.1, fan.positions, fan.indices, work.vertexNormals, work.vertexFaces, 0,
                                             Vec3d{1.2, 1.0, 0.0}, false);
    EXPECT_TRUE(moved);
    const Vec3d p = remeshtest::vertexAt(fan.positions, 0);
    // The foot of the target on the plane.
    EXPECT_NEAR(p[0], 0.6, 1e-9);
    // Both coordinates lose half of the excess of 1.2: 1.2 - 0.6 = 0.6 and 1.0 - 0.6 = 0.4.
    EXPECT_NEAR(p[1], 0.4, 1e-9);
    EXPECT_NEAR(p[2], 0.0, 1e-12);

    // Straight toward a target inside the fan.
    Fan free = planarFan({{1, 0}, {0, 1}, {-1, 0}, {0, -1}});
    // A fresh fan, because the first one has its hub on the opposite edge by now. The new target
    // has |x| + |y| = 0.5, within the diamond's bound of 1, so no plane stops the move.
    qvn::SurfaceWork freeWork = fanWork(s.octree(), free);
    EXPECT_TRUE(s.octree().moveVertex(0.1, free.positions, free.indices, freeWork.vertexNormals, freeWork.vertexFaces,
                                      0, Vec3d{0.2, -0.3, 0.0}, false));
    EXPECT_LT(distance(remeshtest::vertexAt(free.positions, 0), {0.2, -0.3, 0.0}), 1e-12);
}

TEST(Shrinkwrap, AFreedSlotNeverMoves)
{
    ProjectionScene s = inputSquare();
    Fan fan = planarFan(hexagon(1.0));
    // Vertex 7 is used by no triangle.
    for (const double c : {0.5, 0.5, 0.5})
        fan.positions.pushBack(c);
    // The hexagon uses the ids 0 to 6, so the appended point is 7. Preparing the work after the
    // append gives it a normal and a target too, though its list of faces is empty.
    qvn::SurfaceWork work = fanWork(s.octree(), fan);
    // Under either rule setting the position must stay; the return value is checked afterwards,
    // and only without the rule.
    for (const bool rule : {false, true}) {
        s.octree().moveVertex(0.1, fan.positions, fan.indices, work.vertexNormals, work.vertexFaces, 7,
                              Vec3d{0.5, 0.5, 0.1}, rule);
        EXPECT_EQ(remeshtest::vertexAt(fan.positions, 7), (Vec3d{0.5, 0.5, 0.5}));
    }
    EXPECT_FALSE(s.octree().moveVertex(0.1, fan.positions, fan.indices, work.vertexNormals, work.vertexFaces, 7,
                                       Vec3d{0.5, 0.5, 0.1}, false));
}

// The nearest point of the triangle in double precision, by the plane and the three edges.
Vec3d referenceClosestPoint(const Vec3d& x, const Vec3d& a, const Vec3d& b, const Vec3d& c)
{
    auto sub = [](const Vec3d& p, const Vec3d& q) { return Vec3d{p[0] - q[0], p[1] - q[1], p[2] - q[2]}; };
    auto dot = [](const Vec3d& p, const Vec3d& q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; };
    // Clamping t keeps the point between the ends of the edge. An edge of zero length has no
    // direction to divide by, so t = 0 gives its start.
    auto segment = [&](const Vec3d& s, const Vec3d& e) {
        const Vec3d d = sub(e, s);
        const double dd = dot(d, d);
        const double t = dd > 0 ? std::clamp(dot(sub(x, s), d) / dd, 0.0, 1.0) : 0.0;
        return Vec3d{s[0] + t * d[0], s[1] + t * d[1], s[2] + t * d[2]};
    };
    std::vector<Vec3d> candidates = {segment(a, b), segment(b, c), segment(c, a)};
    const Vec3d u = sub(b, a), v = sub(c, a);
    // The normal is not normalized; dividing by its squared length nn below makes up for that. For
    // collinear or equal corners nn is 0 and the edges alone decide.
    const Vec3d n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double nn = dot(n, n);
    if (nn > 0) {
        const double t = dot(sub(x, a), n) / nn;
        const Vec3d foot{x[0] - t * n[0], x[1] - t * n[1], x[2] - t * n[2]};
        // Inside when the foot is on the inner side of every edge.
        bool inside = true;
        for (const auto& [s, e] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
            const Vec3d d = sub(e, s);
            // The cross product of edge and normal points out of the triangle: for an edge along
            // +x and a normal along +z it is -y, while the third corner lies toward +y. A product
            // of at most 0 therefore means inside or on the edge.
            const Vec3d w{d[1] * n[2] - d[2] * n[1], d[2] * n[0] - d[0] * n[2], d[0] * n[1] - d[1] * n[0]};
            inside = inside && dot(sub(foot, s), w) <= 0;
        }
        if (inside)
            return foot;
    }
    // The foot is missing or outside, so the nearest point lies on the border and is the closest
    // of the three edge points.
    return *std::min_element(candidates.begin(), candidates.end(),
                             [&](const Vec3d& p, const Vec3d& q) { return distance(p, x) < distance(q, x); });
}

TEST(Shrinkwrap, ClosestPointOnTriangleMatchesADoublePrecisionReference)
{
    const Vec3d a{0, 0, 0}, b{2, 0, 0.5}, c{0.6, 1.8, -0.3};
    // One point for each edge and corner region, and one on either side of the plane for the
    // inside.
    const Vec3d points[] = {
        {0.8, 0.6, 1.0},   // inside, above the plane
        {0.7, 0.5, -0.4},  // inside, below
        {1.0, -1.0, 0.3},  // beyond a-b
        {1.8, 1.4, 0.0},   // beyond b-c
        {-0.6, 0.9, 0.2},  // beyond c-a
        {-1.0, -1.0, 0.0}, // beyond a
        {3.0, -0.5, 1.0},  // beyond b
        {0.6, 3.0, -1.0},  // beyond c
    };
    // Narrows to float for the function under test, while the reference works on the original
    // doubles. The tolerance of 1e-5 covers the rounding between them.
    auto f = [](const Vec3d& p) { return Vec3f{float(p[0]), float(p[1]), float(p[2])}; };
    for (const Vec3d& x : points) {
        const Vec3f ours = qvn::closestPointOnTriangle(f(x), f(a), f(b), f(c));
        const Vec3d expected = referenceClosestPoint(x, a, b, c);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(ours[std::size_t(k)], expected[std::size_t(k)], 1e-5) << "point " << x[0] << " " << x[1];
    }
    // Degenerate triangles stand for their longest edge.
    struct Degenerate {
        Vec3d a, b, c, x;
    };
    // The longest edge of a collinear triangle covers the other two, so the reference agrees by
    // taking the nearest of the three edges. The first case gives (2, 0, 0), the second (0, 1, 0),
    // the third (1, 1, 1), and the last stops at the end (4, 0, 0).
    const Degenerate degenerate[] = {
        {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {2, 1, 0}}, // collinear, b-c... c-a longest
        {{0, 0, 0}, {0, 0, 0}, {0, 2, 0}, {1, 1, 1}}, // two equal corners
        {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}}, // one point
        {{0, 0, 0}, {4, 0, 0}, {1, 0, 0}, {5, 1, 0}}, // a-b longest, beyond b
    };
    for (const Degenerate& d : degenerate) {
        const Vec3f ours = qvn::closestPointOnTriangle(f(d.x), f(d.a), f(d.b), f(d.c));
        const Vec3d expected = referenceClosestPoint(d.x, d.a, d.b, d.c);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(ours[std::size_t(k)], expected[std::size_t(k)], 1e-5);
    }
}

// The vertices within two edges of v.
std::set<std::int32_t> withinTwoEdges(const qvn::UIntVector& indices, const qvn::VertexFaces& faces, std::int32_t v)
{
    // Holds v itself as well, since v is a corner of its own faces. The second round therefore
    // collects the direct neighbours again along with those one edge further.
    std::set<std::int32_t> ring;
    for (const std::int32_t f : faces[std::size_t(v)])
        for (int k = 0; k < 3; ++k)
            ring.insert(std::int32_t(*indices.at(3 * std::size_t(f) + std::size_t(k))));
    std::set<std::int32_t> result;
    for (const std::int32_t w : ring)
        for (const std::int32_t f : faces[std::size_t(w)])
            for (int k = 0; k < 3; ++k)
                result.insert(std::int32_t(*indices.at(3 * std::size_t(f) + std::size_t(k))));
    // Removed so that v is not reported as conflicting with itself. A vertex without faces ends
    // with an empty set.
    result.erase(v);
    return result;
}

// Two vertices of one class thus have no common neighbour, so one can move while another of the
// class moves without either reading a changing ring position.
TEST(Colouring, NoTwoVerticesOfAClassLieWithinTwoEdges)
{
    const Mesh sphere = remeshtest::uvSphere(12, 20);
    const qvn::DoubleVector positions = remeshtest::toDoubles(sphere.positions);
    const qvn::UIntVector indices = remeshtest::toIndices(sphere.indices);
    const qvn::VertexFaces faces = qvn::buildVertexFaces(positions, indices);
    const qvn::ColourClasses classes = qvn::colorVertices(indices, faces);
    // Counts how often each vertex turns up in the classes; exactly once for all means that none
    // is left out and none is put in two.
    std::vector<int> seen(faces.size(), 0);
    for (const auto& colour : classes) {
        const std::set<std::int32_t> members(colour.begin(), colour.end());
        for (const std::int32_t v : colour) {
            ++seen[std::size_t(v)];
            for (const std::int32_t w : withinTwoEdges(indices, faces, v))
                EXPECT_EQ(members.count(w), 0u) << v << " and " << w;
        }
    }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
}

TEST(Colouring, SweepsEndAfterTheFirstSweepThatBlocksNothing)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> indices;
        std::size_t vertices;
        std::vector<std::vector<std::int32_t>> expected;
    };
    // Vertices without triangles block nobody and fit into the first class, as vertex 1 does
    // beside vertex 0 in the last case. The corners of a triangle block each other and take a
    // class each.
    const Case cases[] = {
        {"vertices of no triangle", {}, 3, {{0, 1, 2}}},
        {"one triangle", {0, 1, 2}, 3, {{0}, {1}, {2}}},
        {"a triangle and a free slot", {0, 2, 3}, 4, {{0, 1}, {2}, {3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qvn::UIntVector indices = remeshtest::toIndices(c.indices);
        // The zeroed positions tell how many vertices there are, which the indices cannot do for a
        // free slot or an empty mesh.
        const qvn::VertexFaces faces = qvn::buildVertexFaces(qvn::DoubleVector(3 * c.vertices), indices);
        EXPECT_EQ(qvn::colorVertices(indices, faces), c.expected);
    }
}

TEST(DegenerateCorners, NormalsAndPositionsStayFinite)
{
    struct Case {
        const char* name;
        Vec3d a, next, previous;
        double angle; // length of the result
    };
    // The length of the normal is the corner's angle in radians, whatever the edge lengths: the
    // edge of length 2 still gives a quarter turn. Parallel and opposite edges span no plane, so
    // both give 0, even at a half turn.
    const Case cases[] = {
        {"right angle", {0, 0, 0}, {1, 0, 0}, {0, 2, 0}, M_PI / 2},
        {"obtuse", {0, 0, 0}, {1, 0, 0}, {-1, 1, 0}, 3 * M_PI / 4},
        {"parallel edges", {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, 0.0},
        {"opposite edges", {0, 0, 0}, {1, 0, 0}, {-2, 0, 0}, 0.0},
        {"zero-length edge", {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec3d n = qvn::cornerNormal(c.a, c.next, c.previous);
        // A NaN fails this comparison too, so it also shows that the normal is finite.
        EXPECT_NEAR(distance(n, {0, 0, 0}), c.angle, 1e-12);
    }

    // A fan with one degenerate triangle (two ring corners in one place) run through the
    // shrinkwrap set-up and passes above an input square.
    ProjectionScene s = inputSquare();
    // The second and third ring points coincide, which leaves triangle 0, 2, 3 without area. After
    // the lift below, the hub is at 0.1 and the ring at 0.05, within the first search radius of
    // 0.2.
    Fan fan = planarFan({{1, 0}, {0.5, 0.8}, {0.5, 0.8}, {-1, 0}, {-0.4, -0.9}, {0.6, -0.7}}, 0.05);
    for (std::size_t v = 0; v < fan.positions.size() / 3; ++v)
        *fan.positions.at(3 * v + 2) += 0.05;
    // Unlike in fanWork the computed normals are kept, so the triangle without area takes part in
    // them.
    qvn::SurfaceWork work = qvn::prepareSurfaceWork(fan.positions, fan.indices);
    s.octree().projectOntoInput(fan.positions, fan.indices, work);
    for (const double x : fan.positions.vector())
        EXPECT_TRUE(std::isfinite(x));
    for (const Vec3d& n : work.vertexNormals)
        for (const double x : n)
            EXPECT_TRUE(std::isfinite(x));
}

// The buffers after one run at the thread count.
struct RunResult {
    std::vector<double> positions;
    std::vector<std::uint32_t> indices;
};

RunResult runWithThreads(int threads, bool voxelization)
{
    // Set before the octree is built, so the build runs at this thread count as well.
    qvn::setThreadCount(threads);
    auto built = remeshtest::buildOctree(remeshtest::uvSphere(24, 48), 6, 0.0, voxelization);
    EXPECT_TRUE(built->built);
    qvn::DoubleVector positions;
    qvn::UIntVector indices;
    if (voxelization) {
        built->octree.remesh(positions, indices, nullptr);
    } else {
        // This branch calls the stages itself instead of remesh: the work is prepared from the
        // extracted surface, and the projection then moves those same positions.
        qvn::FreeVertexList freeVertices;
        built->octree.extractSurface(positions, indices, freeVertices);
        qvn::SurfaceWork work = qvn::prepareSurfaceWork(positions, indices);
        built->octree.projectOntoInput(positions, indices, work);
    }
    return {positions.vector(), indices.vector()};
}

TEST(Determinism, OneAndFourThreadsGiveTheSameBuffers)
{
    // Every loop of this small surface then runs on the four threads.
    const std::int64_t savedItems = qvn::remeshItemsPerThread();
    qvn::remeshItemsPerThread() = 1;
    for (const bool voxelization : {true, false}) {
        SCOPED_TRACE(voxelization ? "voxelization" : "shrinkwrap passes");
        const RunResult one = runWithThreads(1, voxelization);
        const RunResult four = runWithThreads(4, voxelization);
        qvn::setThreadCount(0);
        // Checked first and fatally, because memcmp reads the same number of bytes from both
        // buffers.
        ASSERT_EQ(one.positions.size(), four.positions.size());
        EXPECT_EQ(std::memcmp(one.positions.data(), four.positions.data(), one.positions.size() * sizeof(double)), 0);
        EXPECT_EQ(one.indices, four.indices);
    }
    qvn::remeshItemsPerThread() = savedItems;
}

TEST(Shrinkwrap, TheFullMethodEndsWithAClosedRefinedSurface)
{
    auto built = remeshtest::buildOctree(remeshtest::unitCube(), 4, 0.0, false);
    ASSERT_TRUE(built->built);
    qvn::DoubleVector positions;
    qvn::UIntVector indices;
    // Runs remesh on an octree built with the last argument false, the setting of the shrinkwrap
    // tests, and without a progress receiver.
    built->octree.remesh(positions, indices, nullptr);
    EXPECT_TRUE(remeshtest::isClosedManifold(indices));
    for (const double x : positions)
        EXPECT_TRUE(std::isfinite(x));
}

} // namespace
