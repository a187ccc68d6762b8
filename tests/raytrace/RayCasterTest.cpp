/*
 * Builds ray casters from placed meshes and checks the caster table, the scene description, hits,
 * closest points, interpolated attributes and ray counts. A RenderInput supplies the views and
 * instances, buildBakeCaster turns them into a committed scene, and queries answer with scene
 * triangle numbers that run on from one instance to the next. The interpolation calls take such a
 * number and the weights of a hit. The table test reaches shared casters through handles instead.
 * Ray counts are kept per use, not per caster, so the tests compare differences.
 */
#include "RayTraceFixtures.h"

#include "raytrace/RayCaster.h"
#include "raytrace/RayCasterTable.h"
#include "raytrace/RayCounts.h"

#include "core/ProcessFacts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace rt = qvn::raytrace;
using namespace raytest;
using Eigen::Vector3d;

namespace {

// Fixture whose build() hands out a caster directly, without a slot in the table.
class Caster : public RayCastTest {
protected:
    // A caster over the input, built successfully.
    std::shared_ptr<rt::RayCaster> build(const RenderInput& input)
    {
        auto caster = std::make_shared<rt::RayCaster>();
        const qvn::Result result = rt::buildBakeCaster(*caster, input.views, input.instances);
        // EXPECT and not ASSERT, because gtest's fatal assertions need a void function; a failed
        // build is reported and the caster is still returned.
        EXPECT_TRUE(result.ok()) << result.messageText();
        return caster;
    }
};

constexpr double kNoLimit = std::numeric_limits<double>::max();

// Two planes facing +z, at z = 0 (scene triangles 0, 1) and z = 1 (2, 3).
RenderInput twoPlanes()
{
    RenderInput input;
    input.place(input.addMesh(stackedQuads(2)));
    return input;
}

} // namespace

// --- Caster table ---------------------------------------------------------------------------

TEST_F(Caster, TheTableAppendsForUnknownHandlesAndReplacesKnownOnes)
{
    RenderInput input = twoPlanes();
    const std::size_t before = rt::rayCasterCount();
    // A value that matches no slot makes the call append and write the new handle back.
    std::uint32_t handle = 0xFFFFFFFFu;
    ASSERT_TRUE(rt::createRayCaster(input.views, input.instances, handle).ok());
    EXPECT_EQ(handle, before); // 0 on an empty table
    auto first = rt::rayCasterAt(handle);
    ASSERT_TRUE(first);
    // Held apart from the caster, so that its committed flag can still be read after the caster is
    // gone.
    const auto firstScene = first->scene;
    EXPECT_TRUE(firstScene->committed);

    const std::uint32_t slot = handle;
    ASSERT_TRUE(rt::createRayCaster(input.views, input.instances, handle).ok());
    EXPECT_EQ(handle, slot);
    EXPECT_EQ(rt::rayCasterCount(), before + 1);
    EXPECT_NE(rt::rayCasterAt(handle), first);
    // The replaced caster goes once its last holder lets go, releasing its scene.
    const std::weak_ptr<rt::RayCaster> replaced = first;
    // The table dropped its reference when it replaced the caster, so this is the last one, and
    // the caster's destruction releases the scene.
    first.reset();
    EXPECT_TRUE(replaced.expired());
    EXPECT_FALSE(firstScene->committed);

    // A failed build keeps the caster in its slot.
    RenderInput bad;
    // No mesh was added, so index 3 is out of range.
    bad.place(3);
    const qvn::Result failed = rt::createRayCaster(bad.views, bad.instances, handle);
    EXPECT_EQ(failed.code(), 1);
    EXPECT_EQ(failed.messageText(), "Instance uses invalid mesh index.");
    ASSERT_TRUE(rt::rayCasterAt(handle));
    // The slot is filled but its scene is uncommitted, so a non-null pointer alone does not tell
    // that the caster can be queried.
    EXPECT_FALSE(rt::rayCasterAt(handle)->scene->committed);

    rt::releaseRayCaster(handle);
    EXPECT_FALSE(rt::rayCasterAt(handle));
    rt::releaseRayCaster(0xFFFFFFF0u); // ignored
    // Release empties the slot without shrinking the table, so the handles of other casters keep
    // their meaning.
    EXPECT_EQ(rt::rayCasterCount(), before + 1);
}

