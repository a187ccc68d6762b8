// Scene-graph flattening on assets built in code: mode texts, refusals, preserved depths,
// lights, per-instance thickness, mesh groups and the registry moves.
#include "MeshBuildersSupport.h"

#include "asset/SceneFlattening.h"
#include "compact_params/CompactSettings.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/Texture.h"
#include "pipeline/CompactSteps.h"
#include "pipeline/Flattening.h"

#include <gtest/gtest.h>

namespace {

using meshbuild_test::addInstance;
using meshbuild_test::bareTriangle;
using meshbuild_test::PipelineScope;
using qvnx::Asset;
using qvnx::Node;
using qvnx::ops::CompactSettings;
using qvnx::ops::FlattenMode;
using qvnx::ops::FlattenOptions;

// The cast gives null when the active material is not a glTF one, and callers use the result
// unchecked, as does the group index. Use it for groups that the test itself has filled.
std::shared_ptr<qvnmat::GLTFMaterial> activeGltf(const Asset& asset, std::size_t group)
{
    return std::dynamic_pointer_cast<qvnmat::GLTFMaterial>(asset.materialGroups[group]->getActiveMaterial());
}

// Two opaque materials and one blended one; every mesh a triangle of its own material.
struct FlatteningScene {
    FlatteningScene()
    {
        // Drops what a new asset starts with, so that the materials below are groups 0, 1 and 2.
        asset.materialGroups.clear();
        for (int i = 0; i < 3; ++i)
            asset.materialGroups.push_back(
                std::make_shared<qvnmat::MaterialGroup>(std::make_shared<qvnmat::GLTFMaterial>()));
        // Metallic sets group 1 apart from group 0 when merging by material, while by opacity both
        // count as opaque; group 2 differs in opacity.
        activeGltf(asset, 1)->setValue(qvnmat::Metallic, qvnmat::MaterialValue::all(0.25));
        activeGltf(asset, 2)->alphaMode = qvnmat::BLEND;
        asset.rootNode.name = "root";
    }
    // Adds the mesh but does not place it: the returned index must go to a node, usually through
    // addInstance, before the mesh appears in the scene.
    std::int32_t addMesh(std::int32_t material)
    {
        asset.meshes.push_back(bareTriangle(material));
        return static_cast<std::int32_t>(asset.meshes.size() - 1);
    }
    // World positions of the triangles of every mesh instance, sorted.
    std::vector<double> worldPositions()
    {
        std::vector<double> out;
        std::vector<qvnx::MeshInstance> instances;
        // Starting from the root's own matrix makes a transform on the root count as well.
        // Flattening bakes that one too, so leaving it out would show a false move.
        asset.rootNode.collectMeshInstances(asset.rootNode.getLocalMatrix(), asset.meshes, instances, {}, -1, -1, {});
        for (const qvnx::MeshInstance& instance : instances) {
            const auto& p = asset.meshes[instance.meshIndex]->positions->vector();
            for (std::size_t v = 0; v + 2 < p.size(); v += 3) {
                const Eigen::Vector4d world = instance.world * Eigen::Vector4d(p[v], p[v + 1], p[v + 2], 1.0);
                out.insert(out.end(), {world.x(), world.y(), world.z()});
            }
        }
        // The coordinates are sorted one by one, so neither the order of nodes and meshes nor the
        // order of vertices after a merge affects the comparison.
        std::sort(out.begin(), out.end());
        return out;
    }
    Asset asset;
    CompactSettings settings;
};

TEST(Flattening, ModeTextsWriteTheirLines)
{
    // Texts are matched by exact case, so "ByOpacity" is unknown. "auto" picks by opacity unless
    // materials are to be kept, then by material, and gives up flattening when a real animation is
    // present. An unknown text returns false and writes no line; the error message comes from
    // flattenByModeName.
    const struct {
        const char* text;
        bool keepMaterials;
        bool animated;
        bool known;
        FlattenMode mode;
        const char* line;
    } cases[] = {
        {"byopacity", false, false, true, FlattenMode::ByOpacity, "Performing flattening by opacity.\n"},
        {"bymaterial", false, false, true, FlattenMode::ByMaterial, "Performing flattening by material.\n"},
        {"full", false, false, true, FlattenMode::Full, "Performing full flattening.\n"},
        {"fullkeepalpha", false, false, true, FlattenMode::Full, "Performing full flattening.\n"},
        {"transforms", false, false, true, FlattenMode::Transforms, "Flattening mesh transformations.\n"},
        {"none", false, false, true, FlattenMode::None, ""},
        {"auto", false, false, true, FlattenMode::ByOpacity, "Performing flattening by opacity.\n"},
        {"auto", true, false, true, FlattenMode::ByMaterial, "Performing flattening by material.\n"},
        {"auto", true, true, true, FlattenMode::None, "Skipping flattening to preserve animations.\n"},
        {"ByOpacity", false, false, false, FlattenMode::None, ""},
        {"", false, false, false, FlattenMode::None, ""},
    };
    for (const auto& c : cases) {
        PipelineScope scope;
        Asset asset;
        asset.animations.resize(1); // an empty animation does not protect the scene
        // One channel is enough to make the animation count as real.
        if (c.animated)
            asset.animations[0].channels.resize(1);
        FlattenMode mode = FlattenMode::None;
        EXPECT_EQ(qvnx::ops::parseFlattenMode(asset, c.text, mode, c.keepMaterials), c.known) << c.text;
        EXPECT_EQ(mode, c.mode) << c.text;
        EXPECT_EQ(scope.info.str(), c.line) << c.text;
    }
}

TEST(Flattening, RefusalsLeaveTheSceneAsItWas)
{
    // An unknown text fails and changes nothing.
    {
        PipelineScope scope;
        FlatteningScene scene;
        addInstance(scene.asset.rootNode, scene.addMesh(0), meshbuild_test::translation(1, 0, 0));
        const qvn::Result result =
            qvnx::ops::flattenByModeName(scene.settings, scene.asset, "ByOpacity", FlattenOptions{});
        EXPECT_EQ(result.code(), 4);
        EXPECT_EQ(result.messageText(), "Invalid flatten mode.");
        // The child and its transform are still there, so the text was rejected before any baking
        // began.
        EXPECT_EQ(scene.asset.rootNode.children.size(), 1u);
        EXPECT_TRUE(scene.asset.rootNode.children[0].hasTransform());
    }
    // A second flattening with another mode warns; with the same mode it is silent.
    {
        PipelineScope scope;
        FlatteningScene scene;
        addInstance(scene.asset.rootNode, scene.addMesh(0), meshbuild_test::translation(1, 0, 0));
        addInstance(scene.asset.rootNode, scene.addMesh(1));
        qvnx::ops::flattenScene(scene.asset, scene.settings, FlattenMode::Full, FlattenOptions{});
        // The asset records full flattening as 3 and by opacity as 1. These are not the numbers of
        // CompactSettings::flattenMode, where full is 1.
        ASSERT_EQ(scene.asset.flatteningMode, 3);
        const std::vector<double> positions = scene.worldPositions();
        qvnx::ops::flattenScene(scene.asset, scene.settings, FlattenMode::Full, FlattenOptions{});
        EXPECT_EQ(scope.warning.str(), "");
        qvnx::ops::flattenScene(scene.asset, scene.settings, FlattenMode::ByOpacity, FlattenOptions{});
        EXPECT_EQ(scope.warning.str(),
                  "WARNING: Skipping flattening. Asset has been flattened with a different mode before.\n");
        // The refused call must not have flattened a second time: the geometry and the recorded
        // mode are those of the first call.
        EXPECT_EQ(scene.worldPositions(), positions);
        EXPECT_EQ(scene.asset.flatteningMode, 3);
    }
    // Skins turn every mode into none.
    {
        PipelineScope scope;
        FlatteningScene scene;
        addInstance(scene.asset.rootNode, scene.addMesh(0), meshbuild_test::translation(1, 0, 0));
        addInstance(scene.asset.rootNode, scene.addMesh(1));
        // An empty skin is enough. Vertices bound to joints cannot be baked into world space
        // without breaking the skinning, so the scene stays as it is.
        scene.asset.skins.push_back(std::make_shared<qvnx::Skin>());
        qvnx::ops::flattenScene(scene.asset, scene.settings, FlattenMode::Full, FlattenOptions{});
        EXPECT_EQ(scope.warning.str(),
                  "WARNING: Asset contains animation or skinning data, setting flattening to none.\n");
        EXPECT_EQ(scene.asset.rootNode.children.size(), 2u);
        // 0 means not flattened, so a later call is not mistaken for a change of mode.
        EXPECT_EQ(scene.asset.flatteningMode, 0);
    }
}

TEST(Flattening, ScenesWithNothingToMergeKeepTheirNodes)
{
    PipelineScope scope;
    {
        FlatteningScene scene;
        // The mesh sits on the root itself and there are no children, so there is nothing to do,
        // and not even the mode is recorded.
        scene.asset.rootNode.mesh = scene.addMesh(0);
        qvnx::ops::flattenScene(scene.asset, scene.settings, FlattenMode::Full, FlattenOptions{});
        EXPECT_EQ(scene.asset.flatteningMode, 0);
        EXPECT_EQ(scene.asset.rootNode.mesh, 0);
    }
    {
        // One mesh instanced once without transforms: only the mode and registry change.
        FlatteningScene scene;
        addInstance(scene.asset.rootNode, scene.addMesh(0), Eigen::Matrix4d::Identity(), "only");
        // Taken before the call, to prove that the node is kept and not replaced by a new one of
        // the same name.
        const std::int32_t id = scene.asset.rootNode.children[0].id;
        qvnx::ops::flattenScene(scene.asset, scene.settings, FlattenMode::ByOpacity, FlattenOptions{});
        EXPECT_EQ(scene.asset.flatteningMode, 1);
        ASSERT_EQ(scene.asset.rootNode.children.size(), 1u);
        EXPECT_EQ(scene.asset.rootNode.children[0].id, id);
        EXPECT_EQ(scene.asset.rootNode.children[0].name, "only");
        // The registry gets its entry although nothing was merged, so mesh 0 can be looked up just
        // as after a real merge.
        EXPECT_EQ(scene.asset.flatteningRecord.groupByMesh.count(0), 1u);
    }
}

TEST(Flattening, ByOpacityMergesInWorldSpaceAndKeepsLightsAsNodes)
{
    PipelineScope scope(4, 3);
    FlatteningScene scene;
    Node& parent = addInstance(scene.asset.rootNode, -1, meshbuild_test::translation(0, 0, 5), "parent");
    addInstance(parent, scene.addMesh(0), meshbuild_test::translation(1, 0, 0), "a");
    Node& lit = addInstance(parent, scene.addMesh(1), meshbuild_test::translation(2, 0, 0), "b");
    // The reference points into the parent's vector of children, and the next addInstance may move
    // that vector. The light must therefore be set before the next node is added.
    lit.light = 0;
    addInstance(parent, scene.addMesh(2), meshbuild_test::translation(3, 0, 0), "blended");
    // The root gets a transform as well, so that the test covers baking along the whole path. It
    // has to be set before the positions are recorded below.
    scene.asset.rootNode.setMatrix(meshbuild_test::translation(0, 10, 0));
    const std::vector<double> positions = scene.worldPositions();

    qvnx::ops::flattenScene(scene.asset, scene.settings, FlattenMode::ByOpacity, FlattenOptions{});

    // The transforms are baked into the vertices: the world stays where it was.
    EXPECT_EQ(scene.worldPositions(), positions);
    // The root's shift is now in the vertices; keeping it on the node too would apply it twice.
    EXPECT_FALSE(scene.asset.rootNode.hasTransform());
    const std::vector<Node>& children = scene.asset.rootNode.children;
    // The light node first, with its world matrix; then one node per merged mesh.
    ASSERT_EQ(children.size(), 3u);
    // The mesh of the lit node has gone into a merge, but a light needs a place of its own. It
    // keeps a node without a mesh.
    EXPECT_EQ(children[0].light, 0);
    EXPECT_EQ(children[0].mesh, -1);
    EXPECT_EQ(children[0].name, "b");
    // The product of the path: (0, 10, 0) from the root, (0, 0, 5) from the parent and (2, 0, 0)
    // from the node itself.
    EXPECT_TRUE(children[0].getLocalMatrix().isApprox(meshbuild_test::translation(2, 10, 5)));
    EXPECT_EQ(scene.asset.meshes.size(), 2u);
    // The two opaque materials differ in metallic, the blended one in opacity: by opacity,
    // the opaque ones share a merged mesh.
    std::size_t triangles = 0;
    for (const auto& mesh : scene.asset.meshes)
        triangles += mesh->positionIndices.size() / 3;
    // One triangle from each of the three sources: merging neither loses nor doubles any.
    EXPECT_EQ(triangles, 3u);
    EXPECT_EQ(scope.info.str().find("Mesh Group:"), std::string::npos); // one opaque mesh: no group
    EXPECT_NE(scope.info.str().find("2 meshes after flattening."), std::string::npos) << scope.info.str();
}

TEST(Flattening, OpaqueMergedMeshesShareAMeshGroup)
{
    PipelineScope scope(4, 3);
    FlatteningScene scene;
    // Tiled UVs on one of two meshes of one textured opaque material keep them apart, so two
    // opaque merged meshes come out.
    activeGltf(scene.asset, 0)->setTexture(qvnmat::BaseColor, qvnmat::makeTexture(4, 4, qvnmat::RGBA8));
    scene.settings.keepTiledUVs = true;
    scene.settings.tilingThreshold = 1.5;
    const std::int32_t tiled = scene.addMesh(0);
    scene.asset.meshes[tiled]->addUvSet();
    // The coordinates run from 0 to 4 in both directions, well above the tiling threshold of 1.5,
    // so this mesh counts as tiled. The second mesh is given no UV set.
    scene.asset.meshes[tiled]->uvSets[0].vector() = {0, 0, 4, 0, 0, 4};
    scene.asset.meshes[tiled]->uvIndexSets[0].vector() = {0, 1, 2};
    addInstance(scene.asset.rootNode, tiled, meshbuild_test::translation(1, 0, 0));
    addInstance(scene.asset.rootNode, scene.addMesh(0));
    FlattenOptions options;
    // Needed along with the settings above: it asks the flattening to keep tiled meshes out of the
    // merge with the others.
    options.separateTiledUvMeshes = true;
    qvnx::ops::flattenScene(scene.asset, scene.settings, FlattenMode::ByOpacity, options);
    ASSERT_EQ(scene.asset.meshes.size(), 2u);
    // Both came from opaque parts that by-opacity merging would have joined, and the shared number
    // records that they belong together. The next free number is 1, so exactly one group, 0, was
    // handed out.
    EXPECT_EQ(scene.asset.meshes[0]->flattenGroup, scene.asset.meshes[1]->flattenGroup);
    EXPECT_EQ(scene.asset.nextMeshGroupId, 1);
    // Merged meshes have no name, hence the empty quotes in the list.
    EXPECT_NE(scope.info.str().find("Mesh Group:\nmesh ''\nmesh ''\n"), std::string::npos) << scope.info.str();
}

TEST(Flattening, PreservedDepthsKeepTheUpperLevels)
{
    // Two branches, at x = 0 and x = 10, each with two leaves at y = 1 and y = 2. Every leaf has
    // its own mesh, so the scene starts with four.
    const auto twoBranches = [](FlatteningScene& scene) {
        for (int branch = 0; branch < 2; ++branch) {
            Node& child = addInstance(scene.asset.rootNode, -1, meshbuild_test::translation(branch * 10.0, 0, 0),
                                      "branch" + std::to_string(branch));
            addInstance(child, scene.addMesh(0), meshbuild_test::translation(0, 1, 0));
            addInstance(child, scene.addMesh(0), meshbuild_test::translation(0, 2, 0));
        }
        // An animation without channels does not stop the flattening, but it must be gone
        // afterwards, since the nodes it could refer to are rebuilt.
        scene.asset.animations.resize(1);
    };
    {
        PipelineScope scope(4, 3);
        FlatteningScene scene;
        twoBranches(scene);
        const std::vector<double> positions = scene.worldPositions();
        FlattenOptions options;
        // The root's children survive as nodes, and what lies below each is merged into that
        // child's space.
        options.preservedDepth = 1;
        qvnx::ops::flattenScene(scene.asset, scene.settings, FlattenMode::ByOpacity, options);
        EXPECT_NE(scope.info.str().find("Preserving 1 level from the scene structure.\n"), std::string::npos);
        EXPECT_EQ(scene.worldPositions(), positions);
        ASSERT_EQ(scene.asset.rootNode.children.size(), 2u);
        for (int branch = 0; branch < 2; ++branch) {
            const Node& child = scene.asset.rootNode.children[branch];
            // The branch keeps its own shift; the vertices below it hold just the part from the
            // leaves, or the branch would move twice.
            EXPECT_TRUE(child.getLocalMatrix().isApprox(meshbuild_test::translation(branch * 10.0, 0, 0)));
            ASSERT_EQ(child.children.size(), 1u);
            // Six indices are two triangles: the two leaves of this branch, and none from the
            // other.
            EXPECT_EQ(scene.asset.meshes[child.children[0].mesh]->positionIndices.size(), 6u);
        }
        EXPECT_EQ(scene.asset.flatteningDepth, 1);
        EXPECT_TRUE(scene.asset.animations.empty());
    }
    {
        PipelineScope scope(4, 3);
        FlatteningScene scene;
        twoBranches(scene);
        FlattenOptions options;
        options.preservedDepth = 2;
        qvnx::ops::flattenScene(scene.asset, scene.settings, FlattenMode::ByOpacity, options);
        EXPECT_NE(scope.info.str().find("Preserving 2 levels from the scene structure.\n"), std::string::npos);
        // Depth 2 flattens the leaves, which have no descendants: nothing merges.
        EXPECT_EQ(scene.asset.meshes.size(), 4u);
        // The animation goes even though no mesh was merged.
        EXPECT_TRUE(scene.asset.animations.empty());
        EXPECT_NE(scope.info.str().find("4 meshes after flattening."), std::string::npos);
    }
}

// Thickness is a length in the mesh's own units. Once the scale is baked into the vertices, an
// instance drawn at twice the size needs 0.1 * 2 = 0.2 to look the same, so the shared material
// can no longer serve both instances.
TEST(Flattening, ThicknessFollowsTheInstanceScale)
{
    PipelineScope scope;
    FlatteningScene scene;
    activeGltf(scene.asset, 0)->setValue(qvnmat::Thickness, qvnmat::MaterialValue(0.1, 0, 0, 0));
    const std::int32_t mesh = scene.addMesh(0);
    addInstance(scene.asset.rootNode, mesh, Eigen::Matrix4d::Identity(), "small");
    Eigen::Matrix4d twice = meshbuild_test::diagonal(2, 2, 2);
    // The fourth column holds the translation: the large copy is moved by 5 in x, apart from the
    // small one.
    twice(0, 3) = 5;
    addInstance(scene.asset.rootNode, mesh, twice, "large");

    qvnx::ops::flattenScene(scene.asset, scene.settings, FlattenMode::Full, FlattenOptions{});

    // The three groups of the scene plus one clone, appended at index 3. The original keeps 0.1
    // for the instance that is not scaled.
    ASSERT_EQ(scene.asset.materialGroups.size(), 4u);
    EXPECT_DOUBLE_EQ((*activeGltf(scene.asset, 0)->getValue(qvnmat::Thickness))[0], 0.1);
    EXPECT_DOUBLE_EQ((*activeGltf(scene.asset, 3)->getValue(qvnmat::Thickness))[0], 0.2);
    ASSERT_EQ(scene.asset.meshes.size(), 1u);
    // The larger instance's triangle uses the clone.
    EXPECT_EQ(scene.asset.meshes[0]->triangleMaterials.vector(), (std::vector<std::uint32_t>{0, 3}));
}

TEST(Flattening, RegistryEntriesMoveToTheMergedMesh)
{
    PipelineScope scope;
    FlatteningScene scene;
    addInstance(scene.asset.rootNode, scene.addMesh(0), meshbuild_test::translation(1, 0, 0));
    addInstance(scene.asset.rootNode, scene.addMesh(0), meshbuild_test::translation(2, 0, 0));
    qvnx::ops::flattenScene(scene.asset, scene.settings, FlattenMode::ByMaterial, FlattenOptions{});
    // Both sources use material 0, so by material they become one mesh.
    ASSERT_EQ(scene.asset.meshes.size(), 1u);
    const qvnx::FlatteningRecord& record = scene.asset.flatteningRecord;
    // The merged mesh is mesh 0 after the sources are dropped; the sources' whole-mesh entry
    // stays a whole-mesh entry, where the bake looks for what a mesh of one material stands for.
    ASSERT_EQ(record.groupByMesh.count(0), 1u);
    EXPECT_TRUE(record.groupByMesh.at(0));
    // No entry at all and an empty one are both accepted: either way no part of the mesh claims a
    // material of its own beside the whole-mesh entry.
    EXPECT_TRUE(record.groupBySubMesh.count(0) == 0 || record.groupBySubMesh.at(0).empty());
}

// Many nodes placing one mesh: each instance would become a copy of it. The compaction's
// flattening refuses, before it builds or changes anything, what would take more than the
// flattening limit; instances above a preserved depth stay instances and do not count.
TEST(Flattening, AnInstanceBombIsRefusedBeforeAnythingIsBuilt)
{
    const struct {
        std::int32_t mode; // CompactSettings::flattenMode: full 1, auto 4
        std::int32_t preservedDepth;
        // Auto resolves to a merging mode here and is refused like full. With one preserved level
        // the 3,000 children stay instances of a single mesh, so nothing has to be copied and the
        // call succeeds.
        bool refused;
    } cases[] = {{1, 0, true}, {4, 0, true}, {4, 1, false}};
    for (const auto& c : cases) {
        PipelineScope scope;
        FlatteningScene scene;
        // 100,000 (degenerate) triangles of 1.6 MB a copy, placed 3,000 times: 4.8 GB.
        auto mesh = bareTriangle(0);
        // 300,000 indices, all pointing at vertex 0. The test itself holds this one mesh; the
        // large size would come only from copying it for each node.
        mesh->positionIndices.vector().assign(300000, 0);
        scene.asset.meshes.push_back(mesh);
        for (int i = 0; i < 3000; ++i)
            addInstance(scene.asset.rootNode, 0, meshbuild_test::translation(i, 0, 0));
        scene.settings.flattenMode = c.mode;
        scene.settings.preservedSceneDepth = c.preservedDepth;
        const qvn::Result result = qvnx::ops::flattenAndSplitForCompaction(scene.asset, scene.settings);
        // Names the case as two digits: 41 is auto with one preserved level.
        SCOPED_TRACE(c.mode * 10 + c.preservedDepth);
        EXPECT_EQ(result.ok(), !c.refused) << result.messageText();
        if (c.refused) {
            EXPECT_EQ(result.code(), 4);
            // Searching backwards from position 0 can match only at the very start, so this checks
            // a prefix. 300,000,000 is 100,000 triangles times 3,000 instances; the byte count
            // that follows is left open, and the limit after it is 4 GiB.
            EXPECT_EQ(
                result.messageText().rfind("Flattening the scene into one mesh of 300000000 triangles would take ", 0),
                0u)
                << result.messageText();
            EXPECT_NE(result.messageText().find(" bytes, more than the limit of 4294967296 bytes."), std::string::npos);
            EXPECT_EQ(scene.asset.flatteningMode, 0);
        }
        // Holds for the refused cases and for the accepted one: a refusal must come before any
        // change, and preserved instances are not turned into copies.
        EXPECT_EQ(scene.asset.meshes.size(), 1u);
        EXPECT_EQ(scene.asset.rootNode.children.size(), 3000u);
        // Child 0 is placed at the origin, so child 1 is the first with a real translation to
        // lose.
        EXPECT_TRUE(scene.asset.rootNode.children[1].hasTransform());
    }
}

TEST(Flattening, FullFlatteningServesTheSingleMeshWriters)
{
    PipelineScope scope;
    FlatteningScene scene;
    addInstance(scene.asset.rootNode, scene.addMesh(0), meshbuild_test::diagonal(2, 2, 2));
    addInstance(scene.asset.rootNode, scene.addMesh(2), meshbuild_test::translation(3, 0, 0));
    const std::vector<double> positions = scene.worldPositions();
    // The member function needs neither settings nor a mode. It has to end with a single mesh even
    // though one input is opaque and the other blended, and with the scale and the shift baked in.
    scene.asset.flattenFully();
    ASSERT_EQ(scene.asset.meshes.size(), 1u);
    EXPECT_EQ(scene.worldPositions(), positions);
    // Nothing is left to merge or bake, so flattening the result again would have no work.
    EXPECT_TRUE(qvnx::hasNothingToFlatten(scene.asset));
}

// Full flattening merges every material into one: its blending comes from the inputs, so
// that blended parts (the glass of a helmet's lenses) stay blended.
TEST(Flattening, FullFlatteningKeepsTheInputsBlending)
{
    struct Case {
        const char* name;
        std::vector<std::pair<qvnmat::AlphaMode, double>> inputs;
        qvnmat::AlphaMode mode;
        double cutoff;
    };
    // One blended input makes the result blended, and the 0.2 cutoff of a mask beside it is not
    // taken over. Without blending, any mask makes the result a mask with the lowest cutoff, so
    // 0.7 and 0.3 give 0.3; the 0.5 of an opaque input does not take part. Otherwise the result is
    // opaque.
    const std::vector<Case> cases = {
        {"opaque only", {{qvnmat::OPAQUE, 0.5}, {qvnmat::OPAQUE, 0.5}}, qvnmat::OPAQUE, 0.5},
        {"one blended part", {{qvnmat::OPAQUE, 0.5}, {qvnmat::BLEND, 0.5}, {qvnmat::MASK, 0.2}}, qvnmat::BLEND, 0.5},
        {"masks at the lowest cutoff",
         {{qvnmat::MASK, 0.7}, {qvnmat::OPAQUE, 0.5}, {qvnmat::MASK, 0.3}},
         qvnmat::MASK,
         0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineScope scope;
        FlatteningScene scene;
        // Removes the scene's own three materials, one of them blended, so that the inputs of the
        // case are the only ones.
        scene.asset.materialGroups.clear();
        for (const auto& [mode, cutoff] : c.inputs) {
            auto material = std::make_shared<qvnmat::GLTFMaterial>();
            material->alphaMode = mode;
            material->alphaCutoff = cutoff;
            scene.asset.materialGroups.push_back(std::make_shared<qvnmat::MaterialGroup>(material));
            addInstance(scene.asset.rootNode, scene.addMesh(std::int32_t(scene.asset.materialGroups.size() - 1)),
                        meshbuild_test::translation(double(scene.asset.meshes.size()), 0, 0));
        }
        qvnx::ops::flattenScene(scene.asset, scene.settings, FlattenMode::Full, FlattenOptions{});
        ASSERT_EQ(scene.asset.meshes.size(), 1u);
        // The moved whole-mesh entry of the merged mesh.
        const auto& record = scene.asset.flatteningRecord;
        ASSERT_EQ(record.groupByMesh.count(0), 1u);
        // The merged material is read through the registry entry, which holds the group that the
        // merged mesh as a whole stands for.
        const auto material = qvnmat::activeSlotMaterial(record.groupByMesh.at(0));
        ASSERT_TRUE(material);
        EXPECT_EQ(material->alphaMode, c.mode);
        EXPECT_EQ(material->alphaCutoff, c.cutoff);
    }
}

} // namespace
