/*
 * Checks that a mesh using several materials is split into one part per material group, and that
 * the parts can be merged back. A fake splitting service decides the groups and builds the merged
 * mesh, so the tests exercise the asset's own work: compacting vertex data, numbering groups, and
 * rewiring the nodes that instance the mesh. Splitting gives the parts a common flattenGroup and
 * hangs them below each instancing node; merging relies on both. The last fixture runs without the
 * fake and expects an error wherever the service is needed.
 */
#include "asset/Asset.h"
#include "asset/MeshSplitting.h"
#include "core/NotBuilt.h"

#include "AssetOpsFixtures.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using qvnx::Asset;
using qvnx::Mesh;
using qvnx::Node;

// Both overloads return a copy, so a result taken before a merge stays valid after the meshes are
// replaced.
std::vector<double> valuesOf(const qvn::DoubleVector& v) { return v.vector(); }
std::vector<std::uint32_t> valuesOf(const qvn::UIntVector& v) { return v.vector(); }

// Splits by material (one group per used material, ascending) unless groups are given, and
// merges by concatenating the instances below the node in the node's frame.
class FakeMeshSplitting : public qvnx::IMeshSplitting {
public:
    std::vector<std::vector<std::int32_t>> groups; // used instead when not empty
    // The counters let a test prove that the service was not reached at all, not merely that the
    // asset looks unchanged.
    int splitCalls = 0;
    int mergeCalls = 0;
    std::vector<const Node*> mergeNodes;

    std::vector<std::vector<std::int32_t>> splitMeshesByMode(Asset&, const std::shared_ptr<Mesh>& mesh,
                                                             std::int32_t) override
    {
        ++splitCalls;
        if (!groups.empty())
            return groups;
        std::vector<std::vector<std::int32_t>> byMaterial;
        for (const std::int32_t m : mesh->getMaterialIndices())
            byMaterial.push_back({m});
        return byMaterial;
    }

    // Fills in only positions, position indices and the material index, which is as much as the
    // merge tests read.
    std::shared_ptr<Mesh> buildMergedMesh(Asset& asset, Node& node, const std::set<std::int32_t>& meshIndices,
                                          bool includeNodeTransform) override
    {
        ++mergeCalls;
        mergeNodes.push_back(&node);
        auto merged = std::make_shared<Mesh>();
        std::function<void(const Node&, const Eigen::Matrix4d&)> walk = [&](const Node& n,
                                                                            const Eigen::Matrix4d& world) {
            if (meshIndices.count(n.mesh) != 0) {
                const Mesh& part = *asset.meshes[static_cast<std::size_t>(n.mesh)];
                // Taken before this part's vertices are appended, so it equals the number already
                // present. After a first part of five vertices, index 0 of the second part becomes
                // 5.
                const auto offset = static_cast<std::uint32_t>(merged->positions->size() / 3);
                for (std::size_t p = 0; p + 2 < part.positions->size(); p += 3) {
                    const Eigen::Vector4d v = world * Eigen::Vector4d((*part.positions)[p], (*part.positions)[p + 1],
                                                                      (*part.positions)[p + 2], 1.0);
                    merged->positions->vector().insert(merged->positions->vector().end(), {v[0], v[1], v[2]});
                }
                for (const std::uint32_t i : part.positionIndices)
                    merged->positionIndices.pushBack(i + offset);
            }
            for (const Node& child : n.children)
                walk(child, world * child.getLocalMatrix());
        };
        // Starting from the identity leaves the node's own transform out, so the result can be
        // instanced by that same node without applying the transform twice. Transforms of the
        // nodes below it are still multiplied in on the way down.
        walk(node, includeNodeTransform ? node.getLocalMatrix() : Eigen::Matrix4d::Identity());
        // The set is ascending, so the highest-numbered part that has a single material decides.
        for (const std::int32_t m : meshIndices)
            if (asset.meshes[static_cast<std::size_t>(m)]->materialIndex != -1)
                merged->materialIndex = asset.meshes[static_cast<std::size_t>(m)]->materialIndex;
        return merged;
    }
};

