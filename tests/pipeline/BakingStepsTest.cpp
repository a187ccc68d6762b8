/*
 * Tests the steps that bake textures onto a target asset: atlas groups, ambient occlusion on
 * meshes that keep their UVs, occlusion per material, and the re-baking of normal maps. The usual
 * path is to build a source asset from quads, copy it with targetOf, adjust UV sets or materials,
 * run one step and then check the target, the groups, the created textures, the metrics and the
 * log. BakingStepsTest holds the state that the steps read and fill, and replaces the unwrapper
 * with a fake that records its calls. BakingWithBakersTest adds the services and small map sizes
 * needed to run the real bakers. The services must be installed before a step is called, which is
 * why this happens in SetUp.
 */
#include "pipeline/BakingSteps.h"
#include "AtlasTestSupport.h"
#include "PipelineTestSupport.h"
#include "core/Services.h"
#include "core/SettingsAccess.h"
#include "image/GammaTable.h"
#include "image/ImageServices.h"
#include "material/SlotMaterial.h"
#include "pipeline/CompactSteps.h"
#include "pipeline/PipelineServices.h"
#include "raytrace/RayCastServices.h"
#include "tests/support/FakeSettingsAccess.h"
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

// Holds the arguments shared by the baking steps. The test framework creates a new fixture for
// each test, so nothing collected here carries over to the next one, but within a test several
// calls work on the same lists.
class BakingStepsTest : public testing::Test {
protected:
    void SetUp() override { qvn::installUvUnwrapServices(); }

    // bakeAtlasTextures with the fake unwrapper and no groups of its own.
    void bakeKeptUvs(Asset& source, Asset& target, const std::vector<bool>& kept)
    {
        // The flag before the kept list says that there are meshes with UVs to keep; the list then
        // has one entry per mesh. The empty braces are the slot sizes, so no occlusion size is
        // given here.
        qvnx::ops::bakeAtlasTextures(source, target, groups, {}, settings, cage, true, kept, unbaked, created, metrics,
                                     nullptr, unwrap.function());
    }

    qvnx::ops::CompactSettings settings;
    qvnx::ops::CageDistances cage;
    // Both input and output: the caller lists the atlases to bake, and the occlusion steps append
    // groups of their own.
    std::vector<AtlasGroup> groups;
    qvnx::ops::MaterialGroupList unbaked;
    qvnx::ops::TextureLists created;
    qvn::Metrics metrics = qvn::Metrics::create();
    // Stands in for the unwrapper: calls lists the meshes passed in each time, and result is what
    // a failing call returns.
    FakeUnwrap unwrap;
};

// --- bakeAtlasTextures: meshes that keep their UVs --------------------------------------------

TEST_F(BakingStepsTest, KeptMeshesSharingABakedMaterialGetOneCopyOfIt)
{
    pipeline_test::LogCapture log;
    // Material 0 is used by a baked mesh and two kept ones, material 1 by a kept mesh alone. Just
    // the first is in conflict, because its baked textures would not fit the old UVs of the kept
    // meshes.
    Asset source = assetOf({{"shared", true}, {"own", true}});
    addQuad(source, 0); // kept
    addQuad(source, 0); // baked
    addQuad(source, 0); // kept
    addQuad(source, 1); // kept, its material used by no baked mesh
    auto target = targetOf(source);
    const auto sharedMaterial = target->materialGroups[0]->getActiveMaterial();

    // The copy is appended as group 2, after the two original groups, and both kept meshes of
    // material 0 move to it. The baked mesh stays on 0 and mesh 3 on 1, so the existing numbers
    // remain valid.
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
    // The list has two entries although the target now has three groups. The entry of material 1
    // is null because that material needed no copy.
    ASSERT_EQ(unbaked.size(), 2u);
    EXPECT_EQ(unbaked[1], nullptr);
    // Without AO nothing is unwrapped.
    EXPECT_TRUE(unwrap.calls.empty());
    EXPECT_EQ(log.error.str(), "");
}

