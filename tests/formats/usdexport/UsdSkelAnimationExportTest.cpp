/*
 * Builds small assets in memory, exports them to USD and reads the layers back to check how node
 * animation, skeletons and skin bindings come out. Keys go in as seconds through addChannel and
 * come back from sampleTimes as time codes, at 24 per second. The skinning tests share
 * SkinnedAsset, whose joint list is deliberately not in hierarchy order, and may alter its asset
 * before exporting it. Results are read through the project's own stage classes, and the binding
 * schema test also runs the tinyusdz reader in a node process.
 */
#include "asset/Animation.h"
#include "asset/BufferData.h"
#include "asset/SceneRecords.h"
#include "asset/Transform.h"
#include "formats/usd/lib/schema/Skel.h"
#include "formats/usd/lib/schema/Xformable.h"
#include "formats/usd/lib/stage/Relationship.h"
#include "tests/formats/usdexport/UsdExportTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestPaths.h"

#include <Eigen/Geometry>

namespace usd_export_test {
namespace {

class UsdSkelAnimationExport : public UsdExportFixture {};

// The length is not checked against the type, so callers pass whole elements: 3 floats per VEC3, 4
// per VEC4, 16 per MAT4.
std::shared_ptr<qvnx::BufferDataT<float>> floatBuffer(std::int32_t type, const std::vector<float>& values)
{
    auto buffer = std::make_shared<qvnx::BufferDataT<float>>(type, false);
    buffer->values = values;
    return buffer;
}

// Adds a channel on the node with its own sampler of the keys (times) and values.
void addChannel(qvnx::Animation& animation, std::int32_t node, const std::string& path, const std::vector<float>& times,
                const std::vector<float>& values)
{
    qvnx::Animation::Sampler sampler;
    sampler.interpolation = "LINEAR";
    sampler.input = floatBuffer(qvnx::SCALAR, times);
    // Every path other than "rotation" is labelled VEC3, which suits translation and scale; a path
    // with another element size would need its own case here. Rotation values are quaternions in
    // x, y, z, w order, so 0, 0, 1, 0 is a half turn about Z.
    sampler.output = floatBuffer(path == "rotation" ? qvnx::VEC4 : qvnx::VEC3, values);
    animation.samplers.push_back(sampler);
    qvnx::Animation::Channel channel;
    // The target is the node's id, not its position in a child list, so a test must give the node
    // the same id.
    channel.target.node = static_cast<std::uint32_t>(node);
    channel.target.path = path;
    // The sampler has to be pushed before this line, because its index is taken as the last one in
    // the list.
    channel.sampler = static_cast<std::int32_t>(animation.samplers.size() - 1);
    animation.channels.push_back(channel);
}

// The times are time codes, not seconds, and the list is empty for an attribute that holds only a
// default value.
std::vector<double> sampleTimes(qvnusd::Stage& stage, const std::string& prim, const std::string& attribute)
{
    return stage.primAtPath(qvnusd::Path(prim)).attribute(attribute).timeSamples();
}

// The translation keys span 0 to 2 seconds and so set the range 0 to 48. The rotation has keys
// only at 0.5 and 1.5 seconds, which become 12 and 36, and gets extra samples at both ends of the
// range.
TEST_F(UsdSkelAnimationExport, NodeAnimationSetsTimeCodesAndPadsTheRange)
{
    qvnx::Asset asset;
    makeTriangleAsset(asset);
    qvnx::Node& moving = asset.rootNode.children[0];
    moving.id = 501;
    moving.transformKind = 1;
    moving.scale = {2, 2, 2};
    qvnx::Animation animation;
    addChannel(animation, 501, "rotation", {0.5f, 1.5f}, {0, 0, 0, 1, 0, 0, 1, 0});
    addChannel(animation, 501, "translation", {0.0f, 1.0f, 2.0f}, {0, 0, 0, 1, 0, 0, 2, 0, 0});
    // An animation without channels comes first, so the expectations below also show that it does
    // not hide the one after it.
    asset.animations = {qvnx::Animation{}, animation};

    const std::shared_ptr<qvnusd::Stage> stage = exportAndOpen(asset);
    ASSERT_TRUE(stage);
    EXPECT_EQ(stage->startTimeCode(), 0.0);
    EXPECT_EQ(stage->endTimeCode(), 48.0);
    EXPECT_EQ(stage->timeCodesPerSecond(), 24.0);
    EXPECT_EQ(sampleTimes(*stage, "/root/Tri", "xformOp:translate"), (std::vector<double>{0, 24, 48}));
    EXPECT_EQ(sampleTimes(*stage, "/root/Tri", "xformOp:orient"), (std::vector<double>{0, 12, 36, 48}));
    // The padding holds the nearest key: time 0 repeats the identity of key 12, and time 48
    // repeats the half turn of key 36. Quatf is written real part first, unlike the x, y, z, w
    // input.
    EXPECT_EQ(valueOf<qvnusd::Quatf>(*stage, "/root/Tri", "xformOp:orient", 0.0), (qvnusd::Quatf{1, {0, 0, 0}}));
    EXPECT_EQ(valueOf<qvnusd::Quatf>(*stage, "/root/Tri", "xformOp:orient", 48.0), (qvnusd::Quatf{0, {0, 0, 1}}));
    // The static scale stays, after the animated ops.
    bool resets = false;
    const auto ops = qvnusd::orderedXformOps(stage->primAtPath(qvnusd::Path("/root/Tri")), resets);
    // An assertion rather than an expectation, since the next line indexes the third op.
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[2].opName(), "xformOp:scale");
    EXPECT_EQ(valueOf<qvnusd::Float3>(*stage, "/root/Tri", "xformOp:scale"), (qvnusd::Float3{{2, 2, 2}}));
}

// A node stored as a matrix keeps its static translation and scale when only its rotation is
// animated.
TEST_F(UsdSkelAnimationExport, AnimatedMatrixNodeKeepsItsStaticParts)
{
    qvnx::Asset asset;
    makeTriangleAsset(asset);
    qvnx::Node& moving = asset.rootNode.children[0];
    moving.id = 502;
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    // Rotation and a uniform scale of 3 share the upper 3x3 block, so the export has to separate
    // them to replace the rotation alone.
    m.block<3, 3>(0, 0) = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()).toRotationMatrix() * 3.0;
    m.block<3, 1>(0, 3) = Eigen::Vector3d(4, 5, 6);
    moving.setMatrix(m);
    qvnx::Animation animation;
    addChannel(animation, 502, "rotation", {0.0f, 1.0f}, {0, 0, 0, 1, 0, 0, 1, 0});
    asset.animations = {animation};

