/*
 * Checks the FBX writer by exporting a small cube asset into a scratch folder and reading the
 * result back. Most tests build the asset and an export entry, call write(), parse the file with
 * read(), and then look up objects and properties in the parsed document. Errors and progress are
 * checked through the captured log. GoogleTest makes a new fixture for each test, but the turns of
 * a loop inside one test share the log and the folder. The last test goes through the format
 * object and an installed service instead of calling the writer directly.
 */
#include "formats/FileFormats.h"
#include "formats/fbx/FbxIoService.h"
#include "formats/fbx/sdk/FbxAxisSystem.h"
#include "tests/formats/fbx/FbxExportTestSupport.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace fbx_export_test {
namespace {

using qvnx::settings::EFbxAxisSystem;
using qvnx::settings::EFbxExportUnits;

class FbxExport : public FbxExportFixture {};

// Looks at the control points as stored in the geometry, before any node scale applies. The result
// is 0 when there is no geometry or its first "Vertices" value is not an array of doubles, so a
// test that expects a real size then fails.
double largestCoordinate(const qvnfbx::Document& document)
{
    double largest = 0;
    for (const qvnfbx::Object* geometry : objectsOf(document, "Geometry")) {
        const qvnfbx::Element* vertices = geometry->element.child("Vertices");
        const auto* values = vertices ? std::get_if<std::vector<double>>(vertices->value(0)) : nullptr;
        // The conditional yields a vector by value, so the loop runs over a temporary that lives
        // until the loop ends; a missing array gives no turns.
        for (const double v : values ? *values : std::vector<double>{})
            largest = std::max(largest, std::abs(v));
    }
    return largest;
}

TEST_F(FbxExport, AnEntryOfAnotherFormatWritesNothing)
{
    qvnx::Asset asset;
    makeCubeAsset(asset);
    qvnx::settings::SExport entry;
    // Alternative 1 holds GLB settings, so the writer finds no FBX settings in the entry.
    entry.format.emplaceAlternative<1>(qvnx::settings::SGlb{});
    EXPECT_FALSE(write(asset, entry));
    // Comparing the whole error text also proves that no second error was logged.
    EXPECT_EQ(log.errors.str(), "ERROR: Missing format specific settings\n");
    EXPECT_TRUE(filesInOutput().empty());
}

TEST_F(FbxExport, BinaryAndAsciiFilesAnnounceTheirVersion)
{
    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "ascii");
        // The log outlives each turn; without this reset, the SDK version line of the binary turn
        // could satisfy the check in the ASCII turn.
        log.infos.str("");
        qvnx::Asset asset;
        makeCubeAsset(asset);
        ASSERT_TRUE(write(asset, fbxEntry(binary))) << log.all();
        EXPECT_TRUE(log.contains("FBX SDK Version: 7.7.0\n")) << log.all();
        EXPECT_TRUE(log.contains(binary ? "FBX binary file version FBX201900\n" : "FBX ascii file version FBX201900\n"))
            << log.all();
        // 18 characters are the length of "Kaydara FBX Binary"; the ASCII header is cut at the
        // same length, in the middle of a word.
        const std::string head = qvntest::readFile(path("out.fbx")).substr(0, 18);
        EXPECT_EQ(head, binary ? "Kaydara FBX Binary" : "; FBX 7.7.0 projec");
        EXPECT_EQ(read().version, 7700u);
    }
}

