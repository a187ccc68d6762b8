/*
 * Checks the read-only measurements of an asset: surface area and scale of its mesh instances,
 * texture coverage, UV extents, and queries by material or attribute. Small helpers build unit
 * triangles, nodes with a given scale and material groups with or without a texture, so the
 * expected values can be worked out by hand. Instance results depend on the node tree, where
 * scales multiply from parent to child; texture results depend on the active material and its
 * texture transform. Some outputs are replaced by a call and others are added to, and the tests
 * fix which is which.
 */
#include "asset/Asset.h"
#include "core/ProcessFacts.h"

#include "AssetOpsFixtures.h"
#include "SceneTestSupport.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using assetops_test::activeOf;
using assetops_test::groupOf;
using assetops_test::meshOf;
using qvnx::Asset;
using qvnx::Node;
using qvnx::test::trsNode;

const Eigen::Quaterniond kNoRotation = Eigen::Quaterniond::Identity();

// A mesh index of -1 gives a node that draws nothing itself and only passes its scale on to its
// children.
Node scaledNode(std::int32_t mesh, const Eigen::Vector3d& scale)
{
    Node node = trsNode(Eigen::Vector3d::Zero(), kNoRotation, scale);
    node.mesh = mesh;
    return node;
}

// The unit right triangle (area 0.5), UVs equal to x, y.
std::shared_ptr<qvnx::Mesh> unitTriangle() { return meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}); }

// A mesh of one triangle whose UV set 0 spans u from 0 to uMax (v from 0 to 1), material 0.
std::shared_ptr<qvnx::Mesh> uvSpanMesh(double uMax)
{
    auto mesh = meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2});
    // Only corner 1 moves with uMax, so the largest u equals uMax while v stays between 0 and 1.
    mesh->uvSets[0].vector() = {0, 0, uMax, 0, 0, 1};
    mesh->setMaterial(0);
    return mesh;
}

// One glTF group; textured puts a texture on BaseColor (UV set 0) with the given transform
// scale.
std::shared_ptr<qvnmat::MaterialGroup> materialGroup(bool textured, std::array<double, 2> scale = {1, 1})
{
    auto group = groupOf(qvnmat::GLTFKind);
    if (textured) {
        // The scale belongs to the texture's use in this slot, not to the mesh, so a measurement
        // has to apply it to the UVs itself.
        qvnmat::TextureTransform transform;
        transform.scale = scale;
        qvnmat::activeSlotMaterial(group)->setTexture(qvnmat::BaseColor, qvnmat::makeTexture(2, 2, qvnmat::RGB8), 0,
                                                      transform);
    }
    return group;
}

TEST(AssetMeasurements, AreaOfInstancesDoesNotDependOnTheThreadCount)
{
    Asset asset;
    asset.meshes = {unitTriangle(), unitTriangle()};
    // Scale 1 gives 0.5 and scale 2 gives 0.5 x 4 = 2, together 2.5. Mesh 1 would add another 0.5
    // if meshes without a node counted.
    asset.rootNode.children = {scaledNode(0, {1, 1, 1}), scaledNode(0, {2, 2, 2})};
    // Mesh 1 is instanced by no node.
    EXPECT_DOUBLE_EQ(asset.computeArea3D(), 2.5);

    // Enough instances for the parallel loop, with areas of many magnitudes and one
    // non-finite instance, which is skipped.
    Asset many;
    many.meshes = {unitTriangle()};
    // The triangle lies in the plane z = 0, so its area grows with x scale times y scale: instance
    // i has 0.5 x 1.37^(i mod 40) / (1 + i).
    for (int i = 0; i < 200; ++i)
        many.rootNode.children.push_back(scaledNode(0, {std::pow(1.37, i % 40), 1.0 / (1 + i), 1}));
    // Added in, this one instance would make the whole sum non-finite.
    many.rootNode.children.push_back(scaledNode(0, {std::numeric_limits<double>::infinity(), 1, 1}));
    double expected = 0.0;
    for (int i = 0; i < 200; ++i)
        expected += 0.5 * std::pow(1.37, i % 40) / (1 + i);

    const int allThreads = omp_get_num_procs();
    // The thread count outlives this test, so the earlier value is saved here and put back after
    // the two runs.
    const int previous = omp_get_max_threads();
    qvn::setThreadCount(1);
    const double serial = many.computeArea3D();
    // At least four threads are requested, so the second run differs from the serial one even on a
    // machine with a single processor.
    qvn::setThreadCount(std::max(allThreads, 4));
    const double parallel = many.computeArea3D();
    qvn::setThreadCount(previous);
    // The match is exact on purpose. Floating-point sums depend on the order of addition, so the
    // terms must be combined in a way the thread count does not alter. The hand-made sum may add
    // in another order and gets a relative tolerance of 1e-9.
    EXPECT_EQ(serial, parallel);
    EXPECT_NEAR(serial, expected, 1e-9 * expected);
}