    const std::shared_ptr<qvnusd::Stage> stage = exportAndOpen(asset);
    ASSERT_TRUE(stage);
    // Read without a time, because translation and scale have no channel and must remain plain
    // default values.
    EXPECT_EQ(valueOf<qvnusd::Double3>(*stage, "/root/Tri", "xformOp:translate"), (qvnusd::Double3{{4, 5, 6}}));
    const auto scale = valueOf<qvnusd::Float3>(*stage, "/root/Tri", "xformOp:scale");
    // The scale is recovered from matrix columns, so it is compared with a tolerance instead of
    // exactly.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(scale[k], 3.0f, 1e-5f);

    const Eigen::Quaterniond rotation = moving.getRotation();
    const Eigen::Quaterniond expected(qvnx::decomposeTransform(m).rotation);
    // Exact equality is intended: getRotation on a matrix node must give the very quaternion that
    // decomposeTransform gives, down to its sign.
    EXPECT_EQ(rotation.coeffs(), expected.coeffs());
    // A quaternion and its negative are the same rotation, so the absolute dot product is compared
    // with 1.
    EXPECT_NEAR(std::abs(rotation.dot(Eigen::Quaterniond(Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ())))), 1.0,
                1e-12);
}

// Armature > Hips > Spine > Chest, a mesh skinned to the three joints (listed Chest, Hips,
// Spine) on a node of its own.
struct SkinnedAsset {
    qvnx::Asset asset;

