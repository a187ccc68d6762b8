#include "raytrace/bake/MeshBakePass.h"
#include "PassTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(MeshBakeSetUp, OcclusionRayCountsAreClampedAndRoundedToEights)
{
    const std::vector<std::pair<std::int64_t, std::uint64_t>> cases{{0, 8},   {1, 8},     {200, 128}, {48, 48},
                                                                    {49, 56}, {121, 128}, {-3, 128}};
    for (const auto& [requested, expected] : cases)
        EXPECT_EQ(qvn::aoRayCount(requested), expected) << requested;
}

TEST(MeshBakeSetUp, CageDistanceAbsoluteOrRelativeToTheSourceDiagonal)
{
    qvn::BakeParameters absolute;
    absolute.cageDistanceAbsolute = true;
    absolute.cageDistance = 0.3;
    const auto a = qvn::bakeCageDistances(absolute, 10.0);
    EXPECT_DOUBLE_EQ(a.first, 0.3);
    EXPECT_DOUBLE_EQ(a.second, 0.15);
    qvn::BakeParameters relative;
    relative.cageDistance = 0.01;
    const auto r = qvn::bakeCageDistances(relative, 10.0);
    EXPECT_DOUBLE_EQ(r.first, 0.1);
    EXPECT_DOUBLE_EQ(r.second, 0.005);
}

TEST(MeshBakeSetUp, GroupsGetExtraOpacitySamplersAndPairedRoughnessOnlyInRange)
{
    qvn::RecordVector<qvn::BakeSlot> slots;
    qvn::BakeSlot normal;
    normal.kind = qvn::BakeTangentFromTangentNormals;
    normal.pairedSlot = 2;
    slots.pushBack(normal);
    qvn::BakeSlot opacity;
    opacity.channel = 3;
    slots.pushBack(opacity);
    slots.pushBack(qvn::BakeSlot{});
    qvnmat::Image image = tracertest::filledImage(2, 2, qvnmat::RGB8, 0);
    const std::vector<qvn::GroupMap> group{{0, &image}};

    struct Case {
        double skipRoughness;
        std::size_t samplers;
        std::int32_t paired;
    };
    for (const Case& c : {Case{0.0, 2, -1}, Case{1.5, 2, -1}, Case{0.5, 3, 2}, Case{1.0, 3, 2}}) {
        SCOPED_TRACE(c.skipRoughness);
        qvn::BakeParameters parameters;
        parameters.opacitySlotIndex = 1;
        parameters.skipNormalsRoughness = c.skipRoughness;
        qvn::TexelBaker baker;
        qvn::addGroupSamplers(baker, slots, group, parameters, 0, {});
        ASSERT_EQ(baker.outputs.size(), 1u);
        ASSERT_EQ(baker.samplers.size(), c.samplers);
        EXPECT_EQ(baker.opacityMap, 1);
        EXPECT_EQ(baker.samplers[1].channelInfo, 3);
        EXPECT_EQ(baker.samplers[0].pairedSampler, c.paired);
    }
    // A group without maps gets no extra sampler.
    qvn::BakeParameters parameters;
    parameters.opacitySlotIndex = 1;
    qvn::TexelBaker empty;
    qvn::addGroupSamplers(empty, slots, {}, parameters, 0, {});
    EXPECT_TRUE(empty.samplers.empty());
    EXPECT_EQ(empty.opacityMap, -1);
}

TEST(MeshBakeSetUp, SamplerReadsColourSetsOnlyOfValueKindsTheSourceHas)
{
    qvn::BakeSlot slot;
    slot.colourSet = 1;
    slot.kind = qvn::BakeColour;
    EXPECT_EQ(qvn::makeBakeSlotSampler(slot, 2, {}).colourSet, 1);
    EXPECT_EQ(qvn::makeBakeSlotSampler(slot, 1, {}).colourSet, -1);
    slot.kind = qvn::BakeDisplacement;
    EXPECT_EQ(qvn::makeBakeSlotSampler(slot, 2, {}).colourSet, -1);
}