TEST(AssetMeasurements, InstanceScales)
{
    Asset asset;
    asset.meshes = {unitTriangle(), unitTriangle(), unitTriangle()};
    Node parent = scaledNode(-1, {2, 2, 2});
    parent.children.push_back(scaledNode(1, {1.5, 1, 1}));
    // An instance's scale is its largest axis factor by magnitude, so (1, -3, 2) counts as 3
    // despite the mirroring.
    asset.rootNode.children = {scaledNode(0, {1, -3, 2}), parent};

    std::vector<double> scales;
    asset.getMeshInstanceScales(scales);
    EXPECT_EQ(scales.size(), 3u);
    EXPECT_NEAR(scales[0], 3.0, 1e-12);
    EXPECT_NEAR(scales[1], 3.0, 1e-12); // 2 x 1.5 through the parent
    EXPECT_EQ(scales[2], 0.0);          // not instanced
    // The query for one mesh must agree exactly with the list for all meshes, including 0 for the
    // mesh without an instance.
    for (std::int32_t m = 0; m < 3; ++m)
        EXPECT_EQ(asset.getMaxInstanceScale(asset.rootNode, m, Eigen::Matrix4d::Identity()), scales[m]);

    // Repeated node ids: the first node visited counts.
    Node first = scaledNode(0, {2, 2, 2});
    Node repeat = scaledNode(0, {5, 5, 5});
    repeat.id = first.id;
    Node other = scaledNode(0, {4, 4, 4});
    Asset repeated;
    repeated.meshes = {unitTriangle()};
    repeated.rootNode.children = {first, repeat};
    std::map<std::int32_t, double> byNode;
    // The map is keyed by node id. The repeat finds its id already present, so its 5 is ignored
    // and the first node's 2 stays.
    repeated.collectInstanceScalesOfMesh(repeated.rootNode, 0, Eigen::Matrix4d::Identity(), byNode);
    ASSERT_EQ(byNode.size(), 1u);
    EXPECT_NEAR(byNode.at(first.id), 2.0, 1e-12);
    repeated.getMeshInstanceScales(scales);
    EXPECT_NEAR(scales[0], 2.0, 1e-12);
    // This node has an id of its own and counts as a new instance: the larger of 2 and 4 is 4, and
    // the repeat's 5 still plays no part.
    repeated.rootNode.children.push_back(other);
    repeated.getMeshInstanceScales(scales);
    EXPECT_NEAR(scales[0], 4.0, 1e-12);

    // A parent world matrix applies to the start node.
    EXPECT_NEAR(repeated.getMaxInstanceScale(repeated.rootNode.children[0], 0,
                                             Eigen::Matrix4d(Eigen::Vector4d(3, 3, 3, 1).asDiagonal())),
                6.0, 1e-12);
}

TEST(AssetMeasurements, TextureCoverage)
{
    // Two meshes sharing one material: both add to the one texture instance.
    Asset asset;
    asset.materialGroups = {materialGroup(true)};
    // The first mesh is a unit square of area 1 made of two triangles, the second a triangle of
    // area 0.5.
    asset.meshes = {meshOf({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}), unitTriangle()};
    for (auto& mesh : asset.meshes)
        mesh->setMaterial(0);
    const auto instance = activeOf(asset, 0).getTextureInstance(qvnmat::BaseColor);

    qvnx::TextureCoverageMap coverage;
    // The scale is a length factor and enters the area squared: the square at scale 2 gives 4 x 1,
    // and the triangle at scale 1 adds 0.5, in all 4.5.
    asset.accumulateTextureCoverage(0, 2.0, false, coverage);
    asset.accumulateTextureCoverage(1, 1.0, false, coverage);
    ASSERT_EQ(coverage.size(), 1u);
    EXPECT_DOUBLE_EQ(coverage.at(instance), 4.0 * 1.0 + 0.5);

    // Per UV area: the 3-D area over the UV area of set 0 (both 1 here, UVs = x, y; the
    // triangle's UVs are scaled to an area of 0.25), then scaled by the transform's scale.
    asset.meshes[1]->uvSets[0].vector() = {0, 0, 0.5, 0, 0, 1};
    // Calls add to what the map holds, so it is emptied before each separate measurement.
    coverage.clear();
    asset.accumulateTextureCoverage(1, 1.0, true, coverage);
    EXPECT_DOUBLE_EQ(coverage.at(instance), 0.5 / 0.25);
    // This is the material's own instance, so the next call sees the change. Scales 2 and 3
    // multiply the UV area by 6, from 0.25 to 1.5, and 0.5 / 1.5 leaves a third.
    instance->transform.scale = {2.0, 3.0};
    coverage.clear();
    asset.accumulateTextureCoverage(1, 1.0, true, coverage);
    EXPECT_DOUBLE_EQ(coverage.at(instance), 0.5 / (0.25 * 6.0));

    // Several materials: each texture covers its own materials' triangles.
    Asset split;
    split.materialGroups = {materialGroup(true), materialGroup(true), materialGroup(false)};
    split.meshes = {meshOf({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 3, 0, 0}, {0, 1, 2, 0, 2, 3, 0, 1, 4})};
    split.meshes[0]->triangleMaterials.vector() = {0, 1, 2};
    coverage.clear();
    split.accumulateTextureCoverage(0, 1.0, false, coverage);
    // Material 2 has no texture, so its triangle makes no entry: three materials, two entries.
    ASSERT_EQ(coverage.size(), 2u);
    EXPECT_DOUBLE_EQ(coverage.at(activeOf(split, 0).getTextureInstance(qvnmat::BaseColor)), 0.5);
    EXPECT_DOUBLE_EQ(coverage.at(activeOf(split, 1).getTextureInstance(qvnmat::BaseColor)), 0.5);

    // No textures, no entries.
    Asset plain;
    plain.materialGroups = {materialGroup(false)};
    plain.meshes = {uvSpanMesh(1)};
    coverage.clear();
    plain.accumulateTextureCoverage(0, 1.0, true, coverage);
    EXPECT_TRUE(coverage.empty());
}

