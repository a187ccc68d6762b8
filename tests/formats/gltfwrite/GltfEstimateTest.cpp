// The texture-byte estimate of a glTF export: totals, per-slot shares, shared images,
// converted materials and the textures their conversion left behind, failed conversions, and
// agreement with the images a real GLB export embeds.

#include "formats/gltf/GltfExportEstimate.h"
#include "formats/gltf/GltfWriteImages.h"
#include "image/ImageServices.h"
#include "image/texturefiles/TextureWriter.h"
#include "material/MaterialFactory.h"
#include "settings/GltfExportSettings.h"
#include "tests/formats/gltfwrite/GltfImageTestSupport.h"

namespace gltfwrite_test {
namespace {

using qvnmat::AttributeSlot;

class GltfEstimate : public GltfWriteTest {
protected:
    GltfEstimate() { qvnx::image::installImageServices(); }

    std::uint64_t estimate(const qvnx::Asset& asset, qvnx::SlotTextureBytes& slots,
                           const qvnx::settings::SExport& entry = gltfFamilyEntry(1))
    {
        const qvnx::settings::SGltfExport& gltf = *qvnx::gltf::glbAlternativeOf(entry);
        const qvnx::image::TextureExportOptions options = qvnx::gltf::makeGltfTextureExportOptions(
            qvnx::gltf::gltfTextureReuseMode(entry), entry.preserveTextureFilenames.value, gltf);
        return qvnx::gltf::estimateGltfExportSize(asset, slots, options, gltf,
                                                  gltf.pbrMaterial.excludePbrExtensions.value);
    }
};

// A USD preview-surface material group (converted to glTF for the estimate).
std::shared_ptr<qvnmat::MaterialGroup>
usdGroup(const std::vector<std::pair<AttributeSlot, std::shared_ptr<qvnmat::Texture>>>& textures)
{
    std::shared_ptr<qvnmat::MaterialGroup> group = qvnmat::createNamedMaterial(qvnmat::USDPreviewSurfaceKind, "usd");
    auto material = qvnmat::activeSlotMaterial(group);
    for (const auto& [slot, texture] : textures)
        material->setTexture(slot, texture);
    return group;
}

TEST_F(GltfEstimate, WithoutTexturesOnlyConvertedGroupsGainAnEntry)
{
    qvnx::Asset asset;
    buildTexturedStrip(asset, {colouredGroup(1, 0, 0, "plain"), usdGroup({})});
    qvnx::SlotTextureBytes slots;
    EXPECT_EQ(estimate(asset, slots), 0u);
    EXPECT_EQ(slots, (qvnx::SlotTextureBytes{{1, {}}}));
}

TEST_F(GltfEstimate, PackedImageIsSharedByItsSlots)
{
    qvnx::Asset asset;
    buildTexturedStrip(asset, {texturedGroup({{qvnmat::Metallic, textureOf(makePatternImage(64, 48, qvnmat::R8, 1))},
                                              {qvnmat::Roughness, textureOf(makePatternImage(64, 48, qvnmat::R8, 2))}},
                                             "metal")});
    qvnx::SlotTextureBytes slots;
    const std::uint64_t total = estimate(asset, slots);
    ASSERT_GT(total, 0u);
    ASSERT_EQ(slots.size(), 1u);
    const std::map<std::int32_t, std::uint64_t> expected = {{qvnmat::Metallic, total / 2},
                                                            {qvnmat::Roughness, total / 2}};
    EXPECT_EQ(slots[0], expected);
}

TEST_F(GltfEstimate, ImageOfTwoGroupsIsCountedOnceAndCreditedToBoth)
{
    const auto shared = textureOf(makePatternImage(40, 40, qvnmat::RGB8, 3));
    qvnx::Asset asset;
    buildTexturedStrip(
        asset, {texturedGroup({{qvnmat::BaseColor, shared}}, "a"), texturedGroup({{qvnmat::BaseColor, shared}}, "b")});
    qvnx::SlotTextureBytes slots;
    slots[7][1] = 99; // entries of other groups stay
    const std::uint64_t total = estimate(asset, slots);
    ASSERT_GT(total, 0u);
    EXPECT_EQ(slots, (qvnx::SlotTextureBytes{
                         {0, {{qvnmat::BaseColor, total}}}, {1, {{qvnmat::BaseColor, total}}}, {7, {{1, 99}}}}));
}

TEST_F(GltfEstimate, ConvertedGroupPaysForDroppedTexturesOnly)
{
    const auto displacement = makePatternImage(32, 32, qvnmat::R8, 4);
    qvnx::Asset asset;
    buildTexturedStrip(asset, {usdGroup({{qvnmat::Metallic, textureOf(makePatternImage(64, 64, qvnmat::R8, 5))},
                                         {qvnmat::Roughness, textureOf(makePatternImage(64, 64, qvnmat::R8, 6))},
                                         {qvnmat::Displacement, textureOf(displacement)}})});
    qvnx::SlotTextureBytes slots;
    const std::uint64_t total = estimate(asset, slots);

    // The glTF model has no displacement: the estimate encodes it as the slot's kind would be.
    const qvnx::settings::SExport entry = gltfFamilyEntry(1);
    const qvnx::image::TextureExportOptions options = qvnx::gltf::makeGltfTextureExportOptions(
        qvnx::gltf::gltfTextureReuseMode(entry), false, *qvnx::gltf::glbAlternativeOf(entry));
    const std::uint64_t dropped = qvnx::image::estimateTextureFileSize(
        displacement, qvnx::image::kEncodingJpeg, qvnx::image::exportTextureTypeOfSlot(qvnmat::Displacement), options);
    ASSERT_GT(dropped, 0u);

    ASSERT_EQ(slots.size(), 1u);
    const auto& group = slots[0];
    ASSERT_EQ(group.size(), 3u);
    EXPECT_EQ(group.at(qvnmat::Displacement), dropped);
    const std::uint64_t half = group.at(qvnmat::Metallic);
    EXPECT_EQ(group.at(qvnmat::Roughness), half);
    // The packed image once (its two halves, truncated) plus the dropped texture; the
    // separate metallic and roughness images are not charged again.
    const std::uint64_t packed = total - dropped;
    EXPECT_TRUE(packed == 2 * half || packed == 2 * half + 1) << packed << " vs " << half;
}

TEST_F(GltfEstimate, FailedConversionGivesZero)
{
    qvnx::Asset asset;
    buildTexturedStrip(
        asset, {texturedGroup({{qvnmat::BaseColor, textureOf(makePatternImage(16, 16, qvnmat::RGB8, 7))}}, "textured"),
                std::make_shared<qvnmat::MaterialGroup>()});
    qvnx::SlotTextureBytes slots{{5, {{0, 1}}}};
    EXPECT_EQ(estimate(asset, slots), 0u);
    EXPECT_EQ(slots, (qvnx::SlotTextureBytes{{5, {{0, 1}}}}));
    EXPECT_EQ(log.err.str(), "");
}

// With "always" every image is encoded afresh, with "never" PNG sources are copied: in both
// the estimate is what the GLB embeds.
TEST_F(GltfEstimate, MatchesTheImagesOfARealGlb)
{
    for (const auto mode :
         {qvnx::settings::ETextureReencodeMode::kAlways, qvnx::settings::ETextureReencodeMode::kNever}) {
        SCOPED_TRACE(static_cast<int>(mode));
        auto build = [](qvnx::Asset& asset) {
            auto color = makePatternImage(48, 32, qvnmat::RGBA8, 8, 128);
            auto normal = makePatternImage(32, 32, qvnmat::RGB8, 9);
            for (const auto& image : {color, normal})
                image->setSourceBytes(pngBytesOf(*image), "png", 15);
            buildTexturedStrip(
                asset,
                {texturedGroup({{qvnmat::BaseColor, textureOf(color)}, {qvnmat::TSNormal, textureOf(normal)}}, "a")});
        };
        qvnx::settings::SExport entry = gltfFamilyEntry(1);
        entry.reencodeTextures.value = mode;

        qvnx::Asset measured;
        build(measured);
        qvnx::SlotTextureBytes slots;
        const std::uint64_t estimated = estimate(measured, slots, entry);

        qvnx::Asset written;
        build(written);
        const GlbParts glb = writeGlb(written, entry);
        ASSERT_TRUE(glb.ok);
        std::uint64_t embedded = 0;
        for (const auto& image : glb.doc["images"])
            embedded +=
                glb.doc["bufferViews"][image["bufferView"].get<std::size_t>()]["byteLength"].get<std::uint64_t>();
        EXPECT_GT(embedded, 0u);
        EXPECT_EQ(estimated, embedded);
    }
}

} // namespace
} // namespace gltfwrite_test
