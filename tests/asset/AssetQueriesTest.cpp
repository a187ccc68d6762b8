/*
 * Checks the questions an Asset answers about its own meshes, nodes and materials, and that asking
 * them leaves the mesh data alone. Nodes refer to meshes by index and triangles refer to material
 * groups by index, so the answers combine the node tree with the runs of equal material indices.
 * The last case ties the predicted vertex count to the result of the real index conversion.
 */
#include "AssetOpsFixtures.h"
#include "TangentTestSupport.h"

#include <gtest/gtest.h>

using namespace assetops_test;

namespace {

// A unit cube with one normal per face and the four corners of the unit UV square on every
// face: 8 positions, 6 normals, 4 UV points, 24 distinct corners.
std::shared_ptr<qvnx::Mesh> splitNormalCube()
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->positions->vector() = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    // Row f lists the corners of the face whose normal is entry f below, wound so that the face
    // looks outward. For row 0, the edges from corner 0 to 3 and 0 to 2 have a cross product of
    // (0, 0, -1).
    const std::uint32_t faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                       {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    mesh->normals.vector() = {0, 0, -1, 0, 0, 1, 0, -1, 0, 0, 1, 0, -1, 0, 0, 1, 0, 0};
    mesh->addUvSet();
    mesh->uvSets[0].vector() = {0, 0, 1, 0, 1, 1, 0, 1};
    for (std::uint32_t f = 0; f < 6; ++f) {
        // The quad is split into triangles 0-1-2 and 0-2-3. Corners 0 and 2 come up twice with the
        // same position, normal and UV index, so 36 corners reduce to 6 * 4 = 24 distinct ones.
        for (std::uint32_t corner : {0u, 1u, 2u, 0u, 2u, 3u}) {
            mesh->positionIndices.pushBack(faces[f][corner]);
            mesh->normalIndices.pushBack(f);
            mesh->uvIndexSets[0].pushBack(corner);
        }
    }
    return mesh;
}

qvnx::Node nodeWithMesh(std::int32_t mesh)
{
    qvnx::Node node;
    node.mesh = mesh;
    return node;
}

} // namespace

TEST(AssetQueries, DrawCallsAndSubMeshesFollowInstancesAndMaterialRuns)
{
    qvnx::Asset asset;
    asset.materialGroups = {groupOf(qvnmat::GLTFKind), groupOf(qvnmat::GLTFKind)};
    auto fiveTriangles = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2});
    fiveTriangles->triangleMaterials.vector() = {0, 0, 1, 1, 0}; // three runs
    auto twoRuns = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 1, 2});
    twoRuns->triangleMaterials.vector() = {0, 1};
    auto single = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    single->setMaterial(1);
    asset.meshes = {fiveTriangles, twoRuns, single};

    // Mesh 1 on three nodes (the root among them), mesh 0 on none, mesh 2 once.
    asset.rootNode.mesh = 1;
    qvnx::Node child = nodeWithMesh(1);
    // The grandchild is added before child is copied into the root's list. Children are held by
    // value, so a later change to the local node would not reach the tree.
    child.children.push_back(nodeWithMesh(1));
    asset.rootNode.children = {child, nodeWithMesh(2)};

    EXPECT_EQ(fiveTriangles->countMaterialRuns(), 3u);
    EXPECT_EQ(asset.countInstancesOfMesh(1), 3u);
    EXPECT_EQ(asset.countInstancesOfMesh(0), 0u);
    // Draw calls are the runs of a mesh times the nodes showing it: mesh 1 gives 3 * 2, mesh 2
    // gives 1, and mesh 0 adds nothing because no node uses it.
    EXPECT_EQ(asset.countDrawCalls(), 3u * 2u + 1u);
    // Submeshes ignore the node tree, so the three runs of the unused mesh 0 count here.
    EXPECT_EQ(asset.countSubMeshes(), 3u + 2u + 1u);
    // The root itself is counted, beside its two children and one grandchild.
    EXPECT_EQ(asset.countNodes(), 4u);
    EXPECT_EQ(asset.getMeshCount(), 3u);

    // The result points into the tree, parents before their children. Changing a children list may
    // move its nodes and leave such pointers dangling.
    const std::vector<qvnx::Node*> nodes = qvnx::collectNodesWithMesh(asset, 1, &asset.rootNode);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0], &asset.rootNode);
    EXPECT_EQ(nodes[1], &asset.rootNode.children[0]);
    EXPECT_EQ(nodes[2], &asset.rootNode.children[0].children[0]);
    EXPECT_TRUE(qvnx::collectNodesWithMesh(asset, 1, nullptr).empty());
}

