#include "PipelineTestSupport.h"

#include "pipeline/PipelineServices.h"
#include "tests/support/FakeSettingsAccess.h"

#include "image/GammaTable.h"
#include "image/ImageSizes.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"
#include "material/Texture.h"
#include "material/TextureImage.h"
#include "pipeline/CompactDrivers.h"
#include "pipeline/FixedTargetDriver.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace pipeline_test;
using qvnx::Asset;
using qvnx::ops::CompactSettings;
using qvnx::ops::CompactTarget;
using qvnx::ops::TextureSize;

namespace {

// The rounding whose ceiling doubles a power of two (2^k -> 2^(k+1)).
std::uint64_t doublingCeil(std::uint64_t size, std::int32_t mode)
{
    if (size < 2 || mode != 1)
        return size;
    std::uint64_t b = 1;
    while (b * 2 <= size)
        b *= 2;
    return 2 * b;
}

std::uint64_t installedRounding(std::uint64_t size, std::int32_t mode)
{
    return qvnx::image::roundToPowerOfTwo(size, mode);
}

// A run of the driver whose decimation is the scripted one of PipelineTestSupport.h.
qvn::Result runDriver(Asset& source, Asset& target, const CompactSettings& settings,
                      std::vector<CompactTarget> targets = {{kFaces, true, 100.0}})
{
    qvnx::ops::installPipelineServices();
    qvn::Service<qvnx::ISettingsAccess>::Guard settingsAccess(std::make_shared<qvntest::FakeSettingsAccess>());
    qvnx::ops::CompactWork work;
    bool outUsesTarget = false;
    qvn::Metrics metrics = qvn::Metrics::create();
    FakeDecimation decimation;
    return qvnx::ops::compactToFixedTarget(source, target, settings, std::move(targets), work, outUsesTarget, metrics,
                                           nullptr, decimation.run());
}

std::shared_ptr<qvnmat::SlotMaterial> activeMaterial(const Asset& asset, std::size_t group)
{
    return qvnmat::activeSlotMaterial(asset.materialGroups.at(group));
}

} // namespace

