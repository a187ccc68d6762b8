#include "asset/CameraConversion.h"

#include "asset/Asset.h"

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

namespace {

constexpr double kDefaultFocalLength = 0.05;
constexpr double kDefaultHorizontalAperture = 0.020955;
constexpr double kDefaultVerticalAperture = 0.0152908;

// Film extent that shows a field of view through the default lens.
double apertureForFieldOfView(double fieldOfView) { return 2.0 * kDefaultFocalLength * std::tan(fieldOfView / 2.0); }

void scaleWhenSet(double& value, double factor)
{
    if (isSet(value))
        value *= factor;
}

} // namespace

Camera makeUsdCamera(const Camera& camera)
{
    if (isSet(camera.focalLength))
        return camera;
    Camera physical;
    physical.type = camera.type;
    physical.name = camera.name;
    physical.znear = camera.znear;
    physical.zfar = camera.zfar;
    physical.focalLength = kDefaultFocalLength;
    physical.horizontalAperture = kDefaultHorizontalAperture;
    physical.verticalAperture = kDefaultVerticalAperture;
    physical.horizontalApertureOffset = 0.0;
    physical.verticalApertureOffset = 0.0;
    physical.focusDistance = 0.0;
    physical.fStop = 0.0;
    if (camera.type != 1 && (isSet(camera.yfov) || isSet(camera.reserved))) {
        // The horizontal field of view is the record's reserved member.
        if (isSet(camera.reserved))
            physical.horizontalAperture = apertureForFieldOfView(camera.reserved);
        if (isSet(camera.yfov))
            physical.verticalAperture = apertureForFieldOfView(camera.yfov);
    } else if (camera.type == 1 && isSet(camera.xmag) && isSet(camera.ymag)) {
        physical.horizontalAperture = camera.xmag;
        physical.verticalAperture = camera.ymag;
    }
    return physical;
}

void Asset::prepareUsdCameras(double unitsPerMetre)
{
    // Lens values are in tenths of a stage unit, distances in stage units.
    const double lensFactor = 10.0 * unitsPerMetre;
    for (Camera& camera : cameras) {
        camera = makeUsdCamera(camera);
        scaleWhenSet(camera.focalLength, lensFactor);
        scaleWhenSet(camera.horizontalAperture, lensFactor);
        scaleWhenSet(camera.verticalAperture, lensFactor);
        scaleWhenSet(camera.horizontalApertureOffset, lensFactor);
        scaleWhenSet(camera.verticalApertureOffset, lensFactor);
        scaleWhenSet(camera.focusDistance, unitsPerMetre);
        camera.znear *= unitsPerMetre;
        camera.zfar *= unitsPerMetre;
    }
}

} // namespace qvnx