TEST(AssetMeasurements, UvExtentAndUnitRange)
{
    struct Case {
        const char* name;
        double uMax;
        bool textured;
        std::array<double, 2> scale;
        bool exceedsOne;  // uvExtentExceeds(limit 1)
        bool withinRange; // uvsWithinUnitRange(tolerance 0.01)
    };
    // The two tests are not opposites: textured UVs up to 1.005 exceed 1 yet lie within the
    // tolerance, and a zero scale fails both. The limit itself does not count as exceeded, so 2.0
    // at half scale, exactly 1, passes as in range.
    const Case cases[] = {
        {"untextured 0..2", 2.0, false, {1, 1}, true, false},
        {"untextured 0..1", 1.0, false, {1, 1}, false, true},
        {"untextured 0..1.005", 1.005, false, {1, 1}, true, false}, // no tolerance without textures
        {"textured 0..1.005", 1.005, true, {1, 1}, true, true},
        {"textured 0..2", 2.0, true, {1, 1}, true, false},
        {"textured 0..2 at half scale", 2.0, true, {0.5, 1}, false, true},
        {"zero transform scale", 2.0, true, {0, 1}, false, false}, // skipped / fails
    };
    for (const Case& c : cases) {
        Asset asset;
        asset.materialGroups = {materialGroup(c.textured, c.scale)};
        asset.meshes = {uvSpanMesh(c.uMax)};
        EXPECT_EQ(asset.uvExtentExceeds(0, 1.0), c.exceedsOne) << c.name;
        EXPECT_EQ(asset.uvsWithinUnitRange(0, 0.01), c.withinRange) << c.name;
        // The overload with an explicit list, here just 0, must give the same answer as the one
        // without.
        EXPECT_EQ(asset.uvsWithinUnitRange(0, {0}, 0.01), c.withinRange) << c.name;
    }

    // A mesh without UV sets, and a mesh index past the list.
    Asset bare;
    bare.meshes = {meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, false)};
    EXPECT_FALSE(bare.uvExtentExceeds(0, 1.0));
    EXPECT_FALSE(bare.uvsWithinUnitRange(0, 0.01));
    // An index past the list yields false from both, as a mesh without UVs does. A false from
    // uvExtentExceeds therefore does not mean that the UVs are in range.
    EXPECT_FALSE(bare.uvExtentExceeds(3, 1.0));
    EXPECT_FALSE(bare.uvsWithinUnitRange(3, 0.01));
}

