/*
 * Exports small in-memory materials through the FBX writer and checks what comes out: the picture
 * files in the output folder, and the texture objects and connections in the document read back
 * from it. The fixture tests fill the shared `asset`, starting with makeCubeAsset for the first
 * material, adjust a settings entry where needed, call write, and only then list files or read the
 * document. File names carry the material's position in the asset, so the order in which materials
 * are added decides the expected names. A last test checks the naming of cutout files without any
 * export.
 */
#include "image/texturefiles/TextureWriter.h"
#include "tests/formats/fbx/FbxExportTestSupport.h"

#include <cmath>
#include <filesystem>
#include <numbers>

namespace fbx_export_test {
namespace {

using qvnmat::MaterialValue;

// GoogleTest builds a new fixture object for every test, so `asset` starts empty each time; a test
// that exports twice has to reset it itself.
class FbxTextureExport : public FbxExportFixture {
protected:
    // Appends a material in a group of its own and returns it for further setup. The tests call
    // this after makeCubeAsset, whose material is number 0, so the first one added here shows up
    // as "material1" in file names. No geometry is assigned to it, yet its textures are expected
    // in the export.
    std::shared_ptr<qvnmat::GLTFMaterial> addMaterial(const std::string& name)
    {
        auto material = std::make_shared<qvnmat::GLTFMaterial>();
        material->setName(name);
        asset.materialGroups.push_back(
            std::make_shared<qvnmat::MaterialGroup>(std::shared_ptr<qvnmat::IMaterial>(material)));
        return material;
    }

    // The width and height in a PNG file's header.
    std::pair<std::uint32_t, std::uint32_t> pngSize(const std::string& name) const
    {
        // A PNG starts with an 8-byte signature, then the 4-byte length and 4-byte type of its
        // first chunk. The width therefore sits at byte 16 and the height at byte 20, and 24 bytes
        // are the least that hold both.
        const std::string bytes = qvntest::readFile(path(name));
        EXPECT_GE(bytes.size(), 24u) << name;
        // EXPECT_GE records a failure but does not stop the function, so this return is what keeps
        // word() from reading past the end of a short or missing file.
        if (bytes.size() < 24)
            return {0, 0};
        auto word = [&](std::size_t at) {
            std::uint32_t v = 0;
            // PNG integers are big-endian: bytes 00 00 02 00 give 2 << 8 = 512. Without the cast
            // to unsigned char, a byte of 0x80 or more could be sign-extended and spoil the higher
            // bits.
            for (std::size_t k = 0; k < 4; ++k)
                v = v << 8 | static_cast<unsigned char>(bytes[at + k]);
            return v;
        };
        return {word(16), word(20)};
    }

    // Gives "object name=file name" for the texture objects that refer to a file, and skips those
    // with an empty file name. Sorting makes the result independent of the order of objects in the
    // document. Duplicates are kept, so the length also tells how many such objects exist.
    std::vector<std::string> textureNames(const qvnfbx::Document& document) const
    {
        std::vector<std::string> names;
        for (const qvnfbx::Object* texture : objectsOf(document, "Texture"))
            if (!qvnfbx::Document::textureFileName(*texture).empty())
                names.push_back(texture->name + "=" + qvnfbx::Document::textureFileName(*texture));
        std::sort(names.begin(), names.end());
        return names;
    }