std::vector<std::uint32_t> coverageOf(const std::vector<std::array<double, 2>>& corners, std::uint64_t n)
{
    std::vector<std::uint32_t> indices;
    std::vector<double> coordinates;
    for (const auto& c : corners) {
        indices.push_back(std::uint32_t(coordinates.size() / 3));
        coordinates.insert(coordinates.end(), {c[0], c[1], 0.0});
    }
    std::vector<std::uint32_t> bits(std::size_t((n * n + 31) / 32), 0u);
    qvn::rasterizeTriangleCoverage(indices, coordinates, n, n, bits);
    return bits;
}

bool marked(const std::vector<std::uint32_t>& bits, std::uint64_t index)
{
    return ((bits[std::size_t(index / 32)] >> (index % 32)) & 1u) != 0;
}

TEST(TexelCoverage, FullSquareMarksAllButTheLastRowAndColumn)
{
    constexpr std::uint64_t n = 8;
    const auto bits = coverageOf({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}}, n);
    for (std::uint64_t y = 0; y < n; ++y)
        for (std::uint64_t x = 0; x < n; ++x)
            EXPECT_EQ(marked(bits, y * n + x), x < n - 1 && y < n - 1) << x << ", " << y;
}

TEST(TexelCoverage, ThinAndTinyTrianglesMarkWhatTheyTouch)
{
    constexpr std::uint64_t n = 8;
    // Corners all on the row boundary y = 3: nothing.
    const auto flat = coverageOf({{0.1, 3.0 / 8}, {0.9, 3.0 / 8}, {0.5, 3.0 / 8}}, n);
    for (std::uint32_t word : flat)
        EXPECT_EQ(word, 0u);
    // A triangle inside texel (2, 5) marks that texel alone.
    const auto tiny = coverageOf({{2.2 / 8, 5.2 / 8}, {2.8 / 8, 5.3 / 8}, {2.5 / 8, 5.8 / 8}}, n);
    for (std::uint64_t i = 0; i < n * n; ++i)
        EXPECT_EQ(marked(tiny, i), i == 5 * n + 2) << i;
}

class MeshBakeTest : public tracertest::TracerTest {};

TEST_F(MeshBakeTest, FailingCasterBuildReturnsItsResultWithOutputsUntouched)
{
    passtest::BakeRun run;
    run.targetScene.add(tracertest::flatQuad(0.0));
    run.sourceScene.add(tracertest::flatQuad(0.1));
    run.sourceScene.instances.at(0)->meshIndex = 4;
    run.addMap(qvn::BakeColour, 4, 4, qvnmat::RGB8, nullptr, 77);
    const qvn::Result result = run.run();
    EXPECT_EQ(result.code(), 1);
    EXPECT_EQ(result.messageText(), "Instance uses invalid mesh index.");
    EXPECT_EQ(run.images[0].getRawPixel(5)[0], 77);
    EXPECT_TRUE(run.statusImages.empty());
}

// A checker of 4 x 4 squares of two grey levels over an 8 x 8 RGB texture.
qvnmat::Image checkerImage()
{
    qvnmat::Image image = tracertest::filledImage(8, 8, qvnmat::RGB8, 0);
    image.colorSpace = 0;
    for (std::uint64_t y = 0; y < 8; ++y)
        for (std::uint64_t x = 0; x < 8; ++x) {
            const std::int32_t level = ((x / 2 + y / 2) % 2) == 0 ? 200 : 40;
            image.setRawPixel({level, level, level, 255}, y * 8 + x);
        }
    return image;
}

