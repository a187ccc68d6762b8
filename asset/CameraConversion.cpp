#include "asset/CameraConversion.h"

#include <cmath>

namespace qvnx {

namespace {

constexpr double kDefaultYfov = 1.047;
constexpr double kDefaultZnear = 1.0;
// The near distance given to a camera whose field of view is known but whose near plane is not.
constexpr double kFallbackZnear = 0.1;

bool isSet(double value) { return value > 0.0; }

} // namespace

Camera makeDefaultGltfCamera()
{
    Camera camera;
    camera.type = 0;
    camera.yfov = kDefaultYfov;
    camera.znear = kDefaultZnear;
    return camera;
}

Camera makeGltfCamera(const Camera& camera)
{
    if (isSet(camera.yfov)) {
        Camera converted = camera;
        if (!isSet(converted.znear))
            converted.znear = kFallbackZnear;
        return converted;
    }
    if (isSet(camera.focalLength) && isSet(camera.verticalAperture)) {
        // A fresh record: every parameter the lens form does not determine stays unset.
        Camera converted;
        converted.type = 0;
        converted.yfov = 2.0 * std::atan2(camera.verticalAperture, 2.0 * camera.focalLength);
        converted.aspectRatio =
            isSet(camera.horizontalAperture) ? camera.horizontalAperture / camera.verticalAperture : -1.0;
        converted.znear = isSet(camera.znear) ? camera.znear : kFallbackZnear;
        converted.zfar = camera.zfar;
        return converted;
    }
    return makeDefaultGltfCamera();
}

} // namespace qvnx
