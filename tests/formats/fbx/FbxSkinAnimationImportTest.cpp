/*
 * Builds small FBX scenes in memory, writes them to a scratch folder, imports them and checks the
 * animations and skins of the resulting asset. The animation tests key node properties and look at
 * the sampled times and values. The skin tests start from a skeleton and a cube made in SetUp, add
 * clusters that tie points to bones, and follow the result from a point's joint slot to the skin's
 * joint list and on to a node id. A scene must be complete before it is written, because the asset
 * comes from the file alone.
 */
#include "tests/formats/fbx/FbxImportTestSupport.h"

#include "formats/fbx/sdk/FbxTreeIo.h"

#include <cmath>
#include <limits>
#include <map>

namespace fbx_import_test {
namespace {

using fbx_scene_test::addCubeMesh;

// Searches depth first and returns the first match, parents before children, or null when no node
// has the name. The pointer leads into the given tree, so the asset must stay alive and unchanged
// while it is used.
const qvnx::Node* findNamedNode(const qvnx::Node& node, const std::string& name)
{
    if (node.name == name)
        return &node;
    for (const qvnx::Node& child : node.children)
        if (const qvnx::Node* found = findNamedNode(child, name))
            return found;
    return nullptr;
}

// Linear keys of one "Lcl …" property on a layer: per key its frame and x, y, z.
void animateProperty(qvnfbx::Scene& scene, qvnfbx::AnimLayer& layer, qvnfbx::Node& node, const std::string& property,
                     const std::vector<std::pair<double, qvnfbx::Vector3>>& keys)
{
    // One curve node stands for the whole property; its three channels each get a curve of their
    // own, all with keys at the same times.
    qvnfbx::AnimCurveNode* curveNode = scene.createCurveNode(layer, node, property);
    for (int axis = 0; axis < 3; ++axis) {
        qvnfbx::AnimCurve* curve = scene.createCurve("");
        for (const auto& [frame, value] : keys) {
            // Frames become ticks at the rate the scene has at this moment. Changing the scene's
            // time mode later leaves the keys at their old times, which the damaged stack cases
            // make use of.
            curve->times.push_back(qvnfbx::frameToTicks(frame, scene.globalSettings.framesPerSecond()));
            curve->values.push_back(static_cast<float>(value[axis]));
            // Linear keys make the values between two keys easy to predict in the checks.
            curve->interpolations.push_back(qvnfbx::Interpolation::Linear);
        }
        curveNode->channels[static_cast<std::size_t>(axis)].curve = curve;
    }
}

// Indices and weights run in parallel: weight k belongs to the point that index k names. A null
// link is allowed and gives a cluster without a bone, which the tests need as an input the
// importer has to skip.
qvnfbx::Cluster* addCluster(qvnfbx::Scene& scene, qvnfbx::Skin& skin, qvnfbx::Node* link, std::vector<int> indices,
                            std::vector<double> weights, qvnfbx::LinkMode mode = qvnfbx::LinkMode::Normalize)
{
    qvnfbx::Cluster* cluster = scene.createCluster(link ? link->name : "unlinked");
    cluster->link = link;
    cluster->linkMode = mode;
    cluster->indices = std::move(indices);
    cluster->weights = std::move(weights);
    skin.clusters.push_back(cluster);
    return cluster;
}

// A null buffer, or one that holds another type, gives an empty vector, so a wrong buffer shows up
// as a failed size or value check and not as a crash.
std::vector<float> floatsOf(const std::shared_ptr<qvnx::BufferData>& buffer)
{
    const auto* typed = dynamic_cast<const qvnx::BufferDataT<float>*>(buffer.get());
    return typed ? typed->values : std::vector<float>{};
}

class FbxSkinAnimationImport : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (folder.path() / name).string(); }
    qvnfbx::Scene& scene() { return *fixture.scene; }
    // A bone here is a plain node without a mesh; what makes it a joint is a cluster that links to
    // it.
    qvnfbx::Node* addBone(qvnfbx::Node& parent, const std::string& name)
    {
        return addNode(scene(), parent, name, nullptr, {});
    }

    qvntest::ScratchFolder folder{"qvn-fbx-skin-animation"};
    SceneFixture fixture;
    LogCapture log;
};

