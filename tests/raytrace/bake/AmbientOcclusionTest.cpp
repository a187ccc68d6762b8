/*
 * Checks ambient occlusion from its parts up to the value at a point: the cap of ray directions,
 * the frame around a normal, the caster's eight-lane queries and the per-thread random numbers.
 * The occlusion tests build a caster over a plane or a closed box, and setupOver joins it with a
 * reach, a strength and the directions. The occlusion functions then turn this setup, a point and
 * a normal into one value. The expected values are worked out from the same directions or from
 * scenes in which all rays meet the same fate. The number of directions has to match rayCount,
 * because the blocked rays are divided by it.
 */
#include "raytrace/bake/AmbientOcclusion.h"
#include "raytrace/SamplePatterns.h"
#include "raytrace/ThreadRandom.h"
#include "tests/raytrace/bake/TracerTestSupport.h"

#include <omp.h>

#include <cmath>
#include <limits>

namespace tracertest {
namespace {

TEST(FibonacciSphereCap, EightDirectionsRunFromThePoleDownInEvenSteps)
{
    // The cap is the top of a longer spiral: its 8 directions are the first 8 heights of a 21
    // point sphere, 1 - (2i + 1) / 21. They end at 1 - 15 / 21 = 0.286 and so stay above the
    // surface.
    EXPECT_EQ(qvn::fibonacciSpiralSize(8), 21u);
    // The entry already in the vector has to be replaced, not kept in front of the new ones.
    std::vector<qvn::FloatDirection> directions{{9.0f, 9.0f, 9.0f}};
    qvn::fibonacciSphereCap(8, directions);
    ASSERT_EQ(directions.size(), 8u);
    EXPECT_NEAR(directions.front()[2], 1.0 - 1.0 / 21.0, 1e-6);
    EXPECT_NEAR(directions.back()[2], 1.0 - 15.0 / 21.0, 1e-6);
    for (std::size_t i = 0; i < directions.size(); ++i) {
        const auto& d = directions[i];
        EXPECT_NEAR(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1.0, 1e-6) << i;
        EXPECT_NEAR(d[2], 1.0 - double(2 * i + 1) / 21.0, 1e-6) << i;
    }
    // The lowest z tends to 0.2 for large sets.
    qvn::fibonacciSphereCap(128, directions);
    // A lowest z of 0.2 keeps even the flattest rays about 11.5 degrees above the surface.
    EXPECT_GT(directions.back()[2], 0.19f);
    EXPECT_LT(directions.back()[2], 0.21f);
}

TEST(AoFrame, PivotAndTwist)
{
    const qvn::AoFrame flat = qvn::aoFrame(Vec3(0, 0, 1), 0.0);
    // Without a twist the frame of +z is exactly the x, y and z axes, so these compare without a
    // tolerance. The turned and tilted frames below need one, as their components are rounded to
    // float.
    EXPECT_EQ(flat.a, (qvn::FloatDirection{1, 0, 0}));
    EXPECT_EQ(flat.b, (qvn::FloatDirection{0, 1, 0}));
    EXPECT_EQ(flat.n, (qvn::FloatDirection{0, 0, 1}));
    // A quarter turn takes a onto the untwisted b.
    const qvn::AoFrame turned = qvn::aoFrame(Vec3(0, 0, 1), 0.25);
    for (std::size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(turned.a[c], flat.b[c], 1e-6) << c;
    // Any normal gives a frame orthogonal to it.
    const Vec3 n = Vec3(0.3, -0.8, 0.5).normalized();
    const qvn::AoFrame tilted = qvn::aoFrame(n, 0.6);
    const Vec3 a(tilted.a[0], tilted.a[1], tilted.a[2]);
    const Vec3 b(tilted.b[0], tilted.b[1], tilted.b[2]);
    EXPECT_NEAR(a.dot(n), 0.0, 1e-6);
    EXPECT_NEAR(b.dot(n), 0.0, 1e-6);
    EXPECT_NEAR(a.dot(b), 0.0, 1e-6);
}

class AmbientOcclusionTest : public TracerTest {
protected:
    // A caster over a 100 x 100 plane at height z facing down, or over nothing far away.
    std::shared_ptr<RayCaster> planeAt(double z)
    {
        Scene scene;
        scene.add(flatQuad(z, 100.0, -50.0, true));
        return buildCaster(std::move(scene));
    }

    qvn::AoSetup setupOver(std::shared_ptr<RayCaster> caster, bool useDistance)
    {
        qvn::AoSetup setup;
        setup.caster = std::move(caster);
        setup.distance = 2.0;
        setup.rayCount = 48;
        setup.useDistance = useDistance;
        setup.strength = 0.8;
        // Has to come after rayCount is set, which decides how many directions are made.
        qvn::fibonacciSphereCap(setup.rayCount, setup.directions);
        return setup;
    }
};

// The plain value when the rays whose length to a plane at height h (from the offset
// origin) is within the distance are occluded.
double expectedPlainValue(const qvn::AoSetup& setup, double h)
{
    // The origin is lifted off the surface by 0.005 of the distance, here 0.01. A ray with height
    // d[2] travels (h - 0.01) / d[2] to the plane, so for h = 1 and a distance of 2 the rays with
    // d[2] above 0.495 are blocked. The blocked share is raised to 1.3 and then scaled by the
    // strength.
    std::size_t blocked = 0;
    for (const qvn::FloatDirection& d : setup.directions)
        if ((h - 0.005 * setup.distance) / double(d[2]) < setup.distance)
            ++blocked;
    return std::pow(double(blocked) / double(setup.rayCount), 1.3) * setup.strength;
}

TEST_F(AmbientOcclusionTest, OccludedFractionAndDistanceWeights)
{
    struct Case {
        double planeHeight;
        bool useDistance;
        double expected; // negative: from the directions
    } cases[] = {
        // Nothing within the distance.
        {10.0, false, 0.0},
        {10.0, true, 0.0},
        // Close enough that every ray hits: the full strength.
        {0.4, false, 0.8},
        // At half the distance the flattest rays pass under the reach.
        {1.0, false, -1.0},
    };
    for (const Case& c : cases) {
        const qvn::AoSetup setup = setupOver(planeAt(c.planeHeight), c.useDistance);
        const double expected = c.expected >= 0.0 ? c.expected : expectedPlainValue(setup, c.planeHeight);
        // The twist of 0.3 does not matter here: turning the rays about the normal leaves their z,
        // and so their way to the plane, unchanged.
        EXPECT_NEAR(qvn::ambientOcclusionWithTwist(setup, Vec3(0, 0, 0), Vec3(0, 0, 1), 0.3), expected, 1e-6)
            << c.planeHeight << " " << c.useDistance;
    }
    // Makes sure that the computed case is a real mixture: at height 1 some rays are blocked and
    // some are not, so it differs from the two extremes above.
    const qvn::AoSetup half = setupOver(planeAt(1.0), false);
    EXPECT_GT(expectedPlainValue(half, 1.0), 0.0);
    EXPECT_LT(expectedPlainValue(half, 1.0), 0.8);
}

TEST_F(AmbientOcclusionTest, DistanceModeWeighsEveryHitByItsDistance)
{
    // Directions along the axis only, so that every hit lies at half the distance.
    qvn::AoSetup setup = setupOver(planeAt(1.0 + 0.005 * 2.0), true);
    // The plane stands at 1.01 and the origin is lifted to 0.01, so each ray meets it after 1.0,
    // half the reach of 2. All weights are then equal, and the result is sqrt(0.5) * 0.8 = 0.566.
    setup.directions.assign(setup.rayCount, qvn::FloatDirection{0.0f, 0.0f, 1.0f});
    EXPECT_NEAR(qvn::ambientOcclusionAt(setup, Vec3(0, 0, 0), Vec3(0, 0, 1)), std::sqrt(0.5) * 0.8, 1e-6);
}

TEST_F(AmbientOcclusionTest, InsideAClosedBoxEveryRayIsBlockedForAnyNormal)
{
    SceneMesh box;
    const double s = 4.0;
    appendQuad(box, Vec3(-2, -2, -2), Vec3(0, s, 0), Vec3(s, 0, 0));
    appendQuad(box, Vec3(-2, -2, 2), Vec3(s, 0, 0), Vec3(0, s, 0));
    appendQuad(box, Vec3(-2, -2, -2), Vec3(s, 0, 0), Vec3(0, 0, s));
    appendQuad(box, Vec3(-2, 2, -2), Vec3(0, 0, s), Vec3(s, 0, 0));
    appendQuad(box, Vec3(-2, -2, -2), Vec3(0, 0, s), Vec3(0, s, 0));
    appendQuad(box, Vec3(2, -2, -2), Vec3(0, s, 0), Vec3(0, 0, s));
    Scene scene;
    scene.add(std::move(box));
    const std::shared_ptr<RayCaster> caster = buildCaster(std::move(scene));
    for (bool useDistance : {false, true}) {
        qvn::AoSetup setup = setupOver(caster, useDistance);
        // The longest way through the box is its diagonal, sqrt(48) = 6.93, so with a reach of 10
        // no ray can end before a wall. The directions do not depend on the distance and need no
        // refill.
        setup.distance = 10.0;
        for (const Vec3& n : {Vec3(0, 0, 1), Vec3(1, 0, 0), Vec3(0, -1, 0), Vec3(0.3, -0.8, 0.5).normalized()}) {
            const double value = qvn::ambientOcclusionAt(setup, Vec3(0.1, 0.2, 0.3), n);
            if (useDistance) {
                EXPECT_GT(value, 0.0) << n.transpose();
                // All rays hit here too, but at a distance above zero, so the weights keep the
                // value strictly below the full strength.
                EXPECT_LT(value, setup.strength) << n.transpose();
            } else {
                // All rays are blocked, a share of 1, and any power of 1 is 1, which leaves just
                // the strength.
                EXPECT_NEAR(value, setup.strength, 1e-12) << n.transpose();
            }
        }
    }
}

TEST_F(AmbientOcclusionTest, PacketQueriesPerLane)
{
    const std::shared_ptr<RayCaster> caster = planeAt(1.0);
    qvn::raytrace::RayPacket8 rays;
    for (std::size_t i = 0; i < 8; ++i) {
        rays.originX[i] = float(i) * 0.5f;
        rays.tnear[i] = 0.0f;
        rays.tfar[i] = 10.0f;
        // Even lanes look up at the plane (z = 1 from z = -i/4), odd lanes away from it.
        rays.originZ[i] = -0.25f * float(i);
        rays.directionZ[i] = i % 2 == 0 ? 1.0f : -1.0f;
    }
    // A hit beyond tfar counts as none, for this lane alone. Lane 6 is even and would otherwise
    // hit.
    rays.tfar[6] = 1.0f; // lane 6 stops short of the plane (it lies 2.5 away)
    std::array<std::int32_t, 8> occluded;
    std::array<float, 8> distances;
    // Both queries get the same packet, and they have to agree lane by lane on what is hit.
    caster->occluded8(rays, occluded);
    caster->intersect8(rays, distances);
    for (std::size_t i = 0; i < 8; ++i) {
        const bool hits = i % 2 == 0 && i != 6;
        // A miss is 0 in one query and minus infinity in the other, so a distance can be told from
        // a miss without a second array. Lane 4 starts at z = -1 and has to report 1 + 0.25 * 4 =
        // 2.
        EXPECT_EQ(occluded[i], hits ? 1 : 0) << i;
        if (hits)
            EXPECT_NEAR(distances[i], 1.0 + 0.25 * double(i), 1e-5) << i;
        else
            EXPECT_EQ(distances[i], -std::numeric_limits<float>::infinity()) << i;
    }
}

TEST(ThreadRandom, TwistsStayInTheUnitIntervalOnEveryThread)
{
    qvn::seedThreadRandom(12345u);
    bool inRange = true;
    // Starts at the wrong ends, 1 for the lowest and 0 for the highest, so a thread that drew
    // nothing fails the checks below. The test thus needs a full team of four.
    std::array<double, 4> lowest{1, 1, 1, 1};
    std::array<double, 4> highest{0, 0, 0, 0};
#pragma omp parallel num_threads(4) reduction(&& : inRange)
    {
        const int thread = omp_get_thread_num();
#pragma omp for
        for (int i = 0; i < 100000; ++i) {
            const double r = qvn::threadRandomUnit();
            // The reduction gives each thread its own inRange and joins them at the end; both ends
            // of the interval are allowed.
            inRange = inRange && r >= 0.0 && r <= 1.0;
            if (thread < 4) {
                // Each thread writes only the slot with its own number, so no lock is needed.
                lowest[std::size_t(thread)] = std::min(lowest[std::size_t(thread)], r);
                highest[std::size_t(thread)] = std::max(highest[std::size_t(thread)], r);
            }
        }
    }
    EXPECT_TRUE(inRange);
    // Each thread's draws spread over the whole interval.
    for (std::size_t t = 0; t < 4; ++t) {
        EXPECT_LT(lowest[t], 0.01) << t;
        EXPECT_GT(highest[t], 0.99) << t;
    }
}

TEST(ThreadRandom, ReseedingRepeatsTheSequence)
{
    // Seeding and drawing both happen on the test's own thread, so the second run has to repeat
    // the first draw for draw.
    qvn::seedThreadRandom(777u);
    std::array<std::uint32_t, 16> first;
    for (auto& n : first)
        n = qvn::threadRandom15();
    qvn::seedThreadRandom(777u);
    for (std::size_t i = 0; i < first.size(); ++i) {
        const std::uint32_t n = qvn::threadRandom15();
        EXPECT_EQ(n, first[i]) << i;
        EXPECT_LE(n, qvn::kThreadRandomMax);
    }
}

} // namespace
} // namespace tracertest