TEST(AssetQueries, MaterialPredicatesLookAtTheUsedActiveMaterials)
{
    SampleAsset sample;
    qvnx::Asset& asset = *sample.asset;
    asset.materialGroups.push_back(std::make_shared<qvnmat::MaterialGroup>()); // group 2: no active material
    asset.materialGroups.push_back(groupOf(qvnmat::GLTFKind));                 // group 3: untextured
    auto mesh = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 1});

    // No materials at all: opaque, no alpha, nothing textured.
    EXPECT_TRUE(asset.isMeshOpaque(*mesh));
    EXPECT_FALSE(asset.meshUsesAlphaMode(*mesh));
    EXPECT_FALSE(asset.meshHasTexturedMaterial(*mesh));

    // Groups without a slot material and indices outside the list count as nothing.
    mesh->triangleMaterials.vector() = {2, 9};
    EXPECT_TRUE(asset.isMeshOpaque(*mesh));
    EXPECT_FALSE(asset.meshHasTexturedMaterial(*mesh));

    // One textured material is enough: group 3 has no texture, group 0 has its base colour.
    mesh->triangleMaterials.vector() = {3, 0};
    EXPECT_TRUE(asset.meshHasTexturedMaterial(*mesh));
    EXPECT_FALSE(asset.meshUsesNormalMap(*mesh));
    // The base colour texture did not count as a normal map; a texture in the OSNormal slot does.
    activeOf(asset, 3).setTexture(qvnmat::OSNormal, sample.texture);
    EXPECT_TRUE(asset.meshUsesNormalMap(*mesh));

    activeOf(asset, 0).alphaMode = qvnmat::MASK;
    EXPECT_TRUE(asset.meshUsesAlphaMode(*mesh));
    EXPECT_FALSE(asset.isMeshOpaque(*mesh));
    activeOf(asset, 0).alphaMode = qvnmat::OPAQUE;
    // Transmission makes the mesh non-opaque without touching any alpha mode, so the two
    // predicates are not simply opposites.
    activeOf(asset, 3).setValue(qvnmat::Transmission, qvnmat::MaterialValue::all(0.5));
    EXPECT_FALSE(asset.isMeshOpaque(*mesh));
    EXPECT_FALSE(asset.meshUsesAlphaMode(*mesh));
}

TEST(AssetQueries, SeveralMaterialsAfterNodeOverrides)
{
    qvnx::Asset asset;
    asset.materialGroups = {groupOf(qvnmat::GLTFKind), groupOf(qvnmat::GLTFKind), groupOf(qvnmat::GLTFKind)};
    auto mesh = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 1});
    mesh->triangleMaterials.vector() = {0, 1};
    asset.meshes = {mesh, meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2})};
    asset.meshes[1]->setMaterial(2);
    asset.rootNode.children = {nodeWithMesh(0), nodeWithMesh(1)};
    // Overrides are keyed by node id, read here from the node inside the tree.
    const std::int32_t node = asset.rootNode.children[0].id;

    EXPECT_TRUE(asset.meshesUseSeveralMaterials({0}, {}));
    // The override maps material 0 to 2 and 1 to 2, so both triangles end on material 2 and only
    // one is left. Further down, mesh 1 already uses 2, so meshes 0 and 1 together still make one.
    EXPECT_FALSE(asset.meshesUseSeveralMaterials({0}, {{node, {{0, 2}, {1, 2}}}}));
    EXPECT_FALSE(asset.meshesUseSeveralMaterials({1}, {}));
    EXPECT_FALSE(asset.meshesUseSeveralMaterials({0, 1}, {{node, {{0, 2}, {1, 2}}}}));
    EXPECT_TRUE(asset.meshesUseSeveralMaterials({1}, {{asset.rootNode.children[1].id, {{2, -1}}}}));
    // Overrides of another node do not apply.
    EXPECT_TRUE(asset.meshesUseSeveralMaterials({0}, {{asset.rootNode.id, {{0, 2}, {1, 2}}}}));
    // Mesh index 5 is outside the list and contributes no material.
    EXPECT_FALSE(asset.meshesUseSeveralMaterials({5}, {}));
}