// Three stacks cover a range of keys on two nodes, a single key, and no key at all. The same scene
// goes through both encodings and must import alike.
TEST_F(FbxSkinAnimationImport, StacksSampleEveryFrameOfTheirKeyRange)
{
    qvnfbx::Node* mover = addBone(fixture.root(), "Mover");
    qvnfbx::Node* spinner = addBone(fixture.root(), "Spinner");
    addBone(fixture.root(), "Still");
    qvnfbx::AnimStack* walk = scene().createAnimStack("Walk");
    qvnfbx::AnimLayer* walkLayer = scene().createAnimLayer(*walk, "Base");
    animateProperty(scene(), *walkLayer, *mover, "Lcl Translation", {{10, {0, 0, 0}}, {40, {30, 0, 0}}});
    animateProperty(scene(), *walkLayer, *spinner, "Lcl Rotation", {{10, {0, 0, 0}}, {40, {0, 0, 90}}});
    qvnfbx::AnimStack* idle = scene().createAnimStack("Idle");
    // A single key at frame 5: the range starts and ends on the same frame.
    animateProperty(scene(), *scene().createAnimLayer(*idle, "Base"), *spinner, "Lcl Scaling", {{5, {2, 2, 2}}});
    scene().createAnimLayer(*scene().createAnimStack("Empty"), "Base");

    for (const bool ascii : {false, true}) {
        SCOPED_TRACE(ascii ? "ascii" : "binary");
        qvnx::Asset asset;
        ASSERT_TRUE(writeAndImport(scene(), path(ascii ? "anim_ascii.fbx" : "anim.fbx"), asset, ascii)) << log.all();
        // All three names are kept, though just two animations follow, so positions in the two
        // lists need not agree.
        EXPECT_EQ(asset.animationNames, (std::vector<std::string>{"Walk", "Idle", "Empty"}));
        ASSERT_EQ(asset.animations.size(), 2u) << "a stack without keys gives only its name";

        const qvnx::Node* moverNode = findNamedNode(asset.rootNode, "Mover");
        const qvnx::Node* spinnerNode = findNamedNode(asset.rootNode, "Spinner");
        const qvnx::Node* stillNode = findNamedNode(asset.rootNode, "Still");
        ASSERT_TRUE(moverNode && spinnerNode && stillNode);
        // The nodes that have keys in some stack come in with kind 1, the untouched one with kind
        // 0.
        EXPECT_EQ(moverNode->transformKind, 1);
        EXPECT_EQ(spinnerNode->transformKind, 1);
        EXPECT_EQ(stillNode->transformKind, 0);

        // Frames 10 to 40, both ends sampled: 31 times from 0 to 30 / 30 fps.
        const qvnx::Animation& walkAnimation = asset.animations[0];
        EXPECT_EQ(walkAnimation.name, "Walk");
        ASSERT_EQ(walkAnimation.channels.size(), 2u);
        const std::vector<float> times = floatsOf(walkAnimation.samplers[0].input);
        ASSERT_EQ(times.size(), 31u);
        // Times count from the start of the stack's own range: frame 10 becomes 0, and frame 40
        // becomes (40 - 10) / 30 = 1 second.
        EXPECT_FLOAT_EQ(times.front(), 0.0f);
        EXPECT_FLOAT_EQ(times.back(), 1.0f);
        EXPECT_EQ(walkAnimation.channels[0].target.node, qvnx::nodeIdKey(moverNode->id));
        EXPECT_EQ(walkAnimation.channels[0].target.path, "translation");
        const std::vector<float> moves = floatsOf(walkAnimation.samplers[0].output);
        ASSERT_EQ(moves.size(), 3u * 31u);
        // Three floats per sample, so this is x of sample 15. That is frame 25, halfway between
        // the keys at 10 and 40, hence 15 of 30.
        EXPECT_NEAR(moves[3 * 15], 15.0f, 1e-4);
        EXPECT_NEAR(moves[3 * 30], 30.0f, 1e-4) << "the last key frame is sampled";

        // Only the rotation of the spinner is animated: one rotation channel, linear.
        EXPECT_EQ(walkAnimation.channels[1].target.node, qvnx::nodeIdKey(spinnerNode->id));
        EXPECT_EQ(walkAnimation.channels[1].target.path, "rotation");
        EXPECT_EQ(walkAnimation.samplers[1].interpolation, "LINEAR");
        const std::vector<float> turns = floatsOf(walkAnimation.samplers[1].output);
        ASSERT_EQ(turns.size(), 4u * 31u);
        const double half = std::sqrt(0.5);
        // Rotations are stored as x, y, z, w. A turn of 90 degrees about Z has z = w = sqrt(0.5),
        // about 0.7071. The absolute value is taken because a quaternion and its negative are the
        // same turn.
        EXPECT_NEAR(std::abs(turns[4 * 30 + 2]), half, 1e-5);
        EXPECT_NEAR(std::abs(turns[4 * 30 + 3]), half, 1e-5);

        // A stack whose keys share one frame gives one sample per channel.
        const qvnx::Animation& idleAnimation = asset.animations[1];
        EXPECT_EQ(idleAnimation.name, "Idle");
        ASSERT_EQ(idleAnimation.channels.size(), 1u);
        EXPECT_EQ(idleAnimation.channels[0].target.path, "scale");
        // Frame 5 is the start of its own range and so lands at time 0.
        EXPECT_EQ(floatsOf(idleAnimation.samplers[0].input), (std::vector<float>{0.0f}));
        EXPECT_EQ(floatsOf(idleAnimation.samplers[0].output), (std::vector<float>{2, 2, 2}));
    }
}

