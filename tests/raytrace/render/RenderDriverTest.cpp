/*
 * Drives the renderer from global settings to written image files, using a small cube asset. The
 * steps run in a fixed order: makeRenderParameters reads the settings, buildRenderScene adds the
 * asset's scene to the parameters, renderAssetImages writes the views, and restoreAfterRender
 * undoes what was changed in the asset. The fixture's renderOnce runs this chain; tests that
 * inspect the built scene or need another view call the steps themselves. Settings and log sinks
 * are process-wide, so the fixture puts them back after each test.
 */
#include "raytrace/render/RenderDriver.h"
#include "asset/Asset.h"
#include "asset/Mesh.h"
#include "core/Log.h"
#include "core/Services.h"
#include "core/SettingsAccess.h"
#include "image/GammaTable.h"
#include "image/texturefiles/ImageDecoding.h"
#include "material/GLTFMaterial.h"
#include "material/MaterialGroup.h"
#include "material/USDPreviewSurfaceMaterial.h"
#include "raytrace/RayCastServices.h"
#include "raytrace/render/ShadingModel.h"
#include "settings/RootSettings.h"
#include "tests/core/TestFolder.h"
#include "tests/support/FakeSettingsAccess.h"
#include "tests/support/MeshInstance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace renderdrivertest {

using qvnx::settings::ERenderBackground;
using qvnx::settings::EShadingMode;

// The unit cube [0, 1]^3 without normals, one material index.
std::shared_ptr<qvnx::Mesh> cubeMesh()
{
    auto mesh = std::make_shared<qvnx::Mesh>();
    mesh->positions = std::make_shared<qvn::DoubleVector>();
    // Corners 0 to 3 lie at z = 0 and corners 4 to 7 above them at z = 1, both going round from
    // the origin through x = 1.
    for (double v : {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1})
        mesh->positions->pushBack(v);
    // Six indices per face, wound to face outwards, in the order z = 0, z = 1, y = 0, y = 1, x =
    // 0, x = 1. The drop shadow test removes the y = 0 face by its index range 12 to 17, so the
    // order matters.
    for (std::uint32_t i :
         {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5})
        mesh->positionIndices.pushBack(i);
    mesh->materialIndex = 0;
    return mesh;
}

// An asset holding the cube once, under the root.
std::unique_ptr<qvnx::Asset> cubeAsset()
{
    auto asset = std::make_unique<qvnx::Asset>();
    qvntest::addMeshInstance(*asset, cubeMesh());
    return asset;
}

// Light i gets intensity i + 1, so a renderer slot shows which light it received. Node indices
// count from 0, so the asset must not hold lights beforehand.
void addPointLights(qvnx::Asset& asset, int count)
{
    for (int i = 0; i < count; ++i) {
        qvnx::Light light;
        light.type = 1;
        light.intensity = double(i + 1);
        asset.lights.push_back(light);
        qvnx::Node node;
        node.light = i;
        // A light enters the scene through a node that refers to it, so each one gets its own
        // child of the root.
        asset.rootNode.children.push_back(node);
    }
}