// A failing unwrap is not an error of the whole step: there is no bake and no error message, but
// the group stays in the list and the UV sets past the first are still removed.
TEST_F(BakingStepsTest, AFailingAoUnwrapSkipsTheBakeAndKeepsTheGroup)
{
    pipeline_test::LogCapture log;
    settings.baking.bakeAmbientOcclusion = true;
    Asset source = assetOf({{"stone", true}});
    const auto occlusion = qvnmat::makeTexture(8, 8, qvnmat::RGBA8);
    // Both textures use UV set 1, the place meant for the new occlusion atlas. The base colour
    // uses set 0 and so survives the clean-up checked at the end.
    gltfMaterialOf(source, 0).setTexture(qvnmat::Occlusion, occlusion, 1);
    gltfMaterialOf(source, 0).setTexture(qvnmat::Emissive, occlusion, 1);
    const std::uint64_t kept = addQuad(source, 0);
    setQuadUvs(*source.meshes[kept], 1, 0, 0, 1, 1);
    auto target = targetOf(source);
    target->meshes[0]->addUvSet(); // a third set, dropped with the second
    // The code is not zero, so the unwrapper reports a failure without producing any UVs.
    unwrap.result = qvn::Result(4, "no charts");

    bakeKeptUvs(source, *target, {true});
    EXPECT_EQ(unwrap.calls, (std::vector<MeshList>{{0}}));
    EXPECT_EQ(target->meshes[0]->getNumUvSets(), 1u);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].kind, 2);
    // The group names mesh 0 but has no UV set to bake on, and -1 marks that. Code that walks the
    // groups later has to expect this value.
    EXPECT_EQ(groups[0].unwrapSet.uvSetIndex, -1);
    EXPECT_EQ(groups[0].bakeMeshes, (MeshList{0}));
    EXPECT_TRUE(created.empty());
    // The attempt gets its metrics node even though it failed, while the bake, which was never
    // started, gets none.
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
    // The unsupported mesh comes second. A step that worked mesh by mesh would already have
    // changed mesh 0 before refusing, and the comparison with the snapshot would show it.
    addTwoMaterialQuad(source, 0, 1);
    auto target = targetOf(source);
    // The snapshot is compared by value further down, so it must have meshes of its own; if it
    // shared them with the target, the comparison would hold whatever the step did.
    const auto before = targetOf(*target);

    const qvn::Result r = qvnx::ops::bakeAmbientOcclusionPerMaterial(source, *target, groups, {}, settings, cage,
                                                                     created, metrics, nullptr, unwrap.function());
    EXPECT_EQ(r.code(), 4);
    EXPECT_EQ(r.messageText(), "Baking AO per material on multi-material meshes not supported.");
    // The opening message is logged before the refusal, so it does not show that any unwrapping
    // took place.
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

// A material in BLEND mode is passed over with a message, and the step still succeeds. No unwrap
// call and no group is expected, so the number of groups can be smaller than the number of
// materials.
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
    // Meshes 0 to 4 use material 0 and mesh 5 uses both materials. Mesh 0 is given no second UV
    // set, which is the simplest reason for needing one.
    Asset asset = assetOf({{"a", false}, {"b", false}});
    for (int i = 0; i < 5; ++i)
        addQuad(asset, 0);
    addTwoMaterialQuad(asset, 0, 1);
    auto& meshes = asset.meshes;
    setQuadUvs(*meshes[1], 1, 0.0, 0.0, 0.5, 0.5);
    // Touches the square of mesh 1 at the corner (0.5, 0.5). Shared borders do not count as
    // overlap, so the pair is accepted when tested alone.
    setQuadUvs(*meshes[2], 1, 0.5, 0.5, 1.0, 1.0);
    setQuadUvs(*meshes[3], 1, 0.5, 0.0, 1.5, 0.5);     // leaves the unit square
    setQuadUvs(*meshes[4], 1, 0.25, 0.25, 0.75, 0.75); // over meshes 1 and 2
    // Triangle 0 (material 0) inside, triangle 1 (material 1) reaching outside.
    meshes[5]->getOrAddUvSet(1).vector() = {0, 0, 1, 0, 1, 1, 0, 2};
    // The two triangles share the corners (0, 0) and (1, 1). The first ends at (1, 0), inside the
    // unit square, the second at (0, 2), outside it.
    meshes[5]->getOrAddUvIndexSet(1).vector() = {0, 1, 2, 0, 2, 3};

    using qvnx::ops::meshesNeedingAoUvSet;
    EXPECT_EQ(meshesNeedingAoUvSet(asset, {0, 1}, 0, 1), (MeshSet{0}));
    // Mesh 3 reaches u = 1.5 and is the only one reported. It merely shares edges with meshes 1
    // and 2, so it does not draw them in.
    EXPECT_EQ(meshesNeedingAoUvSet(asset, {1, 2, 3}, 0, 1), (MeshSet{3}));
    EXPECT_EQ(meshesNeedingAoUvSet(asset, {1, 2}, 0, 1), MeshSet{});
    // An overlap makes all meshes involved need a new set, not just the one added last: mesh 4
    // covers parts of 1 and 2, so all three are returned.
    EXPECT_EQ(meshesNeedingAoUvSet(asset, {1, 2, 4}, 0, 1), (MeshSet{1, 2, 4}));
    // The number after the mesh list is the material and the last one the UV set. Just the
    // triangles of that material are judged, so mesh 5 passes for material 0 and fails for
    // material 1.
    EXPECT_EQ(meshesNeedingAoUvSet(asset, {5}, 0, 1), MeshSet{});
    EXPECT_EQ(meshesNeedingAoUvSet(asset, {5}, 1, 1), (MeshSet{5}));
}

