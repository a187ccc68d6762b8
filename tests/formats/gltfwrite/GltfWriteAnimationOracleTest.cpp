// Skinned, animated and camera-and-light exports checked by the independent validator, and
// read back by our importer.

#include "formats/gltf/GltfImport.h"
#include "tests/formats/gltfwrite/GltfValidator.h"
#include "tests/formats/gltfwrite/GltfWriteTestSupport.h"

#include <cmath>

namespace gltfwrite_test {
namespace {

// Flattens a buffer into doubles, element by element, so that two buffers can be compared by value
// whatever their storage. A null buffer gives an empty list and so equals one without elements.
std::vector<double> valuesOf(const std::shared_ptr<qvnx::BufferData>& data)
{
    std::vector<double> out;
    if (!data)
        return out;
    std::vector<double> element(static_cast<std::size_t>(data->componentCount()));
    for (std::size_t i = 0; i < data->elementCount(); ++i) {
        data->getElement(i, element.data());
        out.insert(out.end(), element.begin(), element.end());
    }
    return out;
}

// Searches depth first, a parent before its children, and returns the first match or null. The
// pointer leads into the tree and holds only while the tree is not changed.
const qvnx::Node* findByName(const qvnx::Node& node, const std::string& name)
{
    if (node.name == name)
        return &node;
    for (const qvnx::Node& child : node.children) {
        if (const qvnx::Node* found = findByName(child, name))
            return found;
    }
    return nullptr;
}

// Compares as 64-bit because animation channels store the id of their target node in that width,
// while skins hold it as a signed 32-bit number.
const qvnx::Node* findById(const qvnx::Node& node, std::uint64_t id)
{
    if (static_cast<std::uint64_t>(node.id) == id)
        return &node;
    for (const qvnx::Node& child : node.children) {
        if (const qvnx::Node* found = findById(child, id))
            return found;
    }
    return nullptr;
}

// A strip skinned to two bones, the second under the first, with one animation of three
// channels (two sharing their key times) and a stepped one.
void buildSkinnedAnimated(qvnx::Asset& asset)
{
    auto mesh = makeStrip(2);
    for (std::uint32_t v = 0; v < 4; ++v) {
        // The joint number is an index into the skin's joint list, not a node id: vertices 0 and 2
        // follow "bone", 1 and 3 follow "tip". The full weight lies on the first of the four
        // influences.
        mesh->joints.vector().insert(mesh->joints.vector().end(), {v % 2, 0, 0, 0});
        mesh->weights.vector().insert(mesh->weights.vector().end(), {1.0, 0.0, 0.0, 0.0});
    }
    asset.meshes.push_back(mesh);
    qvnx::Node& skinned = addMeshNode(asset.rootNode, 0, "skinned");
    // An index into asset.skins, which is filled further down. It is set before another child is
    // added to the root, since growing that list can invalidate the reference.
    skinned.skin = 0;
    qvnx::Node bone;
    bone.transformKind = 1;
    bone.name = "bone";
    qvnx::Node tip;
    tip.transformKind = 1;
    tip.name = "tip";
    tip.translation = Eigen::Vector3d(0.0, 1.0, 0.0);
    // The skin and the channels refer to the bones by these ids, which the copies placed in the
    // tree have to keep.
    const std::int32_t boneId = bone.id;
    const std::int32_t tipId = tip.id;
    // The tip must be in place before the bone is copied into the root; added later, it would be
    // missing from the tree.
    bone.children.push_back(tip);
    asset.rootNode.children.push_back(bone);

    auto skin = std::make_shared<qvnx::Skin>();
    skin->name = "rig";
    skin->joints = {boneId, tipId};
    skin->skeleton = boneId;
    // Two 4x4 matrices of 16 floats each. Steps of 5 walk a diagonal, so the second matrix gets
    // its ones at 16, 21, 26 and 31.
    std::vector<float> matrices(32, 0.0f);
    for (int j = 0; j < 2; ++j) {
        for (int d = 0; d < 4; ++d)
            matrices[static_cast<std::size_t>(16 * j + 5 * d)] = 1.0f;
    }
    // Element 13 is the y translation in column-major order; -1 undoes the tip's offset of 1 from
    // the bone.
    matrices[16 + 13] = -1.0f;
    skin->inverseBindMatrices = floatData(qvnx::MAT4, matrices);
    asset.skins.push_back(skin);

    // One buffer object shared by two samplers. The byte total that the test expects counts its 12
    // bytes once, so writing it per sampler would show up there.
    const auto keyTimes = floatData(qvnx::SCALAR, {0.0f, 0.5f, 1.0f});
    qvnx::Animation animation;
    animation.name = "wave";
    // Rotations are quaternions in x, y, z, w order; the middle key turns 45 degrees about z, as
    // 0.38268343 is the sine of 22.5 degrees. The stepped sampler has two keys of its own, 0 and
    // 1.
    animation.samplers = {
        {"LINEAR", keyTimes, floatData(qvnx::VEC4, {0, 0, 0, 1, 0, 0, 0.38268343f, 0.92387953f, 0, 0, 0, 1})},
        {"LINEAR", keyTimes, floatData(qvnx::VEC3, {0, 1, 0, 0, 1.5f, 0, 0, 1, 0})},
        {"STEP", floatData(qvnx::SCALAR, {0.0f, 1.0f}), floatData(qvnx::VEC3, {1, 1, 1, 2, 2, 2})},
    };
    qvnx::Animation::Channel turn;
    // The target is a node id, whereas the sampler is an index into the animation's sampler list.
    turn.target = {static_cast<std::uint64_t>(boneId), "rotation"};
    turn.sampler = 0;
    qvnx::Animation::Channel lift;
    lift.target = {static_cast<std::uint64_t>(tipId), "translation"};
    lift.sampler = 1;
    qvnx::Animation::Channel grow;
    grow.target = {static_cast<std::uint64_t>(boneId), "scale"};
    grow.sampler = 2;
    animation.channels = {turn, lift, grow};
    asset.animations.push_back(animation);
}

// Builds one camera of each kind and one light of each type. The perspective camera and the sun
// keep the default type 0, and fields not set here keep their defaults, which the read-back
// compares as well.
void buildCamerasAndLights(qvnx::Asset& asset)
{
    asset.meshes.push_back(makeStrip(2));
    addMeshNode(asset.rootNode, 0, "floor");
    qvnx::Camera perspective;
    perspective.name = "eye";
    perspective.yfov = 0.8;
    perspective.aspectRatio = 1.5;
    perspective.znear = 0.01;
    perspective.zfar = 100.0;
    qvnx::Camera orthographic;
    orthographic.type = 1;
    orthographic.name = "plan";
    orthographic.xmag = 2.0;
    orthographic.ymag = 1.0;
    orthographic.zfar = 100.0; // znear 0 is held as -1
    asset.cameras = {perspective, orthographic};
    qvnx::Light sun;
    sun.name = "sun";
    sun.intensity = 3.0;
    qvnx::Light bulb;
    bulb.type = 1;
    bulb.color = {1.0, 0.5, 0.25};
    bulb.range = 20.0;
    qvnx::Light spot;
    spot.type = 2;
    spot.innerConeAngle = 0.2;
    spot.outerConeAngle = 0.6;
    asset.lights = {sun, bulb, spot};
    for (std::int32_t i = 0; i < 3; ++i) {
        qvnx::Node holder;
        holder.transformKind = 1;
        holder.light = i;
        // There are three lights but two cameras, so the last holder has a light alone; -1 stands
        // for no camera.
        holder.camera = i < 2 ? i : -1;
        holder.name = "holder" + std::to_string(i);
        holder.translation = Eigen::Vector3d(i, 2.0, 3.0);
        asset.rootNode.children.push_back(holder);
    }
}

class GltfWriteAnimationOracle : public GltfWriteTest {
protected:
    // A validator that did not run is a failure here, not a skip. The assertion leaves only this
    // helper, so the calling test goes on to its read-back checks.
    void expectValid(const std::filesystem::path& file)
    {
        const ValidationOutcome outcome = validateGltfFile(file);
        ASSERT_TRUE(outcome.ran) << outcome.messages;
        EXPECT_EQ(outcome.errors, 0) << file.filename() << ":\n" << outcome.messages;
    }
};

TEST_F(GltfWriteAnimationOracle, SkinnedAnimatedGlbIsValidAndReadsBackEqual)
{
    // Built separately from the asset that is exported, so the comparison does not depend on what
    // the export does to its input.
    qvnx::Asset source;
    buildSkinnedAnimated(source);
    qvnx::Asset asset;
    buildSkinnedAnimated(asset);
    ASSERT_TRUE(write(asset, gltfFamilyEntry(1), "rig.glb", true)) << log.err.str();
    expectValid(path("rig.glb"));
    // Padded payloads: 12 + 48 + 36 + 8 + 24 bytes of animation, 128 of matrices.
    EXPECT_EQ(report.getInteger("animationBytes"), 256u);

    qvnx::Asset back;
    const qvn::Result read = qvnx::gltf::importGltf(path("rig.glb").string(), back, true);
    ASSERT_TRUE(read.ok()) << read.messageText();
    ASSERT_EQ(back.animations.size(), 1u);
    const qvnx::Animation& original = source.animations[0];
    const qvnx::Animation& animation = back.animations[0];
    EXPECT_EQ(animation.name, "wave");
    // Stops the test on a wrong count, as the loop below indexes both lists.
    ASSERT_EQ(animation.samplers.size(), original.samplers.size());
    for (std::size_t i = 0; i < original.samplers.size(); ++i) {
        EXPECT_EQ(animation.samplers[i].interpolation, original.samplers[i].interpolation) << i;
        // Exact equality is meant: the keys are floats, and widening a float to double loses
        // nothing.
        EXPECT_EQ(valuesOf(animation.samplers[i].input), valuesOf(original.samplers[i].input)) << i;
        EXPECT_EQ(valuesOf(animation.samplers[i].output), valuesOf(original.samplers[i].output)) << i;
    }
    ASSERT_EQ(animation.channels.size(), original.channels.size());
    for (std::size_t i = 0; i < original.channels.size(); ++i) {
        EXPECT_EQ(animation.channels[i].sampler, original.channels[i].sampler) << i;
        EXPECT_EQ(animation.channels[i].target.path, original.channels[i].target.path) << i;
        // Each id is looked up in its own tree and the nodes found are compared by name, since the
        // two trees need not use the same ids.
        const qvnx::Node* target = findById(back.rootNode, animation.channels[i].target.node);
        const qvnx::Node* expected = findById(source.rootNode, original.channels[i].target.node);
        ASSERT_TRUE(target && expected) << i;
        EXPECT_EQ(target->name, expected->name) << i;
    }

    ASSERT_EQ(back.skins.size(), 1u);
    const qvnx::Skin& skin = *back.skins[0];
    EXPECT_EQ(skin.name, "rig");
    ASSERT_EQ(skin.joints.size(), 2u);
    const qvnx::Node* bone = findByName(back.rootNode, "bone");
    const qvnx::Node* tip = findByName(back.rootNode, "tip");
    ASSERT_TRUE(bone && tip);
    // The order matters as well as the set, because the vertices pick their bone by its position
    // in this list.
    EXPECT_EQ(skin.joints[0], bone->id);
    EXPECT_EQ(skin.joints[1], tip->id);
    EXPECT_EQ(skin.skeleton, bone->id);
    EXPECT_EQ(valuesOf(skin.inverseBindMatrices), valuesOf(source.skins[0]->inverseBindMatrices));
}

TEST_F(GltfWriteAnimationOracle, CamerasAndAllLightTypesAreValidAndReadBack)
{
    qvnx::Asset source;
    buildCamerasAndLights(source);
    qvnx::Asset asset;
    buildCamerasAndLights(asset);
    ASSERT_TRUE(write(asset, gltfFamilyEntry(1), "scene.glb", true)) << log.err.str();
    expectValid(path("scene.glb"));

    qvnx::Asset back;
    const qvn::Result read = qvnx::gltf::importGltf(path("scene.glb").string(), back, true);
    ASSERT_TRUE(read.ok()) << read.messageText();
    ASSERT_EQ(back.cameras.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const qvnx::Camera& a = source.cameras[i];
        const qvnx::Camera& b = back.cameras[i];
        EXPECT_EQ(b.type, a.type) << i;
        EXPECT_EQ(b.name, a.name) << i;
        // Walks the numeric fields through member pointers, for both kinds of camera, so fields
        // that a kind does not use must come back with the source's values too. The equality is
        // exact: 0.8 or 0.01 sent through a 32-bit float would fail.
        for (const auto member : {&qvnx::Camera::yfov, &qvnx::Camera::aspectRatio, &qvnx::Camera::xmag,
                                  &qvnx::Camera::ymag, &qvnx::Camera::znear, &qvnx::Camera::zfar})
            EXPECT_EQ(b.*member, a.*member) << i;
    }
    ASSERT_EQ(back.lights.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const qvnx::Light& a = source.lights[i];
        const qvnx::Light& b = back.lights[i];
        EXPECT_EQ(b.type, a.type) << i;
        // Only the sun was given a name; the other two must come back with the name an unnamed
        // light has in the source.
        EXPECT_EQ(b.name, a.name) << i;
        EXPECT_EQ(b.color, a.color) << i;
        EXPECT_EQ(b.intensity, a.intensity) << i;
        EXPECT_EQ(b.range, a.range) << i;
        EXPECT_EQ(b.innerConeAngle, a.innerConeAngle) << i;
        EXPECT_EQ(b.outerConeAngle, a.outerConeAngle) << i;
    }
    for (std::int32_t i = 0; i < 3; ++i) {
        const qvnx::Node* holder = findByName(back.rootNode, "holder" + std::to_string(i));
        ASSERT_TRUE(holder) << i;
        // Also shows that the order of lights and cameras survived, since a holder refers to them
        // by index: holder1 must still have light 1 and camera 1.
        EXPECT_EQ(holder->light, i);
        EXPECT_EQ(holder->camera, i < 2 ? i : -1);
    }
}

} // namespace
} // namespace gltfwrite_test