// Renders with the global settings, restoring them (and the log sinks) afterwards.
class RenderDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qvn::raytrace::installRayCastServices();
        qvnx::image::buildGammaDecodeTable();
        // The reset comes before the streams are set, so that the test starts from a clean log
        // state with its own sinks.
        qvn::resetLogState();
        qvn::setErrorStream(err);
        qvn::setWarningStream(warnings);
        qvn::setInfoStream(info);
        // Tiny images with one sample are enough for tests that look at parameters or results; a
        // test that reads pixels of the cube sets a larger size.
        settings().imageWidth.value = 8;
        settings().imageHeight.value = 8;
        settings().sampleCount.value = 1;
    }
    void TearDown() override
    {
        qvnx::settings::rendererSettings() = savedRenderer;
        qvnx::settings::systemSettings().IBLFilePath.value = savedEnvironmentPath;
        // The sinks are members of the fixture and die after this call, so the log must let go of
        // them here.
        qvn::resetLogState();
    }
    static qvnx::settings::SRenderer& settings() { return qvnx::settings::rendererSettings(); }

    // Prepares, renders one view of the asset from +z into the scratch folder, and restores.
    qvn::Result renderOnce(qvnx::Asset& asset, qvn::RenderParameters& params, const std::string& folder = "")
    {
        // Parameters are filled first, because the scene is built for the shading code they carry.
        // The caller owns params and can still read the camera after the asset has been restored.
        qvn::makeRenderParameters(params);
        qvn::buildRenderScene(asset, params.shadingCode, settings().enableDropShadow.value, params);
        params.outputFolder = folder.empty() ? scratch.path().string() : folder;
        qvn::RenderView view;
        // Five units in front of the cube, on the axis through the middle of its +z face.
        view.eye = {0.5, 0.5, 5.0};
        view.fileName = "view";
        params.views.push_back(view);
        // The result is kept rather than returned at once, so that the asset is restored after a
        // failed render too.
        const qvn::Result result = qvn::renderAssetImages(params, nullptr);
        qvn::restoreAfterRender(asset, params);
        return result;
    }

    // Normal generation reads its crease angle through the settings access.
    qvn::Service<qvnx::ISettingsAccess>::Guard settingsGuard{std::make_shared<qvntest::FakeSettingsAccess>()};
    // Copied while the fixture is constructed, before SetUp changes the size and sample count, so
    // TearDown brings back the values from before the test.
    qvnx::settings::SRenderer savedRenderer = qvnx::settings::rendererSettings();
    std::string savedEnvironmentPath = qvnx::settings::systemSettings().IBLFilePath.value;
    qvntest::ScratchFolder scratch{"qvn-render-driver"};
    std::ostringstream err, warnings, info;
};

