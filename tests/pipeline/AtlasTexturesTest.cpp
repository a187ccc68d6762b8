#include "AggregationSupport.h"
#include "asset/Mesh.h"
#include "material/Image.h"
#include "material/SlotMaterial.h"
#include "pipeline/CompactSteps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace aggregation_test {
namespace {

using qvnx::ops::AtlasTile;
using qvnx::ops::createAtlasTextures;

// A scene of `count` textured squares, each material its own tile, with the tiles built
// in one merge class.
struct AtlasScene {
    AggregationScene scene;
    AggregationGroup group;
    std::set<std::int32_t> members;
    std::vector<std::uint64_t> meshes;
    FixedPacker packer;

    explicit AtlasScene(int count, std::uint64_t side = 4)
    {
        for (int i = 0; i < count; ++i) {
            const std::int32_t m = scene.addTextured(patternTexture(side, side, i + 1));
            members.insert(m);
            meshes.push_back(scene.addSquare(m));
        }
        packer.layout = quarters();
    }

    void build()
    {
        const std::vector<std::int32_t> list(members.begin(), members.end());
        scene.asset.groupMaterialsByProperties(list, group.materialClasses, group.mergedMaterials);
        for (auto& merged : group.mergedMaterials)
            if (!merged)
                merged = std::make_shared<qvnmat::MaterialGroup>(std::make_shared<qvnmat::GLTFMaterial>());
        ASSERT_TRUE(qvnx::ops::buildAtlasTiles(scene.asset, list, scene.densities(), group).ok());
    }

    qvn::Result create(bool& created)
    {
        return createAtlasTextures(scene.asset, scene.settings, meshes, members, group, created, packer.packer());
    }

    const AtlasTile& tile(AttributeSlot slot, std::int32_t material) const
    {
        return group.tilesBySlot.at(slot).at(static_cast<std::size_t>(group.tileOfMaterial.at(material)));
    }
    std::shared_ptr<qvnmat::Texture> atlasOf(std::size_t mesh, AttributeSlot slot) const
    {
        const std::int32_t material = scene.asset.meshes.at(mesh)->materialIndex;
        return qvnmat::activeSlotMaterial(scene.asset.materialGroups.at(material))->getTexture(slot);
    }
};

TEST(AtlasTextures, AtlasShapeFollowsTheRectangleSetting)
{
    for (const bool allowRectangular : {false, true}) {
        SCOPED_TRACE(allowRectangular ? "rectangles allowed" : "square only");
        AtlasScene atlas(2);
        atlas.scene.settings.allowRectangularAtlases = allowRectangular;
        atlas.packer.answerSquare = false; // the packer prefers 2:1 when asked
        atlas.build();
        bool created = false;
        ASSERT_TRUE(atlas.create(created).ok());
        EXPECT_TRUE(created);
        EXPECT_EQ(atlas.packer.squareAsked, allowRectangular);
        const auto texture = atlas.atlasOf(0, qvnmat::BaseColor);
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->image->getWidth(), allowRectangular ? 128u : 64u);
        EXPECT_EQ(texture->image->getHeight(), 64u);
        EXPECT_EQ(texture->sampler.magFilter, 9729);
        EXPECT_EQ(texture->sampler.minFilter, 9987);
        EXPECT_EQ(texture->sampler.wrapS, 33071);
        EXPECT_EQ(texture->sampler.wrapT, 33071);
        EXPECT_EQ(atlas.atlasOf(1, qvnmat::BaseColor), texture);
    }
}

TEST(AtlasTextures, AspectsComeFromTheWeightingImage)
{
    AggregationScene scene;
    const std::int32_t wide = scene.addTextured(patternTexture(512, 256, 1, qvnmat::RGB8));
    const std::int32_t plain = scene.addMaterial();
    scene.material(plain).setValue(qvnmat::BaseColor, MaterialValue(0.5, 0.5, 0.5, 1));
    scene.addSquare(wide);
    scene.addSquare(plain);
    AggregationGroup group;
    group.materialClasses = {{wide, plain}};
    group.mergedMaterials = {std::make_shared<qvnmat::MaterialGroup>(std::make_shared<qvnmat::GLTFMaterial>())};
    ASSERT_TRUE(qvnx::ops::buildAtlasTiles(scene.asset, {wide, plain}, scene.densities(), group).ok());
    FixedPacker packer;
    packer.layout = quarters();
    bool created = false;
    ASSERT_TRUE(
        createAtlasTextures(scene.asset, scene.settings, {0, 1}, {wide, plain}, group, created, packer.packer()).ok());
    ASSERT_EQ(packer.aspects.size(), 2u);
    EXPECT_DOUBLE_EQ(packer.aspects[static_cast<std::size_t>(group.tileOfMaterial.at(wide))], 2.0);
    EXPECT_DOUBLE_EQ(packer.aspects[static_cast<std::size_t>(group.tileOfMaterial.at(plain))], 1.0);
    // The uniform tile weighs 0 and is packed with the smallest positive weight instead.
    EXPECT_EQ(group.tileWeights[static_cast<std::size_t>(group.tileOfMaterial.at(plain))], 0.0);
    EXPECT_EQ(packer.weights[0], packer.weights[1]);
}