// A strip of four triangles over six vertices with per-triangle materials 0, 1, 0, 1:
// colours, normals with their own indices (corner c uses normal 11 - c), UV set 0 indexed
// like the positions, UV set 1 with two points (corner c uses point c mod 2), and one
// tangent frame per triangle.
std::shared_ptr<Mesh> stripMesh(const std::string& name)
{
    // Each attribute value encodes where it came from, so that the split tests can trace every
    // output element back to its source vertex, corner or triangle.
    auto mesh = std::make_shared<Mesh>();
    mesh->name = name;
    for (int v = 0; v < 6; ++v) {
        // Integer division pairs the vertices up: 0 and 1 lie at x = 0, 2 and 3 at x = 1, 4 and 5
        // at x = 2.
        mesh->positions->vector().insert(mesh->positions->vector().end(), {double(v / 2), double(v % 2), 0.0});
        mesh->colors.vector().insert(mesh->colors.vector().end(), {0.1 * v, 0.0, 0.0, 1.0});
    }
    mesh->positionIndices.vector() = {0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4};
    for (int c = 0; c < 12; ++c) {
        // Normal k has z = k + 1, so corner 3, which uses normal 8, is recognised by z = 9.
        mesh->normals.vector().insert(mesh->normals.vector().end(), {0.0, 0.0, 1.0 + c});
        mesh->normalIndices.pushBack(std::uint32_t(11 - c));
    }
    mesh->addUvSet();
    mesh->addUvSet();
    for (int v = 0; v < 6; ++v)
        mesh->uvSets[0].vector().insert(mesh->uvSets[0].vector().end(), {double(v), 0.5});
    // Has to follow the filling of positionIndices, whose contents it takes over.
    mesh->uvIndexSets[0] = mesh->positionIndices;
    mesh->uvSets[1].vector() = {7.0, 8.0, 9.0, 10.0};
    for (int c = 0; c < 12; ++c)
        mesh->uvIndexSets[1].pushBack(std::uint32_t(c % 2));
    for (int t = 0; t < 4; ++t) {
        mesh->tangents.vector().insert(mesh->tangents.vector().end(), {1.0, double(t), 0.0});
        mesh->bitangents.vector().insert(mesh->bitangents.vector().end(), {0.0, 1.0, double(t)});
        for (int k = 0; k < 3; ++k)
            mesh->tangentIndices.pushBack(std::uint32_t(t));
    }
    mesh->triangleMaterials.vector() = {0, 1, 0, 1};
    // These three are given non-default contents so that a split part can be seen to drop them.
    mesh->quality.vector() = {1, 1, 1, 1, 1, 1};
    mesh->polygonIds.vector() = {0, 1, 2, 3};
    mesh->primitiveKind = 1;
    return mesh;
}

// Two glTF material groups; the strip "M" instanced by node "N" under the root.
struct SplitAsset {
    Asset asset;
    SplitAsset(const std::string& meshName = "M", const std::string& nodeName = "N")
    {
        // Provides entries for material indices 0 to 2; one test puts material 2 on a triangle.
        asset.materialGroups = {assetops_test::groupOf(qvnmat::GLTFKind), assetops_test::groupOf(qvnmat::GLTFKind),
                                assetops_test::groupOf(qvnmat::GLTFKind)};
        asset.meshes.push_back(stripMesh(meshName));
        // Starts above zero so that the id given to the parts, 3, and the advanced counter, 4, can
        // be told from defaults.
        asset.nextMeshGroupId = 3;
        Node node;
        node.name = nodeName;
        node.mesh = 0;
        asset.rootNode.children.push_back(node);
    }
    // Refers to an element of the root's child list, so adding children to the root may invalidate
    // a reference obtained earlier. Call it again after such a change.
    Node& n() { return asset.rootNode.children.at(0); }
};

// Installs the fake service for the length of each test. The guard is initialised from the fake,
// so the fake has to be declared first.
class MaterialSplit : public ::testing::Test {
protected:
    std::shared_ptr<FakeMeshSplitting> fake = std::make_shared<FakeMeshSplitting>();
    qvn::Service<qvnx::IMeshSplitting>::Guard guard{fake};
};

