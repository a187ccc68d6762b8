/*
 * Checks rendering at three levels: the command object run in process for the cases it refuses,
 * the functions that place the camera, and whole runs of the program whose image files are looked
 * for or decoded. The in-process tests work through shared state, namely the asset stack, the
 * renderer settings and the log streams. A test therefore sets up assets and settings first and
 * then runs the command, which is handed just an output folder. The whole runs get their input as
 * files in a scratch folder instead: a cube and, where needed, a JSON configuration.
 */
#include "app/RenderCommand.h"
#include "app/AssetStack.h"
#include "asset/Asset.h"
#include "asset/Mesh.h"
#include "core/Log.h"
#include "image/texturefiles/ImageDecoding.h"
#include "settings/RootSettings.h"
#include "tests/app/CliRunner.h"
#include "tests/app/StlFixtures.h"
#include "tests/core/TestFolder.h"
#include "tests/support/MeshInstance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

namespace rendercommandtest {

namespace fs = std::filesystem;

// Runs the render command in-process on an asset, with the settings and log sinks put
// back afterwards.
class RenderCommandTest : public ::testing::Test {
protected:
    // The reset comes before the streams are set, so that it can't undo them. The streams are
    // members of the fixture, which is why TearDown resets the log again before they are
    // destroyed.
    void SetUp() override
    {
        qvn::resetLogState();
        qvn::setErrorStream(err);
        qvn::setWarningStream(warnings);
        qvn::setInfoStream(info);
        qvnx::clearAssetStack();
    }
    void TearDown() override
    {
        // The renderer settings are global, so a turntable or a short camera list left in place
        // would reach the next test.
        qvnx::settings::rendererSettings() = saved;
        qvnx::clearAssetStack();
        qvn::resetLogState();
    }

    // The images to make are taken from the global renderer settings, so a test changes those
    // before it calls this.
    qvn::Result run(const std::string& outputFolder)
    {
        qvnx::RenderCommand command("", outputFolder);
        qvn::Metrics metrics;
        return command.execute(metrics);
    }

    // Pushes an asset with one mesh of three points, (0,0,0), (1,0,0) and (0,1,0). Without the
    // indices the points are still there but no triangle uses them, which the command treats as
    // having no geometry.
    void pushMesh(bool withTriangles)
    {
        auto asset = std::make_shared<qvnx::Asset>();
        auto mesh = std::make_shared<qvnx::Mesh>();
        mesh->positions = std::make_shared<qvn::DoubleVector>();
        for (double v : {0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0})
            mesh->positions->pushBack(v);
        if (withTriangles)
            for (std::uint32_t i : {0u, 1u, 2u})
                mesh->positionIndices.pushBack(i);
        qvntest::addMeshInstance(*asset, mesh);
        qvnx::assetStack.push_back(asset);
    }

    // The output setting is a choice between alternatives. Index 0 holds the single image, which
    // ShortCameraListsAreRefused edits, and this replaces the current choice with the image series
    // at index 1.
    void turntable(std::int32_t horizontal, std::int32_t vertical)
    {
        qvnx::settings::STurntable_1 series;
        series.turntable.numHorizontalImages.value = horizontal;
        series.turntable.numVerticalImages.value = vertical;
        qvnx::settings::rendererSettings().output.emplaceAlternative<1>(std::move(series));
    }

