// The field-of-view form of cameras: which rule applies and which parameters survive it.

#include "asset/CameraConversion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(CameraConversion, FieldOfViewCameraIsKeptWithItsParameters)
{
    // The near plane is left unset here, so 0.1 must be filled in while the far plane of 100 is
    // carried over.
    qvnx::Camera camera;
    camera.name = "kept";
    camera.yfov = 0.8;
    camera.aspectRatio = 1.5;
    camera.focalLength = 0.05; // a lens too: the field of view wins
    camera.verticalAperture = 0.01;
    camera.reserved = 0.7;
    camera.zfar = 100.0;
    const qvnx::Camera noNear = qvnx::makeGltfCamera(camera);
    EXPECT_EQ(noNear.name, "kept");
    EXPECT_EQ(noNear.yfov, 0.8);
    EXPECT_EQ(noNear.aspectRatio, 1.5);
    EXPECT_EQ(noNear.focalLength, 0.05);
    EXPECT_EQ(noNear.reserved, 0.7);
    EXPECT_EQ(noNear.znear, 0.1);
    EXPECT_EQ(noNear.zfar, 100.0);

    // A near plane that is set passes through as it is; 0.1 stands in for an unset one.
    camera.znear = 0.01;
    EXPECT_EQ(qvnx::makeGltfCamera(camera).znear, 0.01);
}

TEST(CameraConversion, LensCameraGetsFieldOfViewAndNothingElse)
{
    qvnx::Camera camera;
    camera.name = "lens";
    camera.focalLength = 0.035;
    camera.horizontalAperture = 0.036;
    camera.verticalAperture = 0.024;
    camera.focusDistance = 3.0;
    camera.fStop = 2.8;
    camera.xmag = 4.0;
    camera.znear = 0.2;
    camera.zfar = -1.0;
    const qvnx::Camera converted = qvnx::makeGltfCamera(camera);
    EXPECT_EQ(converted.type, 0);
    EXPECT_TRUE(converted.name.empty());
    // The rule is 2 * atan2(vertical aperture, 2 * focal length): 0.024 against 2 * 0.035 = 0.07.
    // The literal 0.6606 below checks the result without repeating the formula.
    EXPECT_DOUBLE_EQ(converted.yfov, 2.0 * std::atan2(0.024, 0.07));
    EXPECT_NEAR(converted.yfov, 0.6606, 1e-4);
    // Horizontal over vertical aperture: 0.036 / 0.024 = 1.5.
    EXPECT_DOUBLE_EQ(converted.aspectRatio, 1.5);
    EXPECT_EQ(converted.znear, 0.2);
    EXPECT_EQ(converted.zfar, -1.0);
    for (const double unset : {converted.focalLength, converted.horizontalAperture, converted.verticalAperture,
                               converted.focusDistance, converted.fStop, converted.xmag, converted.ymag})
        EXPECT_EQ(unset, -1.0);

    // Without a horizontal aperture there is no ratio to form, so the aspect ratio stays at the
    // unset value -1. The near plane of 0.1, not the default camera's 1.0, shows that the lens
    // rule still applied.
    camera.horizontalAperture = -1.0;
    camera.znear = -1.0;
    const qvnx::Camera narrow = qvnx::makeGltfCamera(camera);
    EXPECT_EQ(narrow.aspectRatio, -1.0);
    EXPECT_EQ(narrow.znear, 0.1);
}

TEST(CameraConversion, CameraWithoutUsableParametersGetsTheDefault)
{
    // A focal length without a vertical aperture gives no field of view, so this camera is
    // replaced as a whole: its name and its far plane of 10 are lost too.
    qvnx::Camera focalOnly;
    focalOnly.focalLength = 0.05;
    focalOnly.name = "dropped";
    focalOnly.zfar = 10.0;
    for (const qvnx::Camera& camera : {qvnx::Camera(), focalOnly}) {
        const qvnx::Camera converted = qvnx::makeGltfCamera(camera);
        const qvnx::Camera expected = qvnx::makeDefaultGltfCamera();
        EXPECT_EQ(converted.yfov, expected.yfov);
        EXPECT_EQ(converted.znear, expected.znear);
        EXPECT_EQ(converted.zfar, -1.0);
        EXPECT_TRUE(converted.name.empty());
    }
    // The loop compares against makeDefaultGltfCamera itself, so the literal values are pinned
    // here.
    const qvnx::Camera fallback = qvnx::makeDefaultGltfCamera();
    EXPECT_EQ(fallback.type, 0);
    EXPECT_EQ(fallback.yfov, 1.047);
    EXPECT_EQ(fallback.znear, 1.0);
    EXPECT_EQ(fallback.aspectRatio, -1.0);
    EXPECT_EQ(fallback.focalLength, -1.0);
}

} // namespace