TEST(PixelDensityResize, SizeRule)
{
    struct Case {
        const char* name;
        std::uint64_t width, height;
        double wanted; // pixelsPerUnit^2 * density
        std::int32_t mode;
        std::uint64_t (*round)(std::uint64_t, std::int32_t);
        std::optional<std::pair<std::uint64_t, std::uint64_t>> expected;
    };
    const Case cases[] = {
        {"not above the wanted texels", 64, 64, 4096.0, 1, installedRounding, std::nullopt},
        {"halved without rounding", 1024, 1024, 262144.0, 0, installedRounding, {{512, 512}}},
        {"ceil keeps a power of two", 1024, 500, 128000.0, 1, installedRounding, {{512, 256}}},
        {"width would stay: kept", 1024, 500, 128000.0, 1, doublingCeil, std::nullopt},
        {"floor", 1024, 512, 294912.0, 2, installedRounding, {{512, 256}}},
        {"both sides round back: kept", 1000, 500, 499500.2, 0, installedRounding, std::nullopt},
        {"round to nearest", 1000, 1000, 360000.0, 3, installedRounding, {{512, 512}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto size = qvnx::ops::pixelDensitySize(c.width, c.height, 1.0, c.wanted, c.mode, c.round);
        ASSERT_EQ(size.has_value(), c.expected.has_value());
        if (size) {
            EXPECT_EQ(size->width, c.expected->first);
            EXPECT_EQ(size->height, c.expected->second);
        }
    }
}

TEST(PixelDensityResize, ReplacesTheTextureInTheTargetOnly)
{
    LogCapture log;
    qvnx::image::buildGammaDecodeTable(); // the program builds it at start-up

    Asset source;
    addSquares(source, 1);
    source.meshes[0]->materialIndex = 0;
    const auto texture = qvnmat::makeTexture(64, 64, qvnmat::RGB8);
    texture->name = "wood";
    texture->sampler.wrapS = qvnmat::TextureSampler::kClampToEdge;
    texture->image->setName("wood.png");
    texture->image->setSourceName("planks");
    activeMaterial(source, 0)->setTexture(qvnmat::BaseColor, texture);

    CompactSettings settings;
    settings.hasOperations = true;
    settings.optimizeMesh = true;
    settings.keepMaterialsUVs = true;   // the square keeps its UVs, so its textures are sized
    settings.pixelsPerUnitLength = 8.0; // 64 texels wanted on the unit square
    Asset target;
    ASSERT_TRUE(runDriver(source, target, settings).ok()) << log.error.str();

    const auto resized = activeMaterial(target, 0)->getTexture(qvnmat::BaseColor);
    ASSERT_TRUE(resized);
    EXPECT_NE(resized, texture);
    EXPECT_EQ(resized->image->getWidth(), 8u);
    EXPECT_EQ(resized->image->getHeight(), 8u);
    EXPECT_EQ(resized->name, "wood");
    EXPECT_EQ(resized->sampler.wrapS, qvnmat::TextureSampler::kClampToEdge);
    EXPECT_EQ(resized->image->getName(), "wood.png");
    EXPECT_EQ(resized->image->getSourceName(), "planks");
    // The source still holds the original texture at its size.
    EXPECT_EQ(activeMaterial(source, 0)->getTexture(qvnmat::BaseColor), texture);
    EXPECT_EQ(texture->image->getWidth(), 64u);
}

TEST(PixelDensityResize, MeshesThatGetNewUvsAreNotSized)
{
    LogCapture log;
    Asset source;
    addSquares(source, 1);
    source.meshes[0]->materialIndex = 0;
    const auto texture = qvnmat::makeTexture(64, 64, qvnmat::RGB8);
    activeMaterial(source, 0)->setTexture(qvnmat::BaseColor, texture);
    CompactSettings settings;
    settings.hasOperations = true;
    settings.optimizeMesh = true;
    settings.pixelsPerUnitLength = 8.0;
    // The square does not keep its UVs, so the density would resize it to 8 x 8 if it were
    // sized.
    Asset target;
    ASSERT_TRUE(runDriver(source, target, settings).ok()) << log.error.str();
    EXPECT_EQ(activeMaterial(target, 0)->getTexture(qvnmat::BaseColor)->image->getWidth(), 64u);
}

TEST(CompactStepsNotBuilt, UnificationKeepsTheOneMaterialOfEachGroup)
{
    LogCapture log;
    Asset source;
    addSquares(source, 1);
    const auto material = source.materialGroups[0]->getActiveMaterial();
    source.materialGroups[0]->name = "old";
    Asset target;
    ASSERT_TRUE(runDriver(source, target,
                          [] {
                              CompactSettings s;
                              s.hasOperations = true;
                              return s;
                          }())
                    .ok());
    ASSERT_EQ(source.materialGroups.size(), 1u);
    EXPECT_EQ(source.materialGroups[0]->name, "");
    EXPECT_EQ(source.materialGroups[0]->activeIndex, 0);
    EXPECT_EQ(source.materialGroups[0]->getActiveMaterial(), material);
    EXPECT_EQ(source.materialKind, qvnmat::GLTFKind);
    EXPECT_TRUE(log.info.str().find("Skipping Mesh Decimation.") != std::string::npos);
}

TEST(AssetCounts, VerticesTrianglesAndUvMask)
{
    Asset asset;
    addSquares(asset, 3);
    asset.meshes[1]->uvSets.clear();
    asset.meshes[1]->uvIndexSets.clear();
    asset.meshes[2]->uvSets[0].clear();
    EXPECT_EQ(qvnx::countAssetVertices(asset), 15u);
    EXPECT_EQ(qvnx::countAssetTriangles(asset), 6u);
    std::vector<bool> mask{true};
    EXPECT_TRUE(asset.markMeshesWithUvs(mask));
    EXPECT_EQ(mask, (std::vector<bool>{true, false, false}));
    asset.meshes.erase(asset.meshes.begin());
    EXPECT_FALSE(asset.markMeshesWithUvs(mask));
    EXPECT_EQ(mask, (std::vector<bool>{false, false}));
    EXPECT_EQ(qvnx::countAssetVertices(Asset()), 0u);
}
