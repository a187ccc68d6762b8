#include "pipeline/BakingSteps.h"
#include "AtlasTestSupport.h"
#include "PipelineTestSupport.h"
#include "material/SlotMaterial.h"
#include "pipeline/CompactSteps.h"
#include "uv/UvServices.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using atlas_test::addQuad;
using atlas_test::addTwoMaterialQuad;
using atlas_test::assetOf;
using atlas_test::FakeUnwrap;
using atlas_test::gltfMaterialOf;
using atlas_test::MeshList;
using atlas_test::setQuadUvs;
using atlas_test::targetOf;
using qvnx::Asset;
using qvnx::ops::AtlasGroup;
using MeshSet = std::set<std::uint64_t>;

class BakingStepsTest : public testing::Test {
protected:
    void SetUp() override { qvn::installUvUnwrapServices(); }

    // bakeAtlasTextures with the fake unwrapper and no groups of its own.
    void bakeKeptUvs(Asset& source, Asset& target, const std::vector<bool>& kept)
    {
        qvnx::ops::bakeAtlasTextures(source, target, groups, {}, settings, cage, true, kept, unbaked, created, metrics,
                                     nullptr, unwrap.function());
    }

    qvnx::ops::CompactSettings settings;
    qvnx::ops::CageDistances cage;
    std::vector<AtlasGroup> groups;
    qvnx::ops::MaterialGroupList unbaked;
    qvnx::ops::TextureLists created;
    qvn::Metrics metrics = qvn::Metrics::create();
    FakeUnwrap unwrap;
};

// --- bakeAtlasTextures: meshes that keep their UVs --------------------------------------------

TEST_F(BakingStepsTest, KeptMeshesSharingABakedMaterialGetOneCopyOfIt)
{
    pipeline_test::LogCapture log;
    Asset source = assetOf({{"shared", true}, {"own", true}});
    addQuad(source, 0); // kept
    addQuad(source, 0); // baked
    addQuad(source, 0); // kept
    addQuad(source, 1); // kept, its material used by no baked mesh
    auto target = targetOf(source);
    const auto sharedMaterial = target->materialGroups[0]->getActiveMaterial();

    bakeKeptUvs(source, *target, {true, false, true, true});
    ASSERT_EQ(target->materialGroups.size(), 3u);
    EXPECT_EQ(target->meshes[0]->materialIndex, 2);
    EXPECT_EQ(target->meshes[1]->materialIndex, 0);
    EXPECT_EQ(target->meshes[2]->materialIndex, 2);
    EXPECT_EQ(target->meshes[3]->materialIndex, 1);
    // The copy is a new group over the same material.
    EXPECT_NE(target->materialGroups[2], target->materialGroups[0]);
    EXPECT_EQ(target->materialGroups[2]->getActiveMaterial(), sharedMaterial);
    EXPECT_EQ(target->materialGroups[2]->name, "shared");
    ASSERT_EQ(unbaked.size(), 2u);
    EXPECT_EQ(unbaked[1], nullptr);
    // Without AO nothing is unwrapped.
    EXPECT_TRUE(unwrap.calls.empty());
    EXPECT_EQ(log.error.str(), "");
}

TEST_F(BakingStepsTest, AFailingAoUnwrapSkipsTheBakeAndKeepsTheGroup)
{
    pipeline_test::LogCapture log;
    settings.baking.bakeAmbientOcclusion = true;
    Asset source = assetOf({{"stone", true}});
    const auto occlusion = qvnmat::makeTexture(8, 8, qvnmat::RGBA8);
    gltfMaterialOf(source, 0).setTexture(qvnmat::Occlusion, occlusion, 1);
    gltfMaterialOf(source, 0).setTexture(qvnmat::Emissive, occlusion, 1);
    const std::uint64_t kept = addQuad(source, 0);
    setQuadUvs(*source.meshes[kept], 1, 0, 0, 1, 1);
    auto target = targetOf(source);
    target->meshes[0]->addUvSet(); // a third set, dropped with the second
    unwrap.result = qvn::Result(4, "no charts");

    bakeKeptUvs(source, *target, {true});
    EXPECT_EQ(unwrap.calls, (std::vector<MeshList>{{0}}));
    EXPECT_EQ(target->meshes[0]->getNumUvSets(), 1u);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].kind, 2);
    EXPECT_EQ(groups[0].unwrapSet.uvSetIndex, -1);
    EXPECT_EQ(groups[0].bakeMeshes, (MeshList{0}));
    EXPECT_TRUE(created.empty());
    EXPECT_EQ(pipeline_test::childrenOfType(metrics, "unwrap_add").size(), 1u);
    EXPECT_TRUE(pipeline_test::childrenOfType(metrics, "bakeAO").empty());
    EXPECT_EQ(log.info.str(), "Unwrapping and baking AO.\n");
    EXPECT_EQ(log.error.str(), "");
    // Without the AO atlas every texture on a later UV set goes, the occlusion included.
    const auto& material = gltfMaterialOf(*target, 0);
    EXPECT_EQ(material.getTexture(qvnmat::Occlusion), nullptr);
    EXPECT_EQ(material.getTexture(qvnmat::Emissive), nullptr);
    EXPECT_NE(material.getTexture(qvnmat::BaseColor), nullptr);
}

