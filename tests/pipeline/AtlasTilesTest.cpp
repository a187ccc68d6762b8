/*
 * Tests how the materials of a scene are turned into atlas tiles, and how a finished group of
 * tiles is split into bins. Most tests fill an AggregationScene with textured materials, give each
 * material a square, run buildAtlasTiles through tilesOf and read the result back through tileOf,
 * merged and texel. The central link is tileOfMaterial: it maps a material to a tile number, and
 * that number indexes tileWeights, tileAspects and the lists in tilesBySlot alike. The materials
 * must be complete before tilesOf runs, because the group is computed from the scene at that
 * moment. The split test needs no scene; it writes the group's fields by hand.
 */
#include "AggregationSupport.h"
#include "material/Image.h"
#include "material/SlotMaterial.h"

#include <gtest/gtest.h>

#include <cmath>

namespace aggregation_test {
namespace {

using qvnx::ops::buildAtlasTiles;

// Builds the tiles of every material of the scene but the asset's default group 0, with one
// merged material (all in one class).
AggregationGroup tilesOf(AggregationScene& scene, const qvnx::TextureCoverageMap& densities)
{
    // The class list and the merged material have to be in the group before buildAtlasTiles is
    // called, which adds the slots, tiles and weights to the same object. The two lists run in
    // parallel: class 0 belongs to merged material 0.
    AggregationGroup group;
    std::vector<std::int32_t> materials;
    for (std::int32_t m = 1; m < static_cast<std::int32_t>(scene.asset.materialGroups.size()); ++m)
        materials.push_back(m);
    // Material numbers are 32 bits wide in the call but 64 bits wide in the class lists, so the
    // vector is built from a range instead of being copied.
    group.materialClasses.push_back(std::vector<std::int64_t>(materials.begin(), materials.end()));
    group.mergedMaterials.push_back(std::make_shared<qvnmat::MaterialGroup>(std::make_shared<qvnmat::GLTFMaterial>()));
    // A failed build is recorded without stopping, so the caller still gets the group; its own
    // checks, or the at() lookups in tileOf, then fail as well.
    EXPECT_TRUE(buildAtlasTiles(scene.asset, materials, densities, group).ok());
    return group;
}

// Uses the scene's own densities, so each texture instance they contain counts as measured. Tests
// that need gaps pass an edited map to the other overload.
AggregationGroup tilesOf(AggregationScene& scene) { return tilesOf(scene, scene.densities()); }

qvnmat::SlotMaterial& merged(const AggregationGroup& group)
{
    // The group is const, but the material behind the shared pointer is not, so the reference
    // allows changes. It is valid as long as something still owns that material.
    return *qvnmat::activeSlotMaterial(group.mergedMaterials.at(0));
}

// Goes from material to tile number and then to the tile of that slot. Both maps and the list are
// read with at(), so a slot or material without a tile throws and fails the test instead of adding
// an empty entry. The reference points into the group, which must outlive it.
const qvnx::ops::AtlasTile& tileOf(const AggregationGroup& group, AttributeSlot slot, std::int32_t material)
{
    return group.tilesBySlot.at(slot).at(static_cast<std::size_t>(group.tileOfMaterial.at(material)));
}

std::array<double, 4> texel(const std::shared_ptr<qvnmat::TextureImage>& image, std::uint64_t x, std::uint64_t y)
{
    return image->getImage().getPixelXY(x, y);
}

// Three materials give two tiles because a and b use one texture. The shared tile takes its aspect
// from the image: 8 / 4 = 2.
TEST(AtlasTiles, MaterialsWithTheSameImagesShareOneTileAndWeightsFollowDensity)
{
    AggregationScene scene;
    const auto shared = patternTexture(8, 4, 1);
    const std::int32_t a = scene.addTextured(shared);
    const std::int32_t b = scene.addTextured(shared);
    const std::int32_t c = scene.addTextured(patternTexture(4, 4, 2));
    for (const std::int32_t m : {a, b, c})
        scene.addSquare(m);
    const AggregationGroup group = tilesOf(scene);
    EXPECT_EQ(group.slots, std::vector<std::int32_t>{qvnmat::BaseColor});
    EXPECT_EQ(group.tileOfMaterial.at(a), group.tileOfMaterial.at(b));
    EXPECT_NE(group.tileOfMaterial.at(a), group.tileOfMaterial.at(c));
    ASSERT_EQ(group.tileWeights.size(), 2u);
    const std::size_t sharedTile = static_cast<std::size_t>(group.tileOfMaterial.at(a));
    EXPECT_DOUBLE_EQ(group.tileAspects[sharedTile], 2.0);
    EXPECT_GT(group.tileWeights[sharedTile], 0.0);
    // Compares pointers, not pixels: without a factor the tile uses the texture's image itself and
    // no new one is made.
    EXPECT_EQ(tileOf(group, qvnmat::BaseColor, a).image, shared->image);
    EXPECT_EQ(tileOf(group, qvnmat::BaseColor, a).width, 8);
    EXPECT_EQ(tileOf(group, qvnmat::BaseColor, a).height, 4);
}

TEST(AtlasTiles, FactorsOnTexturedSlotsGiveTextureTimesFactor)
{
    // One row per factor. Width and kept together tell the three outcomes apart: a new image of
    // the texture's size, a 1 x 1 image, or the untouched original.
    struct Case {
        const char* name;
        MaterialValue factor;
        qvnmat::PixelType type;
        std::uint64_t width;           // 1: a uniform image of the factor
        bool kept;                     // the texture's own image
        std::array<double, 4> texel00; // expected texel (0, 0) of the tile image
    };
    // Texel (0, 0) of pattern seed 1: r 50, g 80, b 108 (of 255), alpha 1.
    const double r = 50 / 255.0, g = 80 / 255.0, b = 108 / 255.0;
    // The factor applies to linear light, so the texel is decoded, halved and encoded again: 50
    // becomes about 36.5 of 255. Halving the stored value would give 25, far outside the tolerance
    // used below.
    const double halfR = std::pow(std::pow(r, 2.2) * 0.5, 1 / 2.2);
    // Base colour has three components; its alpha lives in the opacity slot.
    const Case cases[] = {
        {"half red", {0.5, 1, 1, 1}, qvnmat::RGBA8, 4, false, {halfR, g, b, 1}},
        {"zeros and ones keep the texture's other channels", {1, 0, 1, 1}, qvnmat::RGB8, 4, false, {r, 0, b, 1}},
        {"an alpha factor is not a colour component", {1, 1, 1, 0}, qvnmat::RGBA8, 4, true, {r, g, b, 1}},
        {"all zero is uniform", {0, 0, 0, 0}, qvnmat::RGBA8, 1, false, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AggregationScene scene;
        const auto texture = patternTexture(4, 4, 1, c.type);
        const std::int32_t factored = scene.addTextured(texture);
        scene.material(factored).setValue(qvnmat::BaseColor, c.factor);
        // A second, different texture is needed to get two tiles. With a single tile the group
        // holds no tiles at all, as OneTileLeavesNoWeights shows, and tileOf would throw.
        const std::int32_t other = scene.addTextured(patternTexture(4, 4, 2));
        scene.addSquare(factored);
        scene.addSquare(other);
        const AggregationGroup group = tilesOf(scene);
        const auto& image = tileOf(group, qvnmat::BaseColor, factored).image;
        ASSERT_TRUE(image);
        // An expected false matters as much as true here: a multiplied result must be a new image,
        // as the source texture may be in use elsewhere.
        EXPECT_EQ(image == texture->image, c.kept);
        EXPECT_EQ(image->getWidth(), c.width);
        const auto value = texel(image, 0, 0);
        // One and a half steps of an 8-bit channel leave room for rounding when the product is
        // encoded and stored.
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(value[k], c.texel00[k], 1.5 / 255.0) << "channel " << k;
        // Multiplied images keep the pattern: texel (1, 0) differs in red.
        if (c.width > 1) {
            EXPECT_NE(texel(image, 1, 0)[0], value[0]);
        }
    }
}

TEST(AtlasTiles, ConstantValuesBecomeUniformTilesOrTheMergedValue)
{
    AggregationScene scene;
    const std::int32_t a = scene.addTextured(patternTexture(4, 4, 1));
    const std::int32_t b = scene.addTextured(patternTexture(4, 4, 2));
    scene.material(a).setValue(qvnmat::Metallic, MaterialValue(0.2, 0, 0, 0));
    scene.material(b).setValue(qvnmat::Metallic, MaterialValue(0.6, 0, 0, 0));
    for (const std::int32_t m : {a, b})
        scene.material(m).setValue(qvnmat::Roughness, MaterialValue(0.25, 0, 0, 0));
    scene.addSquare(a);
    scene.addSquare(b);
    const AggregationGroup group = tilesOf(scene);

    // Roughness is missing from the slots because one number serves both materials; an atlas for
    // it would hold the same value everywhere.
    EXPECT_EQ(group.slots, (std::vector<std::int32_t>{qvnmat::BaseColor, qvnmat::Metallic}));
    const auto& metalA = tileOf(group, qvnmat::Metallic, a);
    ASSERT_TRUE(metalA.image);
    EXPECT_EQ(metalA.width, 1);
    EXPECT_EQ(metalA.height, 1);
    EXPECT_NEAR(texel(metalA.image, 0, 0)[0], 0.2, 1 / 255.0);
    EXPECT_NEAR(texel(tileOf(group, qvnmat::Metallic, b).image, 0, 0)[0], 0.6, 1 / 255.0);
    // Uniform tiles weigh nothing; the textured slot sets the weights.
    EXPECT_GT(group.tileWeights.at(0), 0.0);
    // The common roughness differs from the default 1 and goes onto the merged material.
    ASSERT_TRUE(merged(group).getValue(qvnmat::Roughness));
    EXPECT_DOUBLE_EQ((*merged(group).getValue(qvnmat::Roughness))[0], 0.25);
    // Metallic is carried by the tiles, so the merged material must not have a value of its own
    // for it.
    EXPECT_FALSE(merged(group).getValue(qvnmat::Metallic));
}

// Tiles hold thickness as a fraction of the largest value, here 2.0: 0.5 / 2 = 0.25 and 2 / 2 = 1.
// The merged material keeps the 2.0, so texel times value gives back each material's thickness.
TEST(AtlasTiles, ThicknessIsScaledByTheLargestValue)
{
    AggregationScene scene;
    const std::int32_t a = scene.addTextured(patternTexture(4, 4, 1));
    const std::int32_t b = scene.addTextured(patternTexture(4, 4, 2));
    scene.material(a).setValue(qvnmat::Thickness, MaterialValue(0.5, 0, 0, 0));
    scene.material(b).setValue(qvnmat::Thickness, MaterialValue(2.0, 0, 0, 0));
    scene.addSquare(a);
    scene.addSquare(b);
    const AggregationGroup group = tilesOf(scene);
    EXPECT_NEAR(texel(tileOf(group, qvnmat::Thickness, a).image, 0, 0)[0], 0.25, 1 / 255.0);
    EXPECT_NEAR(texel(tileOf(group, qvnmat::Thickness, b).image, 0, 0)[0], 1.0, 1 / 255.0);
    ASSERT_TRUE(merged(group).getValue(qvnmat::Thickness));
    EXPECT_EQ(*merged(group).getValue(qvnmat::Thickness), MaterialValue(2.0, 0, 0, 0));
}

TEST(AtlasTiles, TexturesOffUvSetZeroOrUnmeasuredDoNotMakeTiles)
{
    // A texture on UV set 1 alone makes no atlas slot.
    {
        AggregationScene scene;
        const std::int32_t a = scene.addTextured(patternTexture(4, 4, 1));
        const std::int32_t b = scene.addTextured(patternTexture(4, 4, 2));
        // The last argument is the UV set. The slots expected below hold the base colour alone, so
        // the occlusion texture on set 1 is left out although its material is part of the group.
        scene.material(a).setTexture(qvnmat::Occlusion, patternTexture(4, 4, 3), 1);
        scene.addSquare(a);
        scene.addSquare(b);
        EXPECT_EQ(tilesOf(scene).slots, std::vector<std::int32_t>{qvnmat::BaseColor});
    }
    // An instance missing from the densities is treated as absent: its value (or nothing)
    // stands in.
    {
        AggregationScene scene;
        const std::int32_t a = scene.addTextured(patternTexture(4, 4, 1));
        const std::int32_t b = scene.addTextured(patternTexture(4, 4, 2));
        const std::int32_t c = scene.addTextured(patternTexture(4, 4, 3));
        scene.material(b).setValue(qvnmat::BaseColor, MaterialValue(1, 0, 0, 1));
        for (const std::int32_t m : {a, b, c})
            scene.addSquare(m);
        // Works on a copy, so the materials still refer to their textures and just the
        // measurements are missing. The map is keyed by texture instance, which is why each entry
        // is looked up through its material.
        qvnx::TextureCoverageMap densities = scene.densities();
        densities.erase(scene.material(b).getTextureInstance(qvnmat::BaseColor));
        densities.erase(scene.material(c).getTextureInstance(qvnmat::BaseColor));
        const AggregationGroup group = tilesOf(scene, densities);
        // Materials b and c still count as tiles of their own. The value of b gives a 1 x 1 image,
        // while c has neither a measured texture nor a value and gets a tile without an image.
        ASSERT_EQ(group.tileWeights.size(), 3u);
        EXPECT_EQ(tileOf(group, qvnmat::BaseColor, b).width, 1);
        EXPECT_FALSE(tileOf(group, qvnmat::BaseColor, c).image);
        EXPECT_EQ(group.tileWeights.at(static_cast<std::size_t>(group.tileOfMaterial.at(b))), 0.0);
    }
}

// When all materials end up on one tile there is nothing to pack. The material map stays filled,
// but weights and tiles are empty, so a tile number from the map must not be used as an index
// without checking.
TEST(AtlasTiles, OneTileLeavesNoWeights)
{
    AggregationScene scene;
    const auto shared = patternTexture(4, 4, 1);
    const std::int32_t a = scene.addTextured(shared);
    const std::int32_t b = scene.addTextured(shared);
    scene.addSquare(a);
    scene.addSquare(b);
    const AggregationGroup group = tilesOf(scene);
    EXPECT_EQ(group.tileOfMaterial.size(), 2u);
    EXPECT_TRUE(group.tileWeights.empty());
    EXPECT_TRUE(group.tilesBySlot.empty());
}

TEST(AtlasTiles, SplitByWeightBalancesBinsAndRenumbers)
{
    AggregationGroup group;
    group.slots = {qvnmat::BaseColor};
    group.tileWeights = {5, 3, 3, 1};
    group.tileAspects = {1, 2, 3, 4};
    group.tilesBySlot[qvnmat::BaseColor].resize(4);
    // Gives each tile a width that names its old number, so a tile can be recognised after
    // renumbering: 13 is old tile 3.
    for (int i = 0; i < 4; ++i)
        group.tilesBySlot[qvnmat::BaseColor][i].width = 10 + i;
    // Material numbers start at 7 while tiles start at 0, so confusing the two shows up in the
    // checks.
    group.tileOfMaterial = {{7, 0}, {8, 1}, {9, 2}, {10, 3}};
    group.materialClasses = {{7, 8}, {9, 10}};
    for (int j = 0; j < 2; ++j)
        group.mergedMaterials.push_back(
            std::make_shared<qvnmat::MaterialGroup>(std::make_shared<qvnmat::GLTFMaterial>()));

    std::vector<AggregationGroup> parts;
    // The weights add up to 12, and both bins reach 6: tiles 0 and 3 (5 + 1) in the first, tiles 1
    // and 2 (3 + 3) in the second.
    group.splitByWeight(2, parts);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].tileWeights, (std::vector<double>{5, 1}));
    EXPECT_EQ(parts[0].tileAspects, (std::vector<double>{1, 4}));
    EXPECT_EQ(parts[1].tileWeights, (std::vector<double>{3, 3}));
    // Tile numbers start again at 0 in each part: old tile 3 is the second tile of part 0, so
    // material 10 now maps to 1.
    EXPECT_EQ(parts[0].tileOfMaterial, (std::map<std::int32_t, std::int64_t>{{7, 0}, {10, 1}}));
    EXPECT_EQ(parts[1].tileOfMaterial, (std::map<std::int32_t, std::int64_t>{{8, 0}, {9, 1}}));
    EXPECT_EQ(parts[0].tilesBySlot.at(qvnmat::BaseColor).at(1).width, 13);
    // Each class keeps just the materials whose tile went into this part. Both classes still have
    // a member here, so both merged materials are needed as well.
    EXPECT_EQ(parts[0].materialClasses, (std::vector<std::vector<std::int64_t>>{{7}, {10}}));
    ASSERT_EQ(parts[0].mergedMaterials.size(), 2u);
    EXPECT_NE(parts[0].mergedMaterials[0], group.mergedMaterials[0]); // cloned, not shared
    EXPECT_NE(parts[1].mergedMaterials[0], parts[0].mergedMaterials[0]);
    EXPECT_EQ(parts[1].slots, group.slots);

    // Without any weight there is nothing to balance: all four tiles land in the first part, and
    // the second gets neither tiles nor merged materials.
    group.tileWeights = {0, 0, 0, 0};
    // Emptied so that the checks below cannot read parts of the first split.
    parts.clear();
    group.splitByWeight(2, parts);
    EXPECT_EQ(parts[0].tileWeights.size(), 4u);
    EXPECT_TRUE(parts[1].tileWeights.empty());
    EXPECT_TRUE(parts[1].mergedMaterials.empty());
}

} // namespace
} // namespace aggregation_test
