/*
 * Bakes small quads texel by texel and checks the pixels, status codes, displacement range and
 * progress reports that come out. Most tests fill a BakeRun with a target and a source above it,
 * add maps, call run() and read the images. The seam tests use SeamQuadBake instead, which
 * assembles a TexelBaker step by step, so that they can call bakeTexels directly on a few chosen
 * texels. Pixels are addressed row by row, as y * width + x. Sample patterns and barycentric
 * weights are checked without a scene.
 */
#include "raytrace/bake/TexelPass.h"
#include "PassTestSupport.h"
#include "core/ProcessFacts.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <memory>

namespace {

TEST(SamplePattern, CountsMapToTheStandardPatterns)
{
    // A count between two patterns falls back to the smaller one, so 3 gives 2 and 12 gives 8.
    // Zero still gives one sample, and counts above 16 stay at 16.
    const std::vector<std::pair<std::uint64_t, std::size_t>> cases{{0, 1}, {1, 1}, {2, 2},  {3, 2},   {4, 4},
                                                                   {7, 4}, {8, 8}, {12, 8}, {16, 16}, {100, 16}};
    for (const auto& [n, m] : cases)
        EXPECT_EQ(qvn::samplePattern(n).size(), m) << n;
    EXPECT_EQ(qvn::samplePattern(1)[0], (std::array<double, 2>{0.5, 0.5}));
    EXPECT_EQ(qvn::samplePattern(3)[0], (std::array<double, 2>{0.75, 0.75}));
    EXPECT_EQ(qvn::samplePattern(3)[1], (std::array<double, 2>{0.25, 0.25}));
    EXPECT_EQ(qvn::samplePattern(4)[1], (std::array<double, 2>{14.0 / 16, 6.0 / 16}));
    // Every pattern lies within the texel.
    for (std::uint64_t n : {2u, 4u, 8u, 16u})
        for (const auto& p : qvn::samplePattern(n)) {
            // The range is half open: a sample at exactly 1 would belong to the next texel.
            EXPECT_GE(p[0], 0.0);
            EXPECT_LT(p[0], 1.0);
            EXPECT_GE(p[1], 0.0);
            EXPECT_LT(p[1], 1.0);
        }
}

TEST(UvBarycentrics, UnclampedWeightsAndNonFiniteForADegenerateTriangle)
{
    qvn::TexelBaker baker;
    // Four UV vertices of three numbers each. Triangle 0 is the unit right triangle, and triangle
    // 1 uses vertex 3 for all its corners and so has no area.
    baker.uvCoordinates = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0.5, 0.5, 0};
    baker.uvIndices = {0, 1, 2, 3, 3, 3};
    // In triangle 0 the weights are (1 - u - v, u, v): (0.25, 0.25) gives 0.5 and 0.25, and (3, 0)
    // gives -2 and 3. Points outside must keep such weights, because seam extensions extrapolate
    // with them.
    const auto inside = qvn::uvBarycentrics(baker, {0.25, 0.25}, 0);
    EXPECT_NEAR(inside[0], 0.5, 1e-12);
    EXPECT_NEAR(inside[1], 0.25, 1e-12);
    const auto outside = qvn::uvBarycentrics(baker, {3.0, 0.0}, 0);
    EXPECT_NEAR(outside[0], -2.0, 1e-12);
    EXPECT_NEAR(outside[1], 3.0, 1e-12);
    const auto degenerate = qvn::uvBarycentrics(baker, {0.25, 0.25}, 1);
    EXPECT_FALSE(std::isfinite(degenerate[0]));
}

class TexelPassTest : public tracertest::TracerTest {
protected:
    // The thread count is set through a free function and outlasts the test that changes it.
    // Resetting it here also works when an ASSERT has ended the test early.
    void TearDown() override { qvn::setThreadCount(0); }
};

// A target quad facing +z with UVs in [offset, offset + scale]^2 and a source quad above it.
passtest::BakeRun quadRun(double sourceHeight, double uvScale = 1.0, double uvOffset = 0.0)
{
    passtest::BakeRun run;
    tracertest::SceneMesh target = tracertest::flatQuad(0.0);
    passtest::scaleUvs(target, uvScale, uvOffset);
    run.targetScene.add(std::move(target));
    run.sourceScene.add(tracertest::flatQuad(sourceHeight));
    // Post-processing stays off so that the tests see what the texel pass itself leaves in the
    // images.
    run.postProcess = false;
    return run;
}

