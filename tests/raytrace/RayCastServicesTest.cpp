/*
 * Runs the deviation measures and the forwarding functions in namespace qvn against Embree scenes.
 * A measure creates a scene from the mesh, queries the closest points, returns the largest
 * distance and releases the scene, whereas the caller of createRayScene releases the handle
 * itself.
 */
#include "RayTraceFixtures.h"

#include "asset/Measurements.h"
#include "core/RayCastScenes.h"
#include "raytrace/EmbreeScenes.h"

#include <gtest/gtest.h>

using namespace raytest;

namespace {

class RayCastServices : public RayCastTest {};

} // namespace

// The asset model's deviation measures reach the real scene table through the interface.
TEST_F(RayCastServices, DeviationMeasuresCastAgainstTheInstalledTable)
{
    const qvn::UIntVector square = indices({0, 1, 2, 0, 2, 3});
    const qvn::DoubleVector positions = doubles({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    const std::size_t before = qvn::raytrace::embreeSceneCount();

    EXPECT_EQ(qvn::measureDeviation(square, positions, positions, 1.0), 0.0);
    EXPECT_FLOAT_EQ(qvn::measureDeviation(square, positions, doubles({0.5, 0.5, 0.25, 0.2, 0.2, -0.5}), 1.0), 0.5f);
    // A point with no surface within the radius counts as the radius, so 40 away reports 0.1.
    EXPECT_FLOAT_EQ(qvn::measureDeviation(square, positions, doubles({0.5, 0.5, 40}), 0.1), 0.1f);
    // Release keeps the slot, so three calls leave the table three entries longer.
    EXPECT_EQ(qvn::raytrace::embreeSceneCount(), before + 3);
    // Each call released its scene.
    EXPECT_FALSE(qvn::raytrace::embreeSceneRecord(std::uint32_t(before))->committed);

    // Parts are rebased onto their own positions.
    const qvn::UIntVector parts = indices({0, 1, 2, 3, 4, 5});
    const qvn::DoubleVector partPositions = doubles({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 1, 0, 2, 0, 1, 2});
    std::vector<double> perPart;
    // The end lists are cumulative: the second part owns indices 3 to 5 and position values 9 to
    // 17, so its index 3 becomes 0. Its point at z = 3 is 1 from the triangle at z = 2.
    const double largest = qvn::measurePartDeviations(
        parts, partPositions, {3, 6}, {9, 18}, {doubles({0.2, 0.2, 0.5}), doubles({0.2, 0.2, 3.0})}, 5.0, &perPart);
    EXPECT_FLOAT_EQ(largest, 1.0f);
    ASSERT_EQ(perPart.size(), 2u);
    EXPECT_FLOAT_EQ(perPart[0], 0.5f);

    // The forwarders, with per-triangle maxima.
    const std::uint32_t handle = qvn::createRayScene(square, positions);
    qvn::DistanceSummary summary;
    qvn::DoubleVector maxima;
    ASSERT_TRUE(qvn::queryClosestPoints(doubles({0.75, 0.25, 0.5}), handle, 1.0, summary, &maxima).ok());
    EXPECT_FLOAT_EQ(summary.maximum, 0.5f);
    ASSERT_EQ(maxima.size(), 2u);
    EXPECT_FLOAT_EQ(maxima[0], 0.5f);
    EXPECT_FLOAT_EQ(maxima[1], 0.5f); // filled from its neighbour
    qvn::releaseEmbreeScene(handle);
    EXPECT_EQ(qvn::queryClosestPoints(doubles({0, 0, 0}), handle, 1.0, summary).code(), 1);
    EXPECT_EQ(err.str(), "");
}
