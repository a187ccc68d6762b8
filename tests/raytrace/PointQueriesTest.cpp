/*
 * Queries Embree scenes for the surface closest to a list of points and checks the summary, the
 * per-triangle maxima and the filtering of points by distance and facing. The tests commit a small
 * mesh, pass its handle with flat xyz lists, and compare the outputs with distances worked out by
 * hand. A miss is not an error: it counts as the search radius in the maximum and as 0 in the
 * mean. Handles without a committed scene give code 1 and leave the outputs as they were.
 */
#include "RayTraceFixtures.h"

#include "raytrace/EmbreeScenes.h"
#include "raytrace/PointQueries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace rt = qvn::raytrace;
using namespace raytest;

namespace {

class PointQueries : public RayCastTest {};

// Three right triangles in a row along x, 0.1 apart: T_i spans (i, 0), (i + 0.9, 0), (i, 0.9).
TestMesh triangleRow()
{
    TestMesh m;
    for (std::uint32_t i = 0; i < 3; ++i) {
        // The corners run counter-clockwise seen from +z. The 0.9 legs leave a gap of 0.1 to the
        // next triangle, within the 0.2 radius used on this mesh, while T0 and T2 are 1.1 apart.
        for (double v : {double(i), 0.0, 0.0, i + 0.9, 0.0, 0.0, double(i), 0.9, 0.0})
            m.positions.pushBack(v);
        for (std::uint32_t k : {3 * i, 3 * i + 1, 3 * i + 2})
            m.positionIndices.pushBack(k);
    }
    return m;
}

// Distance to the unit box's surface, by hand.
double boxSurfaceDistance(const std::array<double, 3>& p)
{
    double outside = 0.0;
    double inside = 1e9;
    for (int k = 0; k < 3; ++k) {
        // Each value is positive when the point lies outside that face of the box, so inside the
        // box -below and -above are the distances to the two faces.
        const double below = -p[std::size_t(k)], above = p[std::size_t(k)] - 1.0;
        outside += std::pow(std::max({below, above, 0.0}), 2);
        inside = std::min({inside, -below, -above});
    }
    // Outside, the overshoots combine as a Euclidean distance: (1.3, 1.4, 0.5) gives sqrt(0.09 +
    // 0.16) = 0.5. Inside, the nearest face counts: (0.5, 0.5, 0.25) gives 0.25.
    return outside > 0.0 ? std::sqrt(outside) : inside;
}

} // namespace

TEST_F(PointQueries, UnusableHandlesChangeNothing)
{
    const std::uint32_t released = committedScene(quad());
    rt::releaseEmbreeScene(released);
    const std::uint32_t uncommitted = rt::createEmbreeScene();
    rt::initEmbreeScene(uncommitted, 4, 2);
    const std::uint32_t neverCreated = std::uint32_t(rt::embreeSceneCount() + 100);
    const qvn::DoubleVector points = doubles({0.5, 0.5, 0.1});

    for (const std::uint32_t handle : {released, uncommitted, neverCreated}) {
        SCOPED_TRACE(handle);
        // The sevens and the 5 below are sentinels: a refused query that cleared or resized its
        // outputs would be caught.
        qvn::DistanceSummary summary{7, 7, 7, 7};
        qvn::DoubleVector maxima = doubles({5});
        qvn::Result r = rt::queryClosestPoints(points, handle, 1.0, summary, &maxima);
        EXPECT_EQ(r.code(), 1);
        EXPECT_EQ(r.messageText(), "");
        r = rt::queryClosestPointsWithNormals(points, doubles({0, 0, 1}), handle, 1.0, 2.0, summary, &maxima);
        EXPECT_EQ(r.code(), 1);
        EXPECT_EQ(summary.maximum, 7.0);
        EXPECT_EQ(summary.reserved, 7.0);
        EXPECT_EQ(maxima.vector(), std::vector<double>{5});

        qvn::DoubleVector kept = points;
        EXPECT_EQ(rt::keepPointsNearScene(kept, nullptr, handle, 1.0).code(), 1);
        EXPECT_EQ(kept.vector(), points.vector());
    }
    // Normals that are not one per point are refused as well.
    qvn::DistanceSummary summary{7, 7, 7, 7};
    EXPECT_EQ(
        rt::queryClosestPointsWithNormals(points, doubles({0, 0}), committedScene(quad()), 1.0, 1.0, summary).code(),
        1);
    EXPECT_EQ(summary.maximum, 7.0);
    EXPECT_EQ(err.str(), "");
}