TEST_F(TexelPassTest, CoveredTexelWithoutSourceGetsStatusFourAndTheRawFill)
{
    // At height 50 the source is out of reach, so the target covers every texel but no ray brings
    // back a value.
    passtest::BakeRun run = quadRun(50.0);
    run.addMap(qvn::BakeColour, 4, 4, qvnmat::RGB8);
    run.addMap(qvn::BakeDisplacement, 4, 4, qvnmat::R32F);
    run.keepStatus(4, 4);
    ASSERT_TRUE(run.run().ok());
    for (std::uint64_t h = 0; h < 16; ++h) {
        EXPECT_EQ(run.statusImages[0].getRawPixel(h)[0], qvn::TexelNoValue) << h;
        const auto colour = run.images[0].getRawPixel(h);
        EXPECT_EQ(colour[0], 128);
        EXPECT_EQ(colour[2], 128);
    }
}

TEST_F(TexelPassTest, HalfCoveredTexelWritesADampedNormal)
{
    // With four samples per texel, the chart ends in the middle of column 2: two samples
    // of those texels land on it.
    passtest::BakeRun run = quadRun(0.1, 2.5 / 4.0, 0.0);
    qvnmat::Image& normal = run.addMap(qvn::BakeTangentFromGeometry, 4, 4, qvnmat::RGB32F);
    // With encoding 0 the float map holds the normal's components themselves, so a +z normal reads
    // as z = 1.
    normal.normalEncoding = 0;
    run.parameters.sampleCount = 4;
    run.keepStatus(4, 4);
    ASSERT_TRUE(run.run().ok());
    // Texel (1, 1) lies wholly inside the chart, which ends at 0.625 * 4 = 2.5 texels, and serves
    // as the undamped reference for texel (2, 1).
    const auto full = run.images[0].getPixel(4 * 1 + 1);
    EXPECT_NEAR(full[2], 1.0, 1e-6);
    const auto half = run.images[0].getPixel(4 * 1 + 2);
    EXPECT_NEAR(half[0], 0.0, 1e-6);
    // Two of four samples give a z of 0.75, between the full 1 and the 0.5 that a plain division
    // by four would give. The status is complete all the same.
    EXPECT_NEAR(half[2], 0.75, 1e-6);
    EXPECT_EQ(run.status(2, 1), qvn::TexelComplete);
}

TEST_F(TexelPassTest, SourceWithoutTrianglesLeavesEverythingAlone)
{
    passtest::BakeRun run = quadRun(0.1);
    // The fill bytes 77 here and 9 in the status image are markers that any write would change.
    run.addMap(qvn::BakeColour, 4, 4, qvnmat::RGB8, nullptr, 77);
    run.statusImages.push_back(tracertest::filledImage(4, 4, qvnmat::R8, 9));
    run.parameters.sourceWithoutTriangles = true;
    passtest::ProgressLog progress;
    ASSERT_TRUE(run.run(&progress).ok());
    EXPECT_TRUE(progress.reports.empty());
    for (std::uint64_t h = 0; h < 16; ++h) {
        EXPECT_EQ(run.images[0].getRawPixel(h)[0], 77);
        EXPECT_EQ(run.statusImages[0].getRawPixel(h)[0], 9);
    }
}

TEST_F(TexelPassTest, FewTexelsReportAfterEachTexel)
{
    // With a single thread the reports come in texel order, which the exact sequence below relies
    // on.
    qvn::setThreadCount(1);
    passtest::BakeRun run = quadRun(0.1);
    run.addMap(qvn::BakeDisplacement, 8, 8, qvnmat::R32F);
    passtest::ProgressLog progress;
    ASSERT_TRUE(run.run(&progress).ok());
    // An 8 x 8 map has 64 texels, so the first report is 100 / 64 = 1.5625 and the 64th is already
    // 100. At least one more report follows, and the last must be exactly 100.
    ASSERT_GE(progress.reports.size(), 65u);
    for (std::size_t k = 0; k < 64; ++k)
        EXPECT_DOUBLE_EQ(progress.reports[k], 100.0 * double(k + 1) / 64.0);
    EXPECT_EQ(progress.reports.back(), 100.0);
}

TEST_F(TexelPassTest, OneAndFourThreadsBakeTheSameBytes)
{
    std::vector<std::vector<std::uint8_t>> results;
    for (int threads : {1, 4}) {
        qvn::setThreadCount(threads);
        // The chart spans 0.1 to 0.8, or texels 2.4 to 19.2 of 24, so the comparison takes in
        // covered, partly covered and empty texels.
        passtest::BakeRun run = quadRun(0.1, 0.7, 0.1);
        run.addMap(qvn::BakeDisplacement, 24, 24, qvnmat::R32F);
        run.addMap(qvn::BakeTangentFromGeometry, 24, 24, qvnmat::RGB8);
        run.parameters.sampleCount = 4;
        run.keepStatus(24, 24);
        ASSERT_TRUE(run.run().ok());
        std::vector<std::uint8_t> bytes;
        // Comparing raw bytes, status included, also catches differences in rounding that a
        // tolerance would hide.
        for (const qvnmat::Image* image : {&run.images[0], &run.images[1], &run.statusImages[0]})
            bytes.insert(bytes.end(), image->data.get(), image->data.get() + *image->pixelByteCount());
        results.push_back(std::move(bytes));
    }
    EXPECT_EQ(results[0], results[1]);
}

} // namespace

