/*
 * Renders small scenes through the ray caster table and checks the resulting pixels, error codes
 * and messages; it also tests the pixel sample patterns and the neutral tone mapping on their own.
 * The fixture gathers meshes and materials in state shared with the shading scenes, createCaster
 * turns that input into a handle, and render draws a fresh target through the handle. Meshes have
 * to be placed before createCaster, which otherwise adds the default quad. Tests that need several
 * targets or a second camera skip render and call rayCastImage on the caster behind the handle.
 */
#include "raytrace/render/RayCastImage.h"
#include "raytrace/RayCasterTable.h"
#include "tests/raytrace/render/ShadingTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace castimagetest {

using qvn::Rgba;

// A float RGBA render target of the given size, filled by a background mode.
qvnmat::Image targetImage(std::uint64_t width, std::uint64_t height, int fill)
{
    qvnmat::Image image;
    image.width = width;
    image.height = height;
    image.pixelType = qvnmat::RGBA32F;
    image.rowOrder = 0;
    // EXPECT rather than ASSERT, because ASSERT leaves the function with a plain return, which
    // does not compile where an image has to be returned.
    EXPECT_TRUE(image.allocatePixels());
    // Clearing writes into the pixels, so it has to follow the allocation. Fill 2 yields opaque
    // white, which several tests use as the mark of an untouched target.
    qvnmat::Image::clearFloat(width, height, image, fill);
    return image;
}

// Scenes rendered through the caster table: the camera of the shading scenes (on +z
// looking down at the unit quad) and a 32 x 32 target.
class RayCastImageTest : public rendertest::ShadingSceneTest {
protected:
    // The release also runs after a test has released the handle itself, as
    // ReleasedHandleIsRefused does, so releasing the same index twice has to stay harmless.
    void TearDown() override
    {
        qvn::raytrace::releaseRayCaster(handle);
        rendertest::ShadingSceneTest::TearDown();
    }

    // A failed ASSERT here ends only this helper; the calling test goes on with whatever the
    // handle then holds.
    void createCaster()
    {
        if (input.instances.empty())
            addQuad();
        ASSERT_EQ(qvn::raytrace::createRayCaster(input.views, input.instances, handle).code(), 0);
    }

    // Replaces the image member on every call, so a test that compares several renders must copy
    // the image in between.
    qvn::Result render(int code, int fill = 0, int faceMode = 0)
    {
        image = targetImage(32, 32, fill);
        return qvn::renderWithRayCaster(handle, materials, {&image, code, faceMode}, camera, {});
    }

    // Gives mesh view m UV set 0 equal to its x and y positions.
    void addPlanarUvs(std::size_t m)
    {
        const raytest::TestMesh& mesh = input.meshes[m];
        // The mesh view keeps a pointer to the new element. Appending to a deque leaves references
        // to its elements valid, which a vector would not guarantee when it grows.
        uvValues.emplace_back();
        for (std::size_t p = 0; p < mesh.positions.size() / 3; ++p) {
            uvValues.back().pushBack(mesh.positions[3 * p]);
            uvValues.back().pushBack(mesh.positions[3 * p + 1]);
        }
        // The UV set reuses the position indices, so it needs exactly one UV pair per position, in
        // the same order.
        input.views.at(m)->uvSets[0] = {&mesh.positionIndices, &uvValues.back()};
    }

    // Row 16, column 16 of the 32-wide target, which is pixel 528.
    Rgba centre() const { return image.getPixel(16 * 32 + 16); }

    std::uint32_t handle = qvn::raytrace::kInvalidIndex;
    qvnmat::Image image;
    std::deque<qvn::DoubleVector> uvValues;
};