TEST(AssetMeasurements, SelectMeshesKeepingUvs)
{
    // Textured 0..2, textured 0..1, untextured 0..2, no UV sets.
    Asset asset;
    asset.materialGroups = {materialGroup(true), materialGroup(false)};
    asset.meshes = {uvSpanMesh(2), uvSpanMesh(1), uvSpanMesh(2), meshOf({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, false)};
    asset.meshes[2]->setMaterial(1);
    asset.meshes[3]->setMaterial(0);

    std::vector<bool> bits;
    // The values are, in order, whether to keep all UVs, whether to keep tiled UVs, and the extent
    // above which UVs count as tiled.
    qvnx::UvKeepOptions keepAll{true, false, 1.5};
    // Keeping all selects every mesh that has a UV set, textured or not. The return value tells
    // whether any bit was set.
    EXPECT_TRUE(asset.selectMeshesKeepingUvs(keepAll, bits, true));
    EXPECT_EQ(bits, (std::vector<bool>{true, true, true, false}));

    // Without allowKeepAll the tiled test decides; without keepTiledUVs nothing is kept.
    EXPECT_FALSE(asset.selectMeshesKeepingUvs(keepAll, bits, false));
    // The result is rebuilt with one bit per mesh, so bits left from the call before do not
    // survive.
    EXPECT_EQ(bits, std::vector<bool>(4, false));

    const qvnx::UvKeepOptions tiled{false, true, 1.5};
    EXPECT_TRUE(asset.selectMeshesKeepingUvs(tiled, bits, true));
    // Mesh 0 is textured and its extent of 2 passes 1.5. Mesh 1 reaches only 1, and mesh 2 spans 2
    // but its material has no texture to tile.
    EXPECT_EQ(bits, (std::vector<bool>{true, false, false, false}));

    // A limit of 2.5 lies above the widest extent, 2, so no mesh qualifies.
    const qvnx::UvKeepOptions high{false, true, 2.5};
    EXPECT_FALSE(asset.selectMeshesKeepingUvs(high, bits, true));
    EXPECT_EQ(bits, std::vector<bool>(4, false));
}

TEST(AssetMeasurements, MeshesByMaterial)
{
    Asset asset;
    asset.meshes = {unitTriangle(), unitTriangle(), unitTriangle(), unitTriangle()};
    // 0: no material at all; 1: material 1; 2: per-triangle materials all 1; 3: material 0.
    asset.meshes[1]->setMaterial(1);
    asset.meshes[2]->triangleMaterials.vector() = {1};
    asset.meshes[3]->setMaterial(0);

    std::vector<std::uint64_t> multiple;
    asset.getMeshesWithMultipleMaterials(multiple);
    // The query picks meshes without one material for the whole mesh. Mesh 0 counts although it
    // has none, and mesh 2 although all its triangles use material 1.
    EXPECT_EQ(multiple, (std::vector<std::uint64_t>{0, 2}));

    std::vector<std::uint64_t> single;
    asset.getMeshesWithMaterial(1, single);
    // Only the mesh-wide index counts here, so mesh 2 is left out although its triangles use
    // material 1.
    EXPECT_EQ(single, (std::vector<std::uint64_t>{1}));

    // The 7 placed in advance must survive: this query adds to the set, and it also finds mesh 2
    // through its per-triangle list.
    std::set<std::uint64_t> using1{7};
    asset.getMeshesUsingMaterial(1, using1);
    EXPECT_EQ(using1, (std::set<std::uint64_t>{1, 2, 7}));
}

TEST(AssetMeasurements, AttributeSummary)
{
    Asset empty;
    empty.meshes.clear();
    const qvnx::AttributeSummary none = empty.getAttributeSummary();
    // Without meshes there is nothing to report, so every flag is false and the UV set count is 0.
    EXPECT_FALSE(none.hasNormals || none.hasColors || none.hasQuality || none.hasTangents);
    EXPECT_EQ(none.maxUvSets, 0u);

    Asset asset;
    asset.meshes = {unitTriangle(), unitTriangle(), unitTriangle()};
    // Normals sit on one mesh and quality on another, so a flag must be true as soon as a single
    // mesh has the attribute.
    asset.meshes[0]->normals.vector() = {0, 0, 1};
    asset.meshes[1]->quality.vector() = {1, 1, 1};
    asset.meshes[1]->addUvSet();
    asset.meshes[1]->addUvSet();
    const qvnx::AttributeSummary summary = asset.getAttributeSummary();
    EXPECT_TRUE(summary.hasNormals);
    EXPECT_FALSE(summary.hasColors);
    EXPECT_TRUE(summary.hasQuality);
    EXPECT_FALSE(summary.hasTangents);
    // The triangle starts with one UV set and two were added. The summary takes the largest count
    // of any mesh, not the sum.
    EXPECT_EQ(summary.maxUvSets, 3u);
    asset.meshes[2]->colors.vector() = {1, 1, 1, 1};
    asset.meshes[2]->tangents.vector() = {1, 0, 0};
    // Each call examines the meshes afresh, so attributes added after the earlier summary are
    // seen, even on the last mesh.
    EXPECT_TRUE(asset.getAttributeSummary().hasColors);
    EXPECT_TRUE(asset.getAttributeSummary().hasTangents);
}

} // namespace