// --- rebakeNormalMaps ------------------------------------------------------------------------

// Materials 0 and 1 share normal texture A (64 x 32), material 2 has B, material 3 has C.
// Meshes 0 (material 0) and 1 (material 1) overlap in UV, as do meshes 2 and 3 (material 2);
// mesh 4 (material 3) is alone.
struct NormalMapScene {
    // Overlap matters between meshes that draw from the same texture. Mesh 4 covers the same UV
    // square as meshes 0 and 2, but C is used by no other mesh, so it can still be re-baked.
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
        // The list gives the material of each mesh in order; the repeated 2 makes meshes 2 and 3
        // share material 2.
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
        // The scene serves as source and target at once. The flag after the selection decides
        // whether the overlap check applies, and the two output lists run in parallel, one texture
        // per group.
        qvnx::ops::rebakeNormalMaps(scene.target, scene.target, std::vector<bool>(5, true), recompute, out, textures);
        if (!recompute) {
            // Textures A and B both fall out because of their overlapping pairs, yet a single
            // warning covers them.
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
            // The group points to the existing UV set 0 and lists no meshes for unwrapping,
            // because a re-baked map has to keep the layout of the texture it replaces.
            EXPECT_EQ(group.unwrapSet.uvSetIndex, 0);
            EXPECT_TRUE(group.unwrapSet.meshIndices.empty());
        }
        using Sizes = std::map<std::int32_t, std::pair<std::int32_t, std::int32_t>>;
        // The size comes from the old texture, 64 x 32, so a re-bake keeps its resolution and
        // shape.
        EXPECT_EQ(out[0].atlasSizes, (Sizes{{qvnmat::TSNormal, {64, 32}}}));
        EXPECT_EQ(log.warning.str(), "");
    }
}

// Shows two reasons for leaving a material out that have nothing to do with its texture: one of
// its meshes is not selected, or one of its meshes also uses another material.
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
    // Texture A is shared by materials 0 and 1. Losing material 0 does not stop the re-bake; the
    // group simply contains mesh 1 alone.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(textures, (std::vector<std::shared_ptr<qvnmat::Texture>>{scene.a}));
    EXPECT_EQ(out[0].bakeMeshes, (MeshList{1}));
}

// --- The steps with the real bakers, on 8 x 8 maps -------------------------------------------

// Textured quads baked onto copies of themselves.
class BakingWithBakersTest : public BakingStepsTest {
protected:
    // The base class runs first to install the unwrap services; the image, ray cast and pipeline
    // services and the gamma table follow, all before a test body calls a baker. The settings keep
    // the work small: one sample per texel, four occlusion samples and maps of 8 x 8.
    void SetUp() override
    {
        BakingStepsTest::SetUp();
        qvnx::image::installImageServices();
        qvnx::image::buildGammaDecodeTable();
        qvn::raytrace::installRayCastServices();
        qvnx::ops::installPipelineServices();
        settings.baking.sampleCount = 1;
        settings.baking.defaultResolution = 8;
        settings.baking.aoTextureSamples = 4;
        settings.baking.inpaintingRadius = 2.0;
        for (const qvnmat::AttributeSlot slot : {qvnmat::BaseColor, qvnmat::TSNormal, qvnmat::Occlusion})
            settings.baking.slotResolutions[slot] = 8;
        // The target is a copy of the source, so the two surfaces coincide and a cage of half a
        // unit reaches the source everywhere.
        cage.distance = 0.5;
    }

    // Builds a request with one slot of 8 x 8 texels and leaves the unwrap data at its defaults.
    // The tests use kind 0 for base colour and kind 2 for normals; 2 is also the kind expected of
    // occlusion and re-baked normal groups above.
    static AtlasGroup groupOf(std::int32_t kind, MeshList meshes, qvnmat::AttributeSlot slot)
    {
        AtlasGroup group;
        group.kind = kind;
        group.bakeMeshes = std::move(meshes);
        group.atlasSizes[slot] = {8, 8};
        return group;
    }

