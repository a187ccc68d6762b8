/*
 * Pins down the plain data records of an asset: their default values, what copying and
 * self-assignment preserve, and how animation channels are grouped by target node. Copies of
 * animations and skins are expected to share their buffers, so those checks compare pointers and
 * not contents. The grouping test goes through Asset::getChannelsByNode, including animation
 * indices that do not exist.
 */
#include "asset/Asset.h"

#include <gtest/gtest.h>

#include <cmath>

using qvnx::Animation;

TEST(SceneRecordsTest, CameraAndLightDefaults)
{
    const qvnx::Camera camera;
    EXPECT_EQ(camera.type, 0);
    EXPECT_TRUE(camera.name.empty());
    // Every numeric camera field starts at -1, so a reader can tell a field that was never set
    // from a real zero.
    for (const double value :
         {camera.focalLength, camera.horizontalAperture, camera.horizontalApertureOffset, camera.verticalAperture,
          camera.verticalApertureOffset, camera.focusDistance, camera.fStop, camera.aspectRatio, camera.reserved,
          camera.yfov, camera.xmag, camera.ymag, camera.znear, camera.zfar})
        EXPECT_EQ(value, -1.0);

    const qvnx::Light light;
    EXPECT_EQ(light.type, 0);
    EXPECT_EQ(light.color, (std::array<double, 3>{1.0, 1.0, 1.0}));
    EXPECT_EQ(light.intensity, 1.0);
    EXPECT_EQ(light.range, 0.0);
    EXPECT_EQ(light.innerConeAngle, 0.0);
    // Compared with a few units of rounding slack, unlike the exact defaults above, because the
    // value is a computed fraction of pi.
    EXPECT_DOUBLE_EQ(light.outerConeAngle, M_PI / 4);

    const qvnx::Skin skin;
    EXPECT_EQ(skin.skeleton, -1);
    EXPECT_EQ(skin.inverseBindMatrices, nullptr);
}

TEST(SceneRecordsTest, CopiesShareTheKeyAndBindBuffers)
{
    Animation animation;
    animation.name = "walk";
    Animation::Sampler sampler;
    sampler.interpolation = "STEP";
    sampler.input = qvnx::makeBufferData(0, 5126, false, 0, {});
    sampler.output = qvnx::makeBufferData(2, 5126, false, 0, {});
    animation.samplers.push_back(sampler);
    // The inner braces are the target, node 5 and its path; the 0 after them refers to the sampler
    // pushed above.
    animation.channels.push_back({{5, "translation"}, 0});

    const Animation copy = animation;
    ASSERT_EQ(copy.samplers.size(), 1u);
    // Equal addresses prove that the copy refers to the same buffer. The buffers are empty, so
    // comparing contents would prove nothing.
    EXPECT_EQ(copy.samplers[0].input.get(), animation.samplers[0].input.get());
    EXPECT_EQ(copy.samplers[0].output.get(), animation.samplers[0].output.get());
    EXPECT_EQ(copy.samplers[0].interpolation, "STEP");
    EXPECT_EQ(copy.channels[0].target.path, "translation");
    EXPECT_EQ(copy.name, "walk");

    qvnx::Skin skin;
    skin.inverseBindMatrices = qvnx::makeBufferData(6, 5126, false, 0, {});
    skin.joints = {3, 4};
    qvnx::Skin assigned;
    // Assigning to an existing object takes a different path from the copy construction tested
    // above, so sharing is checked again here.
    assigned = skin;
    EXPECT_EQ(assigned.inverseBindMatrices.get(), skin.inverseBindMatrices.get());
    EXPECT_EQ(assigned.joints, skin.joints);
}

TEST(SceneRecordsTest, VRMDataSelfAssignmentKeepsEverything)
{
    qvnx::VRMData data;
    data.present = true;
    data.meta = R"({"title":"x"})";
    data.humanoid.humanBones.push_back({"hips", 2, false});
    data.firstPerson = {4, "{}"};
    data.secondaryAnimation.boneGroups.push_back({{1, 2}, "{}"});
    data.materialProperties.emplace_back();
    data.materialProperties.back().name = "skin";
    data.indexMap = {{1, 2}};

    qvnx::VRMData& alias = data;
    // Source and target are the same object. An assignment that cleared its target before reading
    // the source would lose the strings, lists and map filled in above.
    data = alias;
    EXPECT_TRUE(data.present);
    EXPECT_EQ(data.meta, R"({"title":"x"})");
    ASSERT_EQ(data.humanoid.humanBones.size(), 1u);
    EXPECT_EQ(data.humanoid.humanBones[0].bone, "hips");
    EXPECT_EQ(data.firstPerson.firstPersonBone, 4);
    ASSERT_EQ(data.secondaryAnimation.boneGroups.size(), 1u);
    EXPECT_EQ(data.secondaryAnimation.boneGroups[0].bones, (std::vector<std::int32_t>{1, 2}));
    ASSERT_EQ(data.materialProperties.size(), 1u);
    EXPECT_EQ(data.materialProperties[0].name, "skin");
    EXPECT_EQ(data.indexMap.at(1), 2u);

    const qvnx::VRMData empty;
    EXPECT_FALSE(empty.present);
    EXPECT_EQ(empty.firstPerson.firstPersonBone, -1);
    EXPECT_EQ(empty.humanoid.armStretch, 0.0);
}

TEST(SceneRecordsTest, ChannelsByNode)
{
    qvnx::Asset asset;
    Animation animation;
    // Channels 0 and 2 target node 5 and channel 1 targets node 3, so the expected map is 3 -> {1}
    // and 5 -> {0, 2}, with the channel numbers in ascending order.
    animation.channels = {{{5, "translation"}, 0}, {{3, "rotation"}, 1}, {{5, "scale"}, 2}};
    asset.animations.push_back(animation);

    const auto byNode = asset.getChannelsByNode(0);
    const std::map<std::uint32_t, std::vector<std::uint64_t>> expected{{3, {1}}, {5, {0, 2}}};
    EXPECT_EQ(byNode, expected);
    // With one animation, index 1 is just past the end; it and the largest possible index both
    // give an empty map.
    EXPECT_TRUE(asset.getChannelsByNode(1).empty());
    EXPECT_TRUE(asset.getChannelsByNode(UINT64_MAX).empty());

    // The key is the low 32 bits of the target.
    asset.animations[0].channels = {{{(std::uint64_t{1} << 32) | 7, "weights"}, 0}};
    // The target is 2^32 + 7 = 4294967303, whose upper half is dropped, leaving key 7.
    EXPECT_EQ(asset.getChannelsByNode(0), (std::map<std::uint32_t, std::vector<std::uint64_t>>{{7, {0}}}));
}
