/*
 * Turns the document's cameras and punctual lights into asset records, appended in document order.
 * Each record starts from its own defaults, and a value replaces a default only when it is usable.
 * Cameras come from the parser's typed structures, but lights come from generic JSON values, so
 * presence and type are tested before a light's member is read.
 */
#include "formats/gltf/GltfCameraLightImport.h"

#include "asset/Asset.h"
#include "formats/gltf/TinyGltf.h"

namespace qvnx::gltf {

namespace {

// A camera parameter is kept only when it is positive; the parser gives 0 for an absent one.
void copyPositive(double value, double& target)
{
    // NaN fails this comparison too, so it also leaves the default in place.
    if (value > 0.0)
        target = value;
}

// The number of a member of a light object, when it is one.
bool lightNumber(const tinygltf::Value& light, const char* key, double& out)
{
    // The output is written only on success, so callers pass a field that already holds its
    // default and ignore the result. An intensity given as a string leaves the field untouched.
    if (!light.Has(key))
        return false;
    const tinygltf::Value& value = light.Get(key);
    if (!value.IsNumber())
        return false;
    out = value.GetNumberAsDouble();
    return true;
}

} // namespace

void loadCameras(Asset& asset, const tinygltf::Model& document)
{
    for (const tinygltf::Camera& source : document.cameras) {
        Camera camera;
        camera.name = source.name;
        // Every type other than "perspective", an empty one included, takes the orthographic
        // branch and is stored as 1.
        camera.type = source.type == "perspective" ? 0 : 1;
        if (camera.type == 0) {
            copyPositive(source.perspective.yfov, camera.yfov);
            copyPositive(source.perspective.aspectRatio, camera.aspectRatio);
            copyPositive(source.perspective.znear, camera.znear);
            copyPositive(source.perspective.zfar, camera.zfar);
        } else {
            copyPositive(source.orthographic.xmag, camera.xmag);
            copyPositive(source.orthographic.ymag, camera.ymag);
            copyPositive(source.orthographic.znear, camera.znear);
            copyPositive(source.orthographic.zfar, camera.zfar);
        }
        asset.cameras.push_back(camera);
    }
}

void loadLights(Asset& asset, const tinygltf::Model& document)
{
    const auto extension = document.extensions.find("KHR_lights_punctual");
    if (extension == document.extensions.end() || !extension->second.IsObject() || !extension->second.Has("lights"))
        return;
    const tinygltf::Value& lights = extension->second.Get("lights");
    if (!lights.IsArray())
        return;
    for (std::size_t i = 0; i < lights.ArrayLen(); ++i) {
        const tinygltf::Value& entry = lights.Get(static_cast<int>(i));
        Light light;
        // An entry that is no object still gives a default light, so the lights after it keep
        // their positions relative to the document's list.
        if (entry.IsObject()) {
            std::string type = "directional";
            if (entry.Has("type") && entry.Get("type").IsString())
                type = entry.Get("type").Get<std::string>();
            // An unknown type falls back to 0, the same as "directional" or an absent type.
            light.type = type == "point" ? 1 : type == "spot" ? 2 : 0;
            if (entry.Has("name") && entry.Get("name").IsString())
                light.name = entry.Get("name").Get<std::string>();
            lightNumber(entry, "intensity", light.intensity);
            lightNumber(entry, "range", light.range);
            if (entry.Has("color") && entry.Get("color").IsArray()) {
                // Components the array does not give keep 1.
                const tinygltf::Value& color = entry.Get("color");
                // Entries past the third are ignored, and one that is no number is skipped by
                // itself. The array [0.5, 0.2] gives (0.5, 0.2, 1).
                for (std::size_t c = 0; c < 3 && c < color.ArrayLen(); ++c) {
                    const tinygltf::Value& component = color.Get(static_cast<int>(c));
                    if (component.IsNumber())
                        light.color[c] = component.GetNumberAsDouble();
                }
            }
            // The type has to be settled before this test, because a "spot" object on any other
            // kind of light is ignored.
            if (light.type == 2 && entry.Has("spot") && entry.Get("spot").IsObject()) {
                const tinygltf::Value& spot = entry.Get("spot");
                lightNumber(spot, "innerConeAngle", light.innerConeAngle);
                lightNumber(spot, "outerConeAngle", light.outerConeAngle);
            }
        }
        asset.lights.push_back(light);
    }
}

} // namespace qvnx::gltf
