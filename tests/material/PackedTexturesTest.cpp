/*
 * Checks how separate colour and scalar textures are combined into the channels of one image, and
 * what fills a channel that has no texture. Inputs are tiny uniform images, so one byte tells
 * which slot or fill value reached a channel. The tests cover the packers one by one, the case
 * where a pack can refer back to the file its parts came from, and finally export by type, which
 * returns either a slot's own instance or a packed result. Packers give null, or hand back the
 * existing texture, when there is nothing to combine.
 */
#include "TextureEditFixture.h"

#include "material/AdobeStandardMaterial.h"
#include "material/GLTFMaterial.h"
#include "material/PackedTextures.h"
#include "tests/core/TestFolder.h"

#include <fstream>

namespace qvnmat::testing {
namespace {

// Gives the tests their own suite name while keeping the set-up and helpers of the shared fixture.
class PackedTextures : public TextureEditTest {};

TEST_F(PackedTextures, MetallicRoughnessFillValues)
{
    // An empty roughness means that no value is set, which is different from a value of 0. The
    // texel is the expected RGB triple of each pixel.
    struct Case {
        const char* label;
        int mode;
        std::optional<double> roughness;
        std::vector<std::uint8_t> texel;
    };
    // A metallic texture of bytes 77 is always present; the other channels are filled.
    const Case cases[] = {
        {"mode 0 red is 0", 0, std::nullopt, {0, 255, 77}},
        {"mode 1 without occlusion red is 255", 1, std::nullopt, {255, 255, 77}},
        {"roughness exactly 0", 0, 0.0, {0, 0, 77}},
        {"roughness 0.0001", 0, 0.0001, {0, 255, 77}},
    };
    // Green comes from roughness and blue from metallic. The green fill is not the scaled value:
    // 0.0001 gives 255, although 0.0001 * 255 is about 0.03 and would become 0. Exactly 0 gives 0,
    // and an unset value gives 255.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        GLTFMaterial material;
        if (c.roughness)
            material.setValue(Roughness, MaterialValue::all(*c.roughness));
        material.setTexture(Metallic, textureOf(uniformImage(2, 2, R8, {77})));
        const auto packed = material.packMetallicRoughness(c.mode, true);
        ASSERT_TRUE(packed);
        EXPECT_EQ(packed->image->getPixelType(), RGB8);
        // A 2 x 2 RGB image has 12 bytes, so the expected triple is repeated four times.
        EXPECT_EQ(bytesOf(*packed->image),
                  (std::vector<std::uint8_t>{c.texel[0], c.texel[1], c.texel[2], c.texel[0], c.texel[1], c.texel[2],
                                             c.texel[0], c.texel[1], c.texel[2], c.texel[0], c.texel[1], c.texel[2]}));
    }
    GLTFMaterial material;
    // Mode 2 gives no texture although a metallic one is present, and a material without textures
    // gives none in mode 0.
    material.setTexture(Metallic, textureOf(uniformImage(1, 1, R8, {1})));
    EXPECT_FALSE(material.packMetallicRoughness(2, false));
    EXPECT_FALSE(GLTFMaterial().packMetallicRoughness(0, false));
}

TEST_F(PackedTextures, InputsOfDifferentSizesGiveTheLargestOfEach)
{
    GLTFMaterial material;
    // Width and height are maximised separately: 512 x 512 and 1024 x 256 give 1024 x 512, a size
    // that neither input has.
    const auto roughness = textureOf(uniformImage(512, 512, R8, {10}));
    // An unusual wrap mode makes the roughness sampler recognisable, so the test can tell that the
    // pack takes its sampler from roughness.
    roughness->sampler.wrapT = TextureSampler::kMirroredRepeat;
    material.setTexture(Roughness, roughness);
    material.setTexture(Metallic, textureOf(uniformImage(1024, 256, R8, {20})));
    const auto packed = material.packMetallicRoughness(0, true);
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->image->getWidth(), 1024u);
    EXPECT_EQ(packed->image->getHeight(), 512u);
    // The pixels were newly combined, so there is no file the image could name as its source.
    EXPECT_EQ(packed->image->getSource().kind, TextureImage::ImageSource::None);
    EXPECT_EQ(packed->sampler, roughness->sampler);
    // Uniform inputs keep their byte when resized, so 10 must appear in green and 20 in blue;
    // looking at the first and the last pixel covers both ends of the enlarged image.
    EXPECT_EQ(channelOf(*packed->image, 1).front(), 10);
    EXPECT_EQ(channelOf(*packed->image, 2).back(), 20);
}