// An up vector that is not perpendicular to the view (up (0, 1, 0) for an oblique view) would
// shear and scale the image plane; the renderer builds its frame from the part of it that is.
TEST_F(RayCastImageTest, UpVectorIsMadePerpendicularToTheView)
{
    createCaster();
    // With length = sqrt(1.36), the ray through the image centre drops 5 units in z while y rises
    // by 3, so it meets z = 0 at (0.5, 0.5), the middle of the unit quad.
    const double length = std::sqrt(0.6 * 0.6 + 1.0);
    camera.eye = {0.5, -2.5, 5.0};
    camera.viewDirection = {0.0, 0.6 / length, -1.0 / length};
    // The second vector is the reference: its dot product with the view is 0.6 / 1.36 - 0.6 / 1.36
    // = 0. Removing the view part from (0, 1, 0) leaves about (0, 0.735, 0.441), the same
    // direction, and the third is a longer copy of it.
    const std::array<std::array<double, 3>, 3> ups = {
        {{0.0, 1.0, 0.0}, {0.0, 1.0 / length, 0.6 / length}, {0.0, 3.0, 1.8}}}; // the same, not of unit length
    std::vector<qvnmat::Image> images;
    for (const auto& up : ups) {
        camera.up = {up[0], up[1], up[2]};
        ASSERT_EQ(render(qvn::kShadeFlat).code(), 0);
        images.push_back(image);
    }
    int covered = 0;
    for (std::uint64_t p = 0; p < 32 * 32; ++p) {
        const Rgba reference = images[1].getPixel(p);
        covered += reference[3] > 0.0 ? 1 : 0;
        EXPECT_EQ(images[0].getPixel(p), reference) << "pixel " << p;
        EXPECT_EQ(images[2].getPixel(p), reference) << "pixel " << p;
    }
    // Images that show nothing but background would agree as well, so at least one pixel must have
    // alpha above zero.
    EXPECT_GT(covered, 0);
}

TEST_F(RayCastImageTest, ReleasedHandleIsRefused)
{
    createCaster();
    // The fixture keeps the old index after the release, so the render below passes a stale
    // handle, which must give an error result.
    qvn::raytrace::releaseRayCaster(handle);
    const qvn::Result result = render(qvn::kShadeFlat);
    EXPECT_EQ(result.code(), 1);
    EXPECT_EQ(result.messageText(), "Handle is invalid.");
}

TEST_F(RayCastImageTest, OnlyLitCodesNeedNormals)
{
    // Placing a quad without normals first keeps createCaster from adding its default one.
    input.place(input.addMesh(raytest::quad()));
    createCaster();
    const struct {
        int code;
        bool refused;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, true}};
    for (const auto& c : cases) {
        // The white fill makes a refusal checkable: the normals have to be tested before the first
        // pixel is written, or the centre would no longer be white.
        const qvn::Result result = render(c.code, 2);
        EXPECT_EQ(result.code(), c.refused ? 1 : 0) << c.code;
        if (c.refused) {
            EXPECT_EQ(result.messageText(), "Missing normals.") << c.code;
            EXPECT_EQ(centre(), (Rgba{1, 1, 1, 1})) << "image touched for code " << c.code;
        }
    }
}

TEST_F(RayCastImageTest, NormalTexturesNeedTangentsOnlyWhereTheyApply)
{
    // Texel (0.5, 0.5, 1) is the undisturbed normal of a normal map. It is set once and stays in
    // the materials through all three cases.
    setChannel(qvn::kChannelNormal, rendertest::textureEntry({1, 1, 1, 1}, {0.5, 0.5, 1.0, 1.0}));
    struct Case {
        const char* name;
        bool uvs;
        bool objectSpace;
        int expected;
    };
    // Tangents are demanded only if the map is in tangent space and the mesh has UVs to sample it
    // with; dropping either condition makes the render succeed.
    for (const Case& c : {Case{"tangent-space map with UVs", true, false, 1}, Case{"no UV set", false, false, 0},
                          Case{"object-space map", true, true, 0}}) {
        // The views point into uvValues, so the input is emptied before the arrays go. Starting
        // from an empty input also makes the new quad mesh view 0, which addPlanarUvs(0) relies
        // on.
        input = {};
        uvValues.clear();
        addQuad();
        if (c.uvs)
            addPlanarUvs(0);
        materials.objectSpaceNormals = c.objectSpace ? 1 : 0;
        createCaster();
        const qvn::Result result = render(qvn::kShadePbr);
        EXPECT_EQ(result.code(), c.expected) << c.name;
        if (c.expected != 0) {
            EXPECT_EQ(result.messageText(), "Missing tangents.") << c.name;
        }
    }
}

