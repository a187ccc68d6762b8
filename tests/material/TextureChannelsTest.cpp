/*
 * Splits packed textures into per-slot images and checks the pixels, masks, samplers and sharing
 * that result. A test builds a small image whose byte values reveal their texel and channel, hands
 * it to a GLTFMaterial setter, then reads the slots back through getTexture or slotBytes. The
 * optional registry carries derived images and textures from one call to the next, so several
 * tests repeat a split with and without it, or depend on an earlier split having filled it. The
 * remaining cases cover input that cannot be split, slots that are already occupied, and colour
 * and alpha being separated.
 */
#include "TextureEditFixture.h"

#include "image/texturefiles/TextureImportContext.h"
#include "material/GLTFMaterial.h"
#include "material/TextureChannels.h"

#include <functional>
#include <vector>

namespace qvnmat::testing {
namespace {

using Registry = qvnx::image::TextureImportContext;

// The fixture keeps the real pixel operations and replaces the decoders by files in memory, so the
// expected bytes below come from real channel copies.
class TextureChannels : public TextureEditTest {};

// Texel k of a packed image holds (10 + k, 20 + k, 30 + k, 40 + k) in its channels.
std::shared_ptr<Texture> packedTexture(PixelType type, std::uint64_t width = 2)
{
    // Channel c counts from 0, so texel 1 of channel 2 is 10 * 3 + 1 = 31. With the default width
    // of 2 the channels read {10, 11}, {20, 21}, {30, 31} and {40, 41}, and a mixed-up channel or
    // texel shows in the value.
    auto image = pixelImage(width, 1, type, [](std::size_t k, int c) { return std::uint8_t(10 * (c + 1) + k); });
    // The pixels are already there; the path only gives the image a source, which derived images
    // take over along with the name "packed".
    image->setSourcePath("inputs/packed.png", channelMaskOf(type));
    return textureOf(image);
}

// An empty slot gives an empty vector, so a slot that was not filled fails the byte comparison
// instead of dereferencing null.
std::vector<std::uint8_t> slotBytes(const SlotMaterial& material, AttributeSlot slot)
{
    const auto texture = material.getTexture(slot);
    return texture ? bytesOf(*texture->image) : std::vector<std::uint8_t>();
}

// Expected bytes follow from the channel each layout reads: channel 1 for roughness and channel 2
// for metallic in an RGB image, so {20, 21} and {30, 31}. A one-channel image has just channel 0,
// which then serves both slots.
TEST_F(TextureChannels, PackedLayoutsPutEachChannelOnItsSlot)
{
    using Setter = std::function<void(SlotMaterial&, const std::shared_ptr<Texture>&)>;
    struct Case {
        const char* label;
        PixelType type;
        Setter set;
        // Lists the complete result of the setter: a slot that is missing here must stay empty.
        std::vector<std::pair<AttributeSlot, std::vector<std::uint8_t>>> expected;
    };
    const Case cases[] = {
        {"metallic-roughness RGB8",
         RGB8,
         [](SlotMaterial& m, auto& t) { m.setPackedTexture(MetallicRoughness, t, nullptr); },
         {{Roughness, {20, 21}}, {Metallic, {30, 31}}}},
        {"metallic-roughness R8 feeds both from channel 0",
         R8,
         [](SlotMaterial& m, auto& t) { m.setPackedTexture(MetallicRoughness, t, nullptr); },
         {{Roughness, {10, 11}}, {Metallic, {10, 11}}}},
        {"occlusion-roughness-metallic",
         RGBA8,
         [](SlotMaterial& m, auto& t) { m.setPackedTexture(OcclusionRoughnessMetallic, t, nullptr); },
         {{Occlusion, {10, 11}}, {Roughness, {20, 21}}, {Metallic, {30, 31}}}},
        {"occlusion-metallic",
         RGB8,
         [](SlotMaterial& m, auto& t) { m.setPackedTexture(OcclusionMetallic, t, nullptr); },
         {{Occlusion, {10, 11}}, {Metallic, {30, 31}}}},
        {"clearcoat",
         RGB8,
         [](SlotMaterial& m, auto& t) { m.setClearcoatTexture(t, nullptr); },
         {{Clearcoat, {10, 11}}, {ClearcoatRoughness, {20, 21}}}},
        {"iridescence",
         RGB8,
         [](SlotMaterial& m, auto& t) { m.setIridescenceTexture(t, nullptr); },
         {{Iridescence, {10, 11}}, {IridescenceThickness, {20, 21}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        GLTFMaterial material;
        c.set(material, packedTexture(c.type));
        // The count catches extra slots that the loop below would not look at, such as a Roughness
        // texture after the occlusion-metallic layout, which has to skip channel 1.
        EXPECT_EQ(material.textures.size(), c.expected.size());
        for (const auto& [slot, bytes] : c.expected)
            EXPECT_EQ(slotBytes(material, slot), bytes) << "slot " << slot;
    }
}

TEST_F(TextureChannels, DerivedImagesRememberTheirSource)
{
    GLTFMaterial material;
    const auto source = packedTexture(RGB8);
    // A wrap mode other than the default makes the sampler comparison below meaningful; two
    // default samplers would match even if nothing were copied.
    source->sampler.wrapS = TextureSampler::kClampToEdge;
    material.setPackedTexture(MetallicRoughness, source, nullptr);
    EXPECT_EQ(material.packingMode, MetallicRoughness);

    const auto roughness = material.getTexture(Roughness);
    ASSERT_TRUE(roughness);
    EXPECT_EQ(roughness->image->getPixelType(), R8);
    // The mask has the bit of the source channel, not of the channel in the new R8 image: channel
    // 1 gives 1 << 1 = 2, and metallic from channel 2 gives 1 << 2 = 4.
    EXPECT_EQ(roughness->image->getChannelMask(), 2);
    EXPECT_EQ(material.getTexture(Metallic)->image->getChannelMask(), 4);
    EXPECT_TRUE(roughness->image->getSource().equals(source->image->getSource()));
    EXPECT_EQ(roughness->image->getSourceName(), "packed");
    EXPECT_EQ(roughness->sampler, source->sampler);
    EXPECT_EQ(material.getTextureInstance(Roughness)->texCoord, 0);
}

// The first split with a registry stores its results and the second one finds them, so both
// materials hold the same Texture pointers. With a null registry there is nothing to remember
// them, and equal input gives separate objects.
TEST_F(TextureChannels, RegistrySharesDerivedImagesAndTextures)
{
    const auto source = packedTexture(RGB8);
    Registry registry("");
    GLTFMaterial first;
    GLTFMaterial second;
    first.setPackedTexture(MetallicRoughness, source, &registry);
    second.setPackedTexture(MetallicRoughness, source, &registry);
    EXPECT_EQ(first.getTexture(Roughness), second.getTexture(Roughness));
    EXPECT_EQ(first.getTexture(Metallic), second.getTexture(Metallic));
    // Derived images are looked up by source image and channel mask; 2 is the bit of channel 1,
    // the roughness channel.
    EXPECT_EQ(registry.findDerivedImage(source->image, 2), first.getTexture(Roughness)->image);

    GLTFMaterial third;
    GLTFMaterial fourth;
    third.setPackedTexture(MetallicRoughness, source, nullptr);
    fourth.setPackedTexture(MetallicRoughness, source, nullptr);
    EXPECT_NE(third.getTexture(Roughness), fourth.getTexture(Roughness));
    EXPECT_NE(third.getTexture(Roughness)->image, fourth.getTexture(Roughness)->image);
}

TEST_F(TextureChannels, ImagesThatCannotBeSplitChangeNothing)
{
    struct Case {
        PixelType type;
        int channel;
    };
    // The first three types are not 8-bit, although the requested channel exists in them. The last
    // one is 8-bit but has channels 0 to 2, so channel 3 is out of range.
    for (const Case c : {Case{R16, 0}, Case{RGB16, 1}, Case{RGBA32F, 0}, Case{RGB8, 3}}) {
        SCOPED_TRACE(c.type);
        GLTFMaterial material;
        const auto source = textureOf(std::make_shared<TextureImage>(2, 2, c.type, TextureImage::kTypeMask));
        // Force is on and the slot is empty, so an occupied slot cannot be the reason for the null
        // result.
        EXPECT_FALSE(material.setTextureChannel(source, c.channel, Roughness, true, nullptr));
        EXPECT_TRUE(material.textures.empty());
    }
}

// The steps build on each other through the registry: the refused split must not touch the slot,
// the forced one registers the derived image, and the last unforced one succeeds because of that
// registration.
TEST_F(TextureChannels, OccupiedSlotIsKeptOnAFirstSplitWithoutForce)
{
    GLTFMaterial material;
    const auto existing = textureOf(uniformImage(1, 1, R8, {7}));
    material.setTexture(Roughness, existing);
    const auto source = packedTexture(RGB8);
    Registry registry("");

    EXPECT_FALSE(material.setTextureChannel(source, 1, Roughness, false, &registry));
    EXPECT_EQ(material.getTexture(Roughness), existing);

    // With force the instance itself gets the new texture, keeping its UV set.
    material.getTextureInstance(Roughness)->texCoord = 1;
    const auto split = material.setTextureChannel(source, 1, Roughness, true, &registry);
    ASSERT_TRUE(split);
    EXPECT_EQ(material.getTexture(Roughness), split);
    EXPECT_EQ(material.getTextureInstance(Roughness)->texCoord, 1);

    // Once the derived image is registered, a split replaces the slot's texture even
    // without force.
    GLTFMaterial other;
    // This slot is occupied just as in the refused case above; what differs is that the registry
    // now knows channel 1 of the source.
    other.setTexture(Roughness, existing);
    EXPECT_EQ(other.setTextureChannel(source, 1, Roughness, false, &registry), split);
}

TEST_F(TextureChannels, SplittingAlphaKeepsTheColourPart)
{
    GLTFMaterial material;
    const auto rgba = packedTexture(RGBA8);
    TextureTransform transform;
    transform.rotation = 0.5;
    // UV set 2 and the rotation are not defaults, so the checks below can tell that they reach the
    // new instance.
    material.setTextureSplittingAlpha(rgba, BaseColor, nullptr, 2, transform);
    const auto instance = material.getTextureInstance(BaseColor);
    ASSERT_TRUE(instance);
    EXPECT_EQ(instance->texture->image->getPixelType(), RGB8);
    EXPECT_EQ(instance->texture->image->getChannelMask(), 7);
    // Texel 0 is (10, 20, 30, 40) and loses the 40, texel 1 is (11, 21, 31, 41) and loses the 41.
    // Mask 7 is 1 | 2 | 4, the three colour channels.
    EXPECT_EQ(bytesOf(*instance->texture->image), (std::vector<std::uint8_t>{10, 20, 30, 11, 21, 31}));
    EXPECT_EQ(instance->texCoord, 2);
    EXPECT_EQ(instance->transform.rotation, 0.5);

    const auto rgb = packedTexture(RGB8);
    material.setTextureSplittingAlpha(rgb, BaseColor, nullptr, 0, TextureTransform{});
    // Without an alpha channel there is nothing to split off, so the slot holds the very texture
    // that was passed in.
    EXPECT_EQ(material.getTexture(BaseColor), rgb);
}

TEST_F(TextureChannels, SheenColourPartIsSharedOnlyUnderTheDefaultSampler)
{
    // Colour is 50 throughout while alpha is 100 and 101, so the roughness slot shows plainly that
    // it was read from channel 3.
    const auto image =
        pixelImage(2, 1, RGBA8, [](std::size_t k, int c) { return std::uint8_t(c == 3 ? 100 + k : 50); });
    for (const bool clamp : {true, false}) {
        SCOPED_TRACE(clamp ? "wrap 33071" : "default sampler");
        Registry registry("");
        GLTFMaterial first;
        GLTFMaterial second;
        // Each material gets its own Texture over the same image, so any sharing that follows
        // comes from the registry.
        for (GLTFMaterial* material : {&first, &second}) {
            auto texture = textureOf(image);
            if (clamp)
                texture->sampler.wrapS = TextureSampler::kClampToEdge;
            material->setSheenTexture(texture, &registry);
        }
        ASSERT_TRUE(first.getTexture(SheenColor));
        EXPECT_EQ(first.getTexture(SheenColor)->image, second.getTexture(SheenColor)->image);
        // The derived image is shared either way. The Texture also carries the sampler, so the
        // clamped run has to give each material its own.
        EXPECT_EQ(first.getTexture(SheenColor) == second.getTexture(SheenColor), !clamp);
        EXPECT_EQ(first.getTexture(SheenColor)->image->getPixelType(), RGB8);
        ASSERT_TRUE(first.getTexture(SheenRoughness));
        EXPECT_EQ(slotBytes(first, SheenRoughness), (std::vector<std::uint8_t>{100, 101}));
    }
}

TEST_F(TextureChannels, UndecodedSheenImageGetsNoRoughness)
{
    ops->files["sheen.png"] = {1, 1, RGBA8, {1, 2, 3, 4}};
    // Built from a path, the image has no pixels yet when setSheenTexture runs. The alpha channel
    // is then not split into a roughness texture, but the colour part is still set.
    auto texture = textureOf(std::make_shared<TextureImage>("sheen.png", false));
    Registry registry("");
    GLTFMaterial material;
    material.setSheenTexture(texture, &registry);
    EXPECT_FALSE(material.getTexture(SheenRoughness));
    ASSERT_TRUE(material.getTexture(SheenColor));
    EXPECT_EQ(bytesOf(*material.getTexture(SheenColor)->image), (std::vector<std::uint8_t>{1, 2, 3}));
    // Asking for the colour part again with the same registry finds the image on the slot instead
    // of making another.
    EXPECT_EQ(rgbPartOf(texture->image, &registry), material.getTexture(SheenColor)->image);
}

} // namespace
} // namespace qvnmat::testing
