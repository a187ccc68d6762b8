#include "raytrace/bake/SeamPass.h"
#include "PassTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

qvn::SeamTriangle seamTriangle(std::array<double, 2> a, std::array<double, 2> b, std::array<double, 2> c)
{
    qvn::SeamTriangle t;
    t.corners = {a, b, c};
    qvn::prepareSeamTriangle(t);
    return t;
}

TEST(ClampedBarycentrics, InsideOutsideNearEdgesAndDegenerate)
{
    const qvn::SeamTriangle unit = seamTriangle({0, 0}, {1, 0}, {0, 1});
    struct Case {
        const char* name;
        std::array<double, 2> point;
        bool inside;
        double w0;
        double w1;
    };
    const std::vector<Case> cases{
        {"inside", {0.25, 0.25}, true, 0.5, 0.25},
        {"corner 1", {1.0, 0.0}, true, 0.0, 1.0},
        {"a hair outside the edge counts as on it", {0.5, -1e-12}, true, 0.5, 0.5},
        {"outside", {1.0, 1.0}, false, -1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qvn::ClampedWeights w = qvn::clampedBarycentrics(c.point, unit);
        EXPECT_TRUE(w.valid);
        EXPECT_EQ(w.inside, c.inside);
        EXPECT_NEAR(w.w0, c.w0, 1e-9);
        EXPECT_NEAR(w.w1, c.w1, 1e-9);
    }
    const qvn::ClampedWeights degenerate = qvn::clampedBarycentrics({0.5, 0.5}, seamTriangle({0, 0}, {1, 1}, {2, 2}));
    EXPECT_FALSE(degenerate.valid);
    EXPECT_FALSE(degenerate.inside);
}

TEST(EdgeTexelWalk, VisitsTheFourConnectedChainOfTheEdge)
{
    auto walk = [](std::array<double, 2> a, std::array<double, 2> b) {
        qvn::SeamEdge edge;
        edge.triangle = seamTriangle(a, b, {0, 0});
        std::vector<std::array<std::int64_t, 2>> texels;
        qvn::walkEdgeTexelIndices(edge, 8, 8, texels);
        return texels;
    };
    using Chain = std::vector<std::array<std::int64_t, 2>>;
    EXPECT_EQ(walk({2.2 / 8, 5.2 / 8}, {2.8 / 8, 5.9 / 8}), (Chain{{2, 5}}));
    EXPECT_EQ(walk({0.5 / 8, 1.5 / 8}, {3.5 / 8, 1.5 / 8}), (Chain{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
    // A diagonal steps in y on a tie.
    EXPECT_EQ(walk({0.5 / 8, 0.5 / 8}, {2.5 / 8, 2.5 / 8}), (Chain{{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 2}}));
    EXPECT_EQ(walk({3.5 / 8, 3.5 / 8}, {1.5 / 8, 3.5 / 8}), (Chain{{3, 3}, {2, 3}, {1, 3}}));
}

class SeamPassTest : public tracertest::TracerTest {};

// A hand-filled baker over a target quad at z = 0 and a source quad at z = 0.1, with the
// target's two triangles as the UV layout (the unit square; the diagonal inside the chart)
// and a colour map and a tangent-space normal map of 8 x 8 texels.
struct SeamFixture {
    qvn::MaterialChannelList channels;
    qvnmat::Image status = tracertest::filledImage(8, 8, qvnmat::R8, 0);
    qvn::TexelBaker baker;

    explicit SeamFixture(std::vector<double> uvCoordinates)
    {
        tracertest::Scene target;
        target.add(tracertest::flatQuad(0.0));
        tracertest::Scene source;
        source.add(tracertest::flatQuad(0.1));
        baker = tracertest::makeBaker(tracertest::buildCaster(std::move(source)),
                                      tracertest::buildCaster(std::move(target)));
        baker.uvCoordinates = std::move(uvCoordinates);
        baker.uvIndices = {0, 1, 2, 0, 2, 3};
        baker.uvTriangleCount = 2;
        qvn::computeCornerAdjacency(std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}, 4, baker.cornerAdjacency);
        channels.pushBack(tracertest::factorChannel({0.5, 0.25, 1.0, 1.0}));
        baker.outputs.push_back(tracertest::filledImage(8, 8, qvnmat::RGB32F, 0));
        baker.outputs.push_back(tracertest::filledImage(8, 8, qvnmat::RGB32F, 0));
        for (qvnmat::Image& image : baker.outputs) {
            image.colorSpace = 0;
            image.normalEncoding = 0;
            for (std::uint64_t h = 0; h < 64; ++h)
                image.setPixel({9, 9, 9, 1}, h);
        }
        baker.samplers.push_back(tracertest::samplerOf(qvn::BakeColour, &channels));
        baker.samplers.push_back(tracertest::samplerOf(qvn::BakeTangentFromGeometry));
        baker.statusImage = &status;
    }
    std::int32_t statusAt(std::uint64_t x, std::uint64_t y) const { return status.getRawPixel(y * 8 + x)[0]; }
    std::array<double, 4> valueAt(std::size_t map, std::uint64_t x, std::uint64_t y) const
    {
        return baker.outputs[map].getPixel(y * 8 + x);
    }
};

const std::vector<double> kSquareUvs{0.01, 0.01, 0, 0.99, 0.01, 0, 0.99, 0.99, 0, 0.01, 0.99, 0};

TEST_F(SeamPassTest, WalksChartBordersButNotEdgesInsideTheChart)
{
    SeamFixture fixture(kSquareUvs);
    qvn::bakeSeams(fixture.baker, nullptr);
    for (std::uint64_t k = 0; k < 8; ++k) {
        EXPECT_EQ(fixture.statusAt(k, 0), qvn::TexelComplete) << k;
        EXPECT_EQ(fixture.statusAt(0, k), qvn::TexelComplete) << k;
        EXPECT_EQ(fixture.statusAt(7, k), qvn::TexelComplete) << k;
    }
    // The shared diagonal has the same UVs on both sides: its texels stay unset.
    for (std::uint64_t k = 2; k < 6; ++k)
        EXPECT_EQ(fixture.statusAt(k, k), qvn::TexelUnset) << k;
    EXPECT_NEAR(fixture.valueAt(0, 3, 0)[1], 0.25, 1e-6);
}

TEST_F(SeamPassTest, StatusDecidesWhatIsBakedAndPartialTexelsRewriteOnlyNormals)
{
    SeamFixture fixture(kSquareUvs);
    // Along the bottom border: statuses 0, 1, 3 and 4.
    fixture.status.setRawPixel({qvn::TexelComplete, 0, 0, 0}, 1);
    fixture.status.setRawPixel({qvn::TexelPartial, 0, 0, 0}, 2);
    fixture.status.setRawPixel({qvn::TexelNoValue, 0, 0, 0}, 3);
    qvn::bakeSeams(fixture.baker, nullptr);
    EXPECT_EQ(fixture.statusAt(0, 0), qvn::TexelComplete);
    EXPECT_NEAR(fixture.valueAt(0, 0, 0)[0], 0.5, 1e-6);
    for (std::uint64_t x : {1u, 3u}) {
        EXPECT_EQ(fixture.valueAt(0, x, 0)[0], 9.0) << x;
        EXPECT_EQ(fixture.valueAt(1, x, 0)[2], 9.0) << x;
    }
    EXPECT_EQ(fixture.statusAt(3, 0), qvn::TexelNoValue);
    // The partial texel: the normal map is rewritten, the colour map is not.
    EXPECT_EQ(fixture.valueAt(0, 2, 0)[0], 9.0);
    EXPECT_GT(fixture.valueAt(1, 2, 0)[2], 0.5);
    EXPECT_LE(fixture.valueAt(1, 2, 0)[2], 1.0);
    EXPECT_EQ(fixture.statusAt(2, 0), qvn::TexelPartial);
}

TEST_F(SeamPassTest, ATriangleInsideOneTexelBakesItFromTheNearestEdgePoint)
{
    // Both UV triangles shrink into texel (2, 5): no corner or centre of the texel is inside.
    SeamFixture fixture({2.3 / 8, 5.3 / 8, 0, 2.7 / 8, 5.3 / 8, 0, 2.7 / 8, 5.7 / 8, 0, 2.3 / 8, 5.7 / 8, 0});
    qvn::bakeSeams(fixture.baker, nullptr);
    for (std::uint64_t y = 0; y < 8; ++y)
        for (std::uint64_t x = 0; x < 8; ++x)
            EXPECT_EQ(fixture.statusAt(x, y), x == 2 && y == 5 ? qvn::TexelComplete : qvn::TexelUnset) << x << y;
    // One sample: the normal is damped by 0.5 + 0.5 / 5.
    EXPECT_NEAR(fixture.valueAt(1, 2, 5)[2], 0.6, 1e-6);
}

// The unit square as two target triangles (0, 1, 2) and (0, 2, 3) whose second one is
// turned about the diagonal by the angle whose cosine is foldCosine, downwards; every
// corner carries its face's normal.
tracertest::SceneMesh foldedSquare(double foldCosine)
{
    using tracertest::Vec3;
    const double sine = std::sqrt(1.0 - foldCosine * foldCosine);
    const Vec3 p[4] = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0),
                       Vec3(0.5 - 0.5 * foldCosine, 0.5 + 0.5 * foldCosine, -sine * std::sqrt(0.5))};
    tracertest::SceneMesh mesh;
    for (const Vec3& v : p)
        tracertest::pushVector(mesh.positions, v);
    const std::uint32_t triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& t : triangles) {
        const Vec3 n = (p[t[1]] - p[t[0]]).cross(p[t[2]] - p[t[0]]).normalized();
        for (std::uint32_t v : t) {
            mesh.positionIndices.pushBack(v);
            mesh.cornerIndices.pushBack(std::uint32_t(mesh.cornerIndices.size()));
            tracertest::pushVector(mesh.normals, n);
            tracertest::pushVector(mesh.tangents, Vec3(1, 0, 0));
            tracertest::pushVector(mesh.bitangents, n.cross(Vec3(1, 0, 0)));
            mesh.uvs.pushBack(p[v].x());
            mesh.uvs.pushBack(p[v].y());
        }
    }
    return mesh;
}

