/*
 * Checks how SizeBudget splits a size limit between mesh and textures and how it shrinks textures
 * to fit. Most tests fill a BudgetState by hand, call one step and compare the numbers. State
 * carries over between reduction calls: reductionStep decides whether atlas slots or kept textures
 * are due, and slotCursor holds the place in the slot cycle. Later tests cover resizing by
 * divisor, upgrading cheap slots and rebuilding the entries from an asset.
 */
#include "CompactionStepsSupport.h"
#include "PipelineTestSupport.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "pipeline/SizeBudget.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace budget_test {

using qvnx::ops::SizeBudget;
using qvnx::ops::TextureBudgetInfo;

constexpr double kL = 1024.0 * 1024.0; // a limit of 1 MB

struct BudgetState {
    SizeBudget state;
    std::vector<std::shared_ptr<qvnmat::Texture>> textures;

    BudgetState() { state.megabyteLimit = 1.0; }

    // Adds a bookkeeping entry for a new texture of the given size.
    TextureBudgetInfo& addTexture(std::uint64_t width, std::uint64_t height, bool inAtlas, double bytes,
                                  std::int32_t slot = 0)
    {
        textures.push_back(qvnmat::makeTexture(width, height, qvnmat::RGB8));
        TextureBudgetInfo info;
        info.texture = textures.back();
        info.inAtlas = inAtlas;
        info.bytes = bytes;
        info.slots = {slot};
        // Returns the stored entry, not the local copy, so a test can set or watch its divisor.
        // The resize test holds one such reference while adding a second entry, so references into
        // textureInfos must survive insertion.
        return state.textureInfos[textures.back().get()] = info;
    }
};