TEST_F(FbxSkinAnimationImport, FrameRangeLogNamesEveryChannel)
{
    qvnfbx::Node* mover = addBone(fixture.root(), "Mover");
    qvnfbx::AnimStack* stack = scene().createAnimStack("Take");
    animateProperty(scene(), *scene().createAnimLayer(*stack, "Layer"), *mover, "Lcl Translation",
                    {{-3, {0, 0, 0}}, {7, {1, 1, 1}}});
    qvnx::Asset asset;
    ASSERT_TRUE(writeAndImport(scene(), path("log.fbx"), asset));
    const std::string info = log.infos.str();
    // Each line is looked for on its own, so this checks neither their order nor how often one
    // appears.
    for (const char* line :
         {"Computing frame range for animation stack 'Take'\n", " - Layer #0: 'Layer'\n", "       - channel #0: \n",
          "       - channel #1: \n", "       - channel #2: \n", "           - # keys: 2\n",
          "           - Updated range frame 0: -3\n", "           - Updated range frame 1: 7\n"})
        EXPECT_NE(info.find(line), std::string::npos) << line << "\nin\n" << info;
    ASSERT_EQ(asset.animations.size(), 1u);
    // Both ends count: 7 - (-3) + 1 = 11 samples.
    EXPECT_EQ(floatsOf(asset.animations[0].samplers[0].input).size(), 11u) << "frames before 0 are keys too";
}

