#include "pipeline/AtlasGroups.h"
#include "AtlasTestSupport.h"
#include "PipelineTestSupport.h"
#include "core/Services.h"
#include "core/SettingsAccess.h"
#include "pipeline/CompactSteps.h"
#include "tests/support/FakeSettingsAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

using atlas_test::addQuad;
using atlas_test::addTwoMaterialQuad;
using atlas_test::assetOf;
using atlas_test::MeshList;
using atlas_test::targetOf;
using qvnx::Asset;
using qvnx::ops::AtlasGroup;

// --- Classification -------------------------------------------------------------------------

struct ClassificationCase {
    const char* what;
    // Builds source mesh 0 (and whatever else the case needs) on materials 0 textured, 1
    // untextured, 2 textured and blended.
    std::function<void(Asset&)> buildSource;
    std::function<void(Asset&)> changeTarget; // what the reduction left of the target
    bool kept = false;
    bool forceBakeUnkept = false;
    bool secondPass = false;
    MeshList unwrap, bake, alphaUnwrap, alphaBake;
};

// Names the case in test listings instead of its bytes.
void PrintTo(const ClassificationCase& c, std::ostream* out) { *out << c.what; }

void clearUvs(Asset& target) { target.meshes[0]->clearUvSetsAndTangents(); }

class ClassificationTest : public testing::TestWithParam<ClassificationCase> {};

TEST_P(ClassificationTest, SortsMeshIntoTheListsItNeeds)
{
    const ClassificationCase& c = GetParam();
    Asset source = assetOf({{"textured", true}, {"plain", false}, {"glass", true, qvnmat::BLEND}});
    c.buildSource(source);
    auto target = targetOf(source);
    if (c.changeTarget)
        c.changeTarget(*target);
    pipeline_test::LogCapture log;
    MeshList unwrap, bake, alphaUnwrap, alphaBake;
    qvnx::ops::classifyMeshesForAtlas(source, *target, unwrap, &alphaUnwrap, bake, &alphaBake,
                                      std::vector<bool>(source.meshes.size(), c.kept), {false, c.forceBakeUnkept},
                                      c.secondPass);
    EXPECT_EQ(unwrap, c.unwrap);
    EXPECT_EQ(bake, c.bake);
    EXPECT_EQ(alphaUnwrap, c.alphaUnwrap);
    EXPECT_EQ(alphaBake, c.alphaBake);
    EXPECT_EQ(log.warning.str(), "");
}

ClassificationCase row(const char* what, std::function<void(Asset&)> buildSource,
                       std::function<void(Asset&)> changeTarget, bool kept, bool force, bool secondPass,
                       MeshList unwrap, MeshList bake, MeshList alphaUnwrap = {}, MeshList alphaBake = {})
{
    return ClassificationCase{
        what,     std::move(buildSource), std::move(changeTarget), kept, force, secondPass, unwrap, bake, alphaUnwrap,
        alphaBake};
}

const auto kTexturedQuad = [](Asset& a) { addQuad(a, 0); };
const auto kPlainQuad = [](Asset& a) { addQuad(a, 1); };
const auto kColouredQuad = [](Asset& a) { addQuad(a, 1, true); };
const auto kGlassQuad = [](Asset& a) { addQuad(a, 2); };
const auto kMergedMaterials = [](Asset& a) { addTwoMaterialQuad(a, 0, 1); };
const auto kMergedWithGlass = [](Asset& a) { addTwoMaterialQuad(a, 0, 2); };
const auto kOneMaterialLeft = [](Asset& t) { t.meshes[0]->setMaterial(0); };