// The colour the seam pass gives texel (3, 3) on the diagonal of a square whose two
// triangles are UV charts of their own, over a source whose lower-right half is red and
// upper-left half green.
std::array<double, 4> diagonalTexelColour(double foldCosine)
{
    tracertest::Scene target;
    target.add(foldedSquare(foldCosine));
    tracertest::Scene source;
    tracertest::SceneMesh halves = tracertest::flatQuad(0.1, 3.0, -1.0);
    halves.triangleMaterials.pushBack(0);
    halves.triangleMaterials.pushBack(1);
    source.add(std::move(halves));
    qvn::TexelBaker baker =
        tracertest::makeBaker(tracertest::buildCaster(std::move(source)), tracertest::buildCaster(std::move(target)));
    // The diagonal's two copies have UV indices of their own: a seam.
    baker.uvCoordinates = {0.01, 0.01, 0, 0.99, 0.01, 0, 0.99, 0.99, 0, 0.01, 0.01, 0, 0.99, 0.99, 0, 0.01, 0.99, 0};
    baker.uvIndices = {0, 1, 2, 3, 4, 5};
    baker.uvTriangleCount = 2;
    qvn::computeCornerAdjacency(std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}, 4, baker.cornerAdjacency);
    qvn::MaterialChannelList channels;
    channels.pushBack(tracertest::factorChannel({1, 0, 0, 1}));
    channels.pushBack(tracertest::factorChannel({0, 1, 0, 1}));
    baker.outputs.push_back(tracertest::filledImage(8, 8, qvnmat::RGB32F, 0));
    baker.outputs[0].colorSpace = 0;
    baker.samplers.push_back(tracertest::samplerOf(qvn::BakeColour, &channels));
    qvnmat::Image status = tracertest::filledImage(8, 8, qvnmat::R8, 0);
    baker.statusImage = &status;
    qvn::bakeSeams(baker, nullptr);
    EXPECT_EQ(status.getRawPixel(3 * 8 + 3)[0], qvn::TexelComplete);
    return baker.outputs[0].getPixel(3 * 8 + 3);
}