TEST_F(RayCastImageTest, TargetsOfDifferentSizesAreLeftUntouched)
{
    createCaster();
    qvnmat::Image first = targetImage(32, 32, 2), second = targetImage(16, 32, 2);
    qvn::rayCastImage({{&first, qvn::kShadeFlat, 0}, {&second, qvn::kShadeFlat, 0}},
                      *qvn::raytrace::rayCasterAt(handle), materials, camera, {});
    // The refusal is checked through the error log, and the white pixels below show that neither
    // target was drawn.
    EXPECT_NE(err.str().find("ERROR: Unable to perform raycasting: all targets must have same dimensions."),
              std::string::npos);
    for (const qvnmat::Image* target : {&first, &second})
        EXPECT_EQ(target->getPixel(16 * target->width + 8), (Rgba{1, 1, 1, 1}));
}

TEST(PixelSamplePatterns, RequestedCountsRoundDownToAStandardPattern)
{
    // A count between two patterns takes the smaller one, so 7 gives 4 samples and 15 gives 8.
    // Zero still gives one sample, and 17 gives 16.
    const struct {
        int requested;
        std::size_t samples;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {5, 4}, {7, 4}, {8, 8}, {15, 8}, {16, 16}, {17, 16}};
    for (const auto& c : cases)
        EXPECT_EQ(qvn::pixelSamplePositions(c.requested).size(), c.samples) << c.requested;
    EXPECT_EQ(qvn::pixelSamplePositions(1)[0], (std::array<double, 2>{0.5, 0.5}));
    // Every pattern's positions lie inside the pixel and are distinct, centred on average.
    for (int n : {2, 4, 8, 16}) {
        const auto& pattern = qvn::pixelSamplePositions(n);
        double mx = 0.0, my = 0.0;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            EXPECT_TRUE(pattern[i][0] >= 0.0 && pattern[i][0] < 1.0 && pattern[i][1] >= 0.0 && pattern[i][1] < 1.0);
            // Comparing with earlier positions only covers each pair once and keeps a position
            // from being compared with itself.
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_NE(pattern[i], pattern[j]) << n;
            mx += pattern[i][0];
            my += pattern[i][1];
        }
        // The mean need not hit the pixel centre exactly, hence the tolerance of 0.07 of a pixel.
        EXPECT_NEAR(mx / double(n), 0.5, 0.07) << n;
        EXPECT_NEAR(my / double(n), 0.5, 0.07) << n;
    }
}

TEST_F(RayCastImageTest, SingleSidedBackFaceIsSkippedToTheSurfaceBehind)
{
    // A red quad at z = 1 turned away from the camera in front of a green double-sided one;
    // the double-sided material puts the view in the any-face mode.
    raytest::TestMesh away = rendertest::withNormal(raytest::quad(1.0), {0.0, 0.0, -1.0});
    // The corner order is reversed along with the normal, so that the winding also faces away from
    // the camera.
    away.positionIndices = raytest::indices({0, 2, 1, 0, 3, 2});
    away.materialIndex = 0;
    input.place(input.addMesh(std::move(away)));
    raytest::TestMesh behind = rendertest::withNormal(raytest::quad(0.0), {0.0, 0.0, 1.0});
    behind.materialIndex = 1;
    input.place(input.addMesh(std::move(behind)));
    // Entries are looked up by material index: entry 0, red and single-sided, belongs to the front
    // quad, and entry 1, green and double-sided, to the one behind. Both lists must keep this
    // order.
    materials.slotEntries[qvn::kChannelBaseColour].clear();
    materials.slotEntries[qvn::kChannelBaseColour].pushBack(rendertest::valueEntry({1, 0, 0, 1}));
    materials.slotEntries[qvn::kChannelBaseColour].pushBack(rendertest::valueEntry({0, 1, 0, 1}));
    materials.doubleSided.clear();
    materials.doubleSided.pushBack({false, 0});
    materials.doubleSided.pushBack({true, 0});
    createCaster();
    ASSERT_EQ(render(qvn::kShadeFlat).code(), 0);
    EXPECT_EQ(centre(), (Rgba{0, 1, 0, 1}));
}

TEST_F(RayCastImageTest, MissesShowTheBackgroundFill)
{
    createCaster();
    // Turned away from the quad, the camera sends its rays into empty space.
    camera.viewDirection = {0.0, 0.0, 1.0};
    for (int fill : {0, 1, 2}) {
        ASSERT_EQ(render(qvn::kShadeFlat, fill).code(), 0);
        const qvnmat::Image reference = targetImage(32, 32, fill);
        for (std::uint64_t i : {0ull, 16ull * 32 + 16, 32ull * 32 - 1})
            EXPECT_EQ(image.getPixel(i), reference.getPixel(i)) << fill;
    }
}