namespace {

// A target quad whose two triangles are two charts: triangle 0 at 0.4 x its unit-square UVs,
// triangle 1 likewise moved by (0.5, 0), so the diagonal is a smooth UV seam. Only the
// texels of `texels` are baked (a coverage mask), at 1024 x 1024, into a displacement map.
struct SeamQuadBake {
    qvn::TexelBaker baker;
    qvnmat::Image status = tracertest::filledImage(1024, 1024, qvnmat::R8, 0);

    explicit SeamQuadBake(const std::vector<std::array<std::uint64_t, 2>>& texels)
    {
        tracertest::Scene target;
        tracertest::SceneMesh mesh = tracertest::flatQuad(0.0);
        // Values 6 to 11 belong to triangle 1, and the even ones are u. Its corner at (1, 1), for
        // example, becomes (0.9, 0.4), while the same corner of triangle 0 becomes (0.4, 0.4).
        for (std::size_t k = 0; k < mesh.uvs.size(); ++k)
            mesh.uvs[k] = 0.4 * mesh.uvs[k] + (k >= 6 && k % 2 == 0 ? 0.5 : 0.0);
        target.add(std::move(mesh));
        // The arrays have to be built before buildCaster below, which takes the target scene by
        // move.
        qvn::TargetBakeArrays arrays;
        EXPECT_TRUE(qvn::buildTargetBakeArrays(target.views, target.instances, -1, arrays).ok());
        tracertest::Scene source;
        source.add(tracertest::flatQuad(0.1));
        baker = tracertest::makeBaker(tracertest::buildCaster(std::move(source)),
                                      tracertest::buildCaster(std::move(target)));
        baker.uvIndices = arrays.uvIndices;
        baker.uvCoordinates = arrays.uvCoordinates;
        // Order matters from here: extendUvSeams reads the adjacency, and the UV caster must be
        // built after it so that rays can hit the added triangles.
        qvn::computeCornerAdjacency(arrays.positionIndices, arrays.positions.size() / 3, baker.cornerAdjacency);
        qvn::extendUvSeams(arrays.positionIndices, arrays.positions, baker.cornerAdjacency, baker);
        uvCaster = std::make_shared<qvn::raytrace::RayCaster>();
        EXPECT_TRUE(qvn::buildUvCaster(*uvCaster, baker).ok());
        baker.uvCaster = uvCaster;
        baker.width = baker.height = 1024;
        // One bit per texel in 32-bit words. Texel (200, 202) has h = 207048, which is bit 8 of
        // word 6470.
        baker.coverageMask.assign(1024 * 1024 / 32, 0u);
        for (const auto& [x, y] : texels) {
            const std::uint64_t h = y * 1024 + x;
            baker.coverageMask[std::size_t(h / 32)] |= 1u << (h % 32);
        }
        baker.outputs.push_back(tracertest::filledImage(1024, 1024, qvnmat::R32F, 0));
        baker.samplers.push_back(tracertest::samplerOf(qvn::BakeDisplacement));
        // The baker points into this object, so a SeamQuadBake must stay where it was constructed.
        baker.statusImage = &status;
    }
    std::int32_t statusAt(std::uint64_t x, std::uint64_t y) const { return status.getRawPixel(y * 1024 + x)[0]; }

    std::shared_ptr<qvn::raytrace::RayCaster> uvCaster;
};

TEST_F(TexelPassTest, TexelsJustAcrossASeamBakeFromTheExtensionWithinOneAndAHalfTexels)
{
    // Texel (200, y) lies (y - 200) / sqrt(2) texels above chart A's diagonal.
    SeamQuadBake bake({{200, 201}, {200, 202}, {200, 203}, {200, 205}});
    // The range starts inverted, so the first displacement found replaces both ends.
    std::array<double, 2> range{DBL_MAX, -DBL_MAX};
    qvn::bakeTexels(bake.baker, range, nullptr, false);
    // The distances are about 0.71 texels for row 201, 1.41 for 202, 2.12 for 203 and 3.54 for
    // 205, so only the first two are within 1.5.
    EXPECT_EQ(bake.statusAt(200, 201), qvn::TexelComplete);
    EXPECT_EQ(bake.statusAt(200, 202), qvn::TexelComplete);
    EXPECT_NEAR(bake.baker.outputs[0].getPixel(202 * 1024 + 200)[0], 0.1, 1e-5);
    EXPECT_EQ(bake.statusAt(200, 203), qvn::TexelUnset);
    EXPECT_EQ(bake.statusAt(200, 205), qvn::TexelUnset);
    EXPECT_NEAR(range[0], 0.1, 1e-5);
    EXPECT_NEAR(range[1], 0.1, 1e-5);
}

} // namespace