TEST_F(SeamPassTest, ASeamFoldedToAFaceNormalDotOfAtMostOneHalfIsWalkedWithoutItsNeighbour)
{
    // Flat, the corner of the texel above the diagonal samples the mirrored neighbour, over
    // the green half; folded to a dot of 0.4 it is left out, as it is at 0.
    const auto flat = diagonalTexelColour(1.0);
    const auto folded = diagonalTexelColour(0.4);
    const auto sharp = diagonalTexelColour(0.0);
    // One sample more, over green, when the neighbour is used: five instead of four.
    EXPECT_NEAR(flat[1] - folded[1], 0.8 - 0.75, 1e-6);
    EXPECT_NEAR(folded[1], sharp[1], 1e-9);
    EXPECT_NEAR(folded[0] + folded[1], 1.0, 1e-6);
}

TEST(SeamPassProgress, ThousandTrianglesReportNinetySixToNinetyNine)
{
    qvn::TexelBaker baker;
    baker.uvTriangleCount = 1000;
    baker.uvCoordinates = {0.5, 0.5, 0.0};
    baker.uvIndices.assign(3000, 0u);
    baker.outputs.push_back(tracertest::filledImage(4, 4, qvnmat::R8, 0));
    baker.samplers.push_back(tracertest::samplerOf(qvn::BakeValue));
    qvnmat::Image status = tracertest::filledImage(4, 4, qvnmat::R8, qvn::TexelComplete);
    baker.statusImage = &status;
    passtest::ProgressLog progress;
    qvn::bakeSeams(baker, &progress);
    EXPECT_EQ(progress.reports, (std::vector<double>{96, 97, 98, 99}));
}

} // namespace