INSTANTIATE_TEST_SUITE_P(
    AtlasGroups, ClassificationTest,
    testing::Values(
        // Textures stay valid on the UVs the reduction kept.
        row("textured mesh with its UVs", kTexturedQuad, nullptr, false, false, false, {}, {}),
        row("forced bake of an unkept mesh", kTexturedQuad, nullptr, false, true, false, {}, {0}),
        row("kept mesh in the first pass", kTexturedQuad, clearUvs, true, true, false, {}, {}),
        row("kept textured mesh in the second pass", kTexturedQuad, nullptr, true, true, true, {}, {}),
        row("textured mesh without UV set 0", kTexturedQuad, clearUvs, false, false, false, {0}, {0}),
        row("untextured, first pass", kPlainQuad, clearUvs, false, false, false, {}, {}),
        row("untextured, second pass", kPlainQuad, clearUvs, false, false, true, {0}, {0}),
        row("vertex colours lost with the UVs", kColouredQuad, nullptr, false, false, false, {0}, {0}),
        row("materials merged into one", kMergedMaterials, kOneMaterialLeft, false, false, false, {0}, {0}),
        row("merged materials with a blended one", kMergedWithGlass, kOneMaterialLeft, false, false, false, {}, {}, {0},
            {0}),
        row("blended mesh without UVs", kGlassQuad, clearUvs, false, false, false, {}, {}, {0}, {0})),
    [](const testing::TestParamInfo<ClassificationCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(AtlasGroups, KeptMeshesWithColoursAreSkippedWithOneWarningPerCall)
{
    Asset source = assetOf({{"plain", false}});
    addQuad(source, 0, true);
    addQuad(source, 0, true);
    auto target = targetOf(source);
    pipeline_test::LogCapture log;
    MeshList unwrap, bake;
    for (int call = 0; call < 2; ++call)
        qvnx::ops::classifyMeshesForAtlas(source, *target, unwrap, nullptr, bake, nullptr, {true, true}, {}, true);
    EXPECT_TRUE(unwrap.empty());
    EXPECT_TRUE(bake.empty());
    const std::string line = "WARNING: Vertex colors were lost during decimation while preserving UVs.\n";
    EXPECT_EQ(log.warning.str(), line + line);
}

TEST(AtlasGroups, WithoutAlphaListsBlendedMeshesStayInTheMainLists)
{
    Asset source = assetOf({{"glass", true, qvnmat::BLEND}});
    addQuad(source, 0);
    auto target = targetOf(source);
    clearUvs(*target);
    std::set<std::uint64_t> unwrap{7}, bake{7};
    qvnx::ops::classifyMeshSets(source, *target, unwrap, bake, {false}, {}, false);
    EXPECT_EQ(unwrap, std::set<std::uint64_t>{0});
    EXPECT_EQ(bake, std::set<std::uint64_t>{0});
}

// --- Groups ----------------------------------------------------------------------------------

std::vector<AtlasGroup> prepare(const Asset& source, const Asset& target, std::int32_t mode, bool normals,
                                const std::vector<bool>& kept)
{
    std::vector<AtlasGroup> groups;
    qvnx::ops::prepareAtlasGroups(source, target, mode, normals, false, {false, false}, kept, groups);
    return groups;
}

TEST(AtlasGroups, KeptTexturedMeshesWithoutNormalBakingGiveNoGroup)
{
    Asset source = assetOf({{"a", true}, {"b", true}});
    addQuad(source, 0);
    addQuad(source, 1);
    auto target = targetOf(source);
    for (std::int32_t mode = 0; mode <= 4; ++mode)
        EXPECT_TRUE(prepare(source, *target, mode, false, {true, true}).empty()) << "mode " << mode;
}

TEST(AtlasGroups, SecondPassMeshesGetAnAddedUvSetOnlyWithoutAStandardGroup)
{
    Asset source = assetOf({{"textured", true}, {"plain", false}});
    addQuad(source, 0); // keeps its UVs
    addQuad(source, 1); // untextured: wanted only for normal baking
    auto target = targetOf(source);
    target->meshes[1]->clearUvSetsAndTangents();

    std::vector<AtlasGroup> alone = prepare(source, *target, 0, true, {true, false});
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].kind, 2);
    EXPECT_EQ(alone[0].unwrapSet.uvSetIndex, -1);
    EXPECT_EQ(alone[0].unwrapSet.meshIndices, (MeshList{1}));
    EXPECT_EQ(alone[0].bakeMeshes, (MeshList{1}));

    // Once mesh 0 lost its UVs the standard group bakes, and mesh 1 joins it; mesh 0, met in
    // both passes, is listed once.
    target->meshes[0]->clearUvSetsAndTangents();
    std::vector<AtlasGroup> joined = prepare(source, *target, 0, true, {false, false});
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].kind, 0);
    EXPECT_EQ(joined[0].unwrapSet.uvSetIndex, 0);
    EXPECT_EQ(joined[0].unwrapSet.meshIndices, (MeshList{0, 1}));
    EXPECT_EQ(joined[0].bakeMeshes, (MeshList{0, 1}));
}