// --- bakeAmbientOcclusionPerMaterial: refusals ------------------------------------------------

TEST_F(BakingStepsTest, AoPerMaterialRefusesMultiMaterialMeshesBeforeAnyChange)
{
    pipeline_test::LogCapture log;
    Asset source = assetOf({{"a", false}, {"b", false}});
    addQuad(source, 0);
    addTwoMaterialQuad(source, 0, 1);
    auto target = targetOf(source);
    const auto before = targetOf(*target);

    const qvn::Result r = qvnx::ops::bakeAmbientOcclusionPerMaterial(source, *target, groups, {}, settings, cage,
                                                                     created, metrics, nullptr, unwrap.function());
    EXPECT_EQ(r.code(), 4);
    EXPECT_EQ(r.messageText(), "Baking AO per material on multi-material meshes not supported.");
    EXPECT_EQ(log.info.str(), "Unwrapping and baking AO per material.\n");
    EXPECT_TRUE(unwrap.calls.empty());
    EXPECT_TRUE(groups.empty());
    EXPECT_TRUE(created.empty());
    ASSERT_EQ(target->meshes.size(), before->meshes.size());
    EXPECT_EQ(target->materialGroups.size(), before->materialGroups.size());
    for (std::size_t i = 0; i < target->meshes.size(); ++i) {
        EXPECT_EQ(target->meshes[i]->uvSets.size(), before->meshes[i]->uvSets.size());
        EXPECT_EQ(target->meshes[i]->uvSets[0].vector(), before->meshes[i]->uvSets[0].vector());
        EXPECT_EQ(target->meshes[i]->materialIndex, before->meshes[i]->materialIndex);
        EXPECT_EQ(target->meshes[i]->triangleMaterials.vector(), before->meshes[i]->triangleMaterials.vector());
    }
}

TEST_F(BakingStepsTest, AoPerMaterialSkipsTransparentMaterials)
{
    pipeline_test::LogCapture log(4);
    Asset source = assetOf({{"glass", false, qvnmat::BLEND}});
    addQuad(source, 0);
    auto target = targetOf(source);
    const qvn::Result r = qvnx::ops::bakeAmbientOcclusionPerMaterial(source, *target, groups, {}, settings, cage,
                                                                     created, metrics, nullptr, unwrap.function());
    EXPECT_TRUE(r.ok()) << r.messageText();
    EXPECT_EQ(log.info.str(),
              "Unwrapping and baking AO per material.\nSkipping AO baking for transparent material glass\n");
    EXPECT_TRUE(unwrap.calls.empty());
    EXPECT_TRUE(groups.empty());
}

// --- meshesNeedingAoUvSet --------------------------------------------------------------------

TEST_F(BakingStepsTest, MeshesNeedAnAoUvSetWhenTheirSecondSetIsMissingOutsideOrOverlapping)
{
    Asset asset = assetOf({{"a", false}, {"b", false}});
    for (int i = 0; i < 5; ++i)
        addQuad(asset, 0);
    addTwoMaterialQuad(asset, 0, 1);
    auto& meshes = asset.meshes;
    setQuadUvs(*meshes[1], 1, 0.0, 0.0, 0.5, 0.5);
    setQuadUvs(*meshes[2], 1, 0.5, 0.5, 1.0, 1.0);
    setQuadUvs(*meshes[3], 1, 0.5, 0.0, 1.5, 0.5);     // leaves the unit square
    setQuadUvs(*meshes[4], 1, 0.25, 0.25, 0.75, 0.75); // over meshes 1 and 2
    // Triangle 0 (material 0) inside, triangle 1 (material 1) reaching outside.
    meshes[5]->getOrAddUvSet(1).vector() = {0, 0, 1, 0, 1, 1, 0, 2};
    meshes[5]->getOrAddUvIndexSet(1).vector() = {0, 1, 2, 0, 2, 3};

    using qvnx::ops::meshesNeedingAoUvSet;
    EXPECT_EQ(meshesNeedingAoUvSet(asset, {0, 1}, 0, 1), (MeshSet{0}));
    EXPECT_EQ(meshesNeedingAoUvSet(asset, {1, 2, 3}, 0, 1), (MeshSet{3}));
    EXPECT_EQ(meshesNeedingAoUvSet(asset, {1, 2}, 0, 1), MeshSet{});
    EXPECT_EQ(meshesNeedingAoUvSet(asset, {1, 2, 4}, 0, 1), (MeshSet{1, 2, 4}));
    EXPECT_EQ(meshesNeedingAoUvSet(asset, {5}, 0, 1), MeshSet{});
    EXPECT_EQ(meshesNeedingAoUvSet(asset, {5}, 1, 1), (MeshSet{5}));
}

