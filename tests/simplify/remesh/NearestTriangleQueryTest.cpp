// The one nearest-triangle query that the remesher's workers run on a committed scene.

#include "RemeshFixtures.h"

#include "raytrace/PointQueries.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

namespace {

TEST(NearestTriangleQuery, FindsTheNearestTriangleWithinTheRadiusAndRestoresTheFloatMode)
{
    // Two unit squares at z = 0 (triangles 0, 1) and z = 1 (triangles 2, 3).
    remeshtest::Mesh m;
    for (const double z : {0.0, 1.0}) {
        const std::uint32_t a = m.addVertex(0, 0, z);
        const std::uint32_t b = m.addVertex(1, 0, z);
        const std::uint32_t c = m.addVertex(1, 1, z);
        const std::uint32_t d = m.addVertex(0, 1, z);
        m.addTriangle(a, b, c);
        m.addTriangle(a, c, d);
    }
    const auto scene = remeshtest::committedScene(m);
    ASSERT_TRUE(scene != nullptr);
    struct Case {
        const char* name;
        float point[3];
        float radius;
        bool found;
        std::uint32_t primitive;
        float distance;
    };
    const Case cases[] = {
        {"above the lower square's first triangle", {0.7f, 0.2f, 0.3f}, 1.0f, true, 0, 0.3f},
        {"below the upper square's second triangle", {0.2f, 0.7f, 0.8f}, 1.0f, true, 3, 0.2f},
        {"beyond the radius", {0.5f, 0.5f, 2.5f}, 1.0f, false, qvn::raytrace::kInvalidIndex, qvn::raytrace::kNotFound},
    };
    const unsigned before = _mm_getcsr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qvn::raytrace::NearestTriangle nearest = qvn::raytrace::nearestSceneTriangle(*scene, c.point, c.radius);
        EXPECT_EQ(nearest.found, c.found);
        EXPECT_EQ(nearest.primitive, c.primitive);
        EXPECT_FLOAT_EQ(nearest.distance, c.distance);
        EXPECT_EQ(_mm_getcsr(), before);
    }
}

} // namespace