// Damaged or extreme input must still import, with a warning and a bounded number of samples.
TEST_F(FbxSkinAnimationImport, DamagedStacksStayBounded)
{
    struct Case {
        const char* name;
        int timeMode;
        double customFrameRate;
        std::vector<std::pair<double, qvnfbx::Vector3>> keys; // frames at 30 fps
        // Expected length of the first sampler's input; it is compared only when the animation has
        // a sampler at all.
        std::size_t samples;
        std::size_t channels;
        const char* warning;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The first case spans frames 0 to 10 and would give 11 samples, but its channel is dropped
    // because of the value that is not finite. The second spans 1e9 + 1 frames and is cut to
    // 100000. The third has keys just one thirtieth of a second apart, yet at the huge rate that
    // is still far more than 100000 frames.
    const Case cases[] = {
        {"a value that is not a number", 0, 0, {{0, {0, 0, 0}}, {10, {nan, 0, 0}}}, 11, 0, "not finite"},
        {"a key far off", 0, 0, {{0, {0, 0, 0}}, {1e9, {1, 0, 0}}}, 100000, 1, "only the first 100000"},
        {"a huge custom frame rate", 14, 1e300, {{0, {0, 0, 0}}, {1, {1, 0, 0}}}, 100000, 1, "only the first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own scene, so the stack and settings of one case do not reach the
        // next.
        SceneFixture local;
        qvnfbx::Scene& s = *local.scene;
        qvnfbx::Node* node = addNode(s, local.root(), "Broken", nullptr, {});
        animateProperty(s, *s.createAnimLayer(*s.createAnimStack("Take"), "Base"), *node, "Lcl Translation", c.keys);
        // Set after the keys were made, so the keys keep their times at 30 frames a second and
        // only the sampling rate changes.
        s.globalSettings.timeMode = c.timeMode;
        s.globalSettings.customFrameRate = c.customFrameRate;
        // A capture per case, so that a warning from an earlier case cannot satisfy the check of a
        // later one.
        LogCapture capture;
        qvnx::Asset asset;
        ASSERT_TRUE(writeAndImport(s, path("damaged.fbx"), asset)) << capture.all();
        ASSERT_EQ(asset.animations.size(), 1u);
        EXPECT_EQ(asset.animations[0].channels.size(), c.channels);
        // The case with no channels may have no sampler either, and samplers[0] would then be out
        // of range.
        if (!asset.animations[0].samplers.empty()) {
            EXPECT_EQ(floatsOf(asset.animations[0].samplers[0].input).size(), c.samples);
        }
        EXPECT_NE(capture.warnings.str().find(c.warning), std::string::npos) << capture.all();
    }
}

// A cube bound to a small skeleton: Hips with the two legs below it, the cube beside it.
class FbxSkinImport : public FbxSkinAnimationImport {
protected:
    // The skin is attached to the cube but has no clusters yet; each test adds the ones it needs,
    // or replaces parts of this setup, before the import.
    void SetUp() override
    {
        hips = addBone(fixture.root(), "Hips");
        legs[0] = addBone(*hips, "LegL");
        legs[1] = addBone(*hips, "LegR");
        // A cube of side 2 with eight points, so every coordinate is 1 or -1. Several tests rely
        // on this to notice positions that were moved.
        cube = addCubeMesh(scene(), 2, true);
        body = qvnfbx::addNode(scene(), fixture.root(), "Body", cube, {});
        skin = scene().createSkin("BodySkin");
        cube->skins.push_back(skin);
    }

    // Returns a reference into the asset passed in, so the asset has to outlive it. The checks are
    // EXPECT because gtest's ASSERT cannot be used in a function that returns a value; the static
    // empty skin stands in when nothing was imported.
    const qvnx::Skin& importSkin(qvnx::Asset& asset)
    {
        EXPECT_TRUE(writeAndImport(scene(), path("skin.fbx"), asset)) << log.all();
        const qvnx::Node* bodyNode = findNamedNode(asset.rootNode, "Body");
        EXPECT_TRUE(bodyNode && bodyNode->skin == 0 && asset.skins.size() == 1u);
        EXPECT_TRUE(asset.hasSkinnedAnimations);
        static const qvnx::Skin none;
        return asset.skins.empty() ? none : *asset.skins[0];
    }

    // The made-up id -2 for a missing node lets the comparison in the test fail without
    // dereferencing null.
    std::int32_t nodeIdOf(const qvnx::Asset& asset, const std::string& name)
    {
        const qvnx::Node* node = findNamedNode(asset.rootNode, name);
        return node ? node->id : -2;
    }

    // SetUp fills these pointers into the fixture's scene. Tests change the scene through them
    // before importing, since a later change would no longer reach the file.
    qvnfbx::Node* hips = nullptr;
    std::array<qvnfbx::Node*, 2> legs{};
    qvnfbx::Mesh* cube = nullptr;
    qvnfbx::Node* body = nullptr;
    qvnfbx::Skin* skin = nullptr;
};

TEST_F(FbxSkinImport, KeepsTheFourLargestWeightsOfAPoint)
{
    // Point 0 under five clusters; point 1 under none.
    std::vector<qvnfbx::Node*> bones{hips, legs[0], legs[1], addBone(*hips, "Tail"), addBone(*hips, "Spine")};
    // Point 0 gets 0.1 from Hips, 0.2 from LegL, 0.3 from LegR, 0.4 from Tail and 0.5 from Spine.
    // Point 2 gets 1.0 from each of the five.
    for (std::size_t i = 0; i < bones.size(); ++i)
        addCluster(scene(), *skin, bones[i], {0, 2}, {0.1 * static_cast<double>(i + 1), 1.0});
    qvnx::Asset asset;
    const qvnx::Skin& imported = importSkin(asset);
    // The five bones and, for the points no cluster weights, the mesh's own node.
    ASSERT_EQ(imported.joints.size(), 6u);
    EXPECT_EQ(imported.joints[5], nodeIdOf(asset, "Body"));
    const qvnx::Mesh& mesh = *asset.meshes[0];
    // Weights and joints are flat arrays with four slots for each of the eight points.
    ASSERT_EQ(mesh.weights.size(), 4u * 8u);
    ASSERT_EQ(mesh.joints.size(), 4u * 8u);
    const char* expectedBones[] = {"Spine", "Tail", "LegR", "LegL"};
    for (std::size_t slot = 0; slot < 4; ++slot) {
        // Hips with 0.1 is dropped, and the rest, 0.5 + 0.4 + 0.3 + 0.2 = 1.4, is scaled to a sum
        // of 1. Slot 0 thus holds 0.5 / 1.4, about 0.357, and the slots run from large to small.
        EXPECT_NEAR(mesh.weights[slot], 0.1 * static_cast<double>(5 - slot) / 1.4, 1e-12);
        // The mesh stores positions in the skin's joint list, and that list holds the node ids, so
        // two lookups lead from a slot to a bone.
        EXPECT_EQ(imported.joints[mesh.joints[slot]], nodeIdOf(asset, expectedBones[slot]));
    }
    EXPECT_EQ(std::vector<double>(mesh.weights.begin() + 4, mesh.weights.begin() + 8),
              (std::vector<double>{1, 0, 0, 0}))
        << "a point without influences follows the mesh's node";
    EXPECT_EQ(mesh.joints[4], 5u);
    // Point 2 has five equal weights. Only the sum is checked, as which of the five is dropped is
    // left open.
    EXPECT_NEAR(mesh.weights[8] + mesh.weights[9] + mesh.weights[10] + mesh.weights[11], 1.0, 1e-12);
}

TEST_F(FbxSkinImport, SkippedClustersDoNotShiftLaterJoints)
{
    addCluster(scene(), *skin, legs[0], {0}, {1.0});
    // This additive cluster and the one without a link after it give no joint. LegR must therefore
    // become joint 1, not joint 3.
    addCluster(scene(), *skin, hips, {1}, {1.0}, qvnfbx::LinkMode::Additive);
    addCluster(scene(), *skin, nullptr, {1}, {1.0});
    // Index 99 lies outside the cube's eight points and must be ignored. Points 2 and 3 have the
    // weights 0 and -1, which do not count as an influence.
    qvnfbx::Cluster* last = addCluster(scene(), *skin, legs[1], {1, 99, 2, 3}, {1.0, 1.0, 0.0, -1.0});
    last->transformLink = qvnfbx::Matrix::translationOf({0, 10, 0});
    qvnx::Asset asset;
    const qvnx::Skin& imported = importSkin(asset);
    EXPECT_EQ(imported.joints,
              (std::vector<std::int32_t>{nodeIdOf(asset, "LegL"), nodeIdOf(asset, "LegR"), nodeIdOf(asset, "Body")}));
    const qvnx::Mesh& mesh = *asset.meshes[0];
    ASSERT_EQ(mesh.joints.size(), 32u);
    // Slot 4 is the first slot of point 1. Had the skipped clusters kept their places, this index
    // would lead to the wrong bone or past the end of the list.
    EXPECT_EQ(imported.joints[mesh.joints[4]], nodeIdOf(asset, "LegR"));
    EXPECT_EQ(mesh.weights[4], 1.0);
    // Weights of 0 or less are ignored: those points follow the mesh's node.
    EXPECT_EQ(imported.joints[mesh.joints[8]], nodeIdOf(asset, "Body"));
    EXPECT_EQ(mesh.weights[8], 1.0);
    EXPECT_EQ(mesh.weights[12], 1.0);

    // One inverse bind matrix per joint, column-major: the second undoes the link's lift, the
    // mesh node's is the identity.
    const std::vector<float> matrices = floatsOf(imported.inverseBindMatrices);
    ASSERT_EQ(matrices.size(), 48u);
    // The second matrix starts at 16. In column-major order its elements 12 to 14 are the
    // translation, so 13 is y: the link was lifted by 10, and the inverse moves by -10.
    EXPECT_FLOAT_EQ(matrices[16 + 13], -10.0f);
    EXPECT_EQ(std::vector<float>(matrices.begin() + 32, matrices.end()),
              (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(imported.skeleton, nodeIdOf(asset, "Hips")) << "the legs' common parent";
}

// With the polygons gone no mesh is imported, but the skin still is. No imported point is left
// without a weight, so the mesh's own node is not added as a joint.
TEST_F(FbxSkinImport, SkinOfAMeshWithoutPolygonsStillGetsItsJoints)
{
    cube->polygonVertices.clear();
    cube->polygonStarts.clear();
    addCluster(scene(), *skin, legs[0], {0}, {1.0});
    qvnx::Asset asset;
    const qvnx::Skin& imported = importSkin(asset);
    EXPECT_TRUE(asset.meshes.empty());
    EXPECT_EQ(imported.joints, (std::vector<std::int32_t>{nodeIdOf(asset, "LegL")}));
    // One joint, one matrix of 16 floats.
    EXPECT_EQ(floatsOf(imported.inverseBindMatrices).size(), 16u);
}

TEST_F(FbxSkinImport, BindMatricesFollowTheSceneUnit)
{
    // In metres: the matrices' translations become centimetres like the positions.
    scene().globalSettings.systemUnit = qvnfbx::SystemUnit::m();
    cube->controlPoints.clear();
    // The three low bits of the number choose the signs of x, y and z: point 5, binary 101, is at
    // 0.01, -0.01, 0.01. All eight points are replaced, so the polygons' indices stay valid.
    for (int i = 0; i < 8; ++i)
        cube->controlPoints.push_back({(i & 1) ? 0.01 : -0.01, (i & 2) ? 0.01 : -0.01, (i & 4) ? 0.01 : -0.01, 1});
    qvnfbx::Cluster* cluster = addCluster(scene(), *skin, legs[0], {0}, {1.0});
    cluster->transform = qvnfbx::Matrix::translationOf({0.05, 0, 0});
    cluster->transformLink = qvnfbx::Matrix::translationOf({0, 0.1, 0});
    qvnx::Asset asset;
    const qvnx::Skin& imported = importSkin(asset);
    const std::vector<float> matrices = floatsOf(imported.inverseBindMatrices);
    ASSERT_EQ(matrices.size(), 32u); // the leg, and the mesh's node for the points it leaves
    // The link lies 0.1 m up, which is 10 cm, and its inverse moves by -10. Left in metres, the
    // value would be -0.1.
    EXPECT_NEAR(matrices[13], -10.0f, 1e-4);
    // Positions stay in the mesh's space, in centimetres; the cluster's "Transform" moves
    // nothing.
    const qvn::DoubleVector& positions = *asset.meshes[0]->positions;
    // Only x is looked at, since the cluster's matrix holds a shift along x. Applied by mistake,
    // its 0.05 m would turn 1 and -1 into 6 and 4.
    ASSERT_EQ(positions.size(), 24u);
    for (std::size_t i = 0; i < positions.size(); i += 3)
        EXPECT_NEAR(std::abs(positions[i]), 1.0, 1e-9);
}

TEST_F(FbxSkinImport, LinksOutsideTheNodeTreeAreNoJoints)
{
    // The orphan's connection to the scene root is left out of the file, so the walk never
    // meets it: its joint, inverse bind matrix and weights go, the other weights are scaled up.
    qvnfbx::Node* orphan = addBone(fixture.root(), "Orphan");
    addCluster(scene(), *skin, orphan, {0, 1}, {0.5, 1.0});
    addCluster(scene(), *skin, legs[0], {0}, {0.5});
    qvnfbx::Document document;
    // The file is made in steps here, from scene to document to tree, so that one connection
    // record can be removed before writing. The import helper used by the other tests leaves no
    // room for that.
    ASSERT_TRUE(qvnfbx::documentFromScene(scene(), false, document).ok());
    qvnfbx::Element tree = document.toTree();
    qvnfbx::Element* connections = tree.child("Connections");
    ASSERT_TRUE(connections);
    auto& records = connections->children;
    const auto before = records.size();
    // Drops the record whose child is the orphan and whose parent is id 0, the scene root. The
    // size test comes first so that shorter records are not read past their end.
    std::erase_if(records, [&](const qvnfbx::Element& c) {
        return c.values.size() >= 3 && c.values[1] == qvnfbx::Value{orphan->id} &&
               c.values[2] == qvnfbx::Value{std::int64_t{0}};
    });
    // Exactly one record has to go; otherwise the test would pass or fail for another reason than
    // the lost link.
    ASSERT_EQ(records.size(), before - 1);
    ASSERT_TRUE(qvnfbx::writeTreeFile(path("orphan.fbx"), tree, qvnfbx::Encoding::Binary).ok());

    qvnx::Asset asset;
    ASSERT_TRUE(qvnx::importFbx(path("orphan.fbx"), asset)) << log.all();
    ASSERT_EQ(asset.skins.size(), 1u);
    const qvnx::Skin& imported = *asset.skins[0];
    EXPECT_EQ(imported.joints, (std::vector<std::int32_t>{nodeIdOf(asset, "LegL"), nodeIdOf(asset, "Body")}));
    EXPECT_EQ(floatsOf(imported.inverseBindMatrices).size(), 32u);
    const qvnx::Mesh& mesh = *asset.meshes[0];
    ASSERT_EQ(mesh.weights.size(), 32u);
    // Point 0 had 0.5 from the orphan and 0.5 from LegL. The remaining 0.5 is scaled back to 1.
    EXPECT_EQ(std::vector<double>(mesh.weights.begin(), mesh.weights.begin() + 4), (std::vector<double>{1, 0, 0, 0}));
    EXPECT_EQ(mesh.joints[0], 0u);
    // Point 1 lost its only joint: it follows the mesh's node.
    EXPECT_EQ(std::vector<double>(mesh.weights.begin() + 4, mesh.weights.begin() + 8),
              (std::vector<double>{1, 0, 0, 0}));
    EXPECT_EQ(mesh.joints[4], 1u);
}

TEST_F(FbxSkinImport, SkeletonNodeIsTheLowestNodeCommonToTheRootBones)
{
    struct Case {
        const char* name;
        // Positions in the array of nodes built in the loop below, whose order must match this
        // list.
        std::vector<int> bones; // 0 Hips, 1 LegL, 2 LegR, 3 a bone beside the skeleton
        const char* skeleton;
    };
    // In the first case the legs hang below Hips, so Hips is the one root bone and is itself the
    // answer. Without Hips among the joints, the two legs are both roots and meet in it.
    const Case cases[] = {
        {"one root bone", {0, 1, 2}, "Hips"},
        {"two root bones", {1, 2}, "Hips"},
        {"a single bone", {2}, "LegR"},
        {"roots under the scene root only", {1, 3}, "RootNode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A scene of its own for each case, as the fixture's scene already has a skeleton and a
        // skin.
        SceneFixture local;
        qvnfbx::Scene& s = *local.scene;
        // Named so that the last case can look up the scene root by name like any other node.
        s.rootNode()->name = "RootNode";
        qvnfbx::Node* h = addNode(s, local.root(), "Hips", nullptr, {});
        qvnfbx::Node* all[] = {h, addNode(s, *h, "LegL", nullptr, {}), addNode(s, *h, "LegR", nullptr, {}),
                               addNode(s, local.root(), "Prop", nullptr, {})};
        qvnfbx::Mesh* mesh = addCubeMesh(s, 2, true);
        addNode(s, local.root(), "Body", mesh, {});
        qvnfbx::Skin* bodySkin = s.createSkin("BodySkin");
        mesh->skins.push_back(bodySkin);
        for (const int bone : c.bones)
            addCluster(s, *bodySkin, all[bone], {0}, {1.0});
        qvnx::Asset asset;
        ASSERT_TRUE(writeAndImport(s, path("skeleton.fbx"), asset));
        ASSERT_EQ(asset.skins.size(), 1u);
        EXPECT_EQ(asset.skins[0]->skeleton, nodeIdOf(asset, c.skeleton));
    }
}

TEST_F(FbxSkinImport, UsesTheFirstUsableSkinAndItsBindPose)
{
    // The first deformer has only an additive cluster; the one used is named after the last.
    qvnfbx::Skin* additive = skin;
    addCluster(scene(), *additive, hips, {0}, {1.0}, qvnfbx::LinkMode::Additive);
    qvnfbx::Skin* used = scene().createSkin("UsedSkin");
    qvnfbx::Skin* last = scene().createSkin("LastSkin");
    cube->skins = {additive, used, last};
    // All eight points are weighted, so the mesh's own node does not join the list and LegL stays
    // the only joint.
    qvnfbx::Cluster* cluster = addCluster(scene(), *used, legs[0], {0, 1, 2, 3, 4, 5, 6, 7}, std::vector<double>(8, 1));
    cluster->transform = qvnfbx::Matrix::translationOf({5, 0, 0});
    // LegR is linked by the last skin alone. If it turned up among the joints, the wrong skin or a
    // mix of both would have been read.
    addCluster(scene(), *last, legs[1], {0}, {1.0});

    qvnx::Asset asset;
    const qvnx::Skin& imported = importSkin(asset);
    EXPECT_EQ(imported.name, "LastSkin");
    EXPECT_EQ(imported.joints, (std::vector<std::int32_t>{nodeIdOf(asset, "LegL")}));
    // Positions stay in the mesh's space: the cluster's "Transform" does not move them.
    const qvn::DoubleVector& positions = *asset.meshes[0]->positions;
    ASSERT_EQ(positions.size(), 24u);
    for (std::size_t i = 0; i < positions.size(); i += 3)
        EXPECT_NEAR(std::abs(positions[i]), 1.0, 1e-12);
}

// World matrices of every node by id.
void collectWorlds(const qvnx::Node& node, const Eigen::Matrix4d& parent, std::map<std::int32_t, Eigen::Matrix4d>& out)
{
    // Parent on the left, local on the right, for matrices that act on column vectors. The caller
    // starts with the identity at the root.
    const Eigen::Matrix4d world = parent * node.getLocalMatrix();
    out[node.id] = world;
    for (const qvnx::Node& child : node.children)
        collectWorlds(child, world, out);
}

TEST_F(FbxSkinImport, SkinnedMeshLandsWhereTheUnskinnedOneIsShown)
{
    // A Z-up scene in metres, as Blender writes it: the mesh node is moved, turned and scaled,
    // the bones are turned, and the clusters' "Transform" holds a bone-relative matrix that
    // readers do not place the mesh by. Skinned by the glTF rules, every point lands where
    // the mesh node shows it; the points no cluster weights follow the nearest bone above the
    // mesh's node.
    scene().globalSettings.axisSystem = qvnfbx::AxisSystem::fromGlobalSettings(2, 1, 1, -1, 0, 1);
    scene().globalSettings.systemUnit = qvnfbx::SystemUnit::m();
    hips->properties.translation = {0, 0, 1};
    hips->properties.rotation = {10, 20, 30};
    legs[0]->properties.translation = {0.2, 0, -0.5};
    legs[0]->properties.rotation = {0, 45, 0};
    legs[1]->properties.translation = {-0.2, 0, -0.5};
    // Puts the mesh node under the left leg instead of beside the skeleton. This has to come
    // before the clusters are filled, since their matrices are taken from the finished hierarchy.
    legs[0]->addChild(body);
    body->properties.translation = {0.5, -1, 2};
    body->properties.rotation = {90, 0, 15};
    body->properties.scaling = {100, 100, 100};
    for (int i = 0; i < 2; ++i) {
        // Cluster 0 weights points 0 and 1, cluster 1 points 2 and 3, with 1.0 and 0.25 each. A
        // lone 0.25 must be scaled to 1, or the skinned point would shrink towards the origin.
        qvnfbx::Cluster* cluster =
            addCluster(scene(), *skin, legs[static_cast<std::size_t>(i)], {0 + 2 * i, 1 + 2 * i}, {1.0, 0.25});
        // The bone's world matrix at binding time. The pose is not changed afterwards, so the
        // skinned cube should lie exactly where the node shows it.
        cluster->transformLink = legs[static_cast<std::size_t>(i)]->evaluateGlobalTransform();
        cluster->transform =
            legs[static_cast<std::size_t>(i)]->evaluateGlobalTransform().inverse() * body->evaluateGlobalTransform();
    }
    qvnx::Asset asset;
    const qvnx::Skin& imported = importSkin(asset);
    // The mesh's node is missing from the joints here, unlike in the tests above: it now has a
    // joint above it, and the points without weights use that one.
    ASSERT_EQ(imported.joints, (std::vector<std::int32_t>{nodeIdOf(asset, "LegL"), nodeIdOf(asset, "LegR")}));
    std::map<std::int32_t, Eigen::Matrix4d> worlds;
    collectWorlds(asset.rootNode, Eigen::Matrix4d::Identity(), worlds);
    const std::vector<float> ibm = floatsOf(imported.inverseBindMatrices);
    ASSERT_EQ(ibm.size(), 32u);
    std::vector<Eigen::Matrix4d> jointMatrices;
    for (std::size_t j = 0; j < 2; ++j) {
        Eigen::Matrix4d inverseBind;
        // The floats are column-major, so k % 4 is the row and k / 4 the column; k = 13 is row 1
        // of column 3.
        for (int k = 0; k < 16; ++k)
            inverseBind(k % 4, k / 4) = ibm[16 * j + static_cast<std::size_t>(k)];
        EXPECT_EQ(inverseBind.row(3), Eigen::RowVector4d(0, 0, 0, 1)) << "an exact affine last row";
        // The usual glTF joint matrix: the inverse bind matrix takes a point from the mesh's space
        // to the joint's, and the joint's world matrix takes it on into the world.
        jointMatrices.push_back(worlds.at(imported.joints[j]) * inverseBind);
    }
    const qvnx::Mesh& mesh = *asset.meshes[0];
    // The places the mesh node gives the points without any skinning, in the same point order as
    // the mesh.
    const std::vector<Eigen::Vector3d> shown = worldPositions(asset);
    ASSERT_EQ(shown.size(), 8u);
    double extent = 0;
    for (std::size_t p = 0; p < 8; ++p) {
        Eigen::Vector4d skinned = Eigen::Vector4d::Zero();
        double sum = 0;
        const Eigen::Vector4d point((*mesh.positions)[3 * p], (*mesh.positions)[3 * p + 1],
                                    (*mesh.positions)[3 * p + 2], 1);
        for (std::size_t slot = 0; slot < 4; ++slot) {
            const double w = mesh.weights[4 * p + slot];
            sum += w;
            if (w > 0)
                skinned += w * (jointMatrices.at(mesh.joints[4 * p + slot]) * point);
        }
        EXPECT_NEAR(sum, 1.0, 1e-12) << "point " << p;
        // The inverse bind matrices are stored as floats, so the tolerance is wider than the one
        // for the weights.
        EXPECT_LT((skinned.head<3>() - shown[p]).norm(), 1e-5) << "point " << p;
        // The corner farthest from point 0 lies across the space diagonal, 200 * sqrt(3), about
        // 346.4. Checking it catches a wrong scale that the skinned and the shown points might
        // share.
        extent = std::max(extent, (shown[p] - shown[0]).norm());
    }
    // The cube of side 2 (m) scaled by 100 comes in 200 m wide.
    EXPECT_NEAR(extent, 200 * std::sqrt(3.0), 1e-6);
    // Points 4 to 7 follow the nearest bone above the mesh node, the left leg.
    EXPECT_EQ(mesh.weights[4 * 4], 1.0);
    EXPECT_EQ(mesh.joints[4 * 4], 0u);
}

} // namespace
} // namespace fbx_import_test