TEST_F(MeshBakeTest, ParallelQuadsBakeColourFlatNormalsAndDisplacement)
{
    constexpr std::uint64_t n = 32;
    passtest::BakeRun run;
    tracertest::SceneMesh target = tracertest::flatQuad(0.0);
    passtest::scaleUvs(target, 0.75, 0.125); // a fresh layout: the chart in [0.125, 0.875]
    run.targetScene.add(std::move(target));
    run.sourceScene.add(tracertest::flatQuad(0.1));
    qvn::MaterialChannelList channels;
    qvn::MaterialChannel textured = tracertest::factorChannel({1.0, 1.0, 1.0, 1.0});
    textured.image = checkerImage();
    channels.pushBack(textured);
    run.shaderTextures[{textured.image.data.get(), 0}] = qvn::makeShaderTexture(textured.image, nullptr);
    run.addMap(qvn::BakeColour, n, n, qvnmat::RGB8, &channels);
    run.addMap(qvn::BakeTangentFromGeometry, n, n, qvnmat::RGB8);
    run.addMap(qvn::BakeDisplacement, n, n, qvnmat::R32F);
    run.images[1].normalEncoding = 1;
    run.parameters.baseColorSlotIndex = 0;
    run.parameters.sampleCount = 4;
    // Border texels carry normals shortened by their coverage; the smoothing restores them.
    run.parameters.filterNormalMap = true;
    run.keepStatus(n, n);
    ASSERT_TRUE(run.run().ok());

    std::uint64_t checked = 0;
    for (std::uint64_t y = 0; y < n; ++y)
        for (std::uint64_t x = 0; x < n; ++x) {
            const std::uint64_t h = y * n + x;
            // The normal map is flat everywhere once the fill has run.
            const auto normal = run.images[1].getRawPixel(h);
            EXPECT_NEAR(normal[0], 127, 1) << x << ", " << y;
            EXPECT_NEAR(normal[1], 127, 1) << x << ", " << y;
            EXPECT_EQ(normal[2], 255) << x << ", " << y;
            // Texels wholly inside the chart, away from checker edges, show the checker.
            const double u0 = double(x) / n, u1 = double(x + 1) / n, v0 = double(y) / n, v1 = double(y + 1) / n;
            if (u0 < 0.125 || u1 > 0.875 || v0 < 0.125 || v1 > 0.875)
                continue;
            const double sx0 = (u0 - 0.125) / 0.75 * 8, sx1 = (u1 - 0.125) / 0.75 * 8;
            const double sy0 = (v0 - 0.125) / 0.75 * 8, sy1 = (v1 - 0.125) / 0.75 * 8;
            auto square = [](double s) { return std::int64_t(std::floor(s / 2)); };
            if (square(sx0 - 0.6) != square(sx1 + 0.6) || square(sy0 - 0.6) != square(sy1 + 0.6))
                continue;
            EXPECT_EQ(run.status(x, y), qvn::TexelComplete);
            const std::int32_t expected = (square(sx0) + square(sy0)) % 2 == 0 ? 200 : 40;
            EXPECT_NEAR(run.images[0].getRawPixel(h)[0], expected, 2) << x << ", " << y;
            EXPECT_NEAR(run.images[2].getPixel(h)[0], 0.1, 1e-5) << x << ", " << y;
            ++checked;
        }
    EXPECT_GT(checked, 50u);
    EXPECT_NEAR(run.statistics[0], 0.1, 1e-5);
    EXPECT_NEAR(run.statistics[1], 0.1, 1e-5);
}

TEST_F(MeshBakeTest, WithoutPostProcessingTheStatisticsStayZeroAndUnsetTexelsStay)
{
    constexpr std::uint64_t n = 16;
    passtest::BakeRun run;
    tracertest::SceneMesh target = tracertest::flatQuad(0.0);
    passtest::scaleUvs(target, 0.5, 0.25);
    run.targetScene.add(std::move(target));
    run.sourceScene.add(tracertest::flatQuad(0.1));
    run.addMap(qvn::BakeDisplacement, n, n, qvnmat::R32F);
    run.postProcess = false;
    run.keepStatus(n, n);
    ASSERT_TRUE(run.run().ok());
    EXPECT_EQ(run.statistics, (std::array<double, 2>{0.0, 0.0}));
    EXPECT_EQ(run.status(0, 0), qvn::TexelUnset);
    EXPECT_EQ(run.status(8, 8), qvn::TexelComplete);
    EXPECT_NEAR(run.images[0].getPixel(8 * n + 8)[0], 0.1, 1e-5);
}

} // namespace
