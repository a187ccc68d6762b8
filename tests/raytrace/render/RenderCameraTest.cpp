// The render camera record's defaults and the box transform.

#include "raytrace/render/RenderCamera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using qvn::Vec3;

// Pins the values a caller gets for fields it does not set. The lights array exists in full from
// the start, and type 0 marks a slot as holding no light.
TEST(RenderCamera, DefaultsLookDownMinusZWithoutLights)
{
    const qvn::RenderCamera camera;
    EXPECT_DOUBLE_EQ(camera.fieldOfView, 0.52);
    EXPECT_EQ(camera.eye, (Vec3{0, 0, -10}));
    EXPECT_EQ(camera.viewDirection, (Vec3{0, 0, -1}));
    EXPECT_EQ(camera.up, (Vec3{0, 1, 0}));
    EXPECT_EQ(camera.projection, 0);
    EXPECT_EQ(camera.orthoHalfWidth, 1.0);
    EXPECT_EQ(camera.orthoHalfHeight, 1.0);
    EXPECT_EQ(camera.lights[0].type, 0);
    EXPECT_EQ(camera.useEnvironment, 1);
    EXPECT_EQ(camera.toneMapNeutral, 0);
    EXPECT_EQ(camera.lineWidth, 1.0);
    EXPECT_EQ(camera.lineColour, (std::array<double, 4>{0, 0, 0, 1}));
    EXPECT_EQ(camera.sampleCount, 1);
    // The level array has a fixed 16 entries while levelCount is 0, so the count, not the array
    // size, tells how many levels are in use.
    EXPECT_EQ(camera.environment.levelCount, 0u);
    EXPECT_EQ(camera.environment.lodGenerationScale, 1.0);
    EXPECT_EQ(camera.environment.levels.size(), 16u);
    for (const qvn::CubeLevel& level : camera.environment.levels)
        for (const qvnmat::Image& face : level.faces) {
            EXPECT_EQ(face.width, 0u);
            EXPECT_EQ(face.pixelType, qvnmat::RGBA32F);
            EXPECT_EQ(face.rowOrder, 1);
            // Default faces own no pixels; they must be allocated or loaded before they are read.
            EXPECT_EQ(face.data, nullptr);
        }
    EXPECT_EQ(camera.environmentIntensity, 1.0);
    EXPECT_EQ(camera.backgroundLevel, -1.0);

    for (const qvn::RenderLight& light : camera.lights) {
        EXPECT_EQ(light.type, 0);
        EXPECT_EQ(light.position, (Vec3{0, 0, 0}));
        EXPECT_EQ(light.direction, (Vec3{0, 0, 1}));
        EXPECT_EQ(light.colour, (Vec3{1, 1, 1}));
        EXPECT_EQ(light.intensity, 1.0);
        EXPECT_EQ(light.range, -1.0);
        EXPECT_EQ(light.innerConeAngle, 0.0);
        EXPECT_DOUBLE_EQ(light.outerConeAngle, std::numbers::pi / 4.0);
    }
}

// One matrix applied to the shared box. The expected bounds are sorted, with min at most max on
// every axis.
struct BoxCase {
    const char* name;
    qvn::Matrix4 matrix;
    qvn::Box3 expected;
};

// A transform can swap which corner is smallest, so the bounds have to be taken anew from the
// transformed corners. The mirror turns x from 1..2 into -2..-1, where the new minimum comes from
// the old maximum. With a fourth component of 2, corner (1, 2, 3) becomes (0.5, 1, 1.5).
TEST(RenderCamera, TransformBoxBoundsTheTransformedCorners)
{
    const qvn::Box3 box{{1, 2, 3}, {2, 5, 7}};
    // Column-major: a turn by 90 degrees about y maps x to -z and z to x.
    const std::vector<BoxCase> cases = {
        {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, box},
        {"translation", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, -1, 0.5, 1}, {{11, 1, 3.5}, {12, 4, 7.5}}},
        {"quarter turn about y", {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}, {{3, 2, -2}, {7, 5, -1}}},
        {"divides by the fourth component",
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2},
         {{0.5, 1, 1.5}, {1, 2.5, 3.5}}},
        {"mirror in x", {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {{-2, 2, 3}, {-1, 5, 7}}},
    };
    for (const BoxCase& c : cases) {
        // Adds the case name to failure messages, since all cases share the same checks.
        SCOPED_TRACE(c.name);
        const qvn::Box3 out = qvn::transformBox(c.matrix, box);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(out.min[i], c.expected.min[i], 1e-12);
            EXPECT_NEAR(out.max[i], c.expected.max[i], 1e-12);
        }
    }
    // The turn swaps the x and z extents.
    const qvn::Box3 turned = qvn::transformBox(cases[2].matrix, box);
    EXPECT_DOUBLE_EQ(turned.max[0] - turned.min[0], box.max[2] - box.min[2]);
    EXPECT_DOUBLE_EQ(turned.max[2] - turned.min[2], box.max[0] - box.min[0]);
}

} // namespace
