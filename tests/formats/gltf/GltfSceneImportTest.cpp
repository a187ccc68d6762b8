// The node hierarchy, its transforms and mesh references, material ids and the limits of the
// placement.

#include "formats/gltf/GltfSceneImport.h"

#include "core/LargeStack.h"
#include "core/Limits.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "tests/formats/gltf/GltfModelBuilder.h"
#include "tests/formats/gltf/GltfTestSupport.h"

namespace gltf_test {
namespace {

// Builds small glTF scenes and checks the node tree, mesh list, material ids and log lines the
// import makes of them. Documents start from withMeshes, get their nodes and scenes from setNodes
// or by hand, and go through importText into the fixture's shared asset. The material test instead
// hands a model built in memory straight to importScene, with an asset of its own. A test that
// imports into the shared asset repeatedly replaces it before the next import, because its checks
// count meshes and nodes from zero.
class GltfSceneImportTest : public GltfTest {
protected:
    // A document of `meshes` one-triangle meshes and these nodes, all roots of scene 0 unless
    // the nodes say otherwise.
    DocumentBuilder withMeshes(int meshes)
    {
        DocumentBuilder builder;
        const int position = builder.positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
        // The meshes share one position accessor and have neither names nor indices, so they equal
        // each other. A test that needs them apart has to name them.
        for (int i = 0; i < meshes; ++i)
            builder.doc["meshes"].push_back(
                {{"primitives", json::array({{{"attributes", {{"POSITION", position}}}}})}});
        return builder;
    }
    void setNodes(DocumentBuilder& builder, const json& nodes, const json& roots)
    {
        // Both arrays are replaced, not added to, so a second call drops the nodes of the first.
        // roots holds indices into nodes.
        builder.doc["nodes"] = nodes;
        builder.doc["scenes"] = json::array({{{"nodes", roots}}});
    }
};

TEST_F(GltfSceneImportTest, OnlyUsedMeshesAreImported)
{
    DocumentBuilder builder = withMeshes(3);
    // The name keeps mesh 2 apart from mesh 0. Unnamed, the two would be equal and shared as one,
    // and the count below would be 1.
    builder.doc["meshes"][2]["name"] = "third";
    setNodes(builder, json::array({{{"mesh", 0}}, {{"mesh", 2}}}), json::array({0, 1}));
    ASSERT_TRUE(importText(builder.text()).ok());
    ASSERT_EQ(asset.meshes.size(), 2u);
    EXPECT_EQ(asset.meshes[1]->name, "third");
    // The node's index points into asset.meshes, not into the document: mesh 1 is left out, so
    // mesh 2 moves up to place 1.
    EXPECT_EQ(asset.rootNode.children.at(1).mesh, 1);
}

TEST_F(GltfSceneImportTest, NodeTransforms)
{
    struct Case {
        json node;
        int kind;
        // This is compared for kind 1 only; the other cases fill it in without a check.
        Eigen::Vector3d scale;
    };
    // One valid scale is enough for kind 1. A matrix next to a translation gives kind 0, and so
    // does a translation with two numbers where three are needed; that one is passed over without
    // failing the import.
    const Case cases[] = {
        {{{"scale", {2, 2, 2}}}, 1, Eigen::Vector3d(2, 2, 2)},
        {{{"matrix", {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1}}, {"translation", {1, 1, 1}}},
         0,
         Eigen::Vector3d(1, 1, 1)},
        {{{"translation", {1, 1}}}, 0, Eigen::Vector3d(1, 1, 1)},
    };
    for (const Case& entry : cases) {
        DocumentBuilder builder = withMeshes(1);
        setNodes(builder, json::array({entry.node}), json::array({0}));
        asset = qvnx::Asset();
        ASSERT_TRUE(importText(builder.text()).ok()) << entry.node.dump();
        const qvnx::Node& node = asset.rootNode.children.at(0);
        EXPECT_EQ(node.transformKind, entry.kind) << entry.node.dump();
        if (entry.kind == 1) {
            EXPECT_EQ(node.scale, entry.scale);
            // Parts the node leaves out take the glTF defaults, no shift and no turn. Eigen keeps
            // coeffs in the order x, y, z, w, so the final 1 is the w of the identity rotation.
            EXPECT_EQ(node.translation, Eigen::Vector3d::Zero());
            EXPECT_EQ(node.rotation.coeffs(), Eigen::Vector4d(0, 0, 0, 1));
        }
    }
    DocumentBuilder builder = withMeshes(1);
    setNodes(builder, json::array({{{"matrix", {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1}}}}), json::array({0}));
    asset = qvnx::Asset();
    ASSERT_TRUE(importText(builder.text()).ok());
    // Entry i of the list goes to row i % 4 and column i / 4: entry 12, the 5, to (0, 3) and entry
    // 10, a 2, to (2, 2). Taken row by row, the 5 would land in (3, 0).
    EXPECT_EQ(asset.rootNode.children.at(0).matrix(0, 3), 5.0); // column-major: translation in 12..14
    EXPECT_EQ(asset.rootNode.children.at(0).matrix(2, 2), 2.0);
}

TEST_F(GltfSceneImportTest, NodeReferences)
{
    DocumentBuilder builder = withMeshes(3);
    // Three references lead nowhere: mesh 7 of three meshes, skin 0 with no skin added, and child
    // 9 of three nodes. Node 0 is listed twice as a root and so gives placements 0 and 3.
    setNodes(builder,
             json::array({{{"mesh", 7}, {"skin", 0}},
                          {{"extensions", {{"KHR_lights_punctual", {{"light", 2.7}}}}}, {"camera", 4}},
                          {{"children", {9}}}}),
             json::array({0, 1, 2, 0}));
    ASSERT_TRUE(importText(builder.text()).ok());
    const auto& placed = asset.rootNode.children;
    ASSERT_EQ(placed.size(), 4u);
    EXPECT_EQ(placed[0].mesh, -1);
    EXPECT_EQ(placed[0].skin, -1);
    // An index with a fraction is cut to a whole number, 2.7 to 2. The camera index is kept as
    // written, though this test adds no camera.
    EXPECT_EQ(placed[1].light, 2);
    EXPECT_EQ(placed[1].camera, 4);
    EXPECT_TRUE(placed[2].children.empty());
    // A node placed twice keeps its template's id, also in the node id map.
    EXPECT_EQ(placed[0].id, placed[3].id);
    EXPECT_EQ(asset.sourceNodeIds.at(0), static_cast<std::uint32_t>(placed[0].id));
    // The warning comes once for each placement of node 0, hence twice. The skin that is not there
    // resets the field to -1 without a line in the log.
    EXPECT_EQ(log.warn.str(), "WARNING: Reference to non-existing mesh with index 7.\n"
                              "WARNING: Reference to non-existing mesh with index 7.\n");
    // This line comes from child 9. The import goes on, and node 2 is placed without children.
    EXPECT_EQ(log.err.str(), "ERROR: The scene references a node that is not defined.\n");
}

TEST_F(GltfSceneImportTest, SceneSelection)
{
    DocumentBuilder builder = withMeshes(1);
    builder.doc["nodes"] = json::array({{{"mesh", 0}}, {{"name", "second"}}});
    builder.doc["scenes"] = json::array({{{"nodes", {0}}}, {{"nodes", {1}}}});
    // Scene 1 must be taken over scene 0, so the single root is node 1.
    builder.doc["scene"] = 1;
    ASSERT_TRUE(importText(builder.text()).ok());
    ASSERT_EQ(asset.rootNode.children.size(), 1u);
    EXPECT_EQ(asset.rootNode.children[0].name, "second");

    builder.doc["scene"] = 5;
    asset = qvnx::Asset();
    ASSERT_TRUE(importText(builder.text()).ok());
    EXPECT_EQ(log.warn.str(),
              "WARNING: The GLTF file references a scene that is not defined; scene 0 is loaded instead.\n");
    ASSERT_EQ(asset.rootNode.children.size(), 1u);
    EXPECT_EQ(asset.rootNode.children[0].mesh, 0);

    builder.doc.erase("scenes");
    // The index goes too, so that the lack of scenes is all that is wrong with the document.
    builder.doc.erase("scene");
    asset = qvnx::Asset();
    qvn::Result none = importText(builder.text());
    // The reason is handed back in the result alone; nothing is written to the error log.
    EXPECT_EQ(none.messageText(), "The GLTF file contains no scenes, no data will be loaded.");
    EXPECT_EQ(log.err.str(), "");
}

TEST_F(GltfSceneImportTest, EqualMeshesAreShared)
{
    for (bool renamed : {false, true}) {
        DocumentBuilder builder = withMeshes(2);
        builder.doc["meshes"][0]["name"] = "same";
        // The geometry is the same in both rounds, so the name alone decides whether the two nodes
        // end up with one mesh or two.
        builder.doc["meshes"][1]["name"] = renamed ? "other" : "same";
        setNodes(builder, json::array({{{"mesh", 0}}, {{"mesh", 1}}}), json::array({0, 1}));
        asset = qvnx::Asset();
        ASSERT_TRUE(importText(builder.text()).ok());
        EXPECT_EQ(asset.meshes.size(), renamed ? 2u : 1u);
        EXPECT_EQ(asset.rootNode.children.at(1).mesh, renamed ? 1 : 0);
    }
}

TEST_F(GltfSceneImportTest, PlacementLimits)
{
    // A cycle: 0 -> 1 -> 0.
    DocumentBuilder cycle = withMeshes(1);
    // Node 0 is placed, then its child 1, and there the walk stops because 0 is its own ancestor.
    // Being placed more than once is no cycle in itself: the NodeReferences test has node 0 as a
    // root twice.
    setNodes(cycle, json::array({{{"mesh", 0}, {"children", {1}}}, {{"children", {0}}}}), json::array({0}));
    ASSERT_TRUE(importText(cycle.text()).ok());
    EXPECT_EQ(log.warn.str(), "WARNING: The node hierarchy contains a cycle at node 0; it is not placed again.\n");
    ASSERT_EQ(asset.rootNode.children.size(), 1u);
    ASSERT_EQ(asset.rootNode.children[0].children.size(), 1u);
    EXPECT_TRUE(asset.rootNode.children[0].children[0].children.empty());

    // Every node names the next one twice: 2^12 placements of 12 nodes.
    DocumentBuilder doubling = withMeshes(1);
    json nodes = json::array();
    // The levels hold 1, 2, 4 and so on up to 2048 placements, 4095 in sum. There is no cycle and
    // the depth is just 12, so the refusal has to come from the number of placements.
    for (int i = 0; i < 12; ++i)
        nodes.push_back(i + 1 < 12 ? json{{"children", {i + 1, i + 1}}} : json{{"mesh", 0}});
    setNodes(doubling, nodes, json::array({0}));
    asset = qvnx::Asset();
    log.err.str("");
    qvn::Result tooLarge = importText(doubling.text());
    EXPECT_EQ(tooLarge.messageText(), "The node hierarchy is too large to place, no data will be loaded.");
    EXPECT_EQ(log.err.str(), "");
    // A refused hierarchy leaves no partly built tree in the asset.
    EXPECT_TRUE(asset.rootNode.children.empty());

    // A chain as deep as the limit every reader keeps to is placed whole; one level more
    // refuses the file. The placement recurses, so it runs on a stack the size the program's.
    const auto chainOf = [this](int length) {
        // chainOf(3) gives 0 -> 1 -> 2, so length is the number of levels. The last node alone has
        // the mesh, which shows that the walk reached the end.
        DocumentBuilder chain = withMeshes(1);
        json links = json::array();
        for (int i = 0; i < length; ++i)
            links.push_back(i + 1 < length ? json{{"children", {i + 1}}} : json{{"mesh", 0}});
        setNodes(chain, links, json::array({0}));
        return chain.text();
    };
    const int limit = static_cast<int>(qvn::limits::kMaxNodeDepth);
    // The checks in this lambda are EXPECT and not ASSERT: a failing ASSERT returns without a
    // value, which does not compile in a lambda that returns one.
    qvn::runWithStack(qvn::limits::kNodeWalkStackBytes, [&] {
        asset = qvnx::Asset();
        log.err.str("");
        EXPECT_TRUE(importText(chainOf(limit)).ok()) << log.err.str();
        // asset.rootNode itself is not counted as a level: a chain of 10000 nodes below it has the
        // depth 10000.
        EXPECT_EQ(qvnx::nodeTreeDepth(asset.rootNode), static_cast<std::uint64_t>(limit));
        EXPECT_EQ(asset.meshes.size(), 1u);

        // This lets go of the tree of 10000 levels while still on the large stack, so it belongs
        // inside the call.
        asset = qvnx::Asset();
        const qvn::Result tooDeep = importText(chainOf(limit + 1));
        EXPECT_EQ(tooDeep.messageText(),
                  "The node hierarchy is deeper than the limit of 10000 levels, no data will be loaded.");
        EXPECT_EQ(log.err.str(), "");
        EXPECT_TRUE(asset.rootNode.children.empty());
        return 0;
    });
}

TEST_F(GltfSceneImportTest, MaterialIds)
{
    struct Case {
        int materialCount;
        int material;
        std::int32_t expected; // -2: the default group
        bool warns;
    };
    // With three materials, 9 and -5 name none and fall back to group 0 with a warning. -1 is
    // tinygltf's value for a primitive without material and takes the default group silently. With
    // no materials there is no first one to fall back to, so 4 takes the default group as well,
    // again without a warning.
    const Case cases[] = {
        {3, 9, 0, true}, {3, -5, 0, true}, {3, 2, 2, false}, {3, -1, -2, false}, {0, 4, -2, false},
    };
    for (const Case& entry : cases) {
        ModelBuilder builder;
        builder.model.materials.resize(static_cast<std::size_t>(entry.materialCount));
        tinygltf::Mesh mesh;
        mesh.primitives.push_back(builder.fan(3, entry.material));
        builder.model.meshes.push_back(mesh);
        builder.model.nodes.emplace_back();
        builder.model.nodes[0].mesh = 0;
        builder.model.scenes.emplace_back();
        builder.model.scenes[0].nodes = {0};

        qvnx::Asset target;
        // Any groups a new asset brings along are removed, so that group i stands for material i
        // of the model.
        target.materialGroups.clear();
        for (int i = 0; i < entry.materialCount; ++i)
            target.addMaterialGroup(std::make_shared<qvnmat::MaterialGroup>(std::make_shared<qvnmat::GLTFMaterial>()));
        qvnx::gltf::PlacedNodeMap placed;
        log.warn.str("");
        ASSERT_TRUE(qvnx::gltf::importScene(target, builder.model, target.rootNode, placed).ok());
        ASSERT_EQ(target.meshes.size(), 1u);
        // The default group is added behind the others, so its index is the old count: 3 with
        // three materials, 0 with none.
        const std::int32_t expected = entry.expected == -2 ? entry.materialCount : entry.expected;
        EXPECT_EQ(target.meshes[0]->materialIndex, expected) << entry.material << " of " << entry.materialCount;
        EXPECT_EQ(target.materialGroups.size(),
                  entry.expected == -2 ? entry.materialCount + 1u : std::size_t(entry.materialCount));
        EXPECT_EQ(log.warn.str(),
                  entry.warns ? "WARNING: GLTF parser encountered invalid material ID. Using first material instead.\n"
                              : "");
        // The map leads from a node's index in the model to the id of the node placed for it.
        EXPECT_EQ(placed.at(0), static_cast<std::uint32_t>(target.rootNode.children.at(0).id));
    }
}

} // namespace
} // namespace gltf_test