// An imported metallic-roughness file split on import packs back to a texture that refers to
// that file; replacing one slot image loses the reference.
TEST_F(PackedTextures, UnchangedSplitPacksBackToItsSourceFile)
{
    qvntest::ScratchFolder folder("qvn-packed");
    const std::string path = (folder.path() / "wood_mr.png").string();
    // The file on disk holds only text. The pixels are registered in ops->files under the same
    // path: 2 x 2 RGB pixels, 12 bytes of 90.
    std::ofstream(path) << "png bytes";
    ops->files[path] = {2, 2, RGB8, std::vector<std::uint8_t>(12, 90)};
    const auto imported = textureOf(std::make_shared<TextureImage>(path, false));

    GLTFMaterial material;
    // Fills the roughness and metallic slots from one imported texture; the later calls read those
    // two slots.
    material.setPackedTexture(MetallicRoughness, imported, nullptr);
    const auto packed = material.packMetallicRoughness(0, true);
    ASSERT_TRUE(packed);
    EXPECT_TRUE(packed->image->getSource().equals(imported->image->getSource()));
    EXPECT_EQ(packed->image->getName(), "wood_mr");
    EXPECT_EQ(packed->image->getState(), TextureImage::Decoded);

    // Each input is listed with the channel code it must carry, 2 for roughness and 4 for
    // metallic. Only when both fit one file is a common source returned.
    const auto source =
        findCommonPackedSource({{material.getTexture(Roughness), 2}, {material.getTexture(Metallic), 4}});
    ASSERT_TRUE(source);
    // The search itself reads no pixels, whereas the packer above returned an image already
    // decoded. The mask is that of the whole import, not of one split channel.
    EXPECT_EQ(source->image->getState(), TextureImage::NotRead);
    EXPECT_EQ(source->image->getChannelMask(), imported->image->getSource().channelMask);

    // Without reuse, or with an input that does not carry its channel code, only pixels.
    EXPECT_EQ(material.packMetallicRoughness(0, false)->image->getSource().kind, TextureImage::ImageSource::None);
    EXPECT_FALSE(findCommonPackedSource({{material.getTexture(Roughness), 4}}));

    // An image built in memory does not come from the file, so one such input is enough to force a
    // pack of pixels only, even with reuse on.
    material.setTexture(Metallic, textureOf(uniformImage(2, 2, R8, {5})));
    EXPECT_EQ(material.packMetallicRoughness(0, true)->image->getSource().kind, TextureImage::ImageSource::None);
}

TEST_F(PackedTextures, ColourWithScalar)
{
    GLTFMaterial material;
    const auto base = textureOf(uniformImage(2, 2, RGB8, {1, 2, 3}));
    material.setTexture(BaseColor, base);
    // Without an opacity texture there is nothing to add, so the colour texture itself comes back
    // and no image is created.
    EXPECT_EQ(material.packColorWithScalar(BaseColor, Opacity, true), base);

    material.setTexture(Opacity, textureOf(uniformImage(2, 2, R8, {40})));
    const auto packed = material.packColorWithScalar(BaseColor, Opacity, true);
    ASSERT_TRUE(packed);
    // Four pixels in 16 bytes means four channels: the colour's three, then the scalar as the
    // last.
    EXPECT_EQ(bytesOf(*packed->image).size(), 16u);
    EXPECT_EQ(bytesOf(*packed->image)[0], 1);
    EXPECT_EQ(channelOf(*packed->image, 3).front(), 40);

    // A missing colour is white; a greyscale colour texture stays grey instead of leaving
    // the whole packed texture empty.
    material.removeTexture(BaseColor);
    const auto white = material.packColorWithScalar(BaseColor, Opacity, false);
    EXPECT_EQ(bytesOf(*white->image).front(), 255);
    EXPECT_EQ(channelOf(*white->image, 3).front(), 40);
    material.setTexture(BaseColor, textureOf(uniformImage(2, 2, R8, {66})));
    const auto grey = material.packColorWithScalar(BaseColor, Opacity, false);
    EXPECT_EQ(bytesOf(*grey->image),
              (std::vector<std::uint8_t>{66, 66, 66, 40, 66, 66, 66, 40, 66, 66, 66, 40, 66, 66, 66, 40}));
}