namespace {

TEST_F(TexelPassTest, ExtensionOverADegenerateBaseGivesNoNormalSample)
{
    for (bool degenerateBase : {false, true}) {
        SCOPED_TRACE(degenerateBase ? "degenerate base" : "regular base");
        SeamQuadBake bake({{200, 202}});
        // Outputs and samplers pair up by index: the constructor's displacement map is 0 and this
        // normal map is 1.
        bake.baker.outputs.push_back(tracertest::filledImage(1024, 1024, qvnmat::RGB32F, 0));
        bake.baker.outputs.back().normalEncoding = 0;
        bake.baker.samplers.push_back(tracertest::samplerOf(qvn::BakeTangentFromGeometry));
        // The UV scene is built; collapsing the base triangle's corners afterwards leaves
        // the rays alone and only makes its extrapolated weights infinite.
        if (degenerateBase)
            bake.baker.uvIndices[1] = bake.baker.uvIndices[2] = bake.baker.uvIndices[0];
        std::array<double, 2> range{DBL_MAX, -DBL_MAX};
        qvn::bakeTexels(bake.baker, range, nullptr, false);
        const std::uint64_t h = 202 * 1024 + 200;
        // The displacement comes out the same over either base; only the normal depends on the
        // base triangle's weights. One map with a value and one without make the status partial.
        EXPECT_NEAR(bake.baker.outputs[0].getPixel(h)[0], 0.1, 1e-5);
        const auto normal = bake.baker.outputs[1].getPixel(h);
        EXPECT_TRUE(std::isfinite(normal[2]));
        EXPECT_EQ(bake.statusAt(200, 202), degenerateBase ? qvn::TexelPartial : qvn::TexelComplete);
        // Without a normal sample the covered texel's normal map gets the raw fill (128 as
        // stored) instead of a NaN.
        EXPECT_NEAR(normal[2], degenerateBase ? 128.0 : 1.0, 1e-5);
    }
}

TEST_F(TexelPassTest, OpacityAveragesOnlyTheCoveringSamples)
{
    // Four sub-samples in one texel: two over a source half of opacity 0, two over a half
    // of opacity 1. The opacity is the mean of the covering ones, 1, not 0.5.
    passtest::BakeRun run;
    run.targetScene.add(tracertest::flatQuad(0.0));
    tracertest::SceneMesh halves;
    tracertest::appendQuad(halves, tracertest::Vec3(0, 0, 0.1), tracertest::Vec3(0.5, 0, 0), tracertest::Vec3(0, 1, 0));
    tracertest::appendQuad(halves, tracertest::Vec3(0.5, 0, 0.1), tracertest::Vec3(0.5, 0, 0),
                           tracertest::Vec3(0, 1, 0));
    // One entry per triangle: the first quad's two triangles use channel 0 and the second quad's
    // two use channel 1.
    for (std::uint32_t material : {0u, 0u, 1u, 1u})
        halves.triangleMaterials.pushBack(material);
    run.sourceScene.add(std::move(halves));
    run.postProcess = false;
    qvn::MaterialChannelList opacity;
    opacity.pushBack(tracertest::factorChannel({0, 0, 0, 1}));
    opacity.pushBack(tracertest::factorChannel({1, 1, 1, 1}));
    run.addMap(qvn::BakeValue, 1, 1, qvnmat::R8, &opacity);
    run.parameters.sampleCount = 4;
    run.parameters.opacitySlotIndex = 0;
    ASSERT_TRUE(run.run().ok());
    // The samples are 0, 0, 1, 1. Only the two above 0 count as covering, so the opacity is 2 / 2
    // = 1, stored as 255.
    EXPECT_EQ(run.images[0].getRawPixel(0)[0], 255);

    // As a plain value map the same samples average to one half.
    run.images[0] = tracertest::filledImage(1, 1, qvnmat::R8, 0);
    run.parameters.opacitySlotIndex = -1;
    ASSERT_TRUE(run.run().ok());
    // Here all four samples count: 2 / 4 = 0.5, or 127.5 in a byte, hence the tolerance of 1.
    EXPECT_NEAR(run.images[0].getRawPixel(0)[0], 128, 1);
}

} // namespace