TEST_F(MaterialSplit, SplitByMaterialBuildsCompactedParts)
{
    SplitAsset s;
    s.asset.splitMeshesByMaterial(2);

    ASSERT_EQ(s.asset.meshes.size(), 2u);
    // Both parts of one mesh take the same group id, so one split uses up a single id.
    EXPECT_EQ(s.asset.nextMeshGroupId, 4);
    const Mesh& p0 = *s.asset.meshes[0];
    const Mesh& p1 = *s.asset.meshes[1];
    EXPECT_EQ(p0.name, "M_0");
    EXPECT_EQ(p1.name, "M_1");
    for (const Mesh* part : {&p0, &p1}) {
        EXPECT_EQ(part->flattenGroup, 3);
        // Four triangles with alternating materials leave two triangles, or six corners, in each
        // part. As each part has just one material, it is stored in materialIndex and the
        // per-triangle list is empty.
        EXPECT_EQ(part->positionIndices.size(), 6u);
        EXPECT_TRUE(part->triangleMaterials.empty());
        EXPECT_EQ(part->primitiveKind, 0);
        EXPECT_TRUE(part->quality.empty());
        EXPECT_TRUE(part->polygonIds.empty());
        EXPECT_TRUE(part->faceNormals.empty());
        ASSERT_EQ(part->getNumUvSets(), 2u);
    }
    EXPECT_EQ(p0.materialIndex, 0);
    EXPECT_EQ(p1.materialIndex, 1);

    // Part 1 holds triangles 1 (1, 3, 2) and 3 (3, 5, 4): positions numbered by first use.
    EXPECT_EQ(valuesOf(p1.positionIndices), (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 4}));
    EXPECT_EQ(valuesOf(*p1.positions),
              (std::vector<double>{0, 1, 0, 1, 1, 0, 1, 0, 0, 2, 1, 0, 2, 0, 0})); // vertices 1, 3, 2, 5, 4
    std::vector<double> red;
    for (std::size_t k = 0; k < p1.colors.size(); k += 4)
        red.push_back(p1.colors[k]);
    EXPECT_EQ(red.size(), 5u);
    const std::vector<int> colourSources{1, 3, 2, 5, 4};
    for (std::size_t k = 0; k < red.size(); ++k)
        EXPECT_DOUBLE_EQ(red[k], 0.1 * colourSources[k]);
    // Normals of corners 3, 4, 5, 9, 10, 11 are 8, 7, 6, 2, 1, 0.
    EXPECT_EQ(valuesOf(p1.normalIndices), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    std::vector<double> normalZ;
    for (std::size_t k = 2; k < p1.normals.size(); k += 3)
        normalZ.push_back(p1.normals[k]);
    // Each z is the source normal plus one: normals 8, 7, 6, 2, 1, 0 appear in the order the
    // corners first use them.
    EXPECT_EQ(normalZ, (std::vector<double>{9, 8, 7, 3, 2, 1}));
    EXPECT_EQ(valuesOf(p1.uvIndexSets[0]), (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 4}));
    EXPECT_EQ(valuesOf(p1.uvSets[0]), (std::vector<double>{1, 0.5, 3, 0.5, 2, 0.5, 5, 0.5, 4, 0.5}));
    // UV set 1: corners 3, 4, 5, 9, 10, 11 use points 1, 0, 1, 1, 0, 1.
    EXPECT_EQ(valuesOf(p1.uvIndexSets[1]), (std::vector<std::uint32_t>{0, 1, 0, 0, 1, 0}));
    // Corner 3 is the first of this part and uses point 1, so (9, 10) becomes element 0 and (7, 8)
    // element 1.
    EXPECT_EQ(valuesOf(p1.uvSets[1]), (std::vector<double>{9, 10, 7, 8}));
    EXPECT_EQ(valuesOf(p1.tangentIndices), (std::vector<std::uint32_t>{0, 0, 0, 1, 1, 1}));
    // The frames of triangles 1 and 3, known by their second component, become 0 and 1.
    EXPECT_EQ(valuesOf(p1.tangents), (std::vector<double>{1, 1, 0, 1, 3, 0}));
    EXPECT_EQ(valuesOf(p1.bitangents), (std::vector<double>{0, 1, 1, 0, 1, 3}));
    // Part 0 holds (0, 1, 2) and (2, 3, 4). Its vertices are first met in ascending order, so the
    // numbering does not change.
    EXPECT_EQ(valuesOf(p0.positionIndices), (std::vector<std::uint32_t>{0, 1, 2, 2, 3, 4}));

    const Node& n = s.n();
    // The node gives up the mesh and its new children carry the parts. They have no transform,
    // which keeps the parts where the mesh was.
    EXPECT_EQ(n.mesh, -1);
    ASSERT_EQ(n.children.size(), 2u);
    EXPECT_EQ(n.children[0].name, "N_0");
    EXPECT_EQ(n.children[1].name, "N_1");
    EXPECT_EQ(n.children[0].mesh, 0);
    EXPECT_EQ(n.children[1].mesh, 1);
    EXPECT_NE(n.children[0].id, n.children[1].id);
    EXPECT_FALSE(n.children[0].hasTransform());
}