    qvnx::Asset asset;
};

// "auto" takes PNG for an image with transparency and JPEG otherwise; a base colour with
// transparency is split into a colour and a cutout file, and only a material that is not
// opaque connects the cutout file.
TEST_F(FbxTextureExport, AutoFormatsAndCutoutFiles)
{
    makeCubeAsset(asset, "Blend");
    const auto blend = materialOf(asset);
    blend->alphaMode = qvnmat::BLEND;
    // RGBA8 has an alpha channel and RGB8 has none, which is what makes the colour map a PNG with
    // a cutout and the roughness map a JPEG.
    blend->setTexture(qvnmat::BaseColor, rampTexture(8, 8, qvnmat::RGBA8));
    blend->setTexture(qvnmat::Roughness, rampTexture(8, 8, qvnmat::RGB8));
    const auto opaque = addMaterial("Opaque");
    opaque->setTexture(qvnmat::BaseColor, rampTexture(8, 8, qvnmat::RGBA8));
    ASSERT_TRUE(write(asset, fbxEntry(false))) << log.all();

    EXPECT_EQ(filesInOutput(), (std::vector<std::string>{"material0_basecolor.png", "material0_basecolor_cutout.png",
                                                         "material0_roughness.jpg", "material1_basecolor.png",
                                                         "material1_basecolor_cutout.png", "out.fbx"}));
    // Five pictures but only four texture objects: material1_basecolor_cutout.png is on disk, but
    // the second material keeps its default alpha mode, so nothing in the document refers to it.
    EXPECT_EQ(textureNames(read()), (std::vector<std::string>{"base_color_map=material0_basecolor.png",
                                                              "base_color_map=material1_basecolor.png",
                                                              "cutout_map=material0_basecolor_cutout.png",
                                                              "roughness_map=material0_roughness.jpg"}));
}

TEST_F(FbxTextureExport, ResolutionLimitsApplyPerTextureType)
{
    makeCubeAsset(asset);
    const auto material = materialOf(asset);
    material->setTexture(qvnmat::Roughness, rampTexture(2048, 1024, qvnmat::RGB8));
    material->setTexture(qvnmat::Metallic, rampTexture(2048, 1024, qvnmat::RGB8));
    qvnx::settings::SExport entry = fbxEntry(false);
    // This is a reference into `entry`, so the changes below take effect through the `entry` later
    // passed to write.
    qvnx::settings::S3dsMaxPhysicalMaterial& physical = fbxSettings(entry)._3dsMaxPhysicalMaterial;
    physical.maxTextureResolution.roughness = qvnx::settings::SettingInt(512);
    // pngSize can only read PNG headers, and these images without alpha would otherwise be written
    // as JPEG.
    physical.textureFormat.default_.value = qvnx::settings::ETextureFormat::kPng;
    ASSERT_TRUE(write(asset, entry)) << log.all();
    // The limit applies to the longer side and the proportions are kept: 2048 x 1024 is divided by
    // 4 to give 512 x 256. The metallic map, which has no limit set, keeps its full size.
    EXPECT_EQ(pngSize("material0_roughness.png"), (std::pair<std::uint32_t, std::uint32_t>{512, 256}));
    EXPECT_EQ(pngSize("material0_metallic.png"), (std::pair<std::uint32_t, std::uint32_t>{2048, 1024}));
}

TEST_F(FbxTextureExport, TransformsAndUvSetsReachTheTexture)
{
    makeCubeAsset(asset);
    qvnmat::TextureTransform transform;
    transform.offset = {0.25, 0.5};
    transform.rotation = std::numbers::pi / 2;
    transform.scale = {2, 3};
    // The argument 1 picks the UV set, which the document names "uv_1".
    materialOf(asset)->setTexture(qvnmat::BaseColor, rampTexture(4, 4, qvnmat::RGB8), 1, transform);
    ASSERT_TRUE(write(asset, fbxEntry(true))) << log.all();
    const qvnfbx::Document document = read();
    const qvnfbx::Object* texture = objectNamed(document, "Texture", "base_color_map");
    ASSERT_NE(texture, nullptr);
    // The two-dimensional transform is stored as three-component vectors, so the unused third
    // component must be neutral: 0 for a translation, 1 for a scale.
    EXPECT_EQ(numbersOf(*texture, "Translation"), (std::vector<double>{0.25, 0.5, 0}));
    const std::vector<double> rotation = numbersOf(*texture, "Rotation");
    // This has to be an ASSERT, because the next check indexes the third element.
    ASSERT_EQ(rotation.size(), 3u);
    EXPECT_DOUBLE_EQ(rotation[2], 90); // degrees, as every FBX rotation
    EXPECT_EQ(numbersOf(*texture, "Scaling"), (std::vector<double>{2, 3, 1}));
    EXPECT_EQ(*texture->properties.text("UVSet"), "uv_1");
}

// One file per image; one texture object per instance.
TEST_F(FbxTextureExport, SharedInstancesAndImagesAreWrittenOnce)
{
    makeCubeAsset(asset, "First");
    const auto first = materialOf(asset);
    const auto second = addMaterial("Second");
    const auto third = addMaterial("Third");
    const std::shared_ptr<qvnmat::Texture> texture = rampTexture(4, 4, qvnmat::RGB8);
    first->setTexture(qvnmat::BaseColor, texture);
    // Second takes over First's texture instance itself, while Third gets a new instance of the
    // same texture. One image and two instances should thus give one file and two texture objects.
    second->setTextureInstance(qvnmat::BaseColor, first->getTextureInstance(qvnmat::BaseColor));
    third->setTexture(qvnmat::BaseColor, texture);
    ASSERT_TRUE(write(asset, fbxEntry(false))) << log.all();
    EXPECT_EQ(filesInOutput(), (std::vector<std::string>{"material0_basecolor.jpg", "out.fbx"}));
    const qvnfbx::Document document = read();
    EXPECT_EQ(textureNames(document), (std::vector<std::string>{"base_color_map=material0_basecolor.jpg",
                                                                "base_color_map=material0_basecolor.jpg"}));
    // Finds the one texture object connected to a material's base colour map, or null when there
    // is not exactly one. The pointers come from the same document, so equal addresses mean the
    // same object.
    const auto mapOf = [&](const char* name) {
        const std::vector<const qvnfbx::Object*> maps =
            sourcesOf(document, objectNamed(document, "Material", name)->id, "3dsMax|Parameters|base_color_map");
        return maps.size() == 1 ? maps[0] : nullptr;
    };
    EXPECT_EQ(mapOf("First"), mapOf("Second"));
    EXPECT_NE(mapOf("First"), mapOf("Third"));
}

// Materials that share one image with different factors get a file per image and factor,
// named after the first material that needs it (or, keeping image names, the image's name
// with "_2", "_3" …); equal factors share a file. The base colour's factor is multiplied in
// linear light, a scalar's as it is.
TEST_F(FbxTextureExport, FactorsMakeOneFilePerImageAndFactor)
{
    for (const bool keepNames : {false, true}) {
        SCOPED_TRACE(keepNames ? "image names" : "pattern names");
        // The second pass must start from an empty folder, or the files of the first pass would
        // appear in its listing.
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
        // Without a fresh asset the numbering would continue from the first pass and the new
        // materials would no longer be 0 to 3.
        asset = qvnx::Asset();
        makeCubeAsset(asset, "Plain");
        const std::shared_ptr<qvnmat::Texture> shared = rampTexture(4, 4, qvnmat::RGB8, "shared");
        const std::shared_ptr<qvnmat::Texture> rough = rampTexture(4, 4, qvnmat::R8, "rough");
        // Entry 0 leaves the image unchanged, entries 1 and 2 are equal, and entry 3 differs from
        // all others. Four materials therefore need three colour files, named after materials 0, 1
        // and 3. The roughness factors below are 1, 0.5, 0.5 and 0.5, which need two files, named
        // after materials 0 and 1.
        const MaterialValue factors[] = {{1, 1, 1, 1}, {0.5, 0.25, 1, 1}, {0.5, 0.25, 1, 1}, {0.25, 0.25, 0.25, 1}};
        for (std::size_t i = 0; i < 4; ++i) {
            const auto material = i == 0 ? materialOf(asset) : addMaterial("M" + std::to_string(i));
            material->setTexture(qvnmat::BaseColor, shared);
            material->setValue(qvnmat::BaseColor, factors[i]);
            material->setTexture(qvnmat::Roughness, rough);
            material->setValue(qvnmat::Roughness, MaterialValue::all(i == 0 ? 1.0 : 0.5));
        }
        qvnx::settings::SExport entry = fbxEntry(false);
        entry.preserveTextureFilenames.value = keepNames;
        // PNG is lossless, so the texel comparisons below can allow for a single 8-bit step; JPEG
        // would alter the texels by itself.
        fbxSettings(entry)._3dsMaxPhysicalMaterial.textureFormat.default_.value = qvnx::settings::ETextureFormat::kPng;
        ASSERT_TRUE(write(asset, entry)) << log.all();

        const std::vector<std::string> files =
            keepNames ? std::vector<std::string>{"out.fbx",    "rough.png",    "rough_2.png",
                                                 "shared.png", "shared_2.png", "shared_3.png"}
                      : std::vector<std::string>{"material0_basecolor.png", "material0_roughness.png",
                                                 "material1_basecolor.png", "material1_roughness.png",
                                                 "material3_basecolor.png", "out.fbx"};
        EXPECT_EQ(filesInOutput(), files);
        const qvnfbx::Document document = read();
        // Names the file behind one map of a material, or gives an empty string when the map does
        // not have exactly one texture connected.
        const auto fileOf = [&](const std::string& name, const char* map) {
            const std::vector<const qvnfbx::Object*> maps = sourcesOf(
                document, objectNamed(document, "Material", name)->id, std::string("3dsMax|Parameters|") + map);
            return maps.size() == 1 ? qvnfbx::Document::textureFileName(*maps[0]) : std::string();
        };
        const std::string tinted = keepNames ? "shared_2.png" : "material1_basecolor.png";
        EXPECT_EQ(fileOf("M1", "base_color_map"), tinted);
        EXPECT_EQ(fileOf("M2", "base_color_map"), tinted);
        EXPECT_EQ(fileOf("M3", "roughness_map"), fileOf("M1", "roughness_map"));
        EXPECT_NE(fileOf("Plain", "roughness_map"), fileOf("M1", "roughness_map"));

        // The expected texels are computed from the source image after the export, so this also
        // relies on the factors being multiplied into a copy and not into the shared image.
        const qvnmat::Image& source = shared->image->getImage();
        qvnmat::TextureImage written(path(tinted), false);
        const qvnmat::Image& pixels = written.getImage();
        ASSERT_EQ(pixels.width * pixels.height, 16u);
        // The stored value is raised to 2.2, multiplied and raised to 1 / 2.2. For a full red
        // texel with factor 0.5 this gives 0.5^(1/2.2), about 0.73, where a plain product would
        // give 0.5. The tolerance of 1/255 covers rounding to 8 bits.
        for (std::uint64_t i = 0; i < 16; ++i)
            for (std::size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(pixels.getPixel(i)[c],
                            std::pow(std::pow(source.getPixel(i)[c], 2.2) * factors[1][c], 1 / 2.2), 1.0 / 255)
                    << i << " " << c;
        // Roughness is multiplied without any decoding: a texel of 0.8 with factor 0.5 must read
        // back as about 0.4.
        qvnmat::TextureImage halved(path(fileOf("M1", "roughness_map")), false);
        for (std::uint64_t i = 0; i < 16; ++i)
            EXPECT_NEAR(halved.getImage().getPixel(i)[0], rough->image->getImage().getPixel(i)[0] * 0.5, 1.0 / 255)
                << i;
    }
}

// An 8-bit file cannot hold a product above 1: a factor above 1 is multiplied in all the same
// and named in a warning.
TEST_F(FbxTextureExport, FactorsAboveOneAreNamed)
{
    makeCubeAsset(asset);
    materialOf(asset)->setTexture(qvnmat::SpecularColor, rampTexture(4, 4, qvnmat::RGB8));
    // Only the red component is above 1, which shows that a single component is enough for the
    // warning.
    materialOf(asset)->setValue(qvnmat::SpecularColor, MaterialValue(2, 1, 1, 1));
    ASSERT_TRUE(write(asset, fbxEntry(false))) << log.all();
    EXPECT_NE(log.warnings.str().find("WARNING: Texture 'material0_specular_color': its factor above 1 is multiplied "
                                      "into the file, whose texels stop at 1.\n"),
              std::string::npos)
        << log.all();
}

// A texture that cannot be written is reported and left out; the file is still written.
TEST_F(FbxTextureExport, AnUnwritableTextureIsLeftOut)
{
    makeCubeAsset(asset);
    materialOf(asset)->setTexture(qvnmat::BaseColor, rampTexture(4, 4, qvnmat::RGB8));
    materialOf(asset)->setTexture(qvnmat::Emissive, rampTexture(4, 4, qvnmat::RGB8));
    // A directory that already has the picture's name makes opening that file for writing fail.
    // The emissive map has no such obstacle and shows that the export goes on after the failure.
    std::filesystem::create_directory(path("material0_basecolor.jpg"));
    ASSERT_TRUE(write(asset, fbxEntry(false))) << log.all();
    EXPECT_NE(log.errors.str().find("ERROR: Could not write file 'material0_basecolor'\n"), std::string::npos)
        << log.all();
    const qvnfbx::Document document = read();
    EXPECT_EQ(textureNames(document), std::vector<std::string>{"emit_color_map=material0_emissive.jpg"});
    const qvnfbx::Object* material = objectNamed(document, "Material", "Mat");
    ASSERT_NE(material, nullptr);
    // The material must not keep a trace of the lost picture: neither the map property itself nor
    // a texture connected to the standard DiffuseColor property.
    EXPECT_EQ(material->properties.findOwn("3dsMax|Parameters|base_color_map"), nullptr);
    EXPECT_TRUE(sourcesOf(document, material->id, "DiffuseColor").empty());
}

// A stored image name is an unsafe path part: the file stays inside the output folder and the
// texture records the name actually written.
TEST_F(FbxTextureExport, KeptImageNamesStayInsideTheOutputFolder)
{
    makeCubeAsset(asset);
    // Joined to the output folder as it stands, this name would lead to "evil.jpg" in the parent
    // folder, which is the place checked after the export.
    materialOf(asset)->setTexture(qvnmat::BaseColor, rampTexture(4, 4, qvnmat::RGB8, "../evil"));
    qvnx::settings::SExport entry = fbxEntry(false);
    entry.preserveTextureFilenames.value = true;
    ASSERT_TRUE(write(asset, entry)) << log.all();
    EXPECT_FALSE(std::filesystem::exists(folder.path().parent_path() / "evil.jpg"));
    const qvnfbx::Document document = read();
    const qvnfbx::Object* texture = objectNamed(document, "Texture", "base_color_map");
    ASSERT_NE(texture, nullptr);
    // The exact replacement name is left open. It must contain no slash, still include "evil", and
    // name a regular file in the output folder, so that the reference in the document leads to the
    // picture.
    const std::string name = qvnfbx::Document::textureFileName(*texture);
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_NE(name.find("evil"), std::string::npos) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / name)) << name;
    // The picture and out.fbx, with nothing else left behind.
    EXPECT_EQ(filesInOutput().size(), 2u);
}

// Before any file is written, a texture of one colour becomes its slot's value, and with
// flipNormalmapY the green channel of a normal map is inverted once, however many textures
// share its image.
TEST_F(FbxTextureExport, MaterialsArePreparedBeforeTheFilesAreWritten)
{
    makeCubeAsset(asset, "First");
    const auto first = materialOf(asset);
    const auto second = addMaterial("Second");
    const std::shared_ptr<qvnmat::Texture> normal = rampTexture(4, 4, qvnmat::RGB8);
    first->setTexture(qvnmat::TSNormal, normal);
    // This is a second texture object around the same image, so an inversion done per texture
    // would hit the image twice and restore the original green.
    second->setTexture(qvnmat::TSNormal, qvnmat::makeTextureFromImage(normal->image));
    // Holding the original image keeps its address from being reused, so the later comparison of
    // pointers reliably tells a new image from the old one.
    const std::shared_ptr<qvnmat::TextureImage> source = normal->image;
    // With 4 texels per row and 3 bytes per texel, this is the green byte of the first texel in
    // the second row. It is read before the export so that the check does not depend on what
    // happens to the source image.
    const std::uint8_t green = source->getImage().data.get()[4 * 3 + 1];
    auto flat = rampTexture(4, 4, qvnmat::RGB8);
    qvnmat::Image& flatPixels = flat->image->getImage();
    // All 48 bytes get the same value, so the image has one colour. Since 51 / 255 = 0.2, that is
    // the metallic value expected in place of the texture.
    std::fill(flatPixels.data.get(), flatPixels.data.get() + 4 * 4 * 3, std::uint8_t{51});
    first->setTexture(qvnmat::Metallic, flat);
    qvnx::settings::SExport entry = fbxEntry(false);
    fbxSettings(entry).flipNormalmapY.value = true;
    ASSERT_TRUE(write(asset, entry)) << log.all();

    // The export changes the caller's materials in place: the metallic slot loses its texture and
    // holds a value instead.
    EXPECT_EQ(first->getTexture(qvnmat::Metallic), nullptr);
    ASSERT_NE(first->getValue(qvnmat::Metallic), nullptr);
    EXPECT_NEAR((*first->getValue(qvnmat::Metallic))[0], 0.2, 1e-9);
    const std::shared_ptr<qvnmat::TextureImage> flipped = first->getTexture(qvnmat::TSNormal)->image;
    // The inverted pixels live in a new image, and both materials must point to that same one;
    // separate copies would lead to a second normal map file.
    EXPECT_NE(flipped, source);
    EXPECT_EQ(second->getTexture(qvnmat::TSNormal)->image, flipped);
    // One inversion turns a green of 100 into 155; a second would bring back 100 and fail here.
    EXPECT_EQ(flipped->getImage().data.get()[4 * 3 + 1], 255 - green);

    // No metallic file is expected, because that texture had become a value before the files were
    // written; the document carries it as a single number instead.
    EXPECT_EQ(filesInOutput(), (std::vector<std::string>{"material0_normal.jpg", "out.fbx"}));
    const qvnfbx::Document document = read();
    EXPECT_EQ(numbersOf(*objectNamed(document, "Material", "First"), "3dsMax|Parameters|metalness").size(), 1u);
}

// A scalar map whose image holds more than the red channel is encoded from its pixels, never
// copied whole, even where the entry allows copies; a one-channel source file is copied.
TEST_F(FbxTextureExport, ScalarMapsOfWiderImagesAreReencoded)
{
    std::filesystem::create_directory(path("sources"));
    const qvnx::image::TextureExportOptions options;
    // The two sources differ in channel count: three for "wide", one for "narrow". Both are
    // written as JPEG, so the format gives no reason to treat them differently.
    for (const auto& [name, type] : {std::pair{"wide", qvnmat::RGB8}, std::pair{"narrow", qvnmat::R8}}) {
        const std::shared_ptr<qvnmat::Texture> pixels = rampTexture(16, 16, type);
        ASSERT_TRUE(qvnx::image::writeImageFile(path("sources"), pixels->image->getImage(),
                                                {qvnx::image::ImageEncoding::kJpeg, qvnmat::ExportMetallic, name},
                                                options, nullptr));
    }
    makeCubeAsset(asset);
    const auto material = materialOf(asset);
    // The images are loaded from the files just written, not passed on from memory, so that there
    // is a source file which the export could copy.
    material->setTexture(qvnmat::Metallic, qvnmat::makeTextureFromImage(std::make_shared<qvnmat::TextureImage>(
                                               path("sources/wide.jpg"), false)));
    material->setTexture(qvnmat::Roughness, qvnmat::makeTextureFromImage(std::make_shared<qvnmat::TextureImage>(
                                                path("sources/narrow.jpg"), false)));
    qvnx::settings::SExport entry = fbxEntry(false);
    entry.reencodeTextures.value = qvnx::settings::ETextureReencodeMode::kNever;
    ASSERT_TRUE(write(asset, entry)) << log.all();
    // Comparing whole files tells the two paths apart: a copy is identical byte for byte, and the
    // metallic map must not be one.
    EXPECT_NE(qvntest::readFile(path("material0_metallic.jpg")), qvntest::readFile(path("sources/wide.jpg")));
    EXPECT_EQ(qvntest::readFile(path("material0_roughness.jpg")), qvntest::readFile(path("sources/narrow.jpg")));
}

TEST(FbxCutoutFileName, InsertsTheSuffixBeforeTheExtension)
{
    EXPECT_EQ(qvnx::cutoutFileName("textures/m0_basecolor.png"), "textures/m0_basecolor_cutout.png");
    EXPECT_EQ(qvnx::cutoutFileName("m0_basecolor"), "m0_basecolor_cutout");
    // Only a dot after the last slash starts an extension. Here the dot belongs to the folder
    // "v1.2", so the suffix goes at the end and the folder name stays whole.
    EXPECT_EQ(qvnx::cutoutFileName("v1.2/m0"), "v1.2/m0_cutout");
}

} // namespace
} // namespace fbx_export_test