    // Works on the fixture's groups, created textures and metrics. A second call in the same test
    // therefore meets what the first one left, unless the test clears it.
    qvn::Result bakePerMaterial(Asset& source, Asset& target)
    {
        return qvnx::ops::bakeAmbientOcclusionPerMaterial(source, target, groups, kOcclusionSize, settings, cage,
                                                          created, metrics, nullptr, unwrap.function());
    }

    const qvnx::ops::SlotSizes kOcclusionSize{{qvnmat::Occlusion, {8, 8}}};
    // As a member it exists before SetUp runs and lasts until the fixture is destroyed, so the
    // fake settings are available to the installers and to the bakers.
    qvn::Service<qvnx::ISettingsAccess>::Guard accessGuard{std::make_shared<qvntest::FakeSettingsAccess>()};
    pipeline_test::LogCapture log;
};

// The first of three groups fails on purpose. The error goes to the log, and the two groups after
// it are baked as usual.
TEST_F(BakingWithBakersTest, EveryGroupIsBakedUnderItsOwnNodeAndAFailureOnlyReported)
{
    Asset source = assetOf({{"a", true}, {"b", true}, {"c", true}});
    for (std::int32_t m = 0; m < 3; ++m)
        addQuad(source, m);
    auto target = targetOf(source);
    // Normals that no bake would make: they must be gone before the bakers run.
    for (const auto& mesh : target->meshes) {
        mesh->normals.vector() = {0, 0, -1};
        // A quad has two triangles and so six corners, all pointing to the single normal written
        // above.
        mesh->normalIndices.vector().assign(6, 0);
    }
    // Done on the target after the copy was made, so the source keeps its UVs and the failure
    // comes from the target mesh alone.
    target->meshes[2]->clearUvSetsAndTangents();
    settings.baking.bakeNormalMap = true;
    groups.push_back(groupOf(0, {2}, qvnmat::BaseColor)); // no UVs to bake onto
    groups.push_back(groupOf(0, {0, 1}, qvnmat::BaseColor));
    groups.push_back(groupOf(2, {1}, qvnmat::TSNormal)); // shares mesh 1

    qvnx::ops::bakeAtlasTextures(source, *target, groups, {}, settings, cage, false, {}, unbaked, created, metrics,
                                 nullptr, unwrap.function());
    EXPECT_EQ(log.error.str(), "ERROR: Baking failed: Target mesh is missing UVs, cannot bake.\n");
    const auto bakes = pipeline_test::childrenOfType(metrics, "bake");
    // The failed group has its node and its time as well, so nodes and groups can be matched by
    // position.
    ASSERT_EQ(bakes.size(), 3u);
    for (const auto* node : bakes)
        EXPECT_EQ(node->reals.count("t"), 1u);
    // There is one list per group, and the failed one leaves an empty list in its place. Without
    // it, the textures of later groups would move to the wrong index.
    ASSERT_EQ(created.size(), 3u);
    EXPECT_TRUE(created[0].empty());
    ASSERT_EQ(created[1].size(), 1u);
    EXPECT_EQ(gltfMaterialOf(*target, std::size_t(target->meshes[0]->materialIndex)).getTexture(qvnmat::BaseColor),
              created[1][0]);
    ASSERT_EQ(created[2].size(), 1u);
    // This includes mesh 2, whose own bake fails: the normals are replaced for the whole target
    // and not group by group.
    for (const auto& mesh : target->meshes)
        EXPECT_NE(mesh->normals.vector(), (std::vector<double>{0, 0, -1}));
    EXPECT_EQ(groups.size(), 3u); // nothing added without UVs to keep
    EXPECT_TRUE(unbaked.empty());
}