TEST_F(MaterialSplit, GroupsOfSeveralMaterialsKeepPerTriangleMaterials)
{
    struct Case {
        std::vector<std::uint32_t> triangleMaterials;
        std::vector<std::uint32_t> expectedPerTriangle;
        std::int32_t expectedMaterial;
    };
    // In the first case group {0, 1} receives triangles 0, 1 and 3 with materials 0, 1, 0, so it
    // keeps the list and has no single material. In the second its three triangles all use 0, so
    // the list is dropped and materialIndex becomes 0, although the group would also admit 1.
    for (const Case& c : {Case{{0, 1, 2, 0}, {0, 1, 0}, -1}, Case{{0, 0, 2, 0}, {}, 0}}) {
        SplitAsset s;
        s.asset.meshes[0]->triangleMaterials.vector() = c.triangleMaterials;
        fake->groups = {{0, 1}, {2}};
        s.asset.splitMeshesByMaterial(2);
        ASSERT_EQ(s.asset.meshes.size(), 2u);
        EXPECT_EQ(valuesOf(s.asset.meshes[0]->triangleMaterials), c.expectedPerTriangle);
        EXPECT_EQ(s.asset.meshes[0]->materialIndex, c.expectedMaterial);
        EXPECT_EQ(s.asset.meshes[1]->materialIndex, 2);
        EXPECT_EQ(s.asset.meshes[1]->positionIndices.size(), 3u);
    }
}

TEST_F(MaterialSplit, UnnamedMeshAndNodeGiveUnnamedParts)
{
    // With no base name there is no "_0" or "_1" suffix either.
    SplitAsset s("", "");
    s.asset.splitMeshesByMaterial(2);
    ASSERT_EQ(s.asset.meshes.size(), 2u);
    EXPECT_EQ(s.asset.meshes[0]->name, "");
    EXPECT_EQ(s.asset.meshes[1]->name, "");
    EXPECT_EQ(s.n().children.at(0).name, "");
}

TEST_F(MaterialSplit, SplitIsSkippedForModeZeroAndSkinnedOrMorphingAssets)
{
    // Each setup applies one condition that must prevent the split by itself. The mode is passed
    // by reference so that the first can change it while the others leave it at 2.
    const std::vector<std::function<void(Asset&, std::int32_t&)>> setups = {
        [](Asset&, std::int32_t& mode) { mode = 0; },
        [](Asset& a, std::int32_t&) { a.skins.push_back(std::make_shared<qvnx::Skin>()); },
        [](Asset& a, std::int32_t&) { a.hasSkinnedAnimations = true; },
        [](Asset& a, std::int32_t&) { a.hasMorphTargets = true; },
    };
    for (std::size_t k = 0; k < setups.size(); ++k) {
        SplitAsset s;
        std::int32_t mode = 2;
        setups[k](s.asset, mode);
        s.asset.splitMeshesByMaterial(mode);
        EXPECT_EQ(s.asset.meshes.size(), 1u) << k;
        EXPECT_EQ(s.asset.meshes[0]->name, "M") << k;
        EXPECT_EQ(s.n().mesh, 0) << k;
        EXPECT_TRUE(s.n().children.empty()) << k;
        EXPECT_EQ(s.asset.nextMeshGroupId, 3) << k;
    }
    // Checked after all four cases: the asset decides to skip before asking the service for
    // groups.
    EXPECT_EQ(fake->splitCalls, 0);
}

TEST_F(MaterialSplit, MeshWithOneGroupStays)
{
    SplitAsset s;
    // The mesh uses two materials, but a single group leaves nothing to separate, so no part is
    // made and no group id is used up.
    fake->groups = {{0, 1}};
    s.asset.splitMeshesByMaterial(1);
    EXPECT_EQ(s.asset.meshes.size(), 1u);
    EXPECT_EQ(s.asset.nextMeshGroupId, 3);
    EXPECT_EQ(s.n().mesh, 0);
}