TEST_F(PackedTextures, EmptyPacksHoldTheKindDefaults)
{
    // The Adobe kind's sheen colour defaults to white and its sheen roughness to 0.5.
    AdobeStandardMaterial adobe;
    adobe.setTexture(SheenRoughness, textureOf(uniformImage(1, 1, R8, {9})));
    const auto sheen = adobe.packSheenTextures(false);
    ASSERT_TRUE(sheen);
    // The first three bytes are the default white and the last is the texture's 9. The default of
    // 0.5 plays no part, because a texture is present.
    EXPECT_EQ(bytesOf(*sheen->image), (std::vector<std::uint8_t>{255, 255, 255, 9}));

    // glTF: specular (1, 1, 1), glossiness from its value.
    GLTFMaterial gltf;
    gltf.setValue(Glossiness, MaterialValue::all(0.5));
    gltf.setTexture(Specular, textureOf(uniformImage(1, 1, RGB8, {1, 2, 3})));
    // The glossiness fill is scaled and cut off: 0.5 * 255 = 127.5 becomes 127.
    EXPECT_EQ(bytesOf(*gltf.packSpecularGlossiness(false)->image), (std::vector<std::uint8_t>{1, 2, 3, 127}));
    gltf.removeTexture(Specular);
    gltf.setTexture(Glossiness, textureOf(uniformImage(1, 1, R8, {200})));
    // With a glossiness texture the byte 200 is stored as it is; the value 0.5, still set, is not
    // multiplied in.
    EXPECT_EQ(bytesOf(*gltf.packSpecularGlossiness(false)->image), (std::vector<std::uint8_t>{255, 255, 255, 200}));

    // The colour texture alone is returned as it is.
    const auto color = textureOf(uniformImage(1, 1, RGB8, {1, 2, 3}));
    adobe.removeTexture(SheenRoughness);
    adobe.setTexture(SheenColor, color);
    EXPECT_EQ(adobe.packSheenTextures(true), color);
}

TEST_F(PackedTextures, TwoChannelPackersFillFromValues)
{
    GLTFMaterial material;
    // A value above 1 is limited to 1, so the green fill is 255 and not an overflowed byte.
    // Clearcoat goes to red and blue stays 0.
    material.setValue(ClearcoatRoughness, MaterialValue::all(1.5));
    material.setTexture(Clearcoat, textureOf(uniformImage(1, 1, R8, {30})));
    EXPECT_EQ(bytesOf(*material.packClearcoatTextures(true)->image), (std::vector<std::uint8_t>{30, 255, 0}));

    // Only the thickness has a texture here, so it fills green and red falls back to 0.
    material.setTexture(IridescenceThickness, textureOf(uniformImage(1, 1, R8, {70})));
    EXPECT_EQ(bytesOf(*material.packIridescenceTextures(true)->image), (std::vector<std::uint8_t>{0, 70, 0}));

    // The input has three channels, but only its first, 80, is used; the two 1s do not appear in
    // the result.
    material.setTexture(Thickness, textureOf(uniformImage(1, 1, RGB8, {80, 1, 1})));
    EXPECT_EQ(bytesOf(*material.packThicknessTextures(true)->image), (std::vector<std::uint8_t>{0, 80, 0}));
}

TEST_F(PackedTextures, ExportTextureByType)
{
    GLTFMaterial material;
    const auto objectSpace = textureOf(uniformImage(2, 2, RGB8, {128, 128, 255}));
    material.setTexture(OSNormal, objectSpace);
    material.setTexture(Displacement, textureOf(uniformImage(1, 1, R8, {33})));
    material.setTexture(Roughness, textureOf(uniformImage(2, 2, R8, {1})));

    // None of these types yields a texture for a material with only these three slots filled.
    for (const int type : {16, 19, 25, 28, 33, 40})
        EXPECT_FALSE(material.getExportTexture(static_cast<ExportTextureType>(type))) << type;
    // Types served by a single slot return that slot's own instance, so no image is made. The
    // normal type is served here by the OSNormal slot, the only normal texture set.
    EXPECT_EQ(material.getExportTexture(ExportNormal), material.getTextureInstance(OSNormal));
    EXPECT_EQ(material.getExportTexture(ExportRoughness), material.getTextureInstance(Roughness));
    EXPECT_EQ(material.getExportTexture(ExportDisplacement), material.getTextureInstance(Displacement));

    const auto withHeight = material.getExportTexture(ExportNormalHeight);
    ASSERT_TRUE(withHeight);
    EXPECT_EQ(bytesOf(*withHeight->texture->image).size(), 16u);
    // The 1 x 1 height image is enlarged to the 2 x 2 of the normal map, so its byte 33 appears
    // four times in the fourth channel, while blue keeps the normal's 255.
    EXPECT_EQ(channelOf(*withHeight->texture->image, 3), (std::vector<std::uint8_t>{33, 33, 33, 33}));
    EXPECT_EQ(channelOf(*withHeight->texture->image, 2).front(), 255);

    // Roughness alone is enough for a pack, whose new instance uses texture coordinate set 0.
    // Specular and glossiness have no texture at all, so that type gives null.
    const auto metallicRoughness = material.getExportTexture(ExportMetallicRoughness);
    ASSERT_TRUE(metallicRoughness);
    EXPECT_EQ(metallicRoughness->texCoord, 0);
    EXPECT_EQ(channelOf(*metallicRoughness->texture->image, 1).front(), 1);
    EXPECT_FALSE(material.getExportTexture(ExportSpecularGlossiness));
}

} // namespace
} // namespace qvnmat::testing