// The texture's file is embedded under its base name; no texture file stays behind, neither
// beside the FBX file nor in a temporary folder.
TEST_F(FbxExport, BinaryFileEmbedsItsTexturesAndLeavesNoFiles)
{
    qvnx::Asset asset;
    makeCubeAsset(asset);
    qvnx::settings::SExport entry = fbxEntry(true);
    entry.preserveTextureFilenames.value = true;
    // A distinctive name, because the search below covers a temporary folder that is not this
    // test's own.
    const std::string probe = "qvnFbxEmbedProbe";
    materialOf(asset)->setTexture(qvnmat::BaseColor, rampTexture(8, 8, qvnmat::RGB8, probe));
    // Scalar maps are connected to their files directly: no texture object without a file,
    // which readers look for in vain.
    materialOf(asset)->setTexture(qvnmat::Roughness, rampTexture(8, 8, qvnmat::RGB8, probe + "Rough"));
    materialOf(asset)->setTexture(qvnmat::Metallic, rampTexture(8, 8, qvnmat::RGB8, probe + "Metal"));
    materialOf(asset)->setTexture(qvnmat::Occlusion, rampTexture(8, 8, qvnmat::RGB8, probe + "Occlusion"));
    ASSERT_TRUE(write(asset, entry)) << log.all();

    EXPECT_EQ(filesInOutput(), std::vector<std::string>{"out.fbx"});
    const qvnfbx::Document document = read();
    const qvnfbx::Object* texture = objectNamed(document, "Texture", "base_color_map");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(qvnfbx::Document::textureFileName(*texture), probe + ".jpg");
    EXPECT_EQ(qvnfbx::Document::textureRelativeFilename(*texture), probe + ".jpg");
    const std::vector<const qvnfbx::Object*> textures = objectsOf(document, "Texture");
    // One texture object for each of the four maps set above: base colour, roughness, metallic and
    // occlusion.
    EXPECT_EQ(textures.size(), 4u);
    for (const qvnfbx::Object* object : textures)
        EXPECT_FALSE(qvnfbx::Document::textureFileName(*object).empty()) << object->name;
    const std::vector<const qvnfbx::Object*> videos = objectsOf(document, "Video");
    ASSERT_EQ(videos.size(), 4u);
    const qvnfbx::RawBytes* content = qvnfbx::Document::videoContent(*videos[0]);
    ASSERT_NE(content, nullptr);
    // Must stop the test on failure, as the next check forms an iterator three bytes past the
    // beginning.
    ASSERT_GE(content->bytes.size(), 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(content->bytes.begin(), content->bytes.begin() + 3),
              (std::vector<std::uint8_t>{0xff, 0xd8, 0xff})); // a JPEG

    const std::filesystem::path temporary = std::filesystem::temp_directory_path() / "ostrel";
    // With an error code, a temporary folder that does not exist gives an empty iteration instead
    // of an exception, and that counts as nothing left behind.
    std::error_code ignored;
    for (const auto& folder : std::filesystem::directory_iterator(temporary, ignored)) {
        EXPECT_FALSE(std::filesystem::exists(folder.path() / (probe + ".jpg"))) << folder.path();
        EXPECT_FALSE(std::filesystem::exists(folder.path() / (probe + "Rough.jpg"))) << folder.path();
    }
}

TEST_F(FbxExport, AsciiFileReferencesTexturesBesideItByName)
{
    qvnx::Asset asset;
    makeCubeAsset(asset);
    // The texture has no name here, so its file is named after the material's index and the slot:
    // material0_basecolor.jpg.
    materialOf(asset)->setTexture(qvnmat::BaseColor, rampTexture(8, 8, qvnmat::RGB8));
    ASSERT_TRUE(write(asset, fbxEntry(false))) << log.all();

    EXPECT_EQ(filesInOutput(), (std::vector<std::string>{"material0_basecolor.jpg", "out.fbx"}));
    const qvnfbx::Document document = read();
    const qvnfbx::Object* texture = objectNamed(document, "Texture", "base_color_map");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(qvnfbx::Document::textureFileName(*texture), "material0_basecolor.jpg");
    EXPECT_EQ(qvnfbx::Document::textureRelativeFilename(*texture), "material0_basecolor.jpg");
    for (const qvnfbx::Object* video : objectsOf(document, "Video"))
        EXPECT_EQ(qvnfbx::Document::videoContent(*video), nullptr);
    // Names are text in an ASCII file, never the binary form with its NUL separator.
    const std::string text = qvntest::readFile(path("out.fbx"));
    EXPECT_NE(text.find("TextureName: \"Texture::base_color_map\"\n"), std::string::npos);
    EXPECT_EQ(text.find('\0'), std::string::npos);
}