TEST_F(MaterialSplit, SplitAndMergeRoundTrip)
{
    SplitAsset s;
    s.asset.splitMeshesByMaterial(2);
    // Copied now because the merge replaces the meshes.
    const std::vector<double> part0 = valuesOf(*s.asset.meshes[0]->positions);
    const std::vector<double> part1 = valuesOf(*s.asset.meshes[1]->positions);
    s.asset.mergeSplitMeshes();

    ASSERT_EQ(s.asset.meshes.size(), 1u);
    EXPECT_EQ(fake->mergeCalls, 1);
    std::vector<double> expected = part0;
    expected.insert(expected.end(), part1.begin(), part1.end());
    // Vertices common to both parts are not joined again: five from each give ten, where the strip
    // had six. The index count does return to 12.
    EXPECT_EQ(valuesOf(*s.asset.meshes[0]->positions), expected); // the parts in group order
    EXPECT_EQ(s.asset.meshes[0]->positionIndices.size(), 12u);
    // The parts were the node's only children, so it takes the merged mesh back itself.
    EXPECT_EQ(s.n().mesh, 0);
    EXPECT_TRUE(s.n().children.empty());
}

TEST_F(MaterialSplit, MergeKeepsOtherChildrenAndTheRootTakesAChild)
{
    // A node with another child keeps it and gets a new child for the merged mesh.
    SplitAsset withChild;
    Node other;
    other.name = "X";
    // Added before the split, so the parts are appended behind X.
    withChild.n().children.push_back(other);
    withChild.asset.splitMeshesByMaterial(2);
    withChild.asset.mergeSplitMeshes();
    ASSERT_EQ(withChild.asset.meshes.size(), 1u);
    const Node& n = withChild.n();
    EXPECT_EQ(n.mesh, -1);
    ASSERT_EQ(n.children.size(), 2u);
    EXPECT_EQ(n.children[0].name, "X");
    EXPECT_EQ(n.children[1].name, "");
    EXPECT_EQ(n.children[1].mesh, 0);

    // The root instancing the mesh keeps a new child.
    SplitAsset atRoot;
    // Removes N, leaving the root as the only node that instances the mesh.
    atRoot.asset.rootNode.children.clear();
    atRoot.asset.rootNode.mesh = 0;
    atRoot.asset.splitMeshesByMaterial(2);
    EXPECT_EQ(atRoot.asset.rootNode.children.size(), 2u);
    atRoot.asset.mergeSplitMeshes();
    ASSERT_EQ(atRoot.asset.meshes.size(), 1u);
    // Unlike N in the round trip, the root does not take the mesh itself even when it has no other
    // children.
    EXPECT_EQ(atRoot.asset.rootNode.mesh, -1);
    ASSERT_EQ(atRoot.asset.rootNode.children.size(), 1u);
    EXPECT_EQ(atRoot.asset.rootNode.children[0].mesh, 0);
}

TEST_F(MaterialSplit, MeshInstancedByTwoNodesSplitsAndMergesAtBoth)
{
    SplitAsset s;
    Node second;
    second.name = "P";
    second.mesh = 0;
    second.transformKind = 1;
    // This offset must not find its way into the merged positions, which both nodes share.
    second.translation = Eigen::Vector3d(5, 0, 0);
    s.asset.rootNode.children.push_back(second);

    s.asset.splitMeshesByMaterial(2);
    ASSERT_EQ(s.asset.meshes.size(), 2u);
    const Node& n = s.asset.rootNode.children[0];
    const Node& p = s.asset.rootNode.children[1];
    ASSERT_EQ(n.children.size(), 2u);
    ASSERT_EQ(p.children.size(), 2u);
    EXPECT_EQ(p.children[0].name, "P_0");
    EXPECT_EQ(p.children[1].name, "P_1");
    for (std::size_t j = 0; j < 2; ++j) {
        EXPECT_EQ(n.children[j].id, p.children[j].id); // the copies share the node id
        EXPECT_EQ(n.children[j].mesh, p.children[j].mesh);
    }

    s.asset.mergeSplitMeshes();
    ASSERT_EQ(s.asset.meshes.size(), 1u);
    // The merged mesh is built once and then instanced by both nodes, not built again for each.
    EXPECT_EQ(fake->mergeCalls, 1);
    for (const Node& node : s.asset.rootNode.children) {
        EXPECT_EQ(node.mesh, 0) << node.name;
        EXPECT_TRUE(node.children.empty()) << node.name;
    }
    // Built below the first parent, in its frame.
    EXPECT_EQ(valuesOf(*s.asset.meshes[0]->positions)[0], 0.0);
}

