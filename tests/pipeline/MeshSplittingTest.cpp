/*
 * Splits meshes whose triangles use several materials into one mesh per subset of materials, joins
 * them again, and checks meshes, nodes, names and log lines at each stage. A split code, derived
 * from the settings by splitCodeOf, selects how splitMeshesByMode forms the subsets, and
 * splitMeshesByMaterial applies a code to the whole asset. Parts of one source mesh share a
 * flattenGroup, and mergeSplitMeshes brings them back to one mesh on the original node. Joining
 * works on what splitting left behind, so the calls are made in that order.
 */
#include "MeshBuildersSupport.h"

#include "pipeline/MeshSplitting.h"

#include <gtest/gtest.h>

namespace {

using meshbuild_test::addBlendMaterial;
using meshbuild_test::addInstancedMesh;
using meshbuild_test::addMaterial;
using meshbuild_test::addPlainMaterial;
using meshbuild_test::PipelineScope;
using meshbuild_test::twoMaterialMesh;

// Varies only the red component and keeps alpha at 1, so these materials differ in base colour but
// share one opacity class.
std::int32_t addColouredMaterial(qvnx::Asset& asset, double red)
{
    return addMaterial(asset, [red](qvnmat::SlotMaterial& m) { m.setValue(qvnmat::BaseColor, {red, 0, 0, 1}); });
}

using Subsets = std::vector<std::vector<std::int32_t>>;

class MeshSplitting : public ::testing::Test {
protected:
    PipelineScope scope{4};
    qvnx::Asset asset;
};

TEST_F(MeshSplitting, OpaqueAndBlendedPartsBecomeMeshesOfOneGroup)
{
    const std::int32_t opaque = addPlainMaterial(asset);
    const std::int32_t blended = addBlendMaterial(asset);
    // The BLEND material's triangle comes first: the opaque part must still be part 0.
    addInstancedMesh(asset, twoMaterialMesh(blended, opaque, "Body"), Eigen::Matrix4d::Identity(), "Arm");
    // A start value other than zero shows that the group id is taken from the asset. It rises by
    // one per split mesh and not per part: both parts get 5 and the next is 6.
    asset.nextMeshGroupId = 5;

    asset.splitMeshesByMaterial(qvnx::ops::kSplitByOpacity);
    ASSERT_EQ(asset.meshes.size(), 2u);
    EXPECT_EQ(asset.meshes[0]->name, "Body_0");
    EXPECT_EQ(asset.meshes[0]->materialIndex, opaque);
    EXPECT_EQ(asset.meshes[1]->name, "Body_1");
    EXPECT_EQ(asset.meshes[1]->materialIndex, blended);
    EXPECT_EQ(asset.meshes[0]->flattenGroup, 5);
    EXPECT_EQ(asset.meshes[1]->flattenGroup, 5);
    EXPECT_EQ(asset.nextMeshGroupId, 6);

    ASSERT_EQ(asset.rootNode.children.size(), 1u);
    const qvnx::Node& arm = asset.rootNode.children[0];
    // The node gives up its mesh and gets one child per part, named after the node and not after
    // the mesh.
    EXPECT_EQ(arm.mesh, -1);
    ASSERT_EQ(arm.children.size(), 2u);
    EXPECT_EQ(arm.children[0].name, "Arm_0");
    EXPECT_EQ(arm.children[1].name, "Arm_1");
    EXPECT_EQ(scope.info.str(), "Splitting by opacity.\n");

    // The merge joins the parts again through the real merged-mesh builder, and each part's
    // triangles keep the part's material.
    asset.mergeSplitMeshes();
    ASSERT_EQ(asset.meshes.size(), 1u);
    EXPECT_EQ(asset.meshes[0]->positionIndices.size(), 6u);
    EXPECT_EQ(asset.meshes[0]->materialIndex, -1);
    // Triangles follow the order of the parts, so the opaque one now comes first although the
    // source mesh began with the blended one.
    EXPECT_EQ(asset.meshes[0]->triangleMaterials.vector(),
              (std::vector<std::uint32_t>{std::uint32_t(opaque), std::uint32_t(blended)}));
    // The node is looked up again from the root instead of through `arm`, because the merge has
    // changed the tree since that reference was taken.
    EXPECT_EQ(asset.rootNode.children.at(0).mesh, 0);
    EXPECT_TRUE(asset.rootNode.children.at(0).children.empty());
}

TEST_F(MeshSplitting, JoinedPartsKeepEveryMaterialOrTheOneTheyShare)
{
    const std::int32_t red = addColouredMaterial(asset, 1.0);
    const std::int32_t dark = addColouredMaterial(asset, 0.2);
    const std::int32_t green = addMaterial(asset, [](qvnmat::SlotMaterial& m) {
        m.setValue(qvnmat::BaseColor, {0, 1, 0, 1});
    });
    // Three triangles on three materials: three parts.
    auto mesh = twoMaterialMesh(red, dark, "Car");
    // The new vertex is used as index 4 by the triangle added below, which relies on
    // twoMaterialMesh supplying exactly four positions.
    mesh->positions->vector().insert(mesh->positions->vector().end(), {2, 0, 0});
    mesh->positionIndices.vector().insert(mesh->positionIndices.vector().end(), {1, 4, 2});
    // Keeps one material per triangle; without it the third triangle would have no entry.
    mesh->triangleMaterials.vector().push_back(std::uint32_t(green));
    addInstancedMesh(asset, mesh, Eigen::Matrix4d::Identity(), "Car");

    asset.splitMeshesByMaterial(qvnx::ops::kSplitByMaterial);
    ASSERT_EQ(asset.meshes.size(), 3u);
    asset.mergeSplitMeshes();
    ASSERT_EQ(asset.meshes.size(), 1u);
    std::vector<std::int32_t> materials;
    asset.meshes[0]->collectMaterialIndices(materials);
    // All three materials survive the round trip, in the order of the parts.
    EXPECT_EQ(materials, (std::vector<std::int32_t>{red, dark, green}));
    EXPECT_EQ(asset.meshes[0]->positionIndices.size(), 9u);

    // Parts that all end on one material (a bake gives them one atlas material) join into a
    // mesh with that single material.
    asset.splitMeshesByMaterial(qvnx::ops::kSplitByMaterial);
    ASSERT_EQ(asset.meshes.size(), 3u);
    // The split has just given each part one material. Setting them all to `dark` leaves the merge
    // nothing to tell apart, so the per-triangle list is dropped.
    for (const auto& part : asset.meshes)
        part->setMaterial(dark);
    asset.mergeSplitMeshes();
    ASSERT_EQ(asset.meshes.size(), 1u);
    EXPECT_EQ(asset.meshes[0]->materialIndex, dark);
    EXPECT_TRUE(asset.meshes[0]->triangleMaterials.empty());
}

TEST_F(MeshSplitting, SubsetsFollowTheSplitCode)
{
    const std::int32_t red = addColouredMaterial(asset, 1.0);
    const std::int32_t dark = addColouredMaterial(asset, 0.2);
    const std::int32_t blended = addBlendMaterial(asset);
    struct Case {
        const char* name;
        std::int32_t first;
        std::int32_t second;
        std::int32_t code;
        Subsets expected;
        const char* line;
    };
    // Each subset lists the material indices of one part. Opaque comes before blended whatever the
    // triangle order, a single subset means nothing to split, and code 0 gives one empty subset
    // instead of an empty list.
    const std::vector<Case> cases{
        {"base colours differ: split by material",
         red,
         dark,
         qvnx::ops::kSplitByMaterial,
         {{red}, {dark}},
         "Splitting by material.\n"},
        {"base colours differ: one opacity class",
         red,
         dark,
         qvnx::ops::kSplitByOpacity,
         {{red, dark}},
         "Splitting by opacity.\n"},
        {"opaque and blended by opacity",
         blended,
         red,
         qvnx::ops::kSplitByOpacity,
         {{red}, {blended}},
         "Splitting by opacity.\n"},
        {"a single material", red, red, qvnx::ops::kSplitByMaterial, {{red}}, "Splitting by material.\n"},
        {"code 0", red, dark, qvnx::ops::kNoSplit, {{}}, "Skipping splitting.\n"},
    };
    for (const Case& c : cases) {
        // The subsets must be the same at both levels; only the log line depends on the verbosity.
        for (const int verbosity : {4, 3}) {
            qvn::setVerbosity(verbosity);
            scope.info.str("");
            const auto mesh = twoMaterialMesh(c.first, c.second);
            // The mesh is passed in without being added to the asset, which here only supplies the
            // materials.
            EXPECT_EQ(qvnx::ops::splitMeshesByMode(asset, mesh, c.code), c.expected) << c.name;
            EXPECT_EQ(scope.info.str(), verbosity == 4 ? c.line : "") << c.name << " at verbosity " << verbosity;
        }
    }
}

TEST_F(MeshSplitting, CompatibleOrSkinnedMeshesStayUnchanged)
{
    const std::int32_t red = addColouredMaterial(asset, 1.0);
    const std::int32_t dark = addColouredMaterial(asset, 0.2);
    const std::int32_t blended = addBlendMaterial(asset);
    addInstancedMesh(asset, twoMaterialMesh(red, dark, "Compatible"));
    addInstancedMesh(asset, meshbuild_test::bareTriangle(blended));
    // Copies the pointers, so the later comparison shows that the same mesh objects are still in
    // place and in the same order. It does not compare their contents.
    const std::vector<std::shared_ptr<qvnx::Mesh>> before = asset.meshes;

    asset.splitMeshesByMaterial(qvnx::ops::kSplitByOpacity);
    EXPECT_EQ(asset.meshes, before);
    EXPECT_EQ(scope.info.str(), "Splitting by opacity.\nSplitting by opacity.\n") << "one line per mesh examined";

    // Mixes an opaque and a blended material, so both codes would split this mesh if the asset had
    // no skin.
    asset.meshes.push_back(twoMaterialMesh(red, blended, "Skinned"));
    meshbuild_test::addInstance(asset.rootNode, 2);
    // One skin in the asset is enough to turn splitting off for all its meshes, even though no
    // node has been linked to it here.
    asset.skins.push_back(std::make_shared<qvnx::Skin>());
    const std::vector<std::shared_ptr<qvnx::Mesh>> skinned = asset.meshes;
    scope.info.str("");
    for (const std::int32_t code : {qvnx::ops::kSplitByOpacity, qvnx::ops::kSplitByMaterial})
        asset.splitMeshesByMaterial(code);
    EXPECT_EQ(asset.meshes, skinned);
    EXPECT_EQ(scope.info.str(), "") << "a skinned asset is not examined";
}

TEST(MeshSplitCode, FollowsTheSplitModeSetting)
{
    struct Case {
        std::int32_t splitMode;
        bool keepMaterialsUVs;
        std::int32_t code;
    };
    // Mode 0 leaves the choice to keepMaterialsUVs: true splits by material, false by opacity.
    // Modes 1, 2 and 3 name no split, opacity and material directly, and a number outside these,
    // such as 9, gives no split.
    for (const Case& c : {Case{0, true, qvnx::ops::kSplitByMaterial}, Case{0, false, qvnx::ops::kSplitByOpacity},
                          Case{1, true, qvnx::ops::kNoSplit}, Case{2, true, qvnx::ops::kSplitByOpacity},
                          Case{3, false, qvnx::ops::kSplitByMaterial}, Case{9, false, qvnx::ops::kNoSplit}}) {
        qvnx::ops::CompactSettings settings;
        settings.splitMode = c.splitMode;
        settings.keepMaterialsUVs = c.keepMaterialsUVs;
        EXPECT_EQ(qvnx::ops::splitCodeOf(settings), c.code) << "mode " << c.splitMode << " keep " << c.keepMaterialsUVs;
    }
}

} // namespace