    // Only the channels depend on the flag; nodes, mesh and skin are the same either way.
    explicit SkinnedAsset(bool animated)
    {
        asset.meshes = {triangleMesh()};
        // Four joint slots for each of three vertices, as indices into the skin's joint list
        // below. The first vertex uses 0, 1, 2, 0, so that a wrong remapping shows up.
        for (const std::uint32_t joint : {0u, 1u, 2u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u})
            asset.meshes[0]->joints.pushBack(joint);
        // Only the first slot of each vertex has weight, which binds the whole triangle to joint
        // 0, the Chest.
        for (int k = 0; k < 12; ++k)
            asset.meshes[0]->weights.pushBack(k % 4 == 0 ? 1.0 : 0.0);
        asset.materialGroups = {namedGroup("Skin")};
        qvnx::Node& armature = addTopLevelNode(asset, "Armature");
        armature.id = 600;
        armature.children.emplace_back();
        qvnx::Node& hips = armature.children.back();
        hips.name = "Hips";
        hips.id = 601;
        hips.transformKind = 1;
        hips.translation = {0, 1, 0};
        hips.children.emplace_back();
        qvnx::Node& spine = hips.children.back();
        spine.name = "Spine";
        spine.id = 602;
        spine.children.emplace_back();
        spine.children.back().name = "Chest";
        spine.children.back().id = 603;
        // The references armature, hips and spine are not used after this call, so it does not
        // matter whether adding another top-level node moves them.
        qvnx::Node& body = addTopLevelNode(asset, "Body", 0);
        body.id = 604;
        body.skin = 0;

        auto skin = std::make_shared<qvnx::Skin>();
        // These are node ids. Their order defines what the mesh's joint values mean: 0 is Chest, 1
        // is Hips and 2 is Spine.
        skin->joints = {603, 601, 602};
        std::vector<float> matrices;
        for (int j = 0; j < 3; ++j) {
            // The matrix is column by column, so elements 12 to 14 are the translation and m[13]
            // is its y part.
            std::vector<float> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            if (j == 1)
                m[13] = -1; // Hips: translation (0, -1, 0)
            matrices.insert(matrices.end(), m.begin(), m.end());
        }
        skin->inverseBindMatrices = floatBuffer(qvnx::MAT4, matrices);
        asset.skins = {skin};
        if (animated) {
            qvnx::Animation animation;
            // Spine has keys at time codes 0 and 24, Chest at 0 and 12; their union gives the
            // three shared sample times 0, 12 and 24.
            addChannel(animation, 602, "rotation", {0.0f, 1.0f}, {0, 0, 0, 1, 0, 0, 1, 0});
            addChannel(animation, 603, "rotation", {0.0f, 0.5f}, {0, 0, 0, 1, 0, 1, 0, 0});
            asset.animations = {animation};
        }
    }
};

std::vector<std::string> tokenTexts(const std::vector<qvnusd::Token>& tokens)
{
    std::vector<std::string> out;
    for (const qvnusd::Token& token : tokens)
        out.push_back(token.str());
    return out;
}