// Occlusion baking is not switched on in this test. The lost UV set is what starts it: the source
// texture can no longer be looked up on the target, so it is baked again on a new set.
TEST_F(BakingWithBakersTest, AnOcclusionTextureWhoseUvSetWasLostIsBakedOnANewSet)
{
    Asset source = assetOf({{"stone", true}});
    const auto occlusion = qvnmat::makeTexture(4, 4, qvnmat::RGB8);
    gltfMaterialOf(source, 0).setTexture(qvnmat::Occlusion, occlusion, 1);
    gltfMaterialOf(source, 0).setTexture(qvnmat::Emissive, qvnmat::makeTexture(4, 4, qvnmat::RGB8), 1);
    const std::uint64_t kept = addQuad(source, 0);
    setQuadUvs(*source.meshes[kept], 1, 0, 0, 1, 1);
    auto target = targetOf(source);
    // Cuts the target back to set 0 while its material still refers to set 1 for occlusion and
    // emissive.
    target->meshes[0]->truncateUvSets(1);

    qvnx::ops::bakeAtlasTextures(source, *target, groups, kOcclusionSize, settings, cage, true, {true}, unbaked,
                                 created, metrics, nullptr, unwrap.function());
    EXPECT_NE(log.info.str().find("Unwrapping and baking AO.\n"), std::string::npos) << log.info.str();
    EXPECT_EQ(log.error.str(), "");
    EXPECT_EQ(unwrap.calls, (std::vector<MeshList>{{0}}));
    // The new set takes the free index 1, giving two sets in total, and the group records that
    // mesh 0 is baked on set 1.
    EXPECT_EQ(target->meshes[0]->getNumUvSets(), 2u);
    for (const char* type : {"unwrap_add", "bakeAO"}) {
        const auto nodes = pipeline_test::childrenOfType(metrics, type);
        ASSERT_EQ(nodes.size(), 1u) << type;
        EXPECT_EQ(nodes[0]->reals.count("t"), 1u) << type;
    }
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].meshUvSets, (std::map<std::int32_t, std::int32_t>{{0, 1}}));
    ASSERT_EQ(created.size(), 1u);
    ASSERT_EQ(created[0].size(), 1u);
    const auto& material = gltfMaterialOf(*target, std::size_t(target->meshes[0]->materialIndex));
    EXPECT_EQ(material.getTexture(qvnmat::Occlusion), created[0][0]);
    // The emissive texture is dropped because set 1 now holds a different layout, made for
    // occlusion, and the old image would be mapped wrongly.
    EXPECT_EQ(material.getTexture(qvnmat::Emissive), nullptr);
    EXPECT_NE(material.getTexture(qvnmat::BaseColor), nullptr);
}

// Material 0 has two meshes that meet at a corner in their second UV set, material 1 two that
// overlap between 0.25 and 0.5. Only the latter pair needs new UVs.
TEST_F(BakingWithBakersTest, AoPerMaterialUnwrapsOnlyWhereTheSecondUvSetCannotCarryIt)
{
    Asset source = assetOf({{"apart", false}, {"overlapping", false}});
    for (std::int32_t m : {0, 0, 1, 1})
        addQuad(source, m);
    setQuadUvs(*source.meshes[0], 1, 0.0, 0.0, 0.5, 0.5);
    setQuadUvs(*source.meshes[1], 1, 0.5, 0.5, 1.0, 1.0);
    setQuadUvs(*source.meshes[2], 1, 0.0, 0.0, 0.5, 0.5);
    setQuadUvs(*source.meshes[3], 1, 0.25, 0.25, 0.75, 0.75);
    auto target = targetOf(source);

    const qvn::Result r = bakePerMaterial(source, *target);
    ASSERT_TRUE(r.ok()) << r.messageText();
    EXPECT_EQ(log.error.str(), "");
    // The unwrapper is called once per material, for the first with an empty mesh list because its
    // second set can be used as it is.
    EXPECT_EQ(unwrap.calls, (std::vector<MeshList>{{}, {2, 3}}));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].bakeMeshes, (MeshList{0, 1}));
    EXPECT_EQ(groups[0].meshUvSets, (std::map<std::int32_t, std::int32_t>{{0, 1}, {1, 1}}));
    EXPECT_EQ(groups[1].unwrapSet.meshIndices, (MeshList{2, 3}));
    // Meshes 2 and 3 keep their sets 0 and 1, so the new one has index 2. Material 0 goes on using
    // set 1, which is why the set is stored per mesh.
    EXPECT_EQ(groups[1].meshUvSets, (std::map<std::int32_t, std::int32_t>{{2, 2}, {3, 2}}));
    EXPECT_EQ(pipeline_test::childrenOfType(metrics, "unwrap_add").size(), 2u);
    EXPECT_EQ(pipeline_test::childrenOfType(metrics, "bakeAO").size(), 2u);
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(gltfMaterialOf(*target, 0).getTexture(qvnmat::Occlusion), created[0].at(0));
    EXPECT_EQ(gltfMaterialOf(*target, 1).getTexture(qvnmat::Occlusion), created[1].at(0));

    // A failing unwrap is the step's failure; the groups baked before it stay.
    groups.clear();
    unwrap.calls.clear();
    // Lets one call succeed before the next returns the failure, so the step stops at the second
    // material.
    unwrap.succeeding = 1;
    unwrap.result = qvn::Result(4, "no charts");
    // Runs on the target of the first pass. The unwrapper's message is handed on unchanged, and
    // the one group left is that of the material finished before the failure.
    const qvn::Result failed = bakePerMaterial(source, *target);
    EXPECT_EQ(failed.messageText(), "no charts");
    EXPECT_EQ(groups.size(), 1u);
}

} // namespace
