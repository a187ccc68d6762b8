// Skins and animations through the placed-node map, and cameras and punctual lights, on
// hand-built parsed documents (which also hold what the parser would refuse) and on files.

#include "tests/formats/gltf/GltfModelBuilder.h"
#include "tests/formats/gltf/GltfTestSupport.h"

#include "formats/gltf/GltfAnimationImport.h"
#include "formats/gltf/GltfCameraLightImport.h"

#include <cmath>
#include <limits>

namespace {

using namespace gltf_test;

class GltfAnimationTest : public GltfTest {
protected:
    GltfAnimationTest()
    {
        model.model.nodes.resize(4);
        times = model.data(std::vector<float>{0, 1}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR);
        otherTimes = model.data(std::vector<float>{0, 2}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR);
        moves = model.data(std::vector<float>{0, 0, 0, 1, 1, 1}, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
    }

    static tinygltf::AnimationSampler sampler(int input, int output, const std::string& interpolation)
    {
        tinygltf::AnimationSampler result;
        result.input = input;
        result.output = output;
        result.interpolation = interpolation;
        return result;
    }
    static tinygltf::AnimationChannel channel(int node, int samplerIndex, const std::string& path = "translation")
    {
        tinygltf::AnimationChannel result;
        result.target_node = node;
        result.sampler = samplerIndex;
        result.target_path = path;
        return result;
    }

    ModelBuilder model;
    // glTF nodes 0 to 2 are placed (ids 10 to 12); node 3 is not.
    qvnx::gltf::PlacedNodeMap placed{{0, 10}, {1, 11}, {2, 12}};
    int times = -1;
    int otherTimes = -1;
    int moves = -1;
};

TEST_F(GltfAnimationTest, SamplersAreRenumberedInOrderOfUse)
{
    tinygltf::Animation animation;
    animation.name = "walk";
    animation.samplers = {sampler(times, moves, "LINEAR"), sampler(otherTimes, moves, "CUBICSPLINE"),
                          sampler(times, moves, "LINEAR"), sampler(times, moves, "STEP")};
    animation.channels = {channel(0, 3), channel(0, 1, "scale"), channel(2, 3, "rotation")};
    // A second animation shares the key times of the first.
    tinygltf::Animation second;
    second.samplers = {sampler(times, moves, "LINEAR")};
    second.channels = {channel(1, 0)};
    model.model.animations = {animation, second, tinygltf::Animation()};

    qvnx::gltf::loadAnimations(asset, model.model, placed);
    ASSERT_EQ(asset.animations.size(), 3u);
    const auto& walk = asset.animations[0];
    EXPECT_EQ(walk.name, "walk");
    EXPECT_EQ(asset.animationNames, (std::vector<std::string>{"walk", "", ""}));
    ASSERT_EQ(walk.channels.size(), 3u);
    EXPECT_EQ(walk.channels[0].sampler, 0);
    EXPECT_EQ(walk.channels[1].sampler, 1);
    EXPECT_EQ(walk.channels[2].sampler, 0);
    EXPECT_EQ(walk.channels[2].target.node, 12u);
    EXPECT_EQ(walk.channels[1].target.path, "scale");
    ASSERT_EQ(walk.samplers.size(), 2u);
    EXPECT_EQ(walk.samplers[0].interpolation, "STEP");
    EXPECT_EQ(walk.samplers[1].interpolation, "CUBICSPLINE");
    ASSERT_TRUE(walk.samplers[0].input);
    EXPECT_EQ(walk.samplers[0].input->elementCount(), 2u);
    EXPECT_EQ(walk.samplers[0].input, asset.animations[1].samplers.at(0).input);
    EXPECT_NE(walk.samplers[1].input, walk.samplers[0].input);
    EXPECT_EQ(walk.samplers[0].output, walk.samplers[1].output);
    // No skins: no skinned animation. An animation without channels is still added.
    EXPECT_FALSE(asset.hasSkinnedAnimations);
    EXPECT_TRUE(asset.animations[2].channels.empty());
    EXPECT_TRUE(asset.animations[2].samplers.empty());
    EXPECT_TRUE(log.err.str().empty());
}

TEST_F(GltfAnimationTest, BadChannelsAreDroppedWithTheirSamplers)
{
    tinygltf::Animation animation;
    animation.samplers = {sampler(times, moves, "LINEAR"), sampler(otherTimes, moves, "STEP")};
    animation.channels = {channel(3, 0), channel(-1, 0), channel(0, 9), channel(0, -1), channel(0, 1)};
    model.model.animations = {animation};
    qvnx::gltf::loadAnimations(asset, model.model, placed);
    const auto& kept = asset.animations.at(0);
    ASSERT_EQ(kept.channels.size(), 1u);
    EXPECT_EQ(kept.channels[0].sampler, 0);
    ASSERT_EQ(kept.samplers.size(), 1u);
    EXPECT_EQ(kept.samplers[0].interpolation, "STEP");
    EXPECT_EQ(log.err.str(), "ERROR: Invalid skeleton node\n"
                             "ERROR: Invalid skeleton node\n"
                             "ERROR: Invalid sampler in animation channel\n"
                             "ERROR: Invalid sampler in animation channel\n");
}

TEST_F(GltfAnimationTest, Skins)
{
    std::vector<float> matrices(16 * 3, 0.0f);
    const int inverseBind = model.data(matrices, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_MAT4);
    tinygltf::Skin withAll;
    withAll.name = "body";
    withAll.inverseBindMatrices = inverseBind;
    withAll.joints = {1, 3, 2};
    withAll.skeleton = 1;
    tinygltf::Skin bare;
    bare.joints = {2};
    tinygltf::Skin unplacedSkeleton;
    unplacedSkeleton.skeleton = 3;
    model.model.skins = {withAll, bare, unplacedSkeleton};
    // Animating a joint's translation is a skinned animation.
    tinygltf::Animation animation;
    animation.samplers = {sampler(times, moves, "LINEAR")};
    animation.channels = {channel(2, 0)};
    model.model.animations = {animation};

    qvnx::gltf::loadAnimations(asset, model.model, placed);
    ASSERT_EQ(asset.skins.size(), 3u);
    EXPECT_EQ(asset.skins[0]->name, "body");
    ASSERT_TRUE(asset.skins[0]->inverseBindMatrices);
    EXPECT_EQ(asset.skins[0]->inverseBindMatrices->elementCount(), 3u);
    EXPECT_EQ(asset.skins[0]->joints, (std::vector<std::int32_t>{11, 12}));
    EXPECT_EQ(asset.skins[0]->skeleton, 11);
    EXPECT_FALSE(asset.skins[1]->inverseBindMatrices);
    EXPECT_EQ(asset.skins[1]->skeleton, -1);
    EXPECT_EQ(asset.skins[2]->skeleton, -1);
    EXPECT_TRUE(asset.hasSkinnedAnimations);
    EXPECT_EQ(log.err.str(), "ERROR: Invalid node in animation joints\nERROR: Invalid skeleton node\n");
}

TEST_F(GltfAnimationTest, AnimatedSkinFromAFile)
{
    DocumentBuilder builder;
    builder.triangle();
    builder.doc["nodes"].push_back({{"name", "joint"}});
    builder.sceneOfAllNodes();
    const int input = builder.data(std::vector<float>{0, 1}, kFloat, "SCALAR", 1);
    const int output = builder.data(std::vector<float>{0, 0, 0, 0, 1, 0}, kFloat, "VEC3", 3);
    builder.doc["skins"] = json::array({{{"joints", {1}}}});
    builder.doc["animations"] = json::array(
        {{{"name", "lift"},
          {"samplers", json::array({{{"input", input}, {"output", output}}})},
          {"channels", json::array({{{"sampler", 0}, {"target", {{"node", 1}, {"path", "translation"}}}}})}}});
    ASSERT_TRUE(importText(builder.text()).ok()) << log.err.str();
    ASSERT_EQ(asset.animations.size(), 1u);
    ASSERT_EQ(asset.skins.size(), 1u);
    EXPECT_EQ(asset.skins[0]->joints.size(), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(asset.skins[0]->joints[0]), asset.sourceNodeIds.at(1));
    EXPECT_EQ(asset.animations[0].channels.at(0).target.node, asset.sourceNodeIds.at(1));
    EXPECT_EQ(asset.animations[0].samplers.at(0).interpolation, "LINEAR");
    EXPECT_TRUE(asset.hasSkinnedAnimations);
}

TEST(GltfCameraImport, ParametersOfBothKinds)
{
    tinygltf::Model model;
    model.cameras.resize(4);
    model.cameras[0].type = "perspective";
    model.cameras[0].name = "eye";
    model.cameras[0].perspective.yfov = 0.8;
    model.cameras[0].perspective.znear = 0.01;
    model.cameras[1].type = "orthographic";
    model.cameras[1].orthographic.xmag = 2;
    model.cameras[1].orthographic.ymag = 1;
    model.cameras[1].orthographic.znear = 0;
    model.cameras[1].orthographic.zfar = 100;
    model.cameras[2].type = "fisheye";
    model.cameras[3].type = "perspective";
    model.cameras[3].perspective.yfov = std::numeric_limits<double>::quiet_NaN();
    model.cameras[3].perspective.aspectRatio = 1.5;
    model.cameras[3].perspective.zfar = -3;
    qvnx::Asset asset;
    qvnx::gltf::loadCameras(asset, model);
    ASSERT_EQ(asset.cameras.size(), 4u);

    const qvnx::Camera& perspective = asset.cameras[0];
    EXPECT_EQ(perspective.type, 0);
    EXPECT_EQ(perspective.name, "eye");
    EXPECT_EQ(perspective.yfov, 0.8);
    EXPECT_EQ(perspective.znear, 0.01);
    EXPECT_EQ(perspective.aspectRatio, -1.0);
    EXPECT_EQ(perspective.zfar, -1.0);
    EXPECT_EQ(perspective.xmag, -1.0);
    EXPECT_EQ(perspective.focalLength, -1.0);

    const qvnx::Camera& orthographic = asset.cameras[1];
    EXPECT_EQ(orthographic.type, 1);
    EXPECT_EQ(orthographic.xmag, 2.0);
    EXPECT_EQ(orthographic.ymag, 1.0);
    EXPECT_EQ(orthographic.znear, -1.0);
    EXPECT_EQ(orthographic.zfar, 100.0);
    EXPECT_EQ(orthographic.yfov, -1.0);

    EXPECT_EQ(asset.cameras[2].type, 1);
    EXPECT_EQ(asset.cameras[2].xmag, -1.0);
    EXPECT_EQ(asset.cameras[3].yfov, -1.0);
    EXPECT_EQ(asset.cameras[3].aspectRatio, 1.5);
    EXPECT_EQ(asset.cameras[3].zfar, -1.0);
}

// The light list of a hand-built document's root extension.
std::vector<qvnx::Light> lightsOf(tinygltf::Value lights)
{
    tinygltf::Model model;
    tinygltf::Value::Object extension{{"lights", std::move(lights)}};
    model.extensions["KHR_lights_punctual"] = tinygltf::Value(extension);
    qvnx::Asset asset;
    qvnx::gltf::loadLights(asset, model);
    return asset.lights;
}

tinygltf::Value object(std::initializer_list<std::pair<const std::string, tinygltf::Value>> members)
{
    return tinygltf::Value(tinygltf::Value::Object(members));
}
tinygltf::Value text(const char* value) { return tinygltf::Value(std::string(value)); }

TEST(GltfLightImport, MembersAndDefaults)
{
    using Array = tinygltf::Value::Array;
    const std::vector<qvnx::Light> lights = lightsOf(tinygltf::Value(Array{
        object({{"type", text("spot")}}),
        object({{"type", text("point")},
                {"name", text("bulb")},
                {"color", tinygltf::Value(Array{tinygltf::Value(0), tinygltf::Value(1), tinygltf::Value(0)})},
                {"intensity", tinygltf::Value(20)},
                {"range", tinygltf::Value(4.5)}}),
        object({{"type", text("area")}, {"color", tinygltf::Value(Array{tinygltf::Value(0.5)})}}),
        object(
            {{"type", text("spot")},
             {"spot", object({{"innerConeAngle", tinygltf::Value(0.1)}, {"outerConeAngle", tinygltf::Value(0.2)}})}}),
        tinygltf::Value(7),
        object({{"intensity", tinygltf::Value(std::numeric_limits<double>::quiet_NaN())}}),
    }));
    ASSERT_EQ(lights.size(), 6u);

    EXPECT_EQ(lights[0].type, 2);
    EXPECT_EQ(lights[0].innerConeAngle, 0.0);
    EXPECT_EQ(lights[0].outerConeAngle, 0.7853981633974483);
    EXPECT_EQ(lights[0].color, (std::array<double, 3>{1, 1, 1}));
    EXPECT_EQ(lights[0].intensity, 1.0);
    EXPECT_EQ(lights[0].range, 0.0);

    EXPECT_EQ(lights[1].type, 1);
    EXPECT_EQ(lights[1].name, "bulb");
    EXPECT_EQ(lights[1].color, (std::array<double, 3>{0.0, 1.0, 0.0}));
    EXPECT_EQ(lights[1].intensity, 20.0);
    EXPECT_EQ(lights[1].range, 4.5);

    EXPECT_EQ(lights[2].type, 0);
    EXPECT_EQ(lights[2].color, (std::array<double, 3>{0.5, 1, 1}));

    EXPECT_EQ(lights[3].innerConeAngle, 0.1);
    EXPECT_EQ(lights[3].outerConeAngle, 0.2);

    EXPECT_EQ(lights[4].type, 0);
    EXPECT_EQ(lights[4].intensity, 1.0);
    EXPECT_TRUE(std::isnan(lights[5].intensity));

    // "lights" that is no array, and no extension at all, give no lights.
    EXPECT_TRUE(lightsOf(object({{"0", object({{"type", text("point")}})}})).empty());
    qvnx::Asset asset;
    qvnx::gltf::loadLights(asset, tinygltf::Model());
    EXPECT_TRUE(asset.lights.empty());
}

TEST_F(GltfAnimationTest, CamerasAndLightsFromAFile)
{
    DocumentBuilder builder;
    builder.triangle();
    builder.doc["cameras"] = json::array(
        {{{"type", "perspective"}, {"perspective", {{"yfov", 0.8}, {"znear", 0.01}, {"aspectRatio", 1.5}}}}});
    builder.doc["extensions"] = {
        {"KHR_lights_punctual", {{"lights", json::array({{{"type", "directional"}, {"color", {0.5, 0.5, 0.5}}}})}}}};
    builder.doc["extensionsUsed"] = {"KHR_lights_punctual"};
    ASSERT_TRUE(importText(builder.text()).ok()) << log.err.str();
    ASSERT_EQ(asset.cameras.size(), 1u);
    EXPECT_EQ(asset.cameras[0].aspectRatio, 1.5);
    ASSERT_EQ(asset.lights.size(), 1u);
    EXPECT_EQ(asset.lights[0].color, (std::array<double, 3>{0.5, 0.5, 0.5}));
}

} // namespace