TEST_F(UsdSkelAnimationExport, SkeletonJointsComeParentsFirst)
{
    SkinnedAsset skinned(true);
    const std::shared_ptr<qvnusd::Stage> stage = exportAndOpen(skinned.asset);
    ASSERT_TRUE(stage);
    const std::string root = "/root/Armature/Hips";
    EXPECT_EQ(stage->primAtPath(qvnusd::Path(root)).typeName().str(), "SkelRoot");
    const std::string skeleton = root + "/Skeleton_0";
    EXPECT_EQ(tokenTexts(valueOf<std::vector<qvnusd::Token>>(*stage, skeleton, "joints")),
              (std::vector<std::string>{root, root + "/Spine", root + "/Spine/Chest"}));
    const auto binds = valueOf<std::vector<qvnusd::Matrix4d>>(*stage, skeleton, "bindTransforms");
    ASSERT_EQ(binds.size(), 3u);
    // The bind transform is the inverse of the stored matrix, so the Hips' -1 in y becomes 1. USD
    // keeps the translation in the last row, hence row 3, column 1.
    EXPECT_EQ(binds[0].at(3, 1), 1.0);
    EXPECT_EQ(binds[0].at(3, 0), 0.0);
    const auto rest = valueOf<std::vector<qvnusd::Matrix4d>>(*stage, skeleton, "restTransforms");
    // The rest transform comes from the node itself, here the Hips' translation of (0, 1, 0), and
    // not from the inverse bind matrices.
    EXPECT_EQ(rest[0].at(3, 1), 1.0);

    // The mesh's joint values follow the merged order: Chest 2, Hips 0, Spine 1.
    const std::string mesh = root + "/mesh_0";
    // Slots without weight are remapped as well: the first vertex goes from 0, 1, 2, 0 to 2, 0, 1,
    // 2.
    EXPECT_EQ(valueOf<std::vector<std::int32_t>>(*stage, mesh, "primvars:skel:jointIndices"),
              (std::vector<std::int32_t>{2, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2}));
    EXPECT_EQ(stage->primAtPath(qvnusd::Path(mesh)).relationship("skel:skeleton").targets(),
              (std::vector<qvnusd::Path>{qvnusd::Path(skeleton)}));
    // USD skins only meshes below a SkelRoot, so the mesh is written under the Hips prim and must
    // not appear a second time under its own node.
    EXPECT_FALSE(hasPrim(*stage, "/root/Body/mesh_0"));

    // Spine and Chest are rotated (Hips has no channel): samples at 0, 12, 24, each with two
    // values; translations and scales hold one default array.
    const std::string animation = "/Animations/anim_0";
    EXPECT_EQ(stage->primAtPath(qvnusd::Path(skeleton)).relationship("skel:animationSource").targets(),
              (std::vector<qvnusd::Path>{qvnusd::Path(animation)}));
    EXPECT_EQ(tokenTexts(valueOf<std::vector<qvnusd::Token>>(*stage, animation, "joints")),
              (std::vector<std::string>{root + "/Spine", root + "/Spine/Chest"}));
    EXPECT_EQ(sampleTimes(*stage, animation, "rotations"), (std::vector<double>{0, 12, 24}));
    const auto lastRotations = valueOf<std::vector<qvnusd::Quatf>>(*stage, animation, "rotations", 24.0);
    ASSERT_EQ(lastRotations.size(), 2u);
    // Chest's last key is at 12, so at 24 it holds that value, a half turn about Y. Index 1 is
    // Chest in the animation's own joint list, which leaves out Hips.
    EXPECT_EQ(lastRotations[1], (qvnusd::Quatf{0, {0, 1, 0}}));
    EXPECT_EQ(valueOf<std::vector<qvnusd::Float3>>(*stage, animation, "translations"),
              (std::vector<qvnusd::Float3>(2, qvnusd::Float3{{0, 0, 0}})));
    EXPECT_TRUE(sampleTimes(*stage, animation, "scales").empty());
    EXPECT_EQ(valueOf<std::vector<qvnusd::Half3>>(*stage, animation, "scales").size(), 2u);
}

// A skinned mesh of an asset without animation is still written, with its skeleton and
// without any animation.
TEST_F(UsdSkelAnimationExport, SkinnedMeshWithoutAnimationKeepsItsSkeleton)
{
    SkinnedAsset skinned(false);
    const std::shared_ptr<qvnusd::Stage> stage = exportAndOpen(skinned.asset);
    ASSERT_TRUE(stage);
    const std::string skeleton = "/root/Armature/Hips/Skeleton_0";
    EXPECT_TRUE(hasPrim(*stage, "/root/Armature/Hips/mesh_0"));
    EXPECT_EQ(valueOf<std::vector<qvnusd::Token>>(*stage, skeleton, "joints").size(), 3u);
    EXPECT_FALSE(stage->primAtPath(qvnusd::Path(skeleton)).relationship("skel:animationSource").isValid());
    EXPECT_FALSE(hasPrim(*stage, "/Animations"));
}