TEST(AtlasTextures, PlacementOriginsFollowRotation)
{
    AtlasScene atlas(2);
    // Tile 0 at rotation 0; tile 1 turned by 90 degrees, its first corner at the largest U.
    atlas.packer.layout = {placedAt(0.25, 0.5, 0.5, 0.25), PackedRectangle{0.75, 0.0, 0.5, 0.25, 0.5, 0.0, 90}};
    atlas.build();
    bool created = false;
    ASSERT_TRUE(atlas.create(created).ok());
    const auto& tiles = atlas.group.tilesBySlot.at(qvnmat::BaseColor);
    EXPECT_EQ(tiles[0].x, 16);
    EXPECT_EQ(tiles[0].y, 32);
    EXPECT_EQ(tiles[0].width, 32);
    EXPECT_EQ(tiles[0].height, 16);
    EXPECT_DOUBLE_EQ(tiles[0].originU, 16 / 64.0);
    EXPECT_DOUBLE_EQ(tiles[0].originV, 32 / 64.0);
    EXPECT_DOUBLE_EQ(tiles[0].scaleU, 0.5);
    EXPECT_DOUBLE_EQ(tiles[0].scaleV, 0.25);
    // Rotated: the U offset is the tile's height, not its width.
    EXPECT_EQ(tiles[1].x, 32);
    EXPECT_EQ(tiles[1].rotation, 90);
    EXPECT_DOUBLE_EQ(tiles[1].originU, (32 + 16) / 64.0);
    EXPECT_DOUBLE_EQ(tiles[1].originV, 0.0);
}

TEST(AtlasTextures, SlotsOfDifferentResolutionsPlaceTilesApartAndTheLastSlotMovesUvs)
{
    AtlasScene atlas(2);
    atlas.scene.access->intParameters[qvnx::parameters::kIntMetallicMapResolution] = 32;
    const std::int32_t a = *atlas.members.begin();
    atlas.scene.material(a).setTexture(qvnmat::Metallic, patternTexture(4, 4, 9, qvnmat::R8));
    atlas.build();
    bool created = false;
    ASSERT_TRUE(atlas.create(created).ok());
    const AtlasTile& base = atlas.tile(qvnmat::BaseColor, a);
    const AtlasTile& metal = atlas.tile(qvnmat::Metallic, a);
    EXPECT_EQ(base.width, 32);
    EXPECT_EQ(metal.width, 16);
    EXPECT_EQ(atlas.atlasOf(0, qvnmat::Metallic)->image->getWidth(), 32u);
    // Mesh 0's corner (1, 1) lands at the metallic tile's far corner.
    const auto& uvs = atlas.scene.asset.meshes[0]->uvSets[0];
    const double farU = metal.originU + metal.scaleU;
    const double farV = metal.originV + metal.scaleV;
    bool found = false;
    for (std::size_t k = 0; k + 1 < uvs.size(); k += 2)
        found = found || (std::abs(uvs[k] - farU) < 1e-12 && std::abs(uvs[k + 1] - farV) < 1e-12);
    EXPECT_TRUE(found);
}

