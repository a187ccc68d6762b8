// Cameras and punctual lights at JSON level: the perspective conversion, the orthographic
// members, the values left out at their defaults and the root "extensions" member.

#include "asset/Asset.h"
#include "formats/gltf/GltfWriteCamerasLights.h"
#include "formats/gltf/GltfWriteJsonValues.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace gltfwrite_test {
namespace {

using nlohmann::json;

// Checks the JSON that writeCameras and writeLights produce, one small asset at a time. Two
// helpers wrap the writers: each fills an asset with only cameras or only lights, runs the writer
// on a picojson root and parses the serialised text again for comparison. Most tests are tables of
// an input and the exact object expected for it, so an extra member fails as surely as a missing
// one. In the camera inputs a negative number stands for a value that is not set.
json writtenCameras(const std::vector<qvnx::Camera>& cameras)
{
    qvnx::Asset asset;
    asset.cameras = cameras;
    picojson::object root;
    EXPECT_TRUE(qvnx::gltf::writeCameras(asset, root));
    return json::parse(picojson::value(root).serialize());
}

// The root comes in by value, so a test can supply a document that already has members and still
// keep its own copy unchanged.
json writtenLights(const std::vector<qvnx::Light>& lights, picojson::object root = {})
{
    qvnx::Asset asset;
    asset.lights = lights;
    EXPECT_TRUE(qvnx::gltf::writeLights(asset, root));
    return json::parse(picojson::value(root).serialize());
}

// Leaves the type at its default, which the writer treats as perspective, and leaves the lens
// values unset.
qvnx::Camera perspective(double yfov, double aspect, double znear, double zfar)
{
    qvnx::Camera camera;
    camera.yfov = yfov;
    camera.aspectRatio = aspect;
    camera.znear = znear;
    camera.zfar = zfar;
    return camera;
}

// Empty lists must add no member at all, not even an empty array.
TEST(GltfWriteCameras, NothingWithoutCamerasOrLights)
{
    EXPECT_EQ(writtenCameras({}), json::object());
    EXPECT_EQ(writtenLights({}), json::object());
}

TEST(GltfWriteCameras, PerspectiveValues)
{
    // A lens described by focal length and apertures only. The field of view is 2 * atan(0.024 /
    // (2 * 0.035)), about 0.6606 radians, and the aspect ratio is 0.036 / 0.024 = 1.5.
    qvnx::Camera lens;
    lens.focalLength = 0.035;
    lens.horizontalAperture = 0.036;
    lens.verticalAperture = 0.024;
    lens.zfar = 50.0;
    lens.name = "lens";
    // Rules the table pins down: zfar is written only when it lies beyond znear, and aspectRatio
    // only when positive. A missing znear becomes 0.1 if a field of view or a lens is given, but a
    // camera with nothing usable gets yfov 1.047 and znear 1.0.
    const struct {
        const char* label;
        qvnx::Camera camera;
        json expected;
    } cases[] = {
        {"glTF values unchanged",
         perspective(0.8, 1.5, 0.01, 100.0),
         {{"yfov", 0.8}, {"aspectRatio", 1.5}, {"znear", 0.01}, {"zfar", 100.0}}},
        {"nothing usable", qvnx::Camera(), {{"yfov", 1.047}, {"znear", 1.0}}},
        {"no far plane", perspective(0.8, 1.5, 0.01, -1.0), {{"yfov", 0.8}, {"aspectRatio", 1.5}, {"znear", 0.01}}},
        {"far equals near", perspective(0.8, -1.0, 2.0, 2.0), {{"yfov", 0.8}, {"znear", 2.0}}},
        {"zero aspect", perspective(0.8, 0.0, 0.5, 9.0), {{"yfov", 0.8}, {"znear", 0.5}, {"zfar", 9.0}}},
        {"negative aspect", perspective(0.8, -2.0, 0.5, 9.0), {{"yfov", 0.8}, {"znear", 0.5}, {"zfar", 9.0}}},
        {"yfov without near", perspective(0.8, -1.0, -1.0, -1.0), {{"yfov", 0.8}, {"znear", 0.1}}},
        {"physical lens",
         lens,
         {{"yfov", 2.0 * std::atan2(0.024, 0.07)}, {"aspectRatio", 0.036 / 0.024}, {"znear", 0.1}, {"zfar", 50.0}}},
    };
    for (const auto& c : cases) {
        const json doc = writtenCameras({c.camera});
        ASSERT_EQ(doc["cameras"].size(), 1u) << c.label;
        const json& camera = doc["cameras"][0];
        EXPECT_EQ(camera["type"], "perspective") << c.label;
        EXPECT_FALSE(camera.contains("orthographic")) << c.label;
        // The comparison is exact, which works because the serialised numbers have enough digits
        // to restore the same double.
        EXPECT_EQ(camera["perspective"], c.expected) << c.label;
    }
    // The table uses the same formula as its expected value, so this line ties the formula to a
    // number worked out separately.
    EXPECT_NEAR(2.0 * std::atan2(0.024, 0.07), 0.6606, 1e-4);
    // The conversion of a lens camera drops the name; the written camera keeps it.
    EXPECT_EQ(writtenCameras({lens})["cameras"][0]["name"], "lens");
    EXPECT_FALSE(writtenCameras({qvnx::Camera()})["cameras"][0].contains("name"));
}

TEST(GltfWriteCameras, OrthographicMembers)
{
    const auto orthographic = [](double xmag, double ymag, double znear, double zfar) {
        qvnx::Camera camera;
        // Type 1 selects the orthographic branch.
        camera.type = 1;
        camera.xmag = xmag;
        camera.ymag = ymag;
        camera.znear = znear;
        camera.zfar = zfar;
        return camera;
    };
    // The far plane lies before the near plane, so it is replaced by near + 100: 0.5 becomes
    // 100.5. With no magnifications set, the two apertures supply xmag and ymag.
    qvnx::Camera film = orthographic(-1.0, -1.0, 0.5, 0.25);
    film.horizontalAperture = 0.036;
    film.verticalAperture = 0.024;
    // A single aperture is not used: xmag falls back to 1 while the given ymag of 3 stays.
    qvnx::Camera halfFilm = orthographic(-1.0, 3.0, -1.0, -1.0);
    halfFilm.horizontalAperture = 0.036;
    // An unset znear is written as 0, since glTF requires the member, and an unset zfar then
    // becomes 0 + 100.
    const struct {
        const char* label;
        qvnx::Camera camera;
        json expected;
    } cases[] = {
        // An imported {xmag 2, ymag 1, znear 0, zfar 100} holds znear as -1.
        {"imported",
         orthographic(2.0, 1.0, -1.0, 100.0),
         {{"xmag", 2.0}, {"ymag", 1.0}, {"znear", 0}, {"zfar", 100.0}}},
        {"apertures, far before near", film, {{"xmag", 0.036}, {"ymag", 0.024}, {"znear", 0.5}, {"zfar", 100.5}}},
        {"one aperture only", halfFilm, {{"xmag", 1.0}, {"ymag", 3.0}, {"znear", 0}, {"zfar", 100.0}}},
        {"nothing",
         orthographic(-1.0, -1.0, -1.0, -1.0),
         {{"xmag", 1.0}, {"ymag", 1.0}, {"znear", 0}, {"zfar", 100.0}}},
    };
    for (const auto& c : cases) {
        const json camera = writtenCameras({c.camera})["cameras"][0];
        EXPECT_EQ(camera["type"], "orthographic") << c.label;
        EXPECT_FALSE(camera.contains("perspective")) << c.label;
        EXPECT_EQ(camera["orthographic"], c.expected) << c.label;
    }
}

TEST(GltfWriteLights, DefaultsAreLeftOut)
{
    const auto light = [](std::int32_t type, const std::string& name) {
        qvnx::Light out;
        out.type = type;
        out.name = name;
        return out;
    };
    qvnx::Light almostWhite = light(1, "");
    // Only one component differs from white, and only slightly; the default is matched exactly, so
    // the whole colour is written.
    almostWhite.color = {1.0, 1.0, 0.999};
    qvnx::Light full = light(1, "");
    full.intensity = 2.0;
    full.range = 10.0;
    qvnx::Light wideSpot = light(2, "spot");
    wideSpot.innerConeAngle = 0.1;
    wideSpot.outerConeAngle = 0.5;
    // The copy keeps the cone angles and the name "spot", so the point light case shows that the
    // type alone decides whether a cone is written.
    qvnx::Light coneOnPoint = wideSpot;
    coneOnPoint.type = 1;
    qvnx::Light unknown = wideSpot;
    unknown.type = 3;
    // A spot light keeps its "spot" object even when empty, because KHR_lights_punctual requires
    // it for that type. The angles inside are left out at their defaults.
    const struct {
        const char* label;
        qvnx::Light light;
        json expected;
    } cases[] = {
        {"directional at defaults", light(0, "sun"), {{"type", "directional"}, {"name", "sun"}}},
        {"colour off by a little", almostWhite, {{"type", "point"}, {"color", {1.0, 1.0, 0.999}}}},
        {"intensity and range", full, {{"type", "point"}, {"intensity", 2.0}, {"range", 10.0}}},
        {"spot at default cone", light(2, ""), {{"type", "spot"}, {"spot", json::object()}}},
        {"spot cone",
         wideSpot,
         {{"type", "spot"}, {"name", "spot"}, {"spot", {{"innerConeAngle", 0.1}, {"outerConeAngle", 0.5}}}}},
        {"point ignores the cone", coneOnPoint, {{"type", "point"}, {"name", "spot"}}},
        {"type 3 is a spot with its cone",
         unknown,
         {{"type", "spot"}, {"name", "spot"}, {"spot", {{"innerConeAngle", 0.1}, {"outerConeAngle", 0.5}}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(writtenLights({c.light})["extensions"]["KHR_lights_punctual"]["lights"][0], c.expected) << c.label;
}

TEST(GltfWriteLights, OrderAndExistingExtensionsAreKept)
{
    qvnx::Light first;
    first.name = "first";
    qvnx::Light second;
    second.name = "second";
    second.type = 1;
    picojson::object root;
    picojson::object extensions;
    // The entry stands for an extension written earlier; the lights must be added beside it, not
    // replace the whole "extensions" object.
    extensions["VRM"] = picojson::value(picojson::object{{"specVersion", picojson::value("0.0")}});
    root["extensions"] = picojson::value(extensions);
    const json doc = writtenLights({first, second}, root);
    EXPECT_EQ(doc["extensions"]["VRM"]["specVersion"], "0.0");
    // Nodes refer to lights by their index in this array, so the order of the asset has to be
    // kept.
    const json& lights = doc["extensions"]["KHR_lights_punctual"]["lights"];
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_EQ(lights[0]["name"], "first");
    EXPECT_EQ(lights[1]["name"], "second");
}

TEST(GltfWriteLights, NonFiniteValuesAreRefusedByTheJsonLibrary)
{
    qvnx::Light light;
    // NaN is equal to no default, so it is not left out and reaches the picojson value
    // constructor, which throws for NaN and infinity. The exception passes through writeLights to
    // the caller.
    light.intensity = std::nan("");
    EXPECT_THROW(writtenLights({light}), std::overflow_error);
}

} // namespace
} // namespace gltfwrite_test