TEST(AtlasGroups, SeparatedAlphaAndNormalsComeInTheOrderNormalsStandardAlpha)
{
    Asset source = assetOf({{"textured", true}, {"glass", true, qvnmat::BLEND}, {"plain", false}});
    addQuad(source, 1);
    addQuad(source, 0);
    addQuad(source, 2);
    addQuad(source, 0);
    auto target = targetOf(source);
    for (const auto& mesh : target->meshes)
        mesh->clearUvSetsAndTangents();
    target->meshes[3]->positionIndices.vector().clear(); // nothing left to unwrap

    std::vector<AtlasGroup> groups = prepare(source, *target, 3, true, std::vector<bool>(4, false));
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].kind, 2);
    EXPECT_EQ(groups[0].unwrapSet.uvSetIndex, 0);
    EXPECT_EQ(groups[0].unwrapSet.meshIndices, (MeshList{0, 1, 2}));
    EXPECT_EQ(groups[0].bakeMeshes, (MeshList{0, 1, 2, 3}));
    EXPECT_EQ(groups[1].kind, 0);
    EXPECT_EQ(groups[1].unwrapSet.meshIndices, (MeshList{1}));
    EXPECT_EQ(groups[1].bakeMeshes, (MeshList{1, 3}));
    EXPECT_EQ(groups[2].kind, 1);
    EXPECT_EQ(groups[2].bakeMeshes, (MeshList{0}));
}

TEST(AtlasGroups, SeparateMaterialsGivesOneGroupPerMaterialAndOneForMixedMeshes)
{
    Asset source = assetOf({{"Wood", true}, {"Metal", true}, {"Paint", false}});
    addQuad(source, 1);               // 0: textured, lost its UVs
    addQuad(source, 0);               // 1: textured, lost its UVs
    addQuad(source, 2, true);         // 2: coloured
    addTwoMaterialQuad(source, 0, 1); // 3: still two materials, lost its UVs
    addQuad(source, 2);               // 4: untextured, only for normal baking
    addTwoMaterialQuad(source, 0, 1); // 5: two materials, UVs kept, still two materials
    auto target = targetOf(source);
    for (std::uint64_t i : {0, 1, 3, 4})
        target->meshes[i]->clearUvSetsAndTangents();

    std::vector<AtlasGroup> groups = prepare(source, *target, 4, true, {false, false, false, false, false, true});
    ASSERT_EQ(groups.size(), 5u);
    const std::vector<std::string> names{"Wood", "Metal", "Paint", "", ""};
    const std::vector<std::int32_t> kinds{0, 0, 0, 0, 2};
    // A target mesh that still has per-triangle materials is re-baked, kept UVs or not.
    const std::vector<MeshList> meshes{{1}, {0}, {2}, {3, 5}, {4}};
    for (std::size_t g = 0; g < groups.size(); ++g) {
        EXPECT_EQ(groups[g].name, names[g]) << g;
        EXPECT_EQ(groups[g].kind, kinds[g]) << g;
        EXPECT_EQ(groups[g].unwrapSet.meshIndices, meshes[g]) << g;
        EXPECT_EQ(groups[g].bakeMeshes, meshes[g]) << g;
    }
}