TEST(AtlasTextures, MeshesWithoutATransformedMaterialStayAsTheyAre)
{
    AtlasScene atlas(2);
    // A third mesh whose material is not in the group.
    const std::int32_t outsider = atlas.scene.addTextured(patternTexture(4, 4, 7));
    const std::size_t mesh = atlas.scene.addSquare(outsider);
    atlas.meshes.push_back(mesh);
    atlas.build();
    const auto uvsBefore = atlas.scene.asset.meshes[mesh]->uvSets[0].vector();
    const std::size_t groupsBefore = atlas.scene.asset.materialGroups.size();
    bool created = false;
    ASSERT_TRUE(atlas.create(created).ok());
    EXPECT_EQ(atlas.scene.asset.meshes[mesh]->uvSets[0].vector(), uvsBefore);
    EXPECT_EQ(atlas.scene.asset.meshes[mesh]->materialIndex, outsider);
    // The group's meshes moved onto the appended merged material.
    EXPECT_GE(atlas.scene.asset.meshes[0]->materialIndex, static_cast<std::int32_t>(groupsBefore));
}

TEST(AtlasTextures, ASingleTileIsSkipped)
{
    pipeline_test::LogCapture log(4);
    AggregationScene scene;
    AggregationGroup group;
    group.tileWeights = {1.0};
    FixedPacker packer;
    bool created = true;
    const std::size_t groupsBefore = scene.asset.materialGroups.size();
    ASSERT_TRUE(createAtlasTextures(scene.asset, scene.settings, {}, {}, group, created, packer.packer()).ok());
    EXPECT_FALSE(created);
    EXPECT_EQ(packer.calls, 0);
    EXPECT_EQ(scene.asset.materialGroups.size(), groupsBefore);
    EXPECT_EQ(log.info.str(), "Skipping aggregation of atlas with single textured material.\n");
}

TEST(AtlasTextures, ZeroSizedPlacementsStillHoldTheirColour)
{
    AtlasScene atlas(2);
    const std::int32_t solid = *atlas.members.begin();
    auto texture = qvnmat::makeTexture(4, 4, qvnmat::RGBA8);
    texture->image->getImage().fillColor(0.2, 0.4, 0.6, 1.0, false);
    atlas.scene.material(solid).setTexture(qvnmat::BaseColor, texture);
    atlas.build();
    const std::size_t index = static_cast<std::size_t>(atlas.group.tileOfMaterial.at(solid));
    atlas.packer.layout[index] = placedAt(0.75, 0.75, 0.0, 0.0);
    bool created = false;
    ASSERT_TRUE(atlas.create(created).ok());
    const AtlasTile& tile = atlas.tile(qvnmat::BaseColor, solid);
    EXPECT_EQ(tile.width, 1);
    EXPECT_EQ(tile.height, 1);
    EXPECT_GT(tile.scaleU, 0.0);
    const auto atlasTexture = atlas.atlasOf(0, qvnmat::BaseColor);
    ASSERT_TRUE(atlasTexture);
    const auto inAtlas = atlasTexture->image->getImage().getPixelXY(std::uint64_t(tile.x), std::uint64_t(tile.y));
    const std::array<double, 4> expected{0.2, 0.4, 0.6, 1.0};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(inAtlas[k], expected[k], 1.5 / 255.0) << "channel " << k;
}

TEST(AtlasTextures, ZeroAndNanWeightsPackWithTheRealPacker)
{
    AtlasScene atlas(3);
    atlas.build();
    atlas.group.tileWeights[0] = 0.0;
    atlas.group.tileWeights[1] = std::numeric_limits<double>::quiet_NaN();
    bool created = false;
    ASSERT_TRUE(
        createAtlasTextures(atlas.scene.asset, atlas.scene.settings, atlas.meshes, atlas.members, atlas.group, created)
            .ok());
    EXPECT_TRUE(created);
    for (const AtlasTile& tile : atlas.group.tilesBySlot.at(qvnmat::BaseColor)) {
        EXPECT_GE(tile.width, 1);
        EXPECT_GE(tile.height, 1);
        EXPECT_TRUE(std::isfinite(tile.originU) && std::isfinite(tile.originV));
    }
}

} // namespace
} // namespace aggregation_test

namespace aggregation_test {
namespace {

TEST(AtlasTextures, PackAtlasGroupsStoresTheSubAtlasCount)
{
    pipeline_test::LogCapture log;
    AggregationScene scene;
    qvnx::ops::AtlasGroup group;
    qvn::Metrics metrics = qvn::Metrics::create();
    const qvn::Result result =
        qvnx::ops::packAtlasGroups(scene.asset, group, 3, qvnx::ops::PackingParams{}, metrics, nullptr);
    EXPECT_EQ(group.subAtlasCount, 3);
    EXPECT_TRUE(result.ok()) << result.messageText();
}

} // namespace
} // namespace aggregation_test