TEST_F(PointQueries, SummaryOfFoundAndMissedPoints)
{
    const std::uint32_t handle = committedScene(quad());
    qvn::DistanceSummary summary;

    // Nothing within the radius: mean 0, maximum the radius.
    ASSERT_TRUE(rt::queryClosestPoints(doubles({0.5, 0.5, 10, 3, 3, 3}), handle, 1.0, summary).ok());
    EXPECT_EQ(summary.mean, 0.0);
    EXPECT_EQ(summary.maximum, 1.0);

    ASSERT_TRUE(rt::queryClosestPoints(doubles({0.5, 0.5, 0.25, 0.5, 0.5, 10}), handle, 1.0, summary).ok());
    // The first point is 0.25 away and the second misses, so the maximum is the radius and the
    // mean is (0.25 + 0) / 2 = 0.125.
    EXPECT_FLOAT_EQ(summary.maximum, 1.0f);
    EXPECT_FLOAT_EQ(summary.mean, 0.125f);
    EXPECT_EQ(summary.meanAgain, summary.mean);
    EXPECT_EQ(summary.reserved, 0.0);

    // No points at all.
    summary = {7, 7, 7, 7};
    ASSERT_TRUE(rt::queryClosestPoints(qvn::DoubleVector(), handle, 1.0, summary).ok());
    EXPECT_EQ(summary.maximum, 0.0);
    EXPECT_EQ(summary.mean, 0.0);
}

TEST_F(PointQueries, NormalsConstrainTheFirstSearch)
{
    const std::uint32_t handle = committedScene(quad());
    qvn::DistanceSummary summary;
    const qvn::DoubleVector point = doubles({0.5, 0.5, 0.25});

    // Equal radii: a point whose nearby triangles all face away is not found.
    ASSERT_TRUE(rt::queryClosestPointsWithNormals(point, doubles({0, 0, -1}), handle, 1.0, 1.0, summary).ok());
    // The quad faces +z, so a -z normal rejects it even though it is 0.25 away, and the result
    // equals that of an ordinary miss.
    EXPECT_EQ(summary.mean, 0.0);
    EXPECT_EQ(summary.maximum, 1.0);
    ASSERT_TRUE(rt::queryClosestPointsWithNormals(point, doubles({0, 0, 1}), handle, 1.0, 1.0, summary).ok());
    EXPECT_FLOAT_EQ(summary.maximum, 0.25f);

    // Different radii: the fallback without the normal finds it.
    ASSERT_TRUE(rt::queryClosestPointsWithNormals(point, doubles({0, 0, -1}), handle, 1.0, 2.0, summary).ok());
    EXPECT_FLOAT_EQ(summary.maximum, 0.25f);

    // A distance found with the wider radius2 stays the maximum across a later miss.
    const qvn::DoubleVector points = doubles({0.5, 0.5, 0.8, 0.5, 0.5, 40});
    ASSERT_TRUE(rt::queryClosestPointsWithNormals(points, doubles({0, 0, 1, 0, 0, 1}), handle, 0.5, 1.0, summary).ok());
    // The first point misses at 0.5 and is found at 0.8 by the wider search. The miss at 40 does
    // not raise the maximum to 1.0, and the mean is 0.8 / 2 = 0.4.
    EXPECT_FLOAT_EQ(summary.maximum, 0.8f);
    EXPECT_FLOAT_EQ(summary.mean, 0.4f);
}