TEST(RendererShadingCodes, EverySettingsModeMapsToItsRendererCode)
{
    // Indexed by settings mode: mode 0 maps to 3, modes 1 to 3 move down by one, and from 4 on the
    // numbers agree.
    const std::int32_t expected[18] = {3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    for (std::int32_t mode = 0; mode < 18; ++mode)
        EXPECT_EQ(qvn::rendererShadingCode(mode), expected[mode]) << mode;
    // Values outside 0 to 17 on either side fall back to 3, the code of mode 0.
    for (std::int32_t stray : {-1, 18, 23})
        EXPECT_EQ(qvn::rendererShadingCode(stray), 3) << stray;
}

TEST_F(RenderDriverTest, ParametersTakeSizeAndShadingFromTheSettings)
{
    settings().imageWidth.value = 40;
    settings().imageHeight.value = 30;
    settings().shadingMode.value = EShadingMode::kWireframe;
    qvn::RenderParameters params;
    qvn::makeRenderParameters(params);
    EXPECT_EQ(params.width, 40);
    EXPECT_EQ(params.height, 30);
    // The wireframe setting arrives as renderer code 0, which shows that the mode is translated
    // and not copied.
    EXPECT_EQ(params.shadingCode, 0);
    EXPECT_EQ(params.camera.fieldOfView, 0.52);
    // Views are left to the caller, who has to add them before rendering.
    EXPECT_TRUE(params.views.empty());
}

TEST_F(RenderDriverTest, HeadlightOnlyWithoutTheEnvironmentOrOutsidePbr)
{
    // The headlight is left out only when PBR shading and the environment are both on; changing
    // either one brings it back.
    const struct {
        EShadingMode mode;
        bool disableEnvironment;
        bool headlight;
    } cases[] = {{EShadingMode::kPbr, false, false},
                 {EShadingMode::kDiffuse, false, true},
                 {EShadingMode::kPbr, true, true},
                 {EShadingMode::kFlat, false, true}};
    for (const auto& c : cases) {
        settings().shadingMode.value = c.mode;
        settings().disableEnvMap.value = c.disableEnvironment;
        auto asset = cubeAsset();
        qvn::RenderParameters params;
        ASSERT_EQ(renderOnce(*asset, params).code(), 0);
        EXPECT_EQ(params.camera.lights[0].type, c.headlight ? 1 : 0) << int(c.mode);
        if (c.headlight) {
            // The headlight sits in slot 0 and shines the way the camera looks, here from +z
            // towards the cube.
            EXPECT_EQ(params.camera.lights[0].direction, (qvn::Vec3{0.0, 0.0, -1.0}));
        }
    }
}

TEST_F(RenderDriverTest, AtMostSixteenLightSlotsAreFilled)
{
    auto asset = cubeAsset();
    // One light more than there are slots, so the last one has to be dropped without writing past
    // the array.
    addPointLights(*asset, 17);
    qvn::RenderParameters params;
    qvn::makeRenderParameters(params);
    qvn::buildRenderScene(*asset, params.shadingCode, false, params);
    for (std::size_t slot = 0; slot < qvn::kRenderLightSlots; ++slot) {
        // The asset's light type 1 becomes renderer type 2. Intensities 1 to 16 in slot order show
        // that the first lights are kept and the seventeenth is left out.
        EXPECT_EQ(params.camera.lights[slot].type, 2) << slot;
        EXPECT_EQ(params.camera.lights[slot].intensity, double(slot + 1));
    }
    qvn::restoreAfterRender(*asset, params);
}

TEST_F(RenderDriverTest, GroundPlaneOnlyForPbrWithTheDropShadow)
{
    auto asset = cubeAsset();
    // Element 1 is the y of corner 0. A box height of 2 instead of 1 makes it visible that the
    // plane's offset scales with the height.
    asset->meshes[0]->ownPositions()[1] = -1.0; // the box spans y from -1 to 1
    for (std::int32_t code : {qvn::kShadeDiffuse, qvn::kShadeFlat}) {
        qvn::RenderParameters params;
        qvn::buildRenderScene(*asset, code, true, params);
        EXPECT_FALSE(params.groundPlane) << code;
        qvn::restoreAfterRender(*asset, params);
    }
    qvn::RenderParameters params;
    qvn::buildRenderScene(*asset, qvn::kShadePbr, true, params);
    ASSERT_TRUE(params.groundPlane);
    // A reference into the ground plane, which restoreAfterRender discards, so it must not be used
    // after that call.
    const qvn::DoubleVector& p = *params.groundPlane->positions;
    // The plane lies slightly above the bottom of the box, by 0.0001 of its height: -1 + 0.0002 =
    // -0.9998. In x and z it reaches 0.05 beyond the cube on each side.
    const double y = -1.0 + 2.0 * 0.0001;
    const double expected[12] = {-0.05, y, -0.05, -0.05, y, 1.05, 1.05, y, 1.05, 1.05, y, -0.05};
    ASSERT_EQ(p.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_NEAR(p[i], expected[i], 1e-12) << i;
    // The plane's material index is the first one past the asset's groups, so the material lists
    // need one extra record at their end.
    EXPECT_EQ(params.groundPlane->materialIndex, std::int32_t(asset->materialGroups.size()));
    ASSERT_EQ(params.instances.size(), 2u);
    // The cube stays instance 0, and the plane is appended as the second instance with the second
    // mesh.
    EXPECT_EQ(params.instances.at(1)->meshIndex, 1);
    // The last entry belongs to the plane, in line with its material index.
    const qvnx::DoubleSidedEntry flags = *params.materials.doubleSided.at(params.materials.doubleSided.size() - 1);
    EXPECT_TRUE(flags.doubleSided);
    EXPECT_EQ(flags.reserved, 1);
    // Every channel list that has entries got the plane's neutral record.
    const qvnx::RecordVector168& base = params.materials.slotEntries[qvn::kChannelBaseColour];
    ASSERT_EQ(base.size(), asset->materialGroups.size() + 1);
    EXPECT_EQ(base.at(base.size() - 1)->value[0], 0.0);
    qvn::restoreAfterRender(*asset, params);
    // The restore also drops the plane from the parameters, so they no longer hold geometry that
    // was added for the render.
    EXPECT_FALSE(params.groundPlane);
}

TEST_F(RenderDriverTest, BackgroundsSetLineColourLevelAndEnvironmentFactor)
{
    settings().shadingMode.value = EShadingMode::kFlat;
    settings().IBLIntensity.value = 2.0;
    // Lines are light (0.8) on black and dark (0.2) on the other backgrounds. The environment
    // background alone sets a level; the rest keep the default of -1.
    const struct {
        ERenderBackground background;
        double line;
        double level;
    } cases[] = {{ERenderBackground::kBlack, 0.8, -1.0},
                 {ERenderBackground::kWhite, 0.2, -1.0},
                 {ERenderBackground::kTransparent, 0.2, -1.0},
                 {ERenderBackground::kIbl, 0.2, 3.2}};
    for (const auto& c : cases) {
        settings().background.value = c.background;
        auto asset = cubeAsset();
        qvn::RenderParameters params;
        ASSERT_EQ(renderOnce(*asset, params).code(), 0);
        EXPECT_EQ(params.camera.lineColour, (std::array<double, 4>{c.line, c.line, c.line, 1.0}));
        EXPECT_NEAR(params.camera.backgroundLevel, c.level, 1e-12);
        // The intensity setting is multiplied by a fixed 1.5, so 2.0 gives 3.0, whatever the
        // background.
        EXPECT_NEAR(params.camera.environmentIntensity, 1.5 * 2.0, 1e-12);
    }
}

TEST_F(RenderDriverTest, FailingEnvironmentFileFallsBackToTheBuiltInMap)
{
    // The scratch folder holds no such file, so loading the environment has to fail.
    qvnx::settings::systemSettings().IBLFilePath.value = (scratch.path() / "missing.env").string();
    auto asset = cubeAsset();
    qvn::RenderParameters params;
    ASSERT_EQ(renderOnce(*asset, params).code(), 0);
    // The failure is only a warning: the render still returns 0 and writes its image.
    EXPECT_NE(warnings.str().find("WARNING: Could not load IBL .env file. Using default IBL map"), std::string::npos);
    // The built-in map gets the factor 1.5 with the intensity setting left as it was.
    EXPECT_NEAR(params.camera.environmentIntensity, 1.5, 1e-12);
    EXPECT_TRUE(std::filesystem::exists(scratch.path() / "view.png"));
}

TEST(Vignette, DarkensTowardsTheCornersOnly)
{
    // Gives every pixel the same colour with a different value per channel, so changes and
    // mixed-up channels show.
    auto filled = [](std::uint64_t side) {
        qvnmat::Image image;
        image.width = image.height = side;
        image.pixelType = qvnmat::RGBA32F;
        EXPECT_TRUE(image.allocatePixels());
        for (std::uint64_t i = 0; i < side * side; ++i)
            image.setPlainPixel({0.2, 0.4, 1.0, 0.5}, i);
        return image;
    };
    // On a 4 x 4 image even the corner keeps its colour, so the effect does not reach images this
    // small.
    qvnmat::Image small = filled(4);
    qvn::applyVignette(small);
    // The pixels are stored as 32-bit floats, so both sides are compared in that precision.
    for (std::size_t c = 0; c < 4; ++c)
        EXPECT_FLOAT_EQ(float(small.getPixel(0)[c]), float(std::array<double, 4>{0.2, 0.4, 1.0, 0.5}[c]));

    qvnmat::Image image = filled(10);
    qvn::applyVignette(image);
    const std::array<double, 4> centre = image.getPixel(5 * 10 + 5);
    const std::array<double, 4> corner = image.getPixel(0);
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_FLOAT_EQ(float(centre[c]), float(std::array<double, 3>{0.2, 0.4, 1.0}[c]));
        // The corner ends at 0.8 in each colour channel whatever it held before: 0.2 goes up to
        // 0.8 and 1.0 comes down to it.
        EXPECT_FLOAT_EQ(float(corner[c]), 0.8f);
    }
    // Alpha is left alone, so a transparent image keeps its coverage.
    EXPECT_EQ(corner[3], 0.5);
}

TEST_F(RenderDriverTest, RestoreUndoesGeneratedNormalsAndConvertedGroups)
{
    settings().shadingMode.value = EShadingMode::kPbr;
    // Runs a successful and a failing write, because the asset has to come back unchanged either
    // way.
    for (bool failing : {false, true}) {
        auto asset = cubeAsset();
        // The cube has no normals and its group holds a USD material; PBR rendering needs normals
        // and converts the group, so both changes have to be undone.
        auto usd = std::make_shared<qvnmat::USDPreviewSurfaceMaterial>();
        asset->materialGroups[0] = std::make_shared<qvnmat::MaterialGroup>(usd);
        qvn::RenderParameters params;
        // A file in place of the folder makes the write fail.
        const std::filesystem::path blocker = scratch.path() / "blocker";
        // The temporary stream closes at the end of the statement, so the file exists before the
        // render. A folder cannot be created beneath a plain file, so the path blocker/sub fails.
        std::ofstream(blocker) << "x";
        const qvn::Result result = renderOnce(*asset, params, failing ? (blocker / "sub").string() : "");
        if (failing) {
            EXPECT_EQ(result.code(), 4);
            EXPECT_EQ(result.messageText(), "Writing rendered image failed.");
        } else {
            EXPECT_EQ(result.code(), 0);
        }
        EXPECT_EQ(asset->meshes[0]->normals.size(), 0u) << failing;
        EXPECT_EQ(asset->meshes[0]->normalIndices.size(), 0u) << failing;
        // A converted material left behind would show as a second entry in the group or as another
        // active kind.
        ASSERT_EQ(asset->materialGroups[0]->size(), 1u) << failing;
        EXPECT_EQ(asset->materialGroups[0]->getActiveMaterial()->kind(), qvnmat::USDPreviewSurfaceKind) << failing;
        EXPECT_FALSE(params.groundPlane);
    }
}

TEST_F(RenderDriverTest, NormalsTheAssetHadAreKept)
{
    auto asset = cubeAsset();
    // Created before the render, these normals count as the asset's own; the restore may remove
    // only those generated for the render itself.
    asset->meshes[0]->ensureNormals();
    const std::size_t normals = asset->meshes[0]->normals.size();
    // Without this check the comparison at the end would also pass for zero normals before and
    // after.
    ASSERT_GT(normals, 0u);
    qvn::RenderParameters params;
    ASSERT_EQ(renderOnce(*asset, params).code(), 0);
    EXPECT_EQ(asset->meshes[0]->normals.size(), normals);
}

// The written image of renderOnce, decoded (rows counted from the bottom).
qvnmat::Image decodedView(const std::filesystem::path& folder)
{
    qvnmat::Image image;
    EXPECT_TRUE(qvnx::image::readImageFile((folder / "view.png").string(), image, false));
    return image;
}

TEST_F(RenderDriverTest, ImageStatisticsOfTheWrittenFiles)
{
    // The size and the transparent background set here carry over into all three blocks below;
    // each block changes the shading mode.
    settings().imageWidth.value = 256;
    settings().imageHeight.value = 256;
    settings().background.value = ERenderBackground::kTransparent;
    // The centre pixel looks straight at the cube's +z face.
    const std::uint64_t centre = 128 * 256 + 128;

    // "flat" shows the base colour as stored.
    {
        settings().shadingMode.value = EShadingMode::kFlat;
        auto asset = cubeAsset();
        auto gltf = std::make_shared<qvnmat::GLTFMaterial>();
        gltf->setValue(qvnmat::AttributeSlot::BaseColor, qvnmat::MaterialValue(0.5, 0.25, 1.0, 1.0));
        asset->materialGroups.at(0) = std::make_shared<qvnmat::MaterialGroup>(gltf);
        qvn::RenderParameters params;
        ASSERT_EQ(renderOnce(*asset, params).code(), 0);
        const qvnmat::Image image = decodedView(scratch.path());
        ASSERT_EQ(image.width, 256u);
        const std::array<double, 4> pixel = image.getPixel(centre);
        // The stored 0.5 and 0.25 scale to 127.5 and 63.75; a tolerance of 1 accepts them rounded
        // down or up.
        EXPECT_NEAR(pixel[0] * 255.0, 127.0, 1.0);
        EXPECT_NEAR(pixel[1] * 255.0, 63.0, 1.0);
        EXPECT_NEAR(pixel[2] * 255.0, 255.0, 0.5);
        EXPECT_NEAR(pixel[3] * 255.0, 255.0, 0.5);
        // The first pixel lies beside the cube, so it shows the transparent background with alpha
        // 0.
        EXPECT_EQ(image.getPixel(0)[3], 0.0);
    }
    // "roughness" of a material without a roughness channel is a light grey.
    {
        settings().shadingMode.value = EShadingMode::kRoughness;
        auto asset = cubeAsset();
        qvn::RenderParameters params;
        ASSERT_EQ(renderOnce(*asset, params).code(), 0);
        const std::array<double, 4> pixel = decodedView(scratch.path()).getPixel(centre);
        // About 0.9 of full scale, equal in the three colour channels.
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(pixel[c] * 255.0, 230.0, 1.5) << c;
    }
    // The drop shadow under the box is black with a partial alpha in a transparent image.
    {
        settings().shadingMode.value = EShadingMode::kPbr;
        settings().enableDropShadow.value = true;
        // Without its bottom face, so that a view from below sees the plane first.
        auto asset = cubeAsset();
        qvn::UIntVector& corners = asset->meshes[0]->positionIndices;
        qvn::UIntVector open;
        // Leaves out indices 12 to 17, the two triangles of the y = 0 face.
        for (std::size_t i = 0; i < corners.size(); ++i)
            if (i < 12 || i >= 18)
                open.pushBack(corners[i]);
        // corners refers to the mesh's own index list, so this assignment changes the asset before
        // the scene is built from it.
        corners = open;
        qvn::RenderParameters params;
        // renderOnce has a fixed view from +z, so the steps are run by hand to place the camera
        // below the box.
        qvn::makeRenderParameters(params);
        qvn::buildRenderScene(*asset, params.shadingCode, true, params);
        params.outputFolder = scratch.path().string();
        // Looking up from below: the pixel in the middle sees the plane's shadowed part.
        qvn::RenderView view;
        view.eye = {0.5, -5.0, 0.5};
        view.viewDirection = {0.0, 1.0, 0.0};
        // The view runs along y, so a y up vector would be parallel to it; z gives a usable image
        // frame.
        view.up = {0.0, 0.0, -1.0};
        view.fileName = "view";
        params.views.push_back(view);
        ASSERT_EQ(qvn::renderAssetImages(params, nullptr).code(), 0);
        qvn::restoreAfterRender(*asset, params);
        const std::array<double, 4> pixel = decodedView(scratch.path()).getPixel(centre);
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(pixel[c] * 255.0, 0.0, 1.0) << c;
        // The alpha is about 0.3 of full scale; a range of 8 either way allows for variation in
        // how dark the shadow comes out.
        EXPECT_NEAR(pixel[3] * 255.0, 76.0, 8.0);
    }
}

TEST_F(RenderDriverTest, NonFinitePositionsRenderWithoutACrash)
{
    settings().shadingMode.value = EShadingMode::kPbr;
    auto asset = cubeAsset();
    // Element 3 is the x of corner 1, a corner shared by several triangles, so the NaN reaches
    // more than one face as well as the normals generated from them.
    asset->meshes[0]->ownPositions()[3] = std::numeric_limits<double>::quiet_NaN();
    qvn::RenderParameters params;
    const qvn::Result result = renderOnce(*asset, params);
    // Only the success of the whole chain is required; what the damaged mesh looks like is left
    // open.
    EXPECT_EQ(result.code(), 0) << result.messageText();
}

} // namespace renderdrivertest