// --- Atlas sizes -----------------------------------------------------------------------------

// Baking resolutions: only the normal-map setting is non-zero, so the two normal slots are
// the sized ones.
class AtlasSizeTest : public testing::Test {
protected:
    AtlasSizeTest()
    {
        settingsAccess->intParameters[qvnx::parameters::kIntNormalMapResolution] = 1024;
        settings.texMapAutoScaling = false;
    }

    // One group baking a quad of the world side whose UVs span uvSide.
    void addQuadGroup(double side, double uvSide, std::int32_t kind = 0)
    {
        const std::uint64_t mesh =
            atlas_test::addMesh(target, atlas_test::quadMesh(side, uvSide, 10.0 * target.meshes.size()));
        scales.push_back(1.0);
        AtlasGroup group;
        group.kind = kind;
        group.bakeMeshes = {mesh};
        groups.push_back(std::move(group));
    }

    void size(double pixelsPerUnit, std::int32_t powerOfTwo = 1, bool quiet = false,
              const std::vector<std::int32_t>* baseSizes = nullptr)
    {
        qvnx::ops::computeAtlasSize(target, target, scales, settings, powerOfTwo, pixelsPerUnit, baseSizes, groups,
                                    quiet);
    }

    using Sizes = std::map<std::int32_t, std::pair<std::int32_t, std::int32_t>>;
    static Sizes normalSlots(std::int32_t w, std::int32_t h)
    {
        return {{qvnmat::TSNormal, {w, h}}, {qvnmat::OSNormal, {w, h}}};
    }

    std::shared_ptr<qvntest::FakeSettingsAccess> settingsAccess = std::make_shared<qvntest::FakeSettingsAccess>();
    qvn::Service<qvnx::ISettingsAccess>::Guard guard{settingsAccess};
    pipeline_test::LogCapture log;
    qvnx::ops::CompactSettings settings;
    Asset target;
    std::vector<double> scales;
    std::vector<AtlasGroup> groups;
};

TEST_F(AtlasSizeTest, PixelsPerUnitBeyondTheLimitGive8192WithOneWarningPerSlot)
{
    addQuadGroup(9.0, 5.0); // density 81 / 25: 5000 pixels per unit give a side of 9000
    size(5000.0);
    EXPECT_EQ(groups[0].atlasSizes, normalSlots(8192, 8192));
    EXPECT_EQ(groups[0].meshUvSets, (std::map<std::int32_t, std::int32_t>{{0, 0}}));
    const std::string line = "WARNING: Pixel per unit for this asset would result in an exceedingly large atlas "
                             "(9000x9000), limited resolution to 8192x8192.\n";
    EXPECT_EQ(log.warning.str(), line + line);

    groups[0].atlasSizes.clear();
    log.warning.str("");
    size(5000.0, 1, true);
    EXPECT_EQ(groups[0].atlasSizes, normalSlots(8192, 8192));
    EXPECT_EQ(log.warning.str(), "");
}

TEST_F(AtlasSizeTest, HugeSidesAreLimitedBeforeTheyAreConverted)
{
    // k = 1e150 (far beyond 32 bits), and a square of pixels per unit that overflows.
    addQuadGroup(1.0, 1.0);
    addQuadGroup(1.0, 1.0);
    scales = {1e140, 1e150};
    size(1e10);
    for (const AtlasGroup& group : groups)
        EXPECT_EQ(group.atlasSizes, normalSlots(8192, 8192));
    EXPECT_NE(log.warning.str().find("(4294967295x4294967295)"), std::string::npos);
}