TEST_F(PointQueries, PerTriangleMaximaAndTheFillPass)
{
    const std::uint32_t handle = committedScene(triangleRow());
    qvn::DistanceSummary summary;
    qvn::DoubleVector maxima;
    // Two points over T0 only.
    ASSERT_TRUE(rt::queryClosestPoints(doubles({0.2, 0.2, 0.05, 0.3, 0.2, -0.1}), handle, 0.2, summary, &maxima).ok());
    ASSERT_EQ(maxima.size(), 3u);
    EXPECT_FLOAT_EQ(maxima[0], 0.1f);
    // T1 lies 0.1 from T0 and takes its value; T2 is near T1 only, which was filled in
    // the same pass and is no source, so T2 gets 0.
    EXPECT_FLOAT_EQ(maxima[1], 0.1f);
    EXPECT_EQ(maxima[2], 0.0);

    // Longer lists are cut to the scene's triangles.
    qvn::DoubleVector longer = doubles({-1, -1, -1, -1, -1});
    ASSERT_TRUE(rt::queryClosestPoints(doubles({2.2, 0.2, 0.15}), handle, 0.2, summary, &longer).ok());
    EXPECT_EQ(longer.size(), 3u);
    // The point is over T2 this time, so the fill goes down the row: T1 takes 0.15, and T0, near
    // T1 alone, gets 0. None of the initial -1 entries survives.
    EXPECT_FLOAT_EQ(longer[2], 0.15f);
    EXPECT_FLOAT_EQ(longer[1], 0.15f);
    EXPECT_EQ(longer[0], 0.0);
}

TEST_F(PointQueries, MaximumAndMeanMatchBruteForce)
{
    const std::uint32_t handle = committedScene(unitBox());
    std::mt19937 random(7u);
    std::uniform_real_distribution<double> coordinate(-0.5, 1.5);
    qvn::DoubleVector points;
    std::vector<std::array<double, 3>> list;
    for (int i = 0; i < 2000; ++i) {
        // Rounding to float first gives the hand calculation the same coordinates that a
        // single-precision query sees.
        const std::array<double, 3> p{float(coordinate(random)), float(coordinate(random)), float(coordinate(random))};
        list.push_back(p);
        for (double c : p)
            points.pushBack(c);
    }
    // Radius 10 reaches every point, as none is further than sqrt(0.75) from the box; 0.3 leaves
    // misses both outside the box and near its centre.
    for (const double radius : {10.0, 0.3}) {
        SCOPED_TRACE(radius);
        double sum = 0.0, largest = 0.0;
        for (const auto& p : list) {
            const double d = boxSurfaceDistance(p);
            if (d <= radius) {
                sum += d;
                largest = std::max(largest, d);
            } else {
                largest = std::max(largest, radius);
            }
        }
        qvn::DistanceSummary summary;
        ASSERT_TRUE(rt::queryClosestPoints(points, handle, radius, summary).ok());
        EXPECT_NEAR(summary.maximum, largest, 1e-6 * std::max(1.0, largest));
        EXPECT_NEAR(summary.mean, sum / double(list.size()), 1e-6);
    }
}

TEST_F(PointQueries, KeepPointsNearTheSceneInOrder)
{
    const std::uint32_t handle = committedScene(quad());
    qvn::DoubleVector points = doubles({0.1, 0.1, 0.1, 5, 5, 5, 0.9, 0.9, -0.2, 0.5, 0.5, 0.3});
    qvn::DoubleVector normals = doubles({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, -1});

    std::vector<std::uint8_t> flags;
    std::uint64_t count = 0;
    ASSERT_TRUE(rt::countPointsNearScene(points, &normals, handle, 0.5, flags, count).ok());
    EXPECT_EQ(flags, (std::vector<std::uint8_t>{1, 0, 1, 0})); // the last faces away from the quad
    EXPECT_EQ(count, 2u);

    ASSERT_TRUE(rt::keepPointsNearScene(points, &normals, handle, 0.5).ok());
    // The first and third points lie 0.1 and 0.2 from the quad. Survivors close up in their old
    // order and the normals move with them, so the two lists stay paired.
    EXPECT_EQ(points.vector(), (std::vector<double>{0.1, 0.1, 0.1, 0.9, 0.9, -0.2}));
    EXPECT_EQ(normals.vector(), (std::vector<double>{0, 0, 1, 0, 0, 1}));

    qvn::DoubleVector plain = doubles({0.5, 0.5, 0.3, 9, 9, 9});
    ASSERT_TRUE(rt::keepPointsNearScene(plain, nullptr, handle, 0.5).ok());
    EXPECT_EQ(plain.vector(), (std::vector<double>{0.5, 0.5, 0.3}));

    qvn::DoubleVector far = doubles({9, 9, 9});
    qvn::DoubleVector farNormals = doubles({0, 0, 1});
    ASSERT_TRUE(rt::keepPointsNearScene(far, &farNormals, handle, 0.5).ok());
    EXPECT_TRUE(far.empty());
    EXPECT_TRUE(farNormals.empty());
}
