#include "formats/gltf/GltfWriteCamerasLights.h"

#include "asset/Asset.h"
#include "asset/CameraConversion.h"
#include "formats/gltf/GltfWriteJsonValues.h"

namespace qvnx::gltf {

namespace {

// The glTF defaults of a punctual light; a value equal to its default is left out. The
// comparisons are exact, so a NaN is written (and refused by the JSON library).
constexpr double kDefaultOuterConeAngle = 0.7853981633974483; // pi / 4
// The depth of an orthographic view volume whose far plane is unknown.
constexpr double kOrthographicDepth = 100.0;

picojson::object perspectiveObject(const Camera& camera)
{
    const Camera converted = makeGltfCamera(camera);
    picojson::object perspective;
    perspective["yfov"] = jsonNumber(converted.yfov);
    perspective["znear"] = jsonNumber(converted.znear);
    if (converted.zfar > converted.znear)
        perspective["zfar"] = jsonNumber(converted.zfar);
    if (converted.aspectRatio > 0.0)
        perspective["aspectRatio"] = jsonNumber(converted.aspectRatio);
    return perspective;
}

// glTF requires all four members. The magnifications come from the camera's own, else from
// its film apertures, else 1; an unset near plane is 0 (glTF allows it for orthographic
// views) and a far plane that does not lie beyond it is placed a fixed depth behind it.
picojson::object orthographicObject(const Camera& camera)
{
    const bool apertures = camera.horizontalAperture > 0.0 && camera.verticalAperture > 0.0;
    const double xmag = camera.xmag > 0.0 ? camera.xmag : apertures ? camera.horizontalAperture : 1.0;
    const double ymag = camera.ymag > 0.0 ? camera.ymag : apertures ? camera.verticalAperture : 1.0;
    const double znear = camera.znear > 0.0 ? camera.znear : 0.0;
    const double zfar = camera.zfar > znear ? camera.zfar : znear + kOrthographicDepth;
    picojson::object orthographic;
    orthographic["xmag"] = jsonNumber(xmag);
    orthographic["ymag"] = jsonNumber(ymag);
    orthographic["znear"] = jsonNumber(znear);
    orthographic["zfar"] = jsonNumber(zfar);
    return orthographic;
}

picojson::object cameraObject(const Camera& camera)
{
    picojson::object object;
    if (!camera.name.empty())
        object["name"] = picojson::value(camera.name);
    if (camera.type == 0) {
        object["type"] = picojson::value("perspective");
        object["perspective"] = picojson::value(perspectiveObject(camera));
    } else {
        object["type"] = picojson::value("orthographic");
        object["orthographic"] = picojson::value(orthographicObject(camera));
    }
    return object;
}

picojson::object lightObject(const Light& light)
{
    picojson::object object;
    // Every type other than directional (0) and point (1) is written as a spot light, and a
    // spot light always carries its "spot" object, which glTF requires.
    const bool spot = light.type != 0 && light.type != 1;
    object["type"] = picojson::value(light.type == 0 ? "directional" : light.type == 1 ? "point" : "spot");
    if (!light.name.empty())
        object["name"] = picojson::value(light.name);
    if (!(light.color[0] == 1.0 && light.color[1] == 1.0 && light.color[2] == 1.0))
        object["color"] = jsonNumberArray({light.color[0], light.color[1], light.color[2]});
    if (!(light.intensity == 1.0))
        object["intensity"] = jsonNumber(light.intensity);
    if (!(light.range == 0.0))
        object["range"] = jsonNumber(light.range);
    if (spot) {
        picojson::object cone;
        if (!(light.innerConeAngle == 0.0))
            cone["innerConeAngle"] = jsonNumber(light.innerConeAngle);
        if (!(light.outerConeAngle == kDefaultOuterConeAngle))
            cone["outerConeAngle"] = jsonNumber(light.outerConeAngle);
        object["spot"] = picojson::value(std::move(cone));
    }
    return object;
}

} // namespace

bool writeLights(const Asset& asset, picojson::object& root)
{
    if (asset.lights.empty())
        return true;
    picojson::array lights;
    lights.reserve(asset.lights.size());
    for (const Light& light : asset.lights)
        lights.emplace_back(lightObject(light));
    picojson::object extension;
    extension["lights"] = picojson::value(std::move(lights));

    // Added beside the members already there.
    picojson::value& extensions = root["extensions"];
    if (!extensions.is<picojson::object>())
        extensions = picojson::value(picojson::object());
    extensions.get<picojson::object>()["KHR_lights_punctual"] = picojson::value(std::move(extension));
    return true;
}

bool writeCameras(const Asset& asset, picojson::object& root)
{
    if (asset.cameras.empty())
        return true;
    picojson::array cameras;
    cameras.reserve(asset.cameras.size());
    for (const Camera& camera : asset.cameras)
        cameras.emplace_back(cameraObject(camera));
    root["cameras"] = picojson::value(std::move(cameras));
    return true;
}

} // namespace qvnx::gltf