// Readers take a mesh's skinning only from prims that apply SkelBindingAPI: the independent
// tinyusdz reader sees the schema on the skinned mesh (and on the skeleton that names its
// animation) and converts the mesh with its joints, in text and binary layers, animated or not.
// A mesh beside it that no skeleton binds carries neither the schema nor a bind transform.
TEST_F(UsdSkelAnimationExport, SkinnedMeshesApplyTheBindingSchema)
{
    for (const bool animated : {true, false}) {
        for (const char* name : {"skinned.usda", "skinned.usdc"}) {
            SCOPED_TRACE(std::string(name) + (animated ? " animated" : " still"));
            SkinnedAsset skinned(animated);
            // The second mesh gets index 1, which the Prop node below refers to; that node has no
            // skin.
            skinned.asset.meshes.push_back(triangleMesh());
            addTopLevelNode(skinned.asset, "Prop", 1);
            ASSERT_TRUE(exportLayer(skinned.asset, name)) << log.errors.str();
            const std::shared_ptr<qvnusd::Stage> stage = open(name);
            ASSERT_TRUE(stage);
            const char* bindTransform = "primvars:skel:geomBindTransform";
            EXPECT_EQ(valueOf<qvnusd::Matrix4d>(*stage, "/root/Armature/Hips/mesh_0", bindTransform),
                      qvnusd::Matrix4d{});
            EXPECT_FALSE(stage->primAtPath(qvnusd::Path("/root/Prop/mesh_1")).attribute(bindTransform).isValid());
            const std::string listing = path(std::string(name) + ".listing");
            // Needs node on the machine and the tinyusdz package under build/tools. The output
            // goes to a file, which is printed if the program fails.
            ASSERT_EQ(qvntest::runProgram({"node", std::string(qvntest::sourceDir()) + "/tests/tools/usd-list.mjs",
                                           std::string(qvntest::sourceDir()) + "/build/tools/node_modules/tinyusdz",
                                           path(name), "--api"},
                                          qvntest::kProgramTimeLimit, listing),
                      0)
                << qvntest::readFile(listing);
            const std::string text = qvntest::readFile(listing);
            const std::string mesh = "/root/Armature/Hips/mesh_0";
            // The newline in the searched text ties the match to the end of a line, so mesh_0
            // cannot match a longer name that begins the same way.
            EXPECT_NE(text.find("api " + mesh + " SkelBindingAPI\n"), std::string::npos) << text;
            EXPECT_NE(text.find("api " + mesh + " MaterialBindingAPI\n"), std::string::npos) << text;
            EXPECT_NE(text.find("mesh " + mesh + "\n"), std::string::npos) << text;
            // The skeleton carries the schema only for its link to an animation, so the still
            // asset must not show it.
            EXPECT_EQ(text.find("api /root/Armature/Hips/Skeleton_0 SkelBindingAPI\n") != std::string::npos, animated)
                << text;
            EXPECT_NE(text.find("mesh /root/Prop/mesh_1\n"), std::string::npos) << text;
            EXPECT_EQ(text.find("api /root/Prop/mesh_1 SkelBindingAPI\n"), std::string::npos) << text;
        }
    }
}

TEST_F(UsdSkelAnimationExport, AJointValueOutsideItsSkinFailsTheExport)
{
    SkinnedAsset skinned(true);
    // Valid values are 0 to 2 for this skin. The changed slot has weight 0, so the check covers
    // joints that would not move the vertex too.
    skinned.asset.meshes[0]->joints[1] = 7;
    EXPECT_FALSE(exportLayer(skinned.asset, "out.usda"));
    EXPECT_NE(log.errors.str().find("refers to joint 7 of a skin with 3 joints"), std::string::npos)
        << log.errors.str();
    // A failed export must leave no layer behind at the target path.
    EXPECT_FALSE(std::filesystem::exists(path("out.usda")));
}

} // namespace
} // namespace usd_export_test