TEST_F(MaterialSplit, NestedInstancingNodesSplitAndMerge)
{
    // The mesh is instanced by N and by N's child Q: both get the parts, and the merge
    // rebuilds Q before N.
    SplitAsset s;
    Node q;
    q.name = "Q";
    q.mesh = 0;
    s.n().children.push_back(q);

    s.asset.splitMeshesByMaterial(2);
    // This reference is read again after the merge, which works because merging changes what lies
    // below N and not the root's own list.
    const Node& n = s.n();
    ASSERT_EQ(n.children.size(), 3u);
    EXPECT_EQ(n.children[0].name, "Q");
    EXPECT_EQ(n.children[0].mesh, -1);
    ASSERT_EQ(n.children[0].children.size(), 2u);
    EXPECT_EQ(n.children[0].children[1].name, "Q_1");
    EXPECT_EQ(n.children[1].name, "N_0");
    EXPECT_EQ(n.children[2].name, "N_1");

    s.asset.mergeSplitMeshes();
    ASSERT_EQ(s.asset.meshes.size(), 1u);
    ASSERT_EQ(n.children.size(), 2u);
    EXPECT_EQ(n.mesh, -1);
    EXPECT_EQ(n.children[0].name, "Q");
    // Q had nothing but its parts below it and takes the mesh directly. N still has Q as a child,
    // so it gets a new child for the mesh instead.
    EXPECT_EQ(n.children[0].mesh, 0);
    EXPECT_TRUE(n.children[0].children.empty());
    EXPECT_EQ(n.children[1].mesh, 0);
}

TEST_F(MaterialSplit, IncompleteGroupsStayUnmerged)
{
    // A group with one part only.
    SplitAsset single;
    // A group id on a single mesh, with no second part to join it to.
    single.asset.meshes[0]->flattenGroup = 7;
    single.asset.mergeSplitMeshes();
    EXPECT_EQ(single.asset.meshes.size(), 1u);
    EXPECT_EQ(single.n().mesh, 0);

    // A part node moved away from its parent.
    SplitAsset moved;
    moved.asset.splitMeshesByMaterial(2);
    // Copied before pop_back destroys the child. The later push_back may move the root's children,
    // hence the fresh calls to n().
    Node part = moved.n().children[1];
    moved.n().children.pop_back();
    moved.asset.rootNode.children.push_back(part);
    moved.asset.mergeSplitMeshes();
    // With the parts under different parents, the whole group is left alone: both meshes and both
    // node positions stay.
    EXPECT_EQ(moved.asset.meshes.size(), 2u);
    EXPECT_EQ(moved.n().children.size(), 1u);
    EXPECT_EQ(moved.asset.rootNode.children.size(), 2u);

    EXPECT_EQ(fake->mergeCalls, 0);
}

// Has no guard, so calls reach the service that is registered by default, and the captured error
// stream shows what it reports.
class MaterialSplitStandIn : public LogCapture {};

TEST_F(MaterialSplitStandIn, FailsLoudlyOnlyWhenItWouldSplitOrMerge)
{
    SplitAsset s;
    // Mode 0 returns before the service is needed, so nothing is thrown or logged.
    s.asset.splitMeshesByMaterial(0);
    EXPECT_THROW(s.asset.splitMeshesByMaterial(2), qvn::NotBuiltError);
    // The error comes before the asset is changed, so the mesh is still whole.
    EXPECT_EQ(s.asset.meshes.size(), 1u);

    // No group of two or more parts: nothing to build, so the merge works.
    s.asset.meshes[0]->flattenGroup = 1;
    EXPECT_NO_THROW(s.asset.mergeSplitMeshes());

    // A complete group needs the merge service.
    {
        // The fake is active only inside these braces, long enough to produce a properly split
        // asset. It is moved into s, which outlives the block, and the merge below then runs
        // without the fake.
        qvn::Service<qvnx::IMeshSplitting>::Guard guard(std::make_shared<FakeMeshSplitting>());
        SplitAsset split;
        split.asset.splitMeshesByMaterial(2);
        s = std::move(split);
    }
    EXPECT_THROW(s.asset.mergeSplitMeshes(), qvn::NotBuiltError);
    // One message for each of the two throwing calls; the skipped split and the merge with a
    // single part add none.
    EXPECT_EQ(err.str(), "ERROR: Mesh splitting is not built yet.\nERROR: Mesh splitting is not built yet.\n");
}

} // namespace