TEST_F(Caster, EpsilonFollowsTheSceneBox)
{
    RenderInput input;
    input.place(input.addMesh(quad()), scaling(6.0, 8.0, 1.0)); // diagonal 10
    const auto caster = build(input);
    // The box is 6 by 8 by 0, so the diagonal is sqrt(36 + 64) = 10 and epsilon is 1e-7 of it.
    EXPECT_NEAR(caster->epsilon, 1e-6, 1e-15);
    EXPECT_EQ(caster->boundsMax, (std::array<double, 3>{6, 8, 0}));
    EXPECT_EQ(caster->triangleTotal, 2u);

    RenderInput empty;
    // The mesh is added but not placed, so the scene has no instance and no box to measure;
    // epsilon is then the fixed 1e-4.
    empty.addMesh(quad());
    const auto emptyCaster = build(empty);
    EXPECT_EQ(emptyCaster->epsilon, 1e-4);
    EXPECT_TRUE(emptyCaster->scene->committed);
}

TEST_F(Caster, TheDescriptionHoldsTransformsAndFirstTriangles)
{
    RenderInput input;
    const std::int32_t box = input.addMesh(unitBox());
    const std::int32_t plane = input.addMesh(quad());
    // The plane is placed first although it is the second mesh. Triangle numbers follow the order
    // of the instances, so its two triangles are 0 and 1 and the box's twelve start at 2.
    input.place(plane, translation(0, 0, 5));
    auto mirror = scaling(-2.0, 1.0, 1.0);
    // Element 13 is the y translation in column-major order.
    mirror[13] = 3.0;
    input.place(box, mirror);
    const auto caster = build(input);

    EXPECT_EQ(caster->instanceFirstTriangle, (std::vector<std::uint64_t>{0, 2}));
    EXPECT_EQ(caster->triangleTotal, 14u);
    ASSERT_EQ(caster->instanceTransforms.size(), 2u);
    const rt::InstanceTransform& t = caster->instanceTransforms[1];
    EXPECT_TRUE(t.mirrored);
    EXPECT_FALSE(caster->instanceTransforms[0].mirrored);
    EXPECT_DOUBLE_EQ(t.scale, 2.0);
    // The normal matrix is the transpose of the inverse: diag(-1/2, 1, 1), translation in
    // the bottom row.
    EXPECT_DOUBLE_EQ(t.normalMatrix[0], -0.5);
    EXPECT_DOUBLE_EQ(t.normalMatrix[5], 1.0);
    // The inverse has its y translation of -3 in element 13, and transposing moves it to element
    // 7.
    EXPECT_DOUBLE_EQ(t.normalMatrix[7], -3.0);
    EXPECT_DOUBLE_EQ(t.normalMatrix[13], 0.0);

    // Triangle 5 lies past the second instance's start of 2, so it is triangle 5 - 2 = 3 of the
    // box.
    const rt::TriangleLocation where = caster->locateTriangle(5);
    EXPECT_EQ(where.instance, 1u);
    EXPECT_EQ(where.mesh, std::uint32_t(box));
    EXPECT_EQ(where.triangle, 3u);
}

// --- Hits -----------------------------------------------------------------------------------