TEST_F(RayCastImageTest, TransparentLayersStopAtTheLayerBound)
{
    input.place(input.addMesh(rendertest::withNormal(raytest::stackedQuads(60, 0.01), {0.0, 0.0, 1.0})));
    // With alpha 0 a layer neither adds colour nor hides what lies behind. The white background
    // must therefore come through wherever the walk over the 60 layers ends; any red contribution
    // would pull green and blue below 1.
    setChannel(qvn::kChannelBaseColour, rendertest::valueEntry({1, 0, 0, 0}));
    createCaster();
    ASSERT_EQ(render(qvn::kShadePbr, 2).code(), 0);
    const Rgba pixel = centre();
    for (double v : pixel)
        EXPECT_NEAR(v, 1.0, 1e-9);
}

TEST_F(RayCastImageTest, TransmissionFarFromTheOriginEnds)
{
    // A 500-unit box whose first surface lies 300 units from the origin, fully transmissive:
    // the restarts through it stay bounded.
    raytest::TestMesh box = raytest::unitBox();
    // Every third value is a z: 0 becomes -800 and 1 becomes -300, while x and y run from -250 to
    // 250. The camera at the origin thus looks straight at the near face.
    for (std::size_t i = 0; i < box.positions.size(); ++i)
        box.positions[i] = box.positions[i] * 500.0 + (i % 3 == 2 ? -800.0 : -250.0);
    box = rendertest::withNormal(std::move(box), {0.0, 0.0, 1.0});
    input.place(input.addMesh(std::move(box)));
    setChannel(qvn::kChannelTransmission, rendertest::valueEntry({1, 1, 1, 1}));
    camera.eye = {0.0, 0.0, 0.0};
    camera.viewDirection = {0.0, 0.0, -1.0};
    createCaster();
    ASSERT_EQ(render(qvn::kShadePbr, 2).code(), 0);
    // The colour is left open; the test asks that the render returns and that no channel is
    // infinite or NaN.
    for (double v : centre())
        EXPECT_TRUE(std::isfinite(v));
}

TEST(NeutralToneMapping, DarkPixelsOnlyLoseTheOffset)
{
    const double linear = 0.05;
    const double encoded = std::pow(linear, 1.0 / 2.2);
    const Rgba out = qvn::toneMapNeutralPixel({encoded, encoded, encoded, 0.25});
    // For 0.05 the offset is 0.05 - 6.25 * 0.0025 = 0.034375, which leaves 0.015625 in linear
    // light before the result is encoded again.
    const double expected = std::pow(linear - (linear - 6.25 * linear * linear), 1.0 / 2.2);
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(out[k], expected, 1e-12);
    EXPECT_EQ(out[3], 0.25);
    // Bright colours are compressed below 1 and keep their order.
    const Rgba bright = qvn::toneMapNeutralPixel({1.0, 0.9, 0.2, 1.0});
    EXPECT_LT(bright[0], 1.0);
    EXPECT_GT(bright[0], bright[1]);
    EXPECT_GT(bright[1], bright[2]);
}

TEST_F(RayCastImageTest, ToneMappingChangesOnlyPbrTargets)
{
    camera.toneMapNeutral = 1;
    createCaster();
    qvnmat::Image flat = targetImage(32, 32, 0), reference = targetImage(32, 32, 0);
    // Differs from camera in the tone mapping flag alone, so any difference between the two images
    // would come from it.
    qvn::RenderCamera plain = camera;
    plain.toneMapNeutral = 0;
    const auto& caster = *qvn::raytrace::rayCasterAt(handle);
    qvn::rayCastImage({{&flat, qvn::kShadeFlat, 0}}, caster, materials, camera, {});
    qvn::rayCastImage({{&reference, qvn::kShadeFlat, 0}}, caster, materials, plain, {});
    EXPECT_EQ(flat.getPixel(16 * 32 + 16), reference.getPixel(16 * 32 + 16));
    // Two targets that missed the quad would also be equal; the fixed grey shows that the surface
    // was drawn.
    EXPECT_EQ(flat.getPixel(16 * 32 + 16), (Rgba{0.5, 0.5, 0.5, 1.0}));
}

} // namespace castimagetest