TEST(AssetQueries, AnimatedTopLevelNodesAreDirectRootChildrenOnly)
{
    SampleAsset sample;
    qvnx::Asset& asset = *sample.asset;
    // The skin of the grandchild is removed so that only the animation can decide the first
    // answers.
    asset.rootNode.children[1].children[0].skin = -1;
    EXPECT_TRUE(asset.hasAnimatedTopLevelNodes()); // the animation moves root child a

    asset.animations[0].channels[0].target.node = static_cast<std::uint32_t>(sample.idC); // a grandchild
    EXPECT_FALSE(asset.hasAnimatedTopLevelNodes());
    asset.animations[0].channels[0].target.node = static_cast<std::uint32_t>(asset.rootNode.id);
    EXPECT_FALSE(asset.hasAnimatedTopLevelNodes());

    // The channel still targets the root, which did not count, so this answer comes from the skin
    // alone.
    asset.rootNode.children[1].skin = 0; // a skinned root child
    EXPECT_TRUE(asset.hasAnimatedTopLevelNodes());
}

TEST(AssetQueries, SingleIndexedVertexCountMatchesTheConversionAndChangesNothing)
{
    // The guard lives to the end of the test, so the count and the conversion it is compared with
    // both run under the same settings.
    tangent_test::SettingsGuard guard(tangent_test::settings(60.0));
    qvnx::Asset asset;
    asset.materialGroups = {groupOf(qvnmat::GLTFKind)};
    // With a normal map, unifyIndexBuffers(false) keeps tangent frames. The count must not leave
    // any such frames on the mesh, as checked below.
    activeOf(asset, 0).setTexture(qvnmat::TSNormal, qvnmat::makeTexture(2, 2, qvnmat::RGB8));
    asset.meshes = {splitNormalCube()};
    asset.meshes[0]->setMaterial(0);
    asset.rootNode.children = {nodeWithMesh(0)};
    const qvnx::Mesh before = *asset.meshes[0];

    const std::uint64_t count = asset.countSingleIndexedVertices();
    // Each of the 8 positions meets three faces with different normals, so it splits into three
    // vertices: 8 * 3 = 24.
    EXPECT_EQ(count, 24u);
    const qvnx::Mesh& after = *asset.meshes[0];
    EXPECT_EQ(after.positions->vector(), before.positions->vector());
    EXPECT_EQ(after.positionIndices.vector(), before.positionIndices.vector());
    EXPECT_EQ(after.normals.vector(), before.normals.vector());
    EXPECT_EQ(after.normalIndices.vector(), before.normalIndices.vector());
    EXPECT_TRUE(after.tangents.empty() && after.bitangents.empty() && after.tangentIndices.empty());
    ASSERT_EQ(after.uvIndexSets.size(), 1u);
    EXPECT_EQ(after.uvIndexSets[0].vector(), before.uvIndexSets[0].vector());
    EXPECT_EQ(after.uvSets[0].vector(), before.uvSets[0].vector());

    ASSERT_TRUE(asset.unifyIndexBuffers(false));
    // Positions are flat x, y, z values, hence the division by 3.
    EXPECT_EQ(asset.meshes[0]->positions->size() / 3, count);
}