// --- rebakeNormalMaps ------------------------------------------------------------------------

// Materials 0 and 1 share normal texture A (64 x 32), material 2 has B, material 3 has C.
// Meshes 0 (material 0) and 1 (material 1) overlap in UV, as do meshes 2 and 3 (material 2);
// mesh 4 (material 3) is alone.
struct NormalMapScene {
    Asset target = assetOf({{"m0", true}, {"m1", true}, {"m2", true}, {"m3", true}});
    std::shared_ptr<qvnmat::Texture> a = qvnmat::makeTexture(64, 32, qvnmat::RGBA8);
    std::shared_ptr<qvnmat::Texture> b = qvnmat::makeTexture(16, 16, qvnmat::RGBA8);
    std::shared_ptr<qvnmat::Texture> c = qvnmat::makeTexture(8, 8, qvnmat::RGBA8);

    NormalMapScene()
    {
        gltfMaterialOf(target, 0).setTexture(qvnmat::TSNormal, a);
        gltfMaterialOf(target, 1).setTexture(qvnmat::TSNormal, a);
        gltfMaterialOf(target, 2).setTexture(qvnmat::TSNormal, b);
        gltfMaterialOf(target, 3).setTexture(qvnmat::TSNormal, c);
        for (std::int32_t m : {0, 1, 2, 2, 3})
            addQuad(target, m);
        // Each pair overlaps by a quarter of a quad.
        for (std::size_t i = 0; i < 5; ++i)
            setQuadUvs(*target.meshes[i], 0, 0.25 * (i % 2), 0.25 * (i % 2), 0.25 * (i % 2) + 0.5,
                       0.25 * (i % 2) + 0.5);
    }
};

TEST_F(BakingStepsTest, NormalMapRebakeDropsOverlappingTexturesWithOneWarning)
{
    for (const bool recompute : {false, true}) {
        SCOPED_TRACE(recompute ? "normals recomputed" : "normals kept");
        pipeline_test::LogCapture log;
        NormalMapScene scene;
        std::vector<AtlasGroup> out;
        std::vector<std::shared_ptr<qvnmat::Texture>> textures;
        qvnx::ops::rebakeNormalMaps(scene.target, scene.target, std::vector<bool>(5, true), recompute, out, textures);
        if (!recompute) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(textures, (std::vector<std::shared_ptr<qvnmat::Texture>>{scene.c}));
            EXPECT_EQ(out[0].bakeMeshes, (MeshList{4}));
            EXPECT_EQ(log.warning.str(), "WARNING: Could not re-bake all normal map textures due to UV overlaps\n");
            continue;
        }
        // Recomputed normals need no overlap check: every texture is re-baked, and the two
        // materials sharing A share one group.
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(textures, (std::vector<std::shared_ptr<qvnmat::Texture>>{scene.a, scene.b, scene.c}));
        EXPECT_EQ(out[0].bakeMeshes, (MeshList{0, 1}));
        EXPECT_EQ(out[1].bakeMeshes, (MeshList{2, 3}));
        for (const AtlasGroup& group : out) {
            EXPECT_EQ(group.kind, 2);
            EXPECT_EQ(group.unwrapSet.uvSetIndex, 0);
            EXPECT_TRUE(group.unwrapSet.meshIndices.empty());
        }
        using Sizes = std::map<std::int32_t, std::pair<std::int32_t, std::int32_t>>;
        EXPECT_EQ(out[0].atlasSizes, (Sizes{{qvnmat::TSNormal, {64, 32}}}));
        EXPECT_EQ(log.warning.str(), "");
    }
}

TEST_F(BakingStepsTest, NormalMapRebakeSkipsMaterialsOfUnselectedOrMultiMaterialMeshes)
{
    NormalMapScene scene;
    for (auto& mesh : scene.target.meshes)
        setQuadUvs(*mesh, 0, 0.0, 0.0, 0.1, 0.1);
    setQuadUvs(*scene.target.meshes[1], 0, 0.5, 0.5, 0.6, 0.6); // apart from mesh 0
    addTwoMaterialQuad(scene.target, 2, 3);                     // mesh 5 stops materials 2 and 3
    std::vector<AtlasGroup> out;
    std::vector<std::shared_ptr<qvnmat::Texture>> textures;
    // Mesh 0 unselected: material 0 is not re-baked, material 1 still is.
    qvnx::ops::rebakeNormalMaps(scene.target, scene.target, {false, true, true, true, true, true}, false, out,
                                textures);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(textures, (std::vector<std::shared_ptr<qvnmat::Texture>>{scene.a}));
    EXPECT_EQ(out[0].bakeMeshes, (MeshList{1}));
}

} // namespace