TEST(TextureBudget, SplitsTheTextureBudgetBetweenKeptAndAtlasTextures)
{
    struct Case {
        const char* name;
        std::vector<std::pair<bool, double>> entries; // inAtlas, bytes
        bool dropped;
        double kept;
        double atlas;
    };
    // Half of 1000 is 500, and 0.95 of that is 475. Kept bytes of 480 lie above 475 and get the
    // even split; kept bytes of 100 lie below, so the kept side gets only 102 and the atlas side
    // the other 898. With preservation dropped, the kept side gets nothing although its texture is
    // the only entry.
    const std::vector<Case> cases = {
        {"no textures", {}, false, 0, 1000},
        {"no kept texture", {{true, 50}}, false, 0, 1000},
        {"no atlas texture", {{false, 50}}, false, 1000, 0},
        {"both, kept bytes large", {{true, 50}, {false, 480}}, false, 500, 500},
        {"both, kept bytes below 0.95 of half", {{true, 50}, {false, 100}}, false, 102, 898},
        {"preservation dropped", {{false, 480}}, true, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BudgetState b;
        for (const auto& [inAtlas, bytes] : c.entries)
            b.addTexture(4, 4, inAtlas, bytes);
        EXPECT_TRUE(b.state.setTextureBudget(1000, c.dropped));
        EXPECT_DOUBLE_EQ(b.state.textureBudget, 1000);
        EXPECT_DOUBLE_EQ(b.state.keptTextureBudget, c.kept);
        EXPECT_DOUBLE_EQ(b.state.atlasTextureBudget, c.atlas);
        EXPECT_FALSE(b.state.setTextureBudget(1000, c.dropped)) << "nothing changed the second time";
    }
}

TEST(TextureBudget, SizeBudgetsKeepNegativeValuesAndGiveTheMeshWhatTexturesLeave)
{
    BudgetState b;
    b.state.meshBudget = 77;
    b.state.textureBudget = 88;
    // The mesh budget comes first, then the texture budget. A negative value leaves the stored
    // one, so two of them report no change.
    EXPECT_FALSE(b.state.setBudgets(-1, -1, false, false));
    EXPECT_DOUBLE_EQ(b.state.meshBudget, 77);
    EXPECT_DOUBLE_EQ(b.state.textureBudget, 88);

    // The rest of the limit is larger than the mesh asks: the mesh gets 0.95 of it.
    EXPECT_TRUE(b.state.setBudgets(1000, 100000, false, false));
    // The texture share and a fixed 5120 bytes come off the limit first: (1048576 - 100000 - 5120)
    // * 0.95 = 896283.2, far more than the 1000 asked for.
    EXPECT_DOUBLE_EQ(b.state.meshBudget, (kL - 100000 - 5120) * 0.95);

    // The keep flag leaves the mesh budget alone.
    EXPECT_TRUE(b.state.setBudgets(1000, 200000, true, false));
    // Without the flag, the larger texture share would have cut the mesh to (1048576 - 200000 -
    // 5120) * 0.95 = 801283.2.
    EXPECT_DOUBLE_EQ(b.state.meshBudget, (kL - 100000 - 5120) * 0.95);

    // A mesh budget above the rest is taken as it is.
    EXPECT_TRUE(b.state.setBudgets(kL, -1, false, false));
    // The 5120 bytes alone keep the rest below kL, so a request of kL exceeds it whatever the
    // textures hold.
    EXPECT_DOUBLE_EQ(b.state.meshBudget, kL);
}

TEST(TextureBudget, ReductionDoesNothingWhenCoveredAndOneStepWhenForced)
{
    BudgetState b;
    b.state.slotSizes[5] = 1024;
    b.state.textureBytes = 10;
    b.state.textureBudget = 100;
    const qvnx::ops::TextureReduction covered = b.state.reduceTextures(false);
    EXPECT_FALSE(covered.changed);
    EXPECT_EQ(b.state.reductionStep, 0);
    EXPECT_FALSE(covered.halvedSlot);
    EXPECT_FALSE(covered.normalSkipped);

    const qvnx::ops::TextureReduction forced = b.state.reduceTextures(true);
    EXPECT_TRUE(forced.changed);
    EXPECT_EQ(b.state.reductionStep, 1);
    EXPECT_EQ(b.state.slotSizes[5], 512) << "an even step halves the emissive slot";
    EXPECT_TRUE(forced.halvedSlot);
    EXPECT_EQ(b.state.slotCursor, 1);
}

TEST(TextureBudget, OddStepsHalveKeptTexturesAndEvenStepsAtlasSlots)
{
    BudgetState b;
    TextureBudgetInfo& kept = b.addTexture(64, 64, false, 400);
    b.state.slotSizes[5] = 1024;
    b.state.slotStats.bytesPerTexel[5] = 0.001;
    // The total budget is covered, so each forced call takes exactly one step; the kept and
    // atlas budgets of 0 let both kinds of step act.
    b.state.textureBudget = 1e12;
    b.state.keptTextureBudget = 0;
    b.state.atlasTextureBudget = 0;
    b.state.textureBytes = 1;
    b.state.atlasTextureBytes = 1;
    b.state.keptTextureBytes = 1;
    b.state.reduceTextures(true); // step 0: atlas
    EXPECT_EQ(b.state.slotSizes[5], 512);
    EXPECT_EQ(kept.divisor, 1);
    b.state.reduceTextures(true); // step 1: kept
    EXPECT_EQ(kept.divisor, 2);
    // Still 512: an odd step must leave the atlas slots alone, just as the even step before it
    // left the divisor at 1.
    EXPECT_EQ(b.state.slotSizes[5], 512);
}

TEST(TextureBudget, AtlasSlotsAreHalvedInTheFifteenEntryCycle)
{
    const std::vector<std::vector<std::int32_t>> cycle = {
        {5}, {10}, {16, 17}, {18}, {20}, {21, 22}, {24, 25}, {26}, {2, 9, 3}, {15}, {0, 1}, {13}, {14}, {6, 7}, {}};
    BudgetState b;
    b.state.slotSizes.fill(64);
    for (std::size_t i = 0; i < cycle.size(); ++i) {
        const std::vector<std::int32_t> slots = b.state.pickAtlasSlotsToHalve();
        // The empty last entry of the table stands for slots 32 to 49, which are built here rather
        // than listed.
        if (i == 14) {
            std::vector<std::int32_t> expected;
            for (std::int32_t s = 32; s <= 49; ++s)
                expected.push_back(s);
            EXPECT_EQ(slots, expected);
        } else {
            EXPECT_EQ(slots, cycle[i]) << "cursor " << i;
        }
    }
    // Past the cycle: nothing, and the cycle starts again.
    EXPECT_TRUE(b.state.pickAtlasSlotsToHalve().empty());
    EXPECT_EQ(b.state.slotCursor, 0);
    EXPECT_EQ(b.state.pickAtlasSlotsToHalve(), std::vector<std::int32_t>{5});

    // Slots of size 0 are left out; an atlas budget above the atlas bytes picks nothing and
    // keeps the cursor.
    b.state.slotSizes[10] = 0;
    // Slot 10 is the only member of its entry, so the pick comes back empty, yet the cursor moves
    // from 1 to 2. An empty result therefore does not mean that the cycle is over.
    EXPECT_TRUE(b.state.pickAtlasSlotsToHalve().empty());
    EXPECT_EQ(b.state.slotCursor, 2);
    b.state.atlasTextureBudget = 10;
    b.state.atlasTextureBytes = 5;
    EXPECT_TRUE(b.state.pickAtlasSlotsToHalve().empty());
    EXPECT_EQ(b.state.slotCursor, 2);
}

TEST(TextureBudget, NormalSlotsBelow512AreDropped)
{
    for (const auto& [size, expected] : std::vector<std::pair<std::int32_t, std::int32_t>>{{256, 0}, {512, 512}}) {
        BudgetState b;
        b.state.slotSizes[6] = size;
        b.state.slotSizes[7] = size;
        // No bytes or budgets are set and the 512 case reports no change, so small normal slots
        // are dropped apart from any halving step.
        const qvnx::ops::TextureReduction reduction = b.state.reduceTextures(false);
        EXPECT_EQ(b.state.slotSizes[6], expected);
        EXPECT_EQ(b.state.slotSizes[7], expected);
        EXPECT_EQ(reduction.normalSkipped, expected == 0);
        EXPECT_EQ(reduction.changed, expected == 0);
    }
}

TEST(TextureBudget, AKeptTextureStopsHalvingAtOneTexel)
{
    // A budget of 0 can never be met; the divisor must stop at the texture's size instead of
    // doubling until it overflows.
    BudgetState b;
    TextureBudgetInfo& kept = b.addTexture(2, 2, false, 10);
    b.state.textureBytes = 10;
    b.state.keptTextureBytes = 10;
    EXPECT_TRUE(b.state.reduceTextures(false).changed);
    EXPECT_EQ(kept.divisor, 2);
    // One step takes the divisor from 1 to 2, which makes a 2 x 2 texture a single texel. The
    // budget stays unmet after that, so it is the step count, not the size, that ends the loop.
    EXPECT_EQ(b.state.reductionStep, 1001);
    EXPECT_FALSE(b.state.halveLargestKeptTexture());
}

TEST(TextureBudget, KeptTexturesAreResizedByTheirDivisorAndTheSlotMaximum)
{
    steps_test::StepsScope scope;
    BudgetState b;
    qvnx::Asset asset;
    asset.meshes.push_back(pipeline_test::squareMesh());
    asset.meshes[0]->materialIndex = 0;
    steps_test::addGltfMaterial(asset);
    const auto material = qvnmat::activeSlotMaterial(asset.materialGroups[0]);
    ASSERT_TRUE(material);

    // In whole numbers 3 / 4 is 0 and 5 / 4 is 1, so the width needs a lower bound of one texel.
    TextureBudgetInfo& small = b.addTexture(3, 5, false, 10, 0);
    small.divisor = 4;
    // 64 / 2 gives 32, still above the normal maximum of 16 set below, so the smaller limit
    // decides.
    TextureBudgetInfo& large = b.addTexture(64, 64, false, 10, 6);
    large.divisor = 2;
    material->setTexture(qvnmat::BaseColor, small.texture);
    material->setTexture(qvnmat::TSNormal, large.texture);
    qvnx::settings::SGltfExport gltf;
    gltf.pbrMaterial.maxTextureResolution.normal = qvnx::settings::SettingInt(16);

    b.state.resizeKeptTextures(asset, gltf);
    const auto& resized = *material;
    const auto base = resized.getTexture(qvnmat::BaseColor);
    const auto normal = resized.getTexture(qvnmat::TSNormal);
    ASSERT_TRUE(base && normal);
    EXPECT_EQ(base->image->getWidth(), 1u);
    EXPECT_EQ(base->image->getHeight(), 1u);
    EXPECT_EQ(normal->image->getWidth(), 16u);
    EXPECT_EQ(normal->image->getHeight(), 16u);
}

TEST(TextureBudget, SlotMaximumTakesOnlyMembersTheConfigurationWrote)
{
    qvnx::settings::SGltfExport gltf;
    auto& r = gltf.pbrMaterial.maxTextureResolution;
    // Slots without a written member of their own, such as 0 and 40, fall back to this value.
    r.default_.value = 4096;
    r.normal = qvnx::settings::SettingInt(1024);
    r.specular = qvnx::settings::SettingInt(300);
    struct Case {
        std::int32_t slot;
        std::int32_t expected;
    };
    for (const Case& c : std::vector<Case>{{6, 1024}, {7, 1024}, {0, 4096}, {24, 300}, {25, 300}, {40, 4096}})
        EXPECT_EQ(qvnx::ops::maxTextureResolutionForSlot(c.slot, gltf), c.expected) << "slot " << c.slot;
    // Slots 24 and 25 used specular while specularColor was unwritten. Once written, specularColor
    // wins for both and the 300 no longer counts.
    r.specularColor = qvnx::settings::SettingInt(200);
    EXPECT_EQ(qvnx::ops::maxTextureResolutionForSlot(24, gltf), 200);
    EXPECT_EQ(qvnx::ops::maxTextureResolutionForSlot(25, gltf), 200);
}

// One atlas group whose slots all start at 64 x 64, with statistics to match; groupId 0 ties the
// record to groups[0]. Bytes follow from the cost per texel: 4096 * 0.1 = 409.6.
struct UpgradeFixture {
    BudgetState b;
    std::vector<qvnx::ops::AtlasGroup> groups;
    UpgradeFixture(std::vector<std::pair<std::int32_t, double>> slots, double atlasBudget)
    {
        groups.resize(1);
        qvnx::ops::SlotSizeStats record;
        record.groupId = 0;
        for (const auto& [slot, bytesPerTexel] : slots) {
            groups[0].atlasSizes[slot] = {64, 64};
            record.texels[slot] = 4096;
            record.bytes[slot] = 4096 * bytesPerTexel;
        }
        b.state.groupStats.push_back(record);
        b.state.atlasTextureBudget = atlasBudget;
    }
    void upgrade() { b.state.upgradeCheapSlots(groups); }
    std::int32_t side(std::int32_t slot) { return groups[0].atlasSizes[slot].first; }
};

TEST(TextureBudget, CheapNormalSlotsAreUpgradedFirstAndBaseColourNotWithOpacity)
{
    {
        // The cheapest eligible slot (normals at 0.1 bytes per texel) doubles first.
        UpgradeFixture f({{0, 0.5}, {6, 0.1}}, 0.05 * kL);
        // At 0.1 bytes per texel a side of 128 costs about 1638 bytes, which fits easily into the
        // budget of 52428.8.
        f.upgrade();
        EXPECT_GT(f.side(6), 64);
        EXPECT_GE(f.side(6), f.side(0));
    }
    {
        UpgradeFixture f({{0, 0.1}, {1, 0.1}}, 0.05 * kL);
        f.upgrade();
        EXPECT_EQ(f.side(0), 64) << "base colour stays with an opacity candidate";
        EXPECT_EQ(f.side(1), 64) << "opacity is never upgraded";
    }
    {
        // 0.01 x L exceeds what is left: nothing changes.
        UpgradeFixture f({{6, 0.1}}, 0.005 * kL);
        f.upgrade();
        EXPECT_EQ(f.side(6), 64);
    }
}

TEST(TextureBudget, BookkeepingSortsTexturesByBake)
{
    BudgetState b;
    qvnx::Asset asset;
    asset.meshes.push_back(pipeline_test::squareMesh());
    asset.meshes[0]->materialIndex = 0;
    steps_test::addGltfMaterial(asset);
    const auto material = qvnmat::activeSlotMaterial(asset.materialGroups[0]);
    ASSERT_TRUE(material);
    const auto latest = qvnmat::makeTexture(4, 4, qvnmat::RGB8);
    const auto earlier = qvnmat::makeTexture(4, 4, qvnmat::RGB8);
    const auto kept = qvnmat::makeTexture(2, 2, qvnmat::RGB8);
    material->setTexture(qvnmat::BaseColor, latest);
    material->setTexture(qvnmat::TSNormal, earlier);
    material->setTexture(qvnmat::Emissive, kept);
    material->setTexture(qvnmat::Occlusion, kept); // met again: keeps its first entry
    // There are two ways to count as an atlas texture: latest belongs to the current pass, earlier
    // is known only from the history. The third texture is in neither map and so counts as kept.
    b.state.passAtlasTextures[latest.get()] = 0;
    b.state.atlasTextureHistory[earlier.get()] = 0;
    b.state.groupStats.resize(1);

    qvnx::SlotTextureBytes bytes;
    bytes[0][qvnmat::BaseColor] = 32;
    bytes[0][qvnmat::TSNormal] = 16;
    bytes[0][qvnmat::Emissive] = 8;
    // Large on purpose: counting the shared texture a second time would give 1008 kept bytes
    // instead of 8.
    bytes[0][qvnmat::Occlusion] = 1000;
    b.state.rebuildTextureBookkeeping(asset, bytes);

    ASSERT_EQ(b.state.textureInfos.size(), 3u);
    const TextureBudgetInfo& l = b.state.textureInfos.at(latest.get());
    const TextureBudgetInfo& e = b.state.textureInfos.at(earlier.get());
    const TextureBudgetInfo& k = b.state.textureInfos.at(kept.get());
    EXPECT_TRUE(l.inAtlas);
    EXPECT_TRUE(e.inAtlas);
    EXPECT_FALSE(k.inAtlas);
    EXPECT_EQ(k.slots, std::vector<std::int32_t>{qvnmat::Emissive});
    EXPECT_DOUBLE_EQ(k.bytes, 8);
    // 32 + 16: textures of earlier bakes still count towards the atlas bytes, though they get no
    // statistics.
    EXPECT_DOUBLE_EQ(b.state.atlasTextureBytes, 48);
    EXPECT_DOUBLE_EQ(b.state.keptTextureBytes, 8);
    // Statistics only for the latest bake.
    EXPECT_DOUBLE_EQ(b.state.slotStats.texels[qvnmat::BaseColor], 16);
    EXPECT_DOUBLE_EQ(b.state.slotStats.bytesPerTexel[qvnmat::BaseColor], 2);
    EXPECT_DOUBLE_EQ(b.state.groupStats[0].bytes[qvnmat::BaseColor], 32);
    EXPECT_DOUBLE_EQ(b.state.slotStats.texels[qvnmat::TSNormal], 0);
    // The rebuild also enters the latest texture in the history under its group, so it still
    // counts as an atlas texture once a later pass replaces it.
    EXPECT_EQ(b.state.atlasTextureHistory.at(latest.get()), 0);
}

} // namespace budget_test