TEST_F(FbxExport, UnitsAndAxesFollowTheSettings)
{
    struct Case {
        EFbxExportUnits units;
        bool conversion;
        EFbxAxisSystem axes;
        double unitScaleFactor;
        double nodeScale;  // of the cube's node, the root's scale moved into it
        double coordinate; // largest control point coordinate of the half-unit cube
        int upAxis;        // 0-based, as the file stores it
        bool leftHanded;
    };
    // The source cube has a side of 1, so its largest coordinate is 0.5. With centimetres, the
    // factor of 100 sits on the node without conversion (0.5 at scale 100) and in the points with
    // it (50 at scale 1); both place the corner at 50. The inch row scales the node by 1 / 0.0254
    // = 39.37. The last seven rows keep metres with conversion, so only the up axis and the
    // handedness vary.
    const Case cases[] = {
        {EFbxExportUnits::kCm, false, EFbxAxisSystem::kOriginal, 100, 100, 0.5, 1, false},
        {EFbxExportUnits::kCm, true, EFbxAxisSystem::kOriginal, 1, 1, 50, 1, false},
        {EFbxExportUnits::kM, false, EFbxAxisSystem::kOriginal, 100, 1, 0.5, 1, false},
        {EFbxExportUnits::kM, true, EFbxAxisSystem::kOriginal, 100, 1, 0.5, 1, false},
        {EFbxExportUnits::kInch, false, EFbxAxisSystem::kOriginal, 100, 39.37007874015748, 0.5, 1, false},
        {EFbxExportUnits::kM, true, EFbxAxisSystem::kMax, 100, 1, 0.5, 2, false},
        {EFbxExportUnits::kM, true, EFbxAxisSystem::kMayaZUp, 100, 1, 0.5, 2, false},
        {EFbxExportUnits::kM, true, EFbxAxisSystem::kDirectx, 100, 1, 0.5, 1, true},
        {EFbxExportUnits::kM, true, EFbxAxisSystem::kLightwave, 100, 1, 0.5, 1, true},
        {EFbxExportUnits::kM, true, EFbxAxisSystem::kOpengl, 100, 1, 0.5, 1, false},
        {EFbxExportUnits::kM, true, EFbxAxisSystem::kMayaYUp, 100, 1, 0.5, 1, false},
        {EFbxExportUnits::kM, true, EFbxAxisSystem::kMotionbuilder, 100, 1, 0.5, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "units " << static_cast<int>(c.units) << " conversion " << c.conversion
                                          << " axes " << static_cast<int>(c.axes));
        // The writer takes the asset by non-const reference, so each row starts from a new one.
        qvnx::Asset asset;
        makeCubeAsset(asset);
        qvnx::settings::SExport entry = fbxEntry(false);
        fbxSettings(entry).units.value = c.units;
        fbxSettings(entry).unitConversion.value = c.conversion;
        fbxSettings(entry).axisSystem.value = c.axes;
        ASSERT_TRUE(write(asset, entry)) << log.all();
        const qvnfbx::Document document = read();
        const qvnfbx::GlobalSettingsValues settings = document.globalSettingsValues();
        EXPECT_DOUBLE_EQ(settings.unitScaleFactor, c.unitScaleFactor);
        EXPECT_EQ(settings.upAxis, c.upAxis);
        // Handedness is not read as a setting of its own; it follows from the three axes and their
        // signs together.
        const qvnfbx::AxisSystem axes =
            qvnfbx::AxisSystem::fromGlobalSettings(settings.upAxis, settings.upAxisSign, settings.frontAxis,
                                                   settings.frontAxisSign, settings.coordAxis, settings.coordAxisSign);
        EXPECT_EQ(axes.leftHanded, c.leftHanded);
        EXPECT_NEAR(largestCoordinate(document), c.coordinate, 1e-9);
        const qvnfbx::Object* cube = objectNamed(document, "Model", "Cube");
        ASSERT_NE(cube, nullptr);
        const std::vector<double> scaling = numbersOf(*cube, "Lcl Scaling");
        // numbersOf returns an empty list for a missing property, and the loop below would then
        // pass without checking anything.
        ASSERT_EQ(scaling.size(), 3u);
        for (const double s : scaling)
            EXPECT_NEAR(std::abs(s), c.nodeScale, 1e-9);
        // Exact zeros are expected only for right-handed Y-up, the orientation that the kOriginal
        // rows keep; for the other systems the rotation is left unchecked.
        if (c.upAxis == 1 && !c.leftHanded) {
            EXPECT_EQ(numbersOf(*cube, "Lcl Rotation"), (std::vector<double>{0, 0, 0}));
        }
    }
}

TEST_F(FbxExport, AFileThatCannotBeWrittenFails)
{
    // Two different failures: on Linux, /dev/full can be opened but refuses the data with a "no
    // space" error, while the second path cannot be opened because its folder is missing.
    for (const std::string& target : {std::string("/dev/full"), path("missing/folder/out.fbx")}) {
        SCOPED_TRACE(target);
        log.errors.str("");
        qvnx::Asset asset;
        makeCubeAsset(asset);
        EXPECT_FALSE(qvnx::writeFbx(asset, target, outputFolder(), fbxEntry(true)));
        // rfind with position 0 matches only at the start, so this is a prefix test. The reason
        // between the quotes stays open, and only the closing part is checked next.
        EXPECT_EQ(log.errors.str().rfind("ERROR: FBX SDK export failed: '", 0), 0u) << log.all();
        EXPECT_NE(log.errors.str().find("'.\n"), std::string::npos) << log.all();
    }
    // The writer must not create missing parent folders on its own.
    EXPECT_FALSE(std::filesystem::exists(path("missing")));
}

// The format object reports a writer failure as its failure result.
TEST_F(FbxExport, TheFormatObjectWritesThroughTheInstalledService)
{
    // The guard has to live through both format.write calls, which reach the writer through this
    // service.
    const qvn::Service<qvnx::IFbxIo>::Guard installed(qvnx::makeFbxIo());
    qvnx::FileFormat_FBX format;
    qvn::Metrics metrics;
    qvnx::Asset asset;
    makeCubeAsset(asset);
    // The path is given without its extension; the format adds "fbx" to it, giving cube.fbx.
    EXPECT_TRUE(format.write(asset, outputFolder(), path("cube"), "fbx", fbxEntry(true), metrics).ok()) << log.all();
    EXPECT_TRUE(std::filesystem::exists(path("cube.fbx")));
    const qvn::Result failed =
        format.write(asset, outputFolder(), path("missing/cube"), "fbx", fbxEntry(true), metrics);
    EXPECT_FALSE(failed.ok());
    // The writer reports failure only as false, so the result carries this general text.
    EXPECT_EQ(failed.messageText(), "Writing file failed for unknown reason.");
}

} // namespace
} // namespace fbx_export_test