TEST_F(AtlasSizeTest, RectangularAtlasesWhenTheSideIsCloseToTheLowerPower)
{
    settings.allowRectangularAtlases = true;
    addQuadGroup(1.0, 1.0);
    size(1500.0);
    EXPECT_EQ(groups[0].atlasSizes, normalSlots(2048, 2048));
    EXPECT_EQ(groups[0].unwrapSet.scale, 1.0);

    size(1400.0);
    EXPECT_EQ(groups[0].atlasSizes, normalSlots(2048, 1024));
    EXPECT_EQ(groups[0].unwrapSet.scale, 2.0);

    // Rectangles need rounding up: rounding down gives squares.
    AtlasGroup& group = groups[0];
    group.atlasSizes.clear();
    group.unwrapSet.scale = 1.0;
    size(1400.0, 2);
    EXPECT_EQ(group.atlasSizes, normalSlots(1024, 1024));
    EXPECT_EQ(group.unwrapSet.scale, 1.0);
}

TEST_F(AtlasSizeTest, AutoScalingSharesTheBaseSizeByAreaAndSquaresMixedGroups)
{
    settings.texMapAutoScaling = true;
    settings.allowRectangularAtlases = true;
    std::vector<std::int32_t> base(52, 0);
    base[qvnmat::TSNormal] = 1400;
    base[qvnmat::OSNormal] = 1400;
    addQuadGroup(1.0, 1.0);
    size(0.0, 1, false, &base);
    EXPECT_EQ(groups[0].atlasSizes, normalSlots(2048, 1024));
    EXPECT_EQ(groups[0].unwrapSet.scale, 2.0);

    // One rectangular and one square slot: every entry becomes square.
    base[qvnmat::OSNormal] = 1500;
    groups[0].unwrapSet.scale = 1.0;
    size(0.0, 1, false, &base);
    EXPECT_EQ(groups[0].atlasSizes, normalSlots(2048, 2048));
    EXPECT_EQ(groups[0].unwrapSet.scale, 1.0);

    // A second group of three times the area: sides 1024 * sqrt(1/4) and 1024 * sqrt(3/4).
    settings.allowRectangularAtlases = false;
    base.assign(52, 1024);
    groups[0].atlasSizes.clear();
    addQuadGroup(std::sqrt(3.0), 1.0);
    size(0.0, 3, false, &base);
    EXPECT_EQ(groups[0].atlasSizes, normalSlots(512, 512));
    EXPECT_EQ(groups[1].atlasSizes, normalSlots(1024, 1024)); // 886 rounds to the nearer power
}

TEST_F(AtlasSizeTest, GroupsWithoutMeasurableDensityGetNoSizes)
{
    settings.texMapAutoScaling = true;
    std::vector<std::int32_t> base(52, 1024);
    addQuadGroup(1.0, 1.0);
    scales = {0.0}; // never instanced: no world area, total density 0
    size(0.0, 1, false, &base);
    EXPECT_TRUE(groups[0].atlasSizes.empty());

    // Without auto scaling and without pixels per unit nothing is sized either.
    settings.texMapAutoScaling = false;
    scales = {1.0};
    size(0.0);
    EXPECT_TRUE(groups[0].atlasSizes.empty());
}

TEST_F(AtlasSizeTest, NormalGroupsSharingBakeMeshesAreSkipped)
{
    settings.texMapAutoScaling = true;
    std::vector<std::int32_t> base(52, 1024);
    addQuadGroup(1.0, 1.0);
    addQuadGroup(1.0, 1.0, 2);
    size(0.0, 2, false, &base);
    EXPECT_EQ(groups[0].atlasSizes, normalSlots(512, 512)); // half the area each: 724 -> 512
    EXPECT_EQ(groups[1].atlasSizes, normalSlots(512, 512));

    for (AtlasGroup& group : groups)
        group.atlasSizes.clear();
    groups[1].bakeMeshes.push_back(0);
    size(0.0, 2, false, &base);
    EXPECT_EQ(groups[0].atlasSizes, normalSlots(1024, 1024)); // the whole share: 1024
    EXPECT_TRUE(groups[1].atlasSizes.empty());
}

} // namespace