    // Copied while the fixture is constructed, before SetUp and the test body can change anything.
    qvnx::settings::SRenderer saved = qvnx::settings::rendererSettings();
    qvntest::ScratchFolder scratch{"qvn-render-command"};
    std::ostringstream err, warnings, info;
};

// Goes through the refusals one after another, with the state left by one step carried to the
// next. No asset, an image series of zero images and a folder that can't be made are failures with
// code 4; a mesh without triangles is just a warning with code 0.
TEST_F(RenderCommandTest, RefusalsBeforeRendering)
{
    qvn::Result result = run(scratch.path().string());
    EXPECT_EQ(result.code(), 4);
    EXPECT_EQ(result.messageText(), "Unable to render image: no asset available to render!");

    pushMesh(false);
    result = run(scratch.path().string());
    EXPECT_EQ(result.code(), 0);
    EXPECT_NE(warnings.str().find("WARNING: Asset has no geometry, skipping rendering."), std::string::npos);
    // The asset is examined before the output folder is made, so a skipped rendering leaves
    // nothing on disk.
    EXPECT_FALSE(fs::exists(scratch.path() / "renderings"));

    qvnx::clearAssetStack();
    pushMesh(true);
    // Zero images around times one ring makes zero images.
    turntable(0, 1);
    result = run(scratch.path().string());
    EXPECT_EQ(result.code(), 4);
    EXPECT_EQ(result.messageText(), "Request to render image series with zero images. Not rendering anything.");

    // One image is a valid request, so the failure that follows must come from the folder: a
    // directory can't be made below a plain file.
    turntable(1, 1);
    const fs::path blocker = scratch.path() / "blocker";
    std::ofstream(blocker) << "x";
    result = run(blocker.string());
    EXPECT_EQ(result.code(), 4);
    EXPECT_EQ(result.messageText(), "Unable to create directory path \"" + blocker.string() +
                                        "/renderings\" for resulting images - not executing image series creation "
                                        "command.");
}

TEST_F(RenderCommandTest, ShortCameraListsAreRefused)
{
    pushMesh(true);
    // Two numbers where a position needs three. The refusal has code 1, unlike the code 4 of the
    // cases above, and comes before the folder is created.
    qvnx::settings::rendererSettings().output.get<0>().singleImage.cameraPosition.value = {1.0, 2.0};
    const qvn::Result result = run(scratch.path().string());
    EXPECT_EQ(result.code(), 1);
    EXPECT_EQ(result.messageText(), "Invalid rendering configuration: \"cameraPosition\" needs three numbers.");
    EXPECT_FALSE(fs::exists(scratch.path() / "renderings"));
}

// A view along the up vector leaves the roll of the camera undefined, so another up has to be
// chosen. With up = +y, looking down gives -z and looking up gives +z. The third case looks along
// -z, where +y already works and must be kept.
TEST(RenderFraming, StraightDownViewGetsAHorizontalUp)
{
    qvn::RenderParameters params;
    params.width = params.height = 32;
    params.boundingBox = {{0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}};
    const struct {
        qvn::Vec3 view;
        qvn::Vec3 up;
    } cases[] = {
        {{0.0, -1.0, 0.0}, {0.0, 0.0, -1.0}}, {{0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}, {{0.0, 0.0, -1.0}, {0.0, 1.0, 0.0}}};
    for (const auto& c : cases) {
        qvn::RenderView view;
        view.viewDirection = c.view;
        view.up = {0.0, 1.0, 0.0};
        qvnx::frameRenderView(params, 0.8, view);
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(view.up[k], c.up[k], 1e-12) << k;
        // The eye lies behind the box centre along the view.
        for (std::size_t k = 0; k < 3; ++k)
            if (c.view[k] != 0.0) {
                // For the view straight down the test reads (eye.y - 0.5) * -1 < -1, so eye.y >
                // 1.5. The unit box ends at 1, hence the camera is outside it. Components of the
                // view that are zero are skipped, as they say nothing about the distance.
                EXPECT_LT((view.eye[k] - 0.5) * c.view[k], -1.0);
            }
    }
}

// The rings sit at the middle of equal bands between +90 and -90 degrees, from the top down. Three
// rings have bands of 60 degrees and so lie at 60, 0 and -60; two have bands of 90 and lie at 45
// and -45.
TEST(RenderFraming, TurntableRingsAndSteps)
{
    const double degree = std::numbers::pi / 180.0;
    const struct {
        std::int32_t horizontal, vertical;
        std::vector<double> elevations; // per ring, degrees
    } cases[] = {{8, 1, {0.0}}, {8, 3, {60.0, 0.0, -60.0}}, {1, 1, {0.0}}, {4, 2, {45.0, -45.0}}};
    for (const auto& c : cases) {
        const std::vector<qvnx::TurntableAngle> angles = qvnx::turntableAngles(c.horizontal, c.vertical);
        // Must hold before the loop, which looks up the elevation by a ring number derived from
        // the size of the list.
        ASSERT_EQ(angles.size(), std::size_t(c.horizontal) * c.elevations.size());
        for (std::size_t i = 0; i < angles.size(); ++i) {
            // Angles are stored ring by ring: with 8 images per ring, entry 17 is step 1 of ring
            // 2.
            const std::size_t ring = i / std::size_t(c.horizontal), step = i % std::size_t(c.horizontal);
            EXPECT_NEAR(angles[i].elevation, c.elevations[ring] * degree, 1e-12) << c.horizontal << "x" << c.vertical;
            // Azimuths step by a full turn over the ring, counted on across rings.
            const double expected = 2.0 * std::numbers::pi / c.horizontal * double(i);
            // In the 8 x 3 case entry 8 opens the second ring at 2 pi and not at 0.
            EXPECT_NEAR(angles[i].azimuth, expected, 1e-9) << i << " step " << step;
        }
    }
    // No images per ring gives an empty list even with three rings. The command reports such a
    // series as zero images.
    EXPECT_TRUE(qvnx::turntableAngles(0, 3).empty());
}

// The written image, decoded.
qvnmat::Image decoded(const fs::path& path)
{
    // The image is returned even when decoding failed, so a caller checks its size before it
    // relies on pixels.
    qvnmat::Image image;
    EXPECT_TRUE(qvnx::image::readImageFile(path.string(), image, false)) << path;
    return image;
}

void writeConfig(const fs::path& path, const std::string& json) { std::ofstream(path) << json; }

TEST(RenderRuns, DefaultSingleImage)
{
    qvntest::ScratchFolder folder{"qvn-render-run"};
    std::ofstream(folder.path() / "cube.stl", std::ios::binary) << qvntest::unitCubeStl();
    const qvntest::CliRun run = qvntest::runQvne(folder.path(), {"-i", "cube.stl", "--render"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Rendering image to file \"output/renderings\"."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Done."), std::string::npos);
    const qvnmat::Image image = decoded(folder.path() / "output/renderings/image.png");
    EXPECT_EQ(image.width, 1024u);
    EXPECT_EQ(image.height, 1024u);
    // The corner is fully transparent, since the cube does not reach it and the default background
    // has no colour of its own.
    EXPECT_EQ(image.getPixel(0)[3], 0.0);
    // Row 512, column 512 of a 1024 wide image: the centre, where the cube must cover the
    // background.
    EXPECT_GT(image.getPixel(512 * 1024 + 512)[3], 0.9);
}

TEST(RenderRuns, ConfiguredOutputs)
{
    qvntest::ScratchFolder folder{"qvn-render-run"};
    std::ofstream(folder.path() / "cube.stl", std::ios::binary) << qvntest::unitCubeStl();
    // The rows check which files exist and not what they show, so 16 x 16 pixels with one sample
    // are enough.
    const std::string small = R"("imageWidth": 16, "imageHeight": 16, "sampleCount": 1)";
    // The file names number the images from 0, padded to the width of the largest number: 8 images
    // run from 0 to 7, while 8 x 3 = 24 run from 00 to 23. The white background is written as
    // JPEG, the default one as PNG.
    const struct {
        const char* name;
        std::string json;
        std::vector<std::string> files;
    } cases[] = {
        {"white", "{" + small + R"(, "background": "white"})", {"image.jpg"}},
        {"8 x 1",
         "{" + small + R"(, "output": {"turntable": {"numHorizontalImages": 8, "numVerticalImages": 1}}})",
         {"0.png", "7.png"}},
        {"8 x 3",
         "{" + small + R"(, "output": {"turntable": {"numHorizontalImages": 8, "numVerticalImages": 3}}})",
         {"00.png", "23.png"}},
        {"1 x 1",
         "{" + small + R"(, "output": {"turntable": {"numHorizontalImages": 1, "numVerticalImages": 1}}})",
         {"0.png"}},
    };
    for (const auto& c : cases) {
        // Without this the 0.png of the 8 x 1 row would still be there and satisfy the 1 x 1 row.
        fs::remove_all(folder.path() / "output");
        writeConfig(folder.path() / "render.json", c.json);
        const qvntest::CliRun run = qvntest::runQvne(folder.path(), {"-i", "cube.stl", "--render", "render.json"});
        ASSERT_EQ(run.exitCode, 0) << c.name << "\n" << run.err;
        for (const std::string& file : c.files)
            EXPECT_TRUE(fs::exists(folder.path() / "output/renderings" / file)) << c.name << " " << file;
    }
    EXPECT_FALSE(fs::exists(folder.path() / "output/renderings/000.png"));
}

TEST(RenderRuns, BadRenderingFilesFailWithTheLoaderMessage)
{
    qvntest::ScratchFolder folder{"qvn-render-run"};
    std::ofstream(folder.path() / "cube.stl", std::ios::binary) << qvntest::unitCubeStl();
    // This text breaks off after the colon and is no JSON, while the next is sound JSON with a
    // string where a number is needed.
    writeConfig(folder.path() / "broken.json", "{ \"imageWidth\": ");
    writeConfig(folder.path() / "invalid.json", R"({"imageWidth": "wide"})");
    const struct {
        const char* file;
        const char* message;
    } cases[] = {{"missing.json", "ERROR: Could not open render configuration file: 'missing.json'."},
                 {"broken.json", "ERROR"},
                 {"invalid.json", "ERROR"}};
    for (const auto& c : cases) {
        const qvntest::CliRun run = qvntest::runQvne(folder.path(), {"-i", "cube.stl", "--render", c.file});
        EXPECT_EQ(run.exitCode, 1) << c.file;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.file << "\n" << run.err;
        // The configuration is loaded before the output folder is made, so a bad file leaves no
        // folder behind.
        EXPECT_FALSE(fs::exists(folder.path() / "output/renderings")) << c.file;
    }
}

TEST(RenderRuns, BackgroundStatistics)
{
    qvntest::ScratchFolder folder{"qvn-render-run"};
    std::ofstream(folder.path() / "cube.stl", std::ios::binary) << qvntest::unitCubeStl();
    // The camera far from the cube, so that the corners show the background.
    const std::string size = R"("imageWidth": 64, "imageHeight": 64, "sampleCount": 1, "shadingMode": "flat", )"
                             R"("output": {"singleImage": {"cameraPosition": [0.5, 0.5, 30]}})";
    struct Case {
        const char* background;
        const char* file;
        // Expected red value on a scale of 0 to 255, here for the top left corner and below for
        // the bottom left.
        double top;
        double bottom;
    };
    // The gradient goes from 0.9 * 255 = 229.5 at the top to 0.7 * 255 = 178.5 at the bottom,
    // while white is the same at both ends. The tolerance of 3 allows for the loss of JPEG
    // compression.
    for (const Case& c : {Case{"white", "image.jpg", 255, 255}, Case{"gradientGray", "image.jpg", 229.5, 178.5}}) {
        // Both rows write image.jpg, so an old file could otherwise pass for the new one.
        fs::remove_all(folder.path() / "output");
        writeConfig(folder.path() / "render.json", "{" + size + R"(, "background": ")" + c.background + "\"}");
        const qvntest::CliRun run = qvntest::runQvne(folder.path(), {"-i", "cube.stl", "--render", "render.json"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const qvnmat::Image image = decoded(folder.path() / "output/renderings" / c.file);
        ASSERT_EQ(image.width, 64u);
        // Decoded images count their rows from the bottom.
        EXPECT_NEAR(image.getPixelXY(0, 63)[0] * 255.0, c.top, 3.0) << c.background;
        EXPECT_NEAR(image.getPixelXY(0, 0)[0] * 255.0, c.bottom, 3.0) << c.background;
    }
}

} // namespace rendercommandtest