TEST_F(Caster, FilterKindsSelectFacingAndSkipTheStartTriangle)
{
    const auto caster = build(twoPlanes());
    struct Case {
        const char* name;
        Vector3d origin;
        Vector3d direction;
        int kind;
        std::uint32_t rayId;
        bool hit;
        std::uint32_t primitive;
        bool backFacing;
    };
    const Vector3d down(0, 0, -1), up(0, 0, 1);
    // At x = 0.25, y = 0.75 the ray crosses the second triangle of each plane: from above it meets
    // 3 and then 1, from below 1 and then 3. Skipping the start triangle keeps a ray that leaves a
    // surface from hitting it again, so with rayId 1 the upward ray goes on to 3. kNoFilter
    // ignores rayId and reports 1.
    const Case cases[] = {
        {"front faces from above", {0.25, 0.75, 2}, down, rt::kFrontFaces, rt::kInvalidIndex, true, 3, false},
        {"no back face from above", {0.25, 0.75, 2}, down, rt::kBackFaces, rt::kInvalidIndex, false, 0, false},
        {"no front face from below", {0.25, 0.75, -1}, up, rt::kFrontFaces, rt::kInvalidIndex, false, 0, false},
        {"back faces from below", {0.25, 0.75, -1}, up, rt::kBackFaces, rt::kInvalidIndex, true, 1, true},
        {"any face from below", {0.25, 0.75, -1}, up, rt::kAnyFace, rt::kInvalidIndex, true, 1, true},
        {"the start triangle is skipped", {0.25, 0.75, -1}, up, rt::kAnyFace, 1, true, 3, true},
        {"skipped with facing too", {0.25, 0.75, 2}, down, rt::kFrontFaces, 3, true, 1, false},
        {"no filter", {0.25, 0.75, -1}, up, rt::kNoFilter, 1, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const rt::RayCaster::Hit hit = caster->intersect(c.origin, c.direction, c.kind, c.rayId, kNoLimit);
        EXPECT_EQ(hit.hit, c.hit);
        if (c.hit) {
            EXPECT_EQ(hit.primitive, c.primitive);
            EXPECT_EQ(hit.backFacing, c.backFacing);
        }
    }
    // The far limit.
    EXPECT_FALSE(caster->intersect({0.25, 0.75, 2}, down, rt::kAnyFace, rt::kInvalidIndex, 0.5).hit);
}

TEST_F(Caster, AHitCarriesPositionNormalWeightsAndDistance)
{
    RenderInput input;
    input.place(input.addMesh(quad()));
    const auto caster = build(input);
    const rt::RayCaster::Hit hit =
        caster->intersect({0.75, 0.25, 2}, {0, 0, -1}, rt::kFrontFaces, rt::kInvalidIndex, kNoLimit);
    ASSERT_TRUE(hit.hit);
    EXPECT_EQ(hit.primitive, 0u);
    EXPECT_NEAR((hit.position - Vector3d(0.75, 0.25, 0)).norm(), 0.0, 1e-6);
    EXPECT_NEAR((hit.normal - Vector3d(0, 0, 1)).norm(), 0.0, 1e-12);
    // The stored weights cover two corners; the third has 1 - 0.25 - 0.5 = 0.25.
    EXPECT_NEAR(hit.weights[0], 0.25, 1e-6);
    EXPECT_NEAR(hit.weights[1], 0.5, 1e-6);
    EXPECT_NEAR(hit.distance, 2.0, 1e-6);

    rt::HitList all;
    caster->intersectAll({0.75, 0.25, 2}, {0, 0, -1}, rt::kAnyFace, all, kNoLimit);
    ASSERT_EQ(all.count, 1u);
    EXPECT_EQ(all.hits[0].primitive, 0u);
    rt::HitList back;
    // The downward ray meets the front of the quad, so the back-face filter drops the single
    // crossing.
    caster->intersectAll({0.75, 0.25, 2}, {0, 0, -1}, rt::kBackFaces, back, kNoLimit);
    EXPECT_EQ(back.count, 0u);
}

TEST_F(Caster, ClosestPointHonoursRadiusAndMaximumIndex)
{
    const auto caster = build(twoPlanes());
    // The radius is both input and output: the upper plane is 0.3 away, so 0.25 finds nothing and
    // stays as it was, while 1.0 is overwritten with 0.3.
    double radius = 0.25;
    EXPECT_EQ(caster->closestPoint({0.25, 0.75, 1.3}, radius), rt::kNoTriangle);
    EXPECT_EQ(radius, 0.25);

    radius = 1.0;
    EXPECT_EQ(caster->closestPoint({0.25, 0.75, 1.3}, radius), 3);
    EXPECT_NEAR(radius, 0.3, 1e-6);
    // Triangles above the maximum index are not considered: the lower plane answers.
    radius = 2.0;
    EXPECT_EQ(caster->closestPoint({0.25, 0.75, 1.3}, radius, 1), 1);
    EXPECT_NEAR(radius, 1.3, 1e-6);
}

TEST_F(Caster, ClosestPointFacingTestsTheWinding)
{
    RenderInput input;
    input.place(input.addMesh(quad()));
    const auto caster = build(input);
    const Vector3d point(0.75, 0.25, 0.3);
    const Vector3d against(0, 0, -1); // opposite to the quad's winding normal
    double distance = -1.0;
    Vector3d closest = Vector3d::Zero();
    std::array<double, 2> weights{};
    // With 2 as the mode before the direction, a triangle is accepted when its winding normal
    // agrees with that direction, and a miss leaves the distance untouched. Modes 1 and 3 return
    // the triangle for the opposing direction as well.
    EXPECT_EQ(caster->closestPointFacing(point, 1.0, distance, closest, weights, 2, against), rt::kNoTriangle);
    EXPECT_EQ(distance, -1.0);
    EXPECT_EQ(caster->closestPointFacing(point, 1.0, distance, closest, weights, 2, -against), 0);
    EXPECT_EQ(caster->closestPointFacing(point, 1.0, distance, closest, weights, 1, against), 0);
    EXPECT_EQ(caster->closestPointFacing(point, 1.0, distance, closest, weights, 3, against), 0);
    EXPECT_NEAR(distance, 0.3, 1e-6);
    EXPECT_NEAR((closest - Vector3d(0.75, 0.25, 0)).norm(), 0.0, 1e-6);
    EXPECT_NEAR(weights[0], 0.25, 1e-6);
    EXPECT_NEAR(weights[1], 0.5, 1e-6);
}

// --- Attributes -----------------------------------------------------------------------------

namespace {

// One triangle with per-vertex colours (kind 1, four components) and normals.
TestMesh colouredTriangle(const std::array<Vector3d, 3>& p, const std::array<std::array<double, 4>, 3>& colours)
{
    TestMesh m;
    for (const Vector3d& v : p)
        for (int c = 0; c < 3; ++c)
            m.positions.pushBack(v[c]);
    m.positionIndices = indices({0, 1, 2});
    qvn::DoubleVector colourValues;
    for (const auto& colour : colours)
        for (double c : colour)
            colourValues.pushBack(c);
    m.colourSets.push_back(colourValues);
    return m;
}

} // namespace

TEST_F(Caster, AMirroredInstanceInterpolatesLikeTheReversedTriangle)
{
    const std::array<Vector3d, 3> p{Vector3d(0, 0, 0), Vector3d(1, 0, 0), Vector3d(0, 1, 0)};
    // Red, green and blue mark the corners, so the first three components of an interpolated
    // colour are the corner weights themselves.
    const std::array<std::array<double, 4>, 3> colour{{{1, 0, 0, 1}, {0, 1, 0, 0.5}, {0, 0, 1, 0}}};

    RenderInput mirrored;
    mirrored.place(mirrored.addMesh(colouredTriangle(p, colour)), scaling(-1, 1, 1));
    // The same triangle mirrored by hand and written in reverse order.
    RenderInput reversed;
    // Mirroring x reverses the winding, so the last two corners are swapped to keep the triangle
    // facing +z. Their colours are swapped too, which keeps each colour at its point.
    const std::array<Vector3d, 3> q{Vector3d(0, 0, 0), Vector3d(0, 1, 0), Vector3d(-1, 0, 0)};
    reversed.place(reversed.addMesh(colouredTriangle(q, {colour[0], colour[2], colour[1]})));

    const auto a = build(mirrored);
    const auto b = build(reversed);
    ASSERT_TRUE(a->instanceTransforms[0].mirrored);
    const Vector3d origin(-0.2, 0.3, 1.0), down(0, 0, -1);
    const auto hitA = a->intersect(origin, down, rt::kFrontFaces, rt::kInvalidIndex, kNoLimit);
    const auto hitB = b->intersect(origin, down, rt::kFrontFaces, rt::kInvalidIndex, kNoLimit);
    ASSERT_TRUE(hitA.hit && hitB.hit); // the mirrored triangle still faces +z
    // The mirrored caster reports weights for the reversed corner order, 0.5, 0.3 and 0.2,
    // although in mesh order they are 0.5, 0.2 and 0.3. The interpolation calls must undo the
    // swap, or green and blue would change places.
    EXPECT_NEAR(hitA.weights[0], hitB.weights[0], 1e-6);
    EXPECT_NEAR(hitA.weights[1], hitB.weights[1], 1e-6);

    const Vector3d pa = a->interpolatedPosition(0, hitA.weights[0], hitA.weights[1]);
    EXPECT_NEAR((pa - b->interpolatedPosition(0, hitB.weights[0], hitB.weights[1])).norm(), 0.0, 1e-6);
    EXPECT_NEAR((pa - Vector3d(-0.2, 0.3, 0)).norm(), 0.0, 1e-6);
    std::array<double, 4> ca{}, cb{};
    ASSERT_TRUE(a->interpolatedColour(0, 0, hitA.weights[0], hitA.weights[1], ca));
    ASSERT_TRUE(b->interpolatedColour(0, 0, hitB.weights[0], hitB.weights[1], cb));
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(ca[std::size_t(i)], cb[std::size_t(i)], 1e-6);
    // At x = -0.2, y = 0.3 the original triangle's weights are (0.5, 0.2, 0.3).
    EXPECT_NEAR(ca[0], 0.5, 1e-6);
    EXPECT_NEAR(ca[1], 0.2, 1e-6);
    EXPECT_NEAR(ca[2], 0.3, 1e-6);

    // A colour set index equal to the set count has no colour.
    std::array<double, 4> untouched{7, 7, 7, 7};
    EXPECT_FALSE(a->interpolatedColour(1, 0, 0.3, 0.3, untouched));
    EXPECT_EQ(untouched, (std::array<double, 4>{7, 7, 7, 7}));
}

TEST_F(Caster, NormalsUseTheNormalMatrixAndTangentsTheMatrix)
{
    // A triangle in the plane x + y = 1 with its unit normal at every corner.
    TestMesh m;
    m.positions = doubles({1, 0, 0, 0, 1, 0, 1, 0, 1});
    m.positionIndices = indices({0, 1, 2});
    const double s = std::sqrt(0.5);
    m.normals = doubles({s, s, 0});
    m.normalIndices = indices({0, 0, 0});
    RenderInput input;
    // The normal (s, s, 0) goes through the inverse transpose and becomes (s/2, s, 0) before
    // normalising; the plain matrix would give (2s, s, 0), which is not perpendicular to the
    // stretched plane.
    input.place(input.addMesh(std::move(m)), scaling(2, 1, 1));
    const auto caster = build(input);

    // Scaled by x2 the plane becomes x / 2 + y = 1, with normal (1/2, 1, 0) normalised.
    const Vector3d n = caster->interpolatedNormal(0, 0.2, 0.3);
    EXPECT_NEAR((n - Vector3d(0.5, 1, 0).normalized()).norm(), 0.0, 1e-12);
    // Without tangents the view is absent and the answer is zero.
    EXPECT_EQ(caster->interpolatedTangent(0, 0.2, 0.3), Vector3d::Zero());
    // Past the triangle map: nothing.
    EXPECT_EQ(caster->interpolatedNormal(9, 0.2, 0.3), Vector3d::Zero());
}

TEST_F(Caster, MaterialIdsComeFromTheTriangleListOrTheMesh)
{
    TestMesh m = quad();
    m.triangleMaterials = indices({0x01000005u}); // shorter than the two triangles
    m.materialIndex = 7;
    RenderInput input;
    input.place(input.addMesh(std::move(m)));
    TestMesh plain = quad(1.0);
    plain.materialIndex = -1;
    input.place(input.addMesh(std::move(plain)));
    const auto caster = build(input);
    // The low 24 bits of the list entry are the id: 0x01000005 gives 5. Triangle 1 is past the end
    // of the list and takes the mesh's 7. Triangle 2 belongs to the second mesh, whose -1 cut to
    // 24 bits is 0xFFFFFF.
    EXPECT_EQ(caster->materialIdOf(0), 5);
    EXPECT_EQ(caster->materialIdOf(1), 7);
    EXPECT_EQ(caster->materialIdOf(2), 0xFFFFFF);
}

// --- Ray counts -----------------------------------------------------------------------------

TEST_F(Caster, EveryCastCountsItsRaysUnderTheCastersUseAndPointQueriesCountNone)
{
    const auto caster = build(twoPlanes());
    caster->rayUse = rt::RayUse::BakeTarget;
    const Vector3d origin(0.25, 0.75, 2), down(0, 0, -1);
    rt::RayPacket8 packet;
    packet.originX.fill(0.25f);
    packet.originY.fill(0.75f);
    packet.originZ.fill(2.0f);
    packet.directionZ.fill(-1.0f);
    packet.tfar.fill(10.0f);
    struct Case {
        const char* name;
        std::function<void()> cast;
        std::uint64_t rays;
    };
    const Case cases[] = {
        {"one ray per intersect", [&] { caster->intersect(origin, down, rt::kAnyFace, rt::kInvalidIndex, kNoLimit); },
         1},
        {"one ray however many crossings it collects",
         [&] {
             rt::HitList all;
             caster->intersectAll(origin, down, rt::kAnyFace, all, kNoLimit);
             EXPECT_EQ(all.count, 2u);
         },
         1},
        {"eight rays per occlusion packet",
         [&] {
             std::array<std::int32_t, 8> occluded;
             caster->occluded8(packet, occluded);
         },
         8},
        {"eight rays per intersection packet",
         [&] {
             std::array<float, 8> distances;
             caster->intersect8(packet, distances);
         },
         8},
        {"closest points are no rays",
         [&] {
             double radius = 1.0;
             caster->closestPoint({0.25, 0.75, 1.3}, radius);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both counters are read before the cast: the caster's use must grow by the expected
        // number and the general one not at all, which rules out counting a ray under both.
        const std::uint64_t general = rt::castRayCount(rt::RayUse::General);
        const std::uint64_t before = rt::castRayCount(rt::RayUse::BakeTarget);
        c.cast();
        EXPECT_EQ(rt::castRayCount(rt::RayUse::BakeTarget) - before, c.rays);
        EXPECT_EQ(rt::castRayCount(rt::RayUse::General), general);
    }
}

TEST_F(Caster, RaysCastOnManyThreadsAddUpExactly)
{
    const auto caster = build(twoPlanes());
    caster->rayUse = rt::RayUse::BakeUv;
    qvn::setThreadCount(8);
    const std::uint64_t before = rt::castRayCount(rt::RayUse::BakeUv);
    constexpr std::int64_t kRays = 20000;
#pragma omp parallel for schedule(dynamic, 16)
    for (std::int64_t i = 0; i < kRays; ++i)
        caster->intersect({0.25, 0.75, 2}, {0, 0, -1}, rt::kAnyFace, rt::kInvalidIndex, kNoLimit);
    qvn::setThreadCount(0);
    // The parallel loop ends with a barrier, so the 20000 rays are done before the count is read.
    // An unsynchronised shared counter could lose increments here, and the exact comparison would
    // show it.
    EXPECT_EQ(rt::castRayCount(rt::RayUse::BakeUv) - before, std::uint64_t(kRays));
    // A thread that ended keeps its rays in the count.
    std::thread([&] {
        // The short-lived thread casts one ray and is joined before the count is read, so a total
        // kept per thread must outlast its thread.
        caster->intersect({0.25, 0.75, 2}, {0, 0, -1}, rt::kAnyFace, rt::kInvalidIndex, kNoLimit);
    }).join();
    EXPECT_EQ(rt::castRayCount(rt::RayUse::BakeUv) - before, std::uint64_t(kRays) + 1);
}
