#include "raytrace/bake/SlotSampling.h"
#include "image/MipPyramid.h"
#include "tests/raytrace/bake/TracerTestSupport.h"

#include <cmath>
#include <limits>

namespace tracertest {
namespace {

// An 8 x 8 one-channel texture whose levels 0 to 3 hold the constant bytes 40, 100, 200
// and 250, so that a sample tells which levels it read.
struct LevelledTexture {
    qvnmat::Image image = filledImage(8, 8, qvnmat::R8, 40);
    qvnx::image::MipLevels levels{std::vector<std::uint8_t>(16, 100), std::vector<std::uint8_t>(4, 200),
                                  std::vector<std::uint8_t>(1, 250)};
    std::shared_ptr<qvn::ShaderTexture> texture = qvn::makeShaderTexture(image, &levels);
};

TEST(SampleTextureTrilinear, LevelOfDetailFromTheFootprint)
{
    const LevelledTexture t;
    ASSERT_EQ(t.texture->mipCount, 3u);
    ASSERT_DOUBLE_EQ(t.texture->texelAreaScale, 64.0);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double texelArea; // footprint x texelAreaScale
        double expectedByte;
    } cases[] = {
        {1.0, 40.0},         // lod 0: the base level only
        {0.25, 40.0},        // below one texel stays at lod 0
        {16.0, 200.0},       // lod 2
        {8.0, 150.0},        // lod 1.5: levels 1 and 2 half each
        {1e12, 250.0},       // beyond mipCount: the last level
        {inf, 250.0},        // a zero-area triangle's infinite footprint
        {std::nan(""), 40.0} // an undefined footprint reads the base level
    };
    for (const Case& c : cases) {
        const double lod = qvn::textureLevelOfDetail(*t.texture, c.texelArea / 64.0);
        std::array<double, 4> out;
        qvn::sampleTextureTrilinear(*t.texture, out, 0.3, 0.6, lod);
        EXPECT_NEAR(out[0], c.expectedByte / 255.0, 1e-12) << c.texelArea;
        EXPECT_EQ(out[3], 1.0) << c.texelArea;
    }
}

TEST(SampleTextureBilinear, WrapOfTheNeighbourTexels)
{
    // Column x of the 8 x 1 row holds 10 x.
    qvnmat::Image row = filledImage(8, 1, qvnmat::R8, 0);
    for (std::uint8_t x = 0; x < 8; ++x)
        row.data.get()[x] = std::uint8_t(10 * x);
    struct Case {
        std::int32_t wrap;
        double u;
        double expectedByte;
    } cases[] = {
        {0, 0.0, 35.0},   // texels 7 and 0, half each
        {1, 0.0, 0.0},    // clamp keeps both at column 0
        {2, 0.0, 35.0},   // mirror wraps indices like repeat here
        {0, 1.0, 35.0},   // the right edge wraps to column 0 as well
        {1, 1.0, 70.0},   // and clamps to column 7
        {0, 0.5, 35.0},   // between columns 3 and 4
        {1, 0.0625, 0.0}, // the centre of column 0
    };
    for (const Case& c : cases) {
        row.wrapS = c.wrap;
        const std::shared_ptr<qvn::ShaderTexture> texture = qvn::makeShaderTexture(row, nullptr);
        std::array<double, 4> out;
        qvn::sampleTextureBilinear(*texture, out, c.u, 0.5, 0);
        EXPECT_NEAR(out[0], c.expectedByte / 255.0, 1e-12) << c.wrap << " " << c.u;
    }
}

TEST(SampleTextureBilinear, EveryTexelCentreReadsItsTexelInEitherRowOrder)
{
    // Memory texel m holds the byte 1 + m; a texel centre reads its own texel, also one whole
    // repeat to the left and below, where the neighbour indices are negative.
    struct Case {
        std::uint64_t width;
        std::uint64_t height;
        std::int32_t rowOrder;
    } cases[] = {
        {8, 4, 0}, // power-of-two sides, rows mirrored in memory
        {8, 4, 1}, // power-of-two sides, rows as stored
        {6, 3, 0}, // other sides, mirrored
        {5, 7, 1}, // other sides, as stored
    };
    for (const Case& c : cases) {
        qvnmat::Image image = filledImage(c.width, c.height, qvnmat::R8, 0);
        image.rowOrder = c.rowOrder;
        for (std::uint64_t m = 0; m < c.width * c.height; ++m)
            image.data.get()[m] = std::uint8_t(1 + m);
        const std::shared_ptr<qvn::ShaderTexture> texture = qvn::makeShaderTexture(image, nullptr);
        for (std::uint64_t y = 0; y < c.height; ++y)
            for (std::uint64_t x = 0; x < c.width; ++x) {
                const std::uint64_t row = c.rowOrder == 0 ? c.height - 1 - y : y;
                const double expected = double(1 + x + c.width * row) / 255.0;
                const double u = (double(x) + 0.5) / double(c.width), v = (double(y) + 0.5) / double(c.height);
                for (double shift : {0.0, -1.0}) {
                    std::array<double, 4> out;
                    qvn::sampleTextureBilinear(*texture, out, u + shift, v + shift, 0);
                    EXPECT_NEAR(out[0], expected, 1e-9) << c.width << "x" << c.height << " order " << c.rowOrder
                                                        << " at " << x << ", " << y << " shift " << shift;
                }
            }
    }
}

TEST(SampleTextureBilinear, CoordinatesOutsideAnyRangeStayInsideTheLevel)
{
    // Undefined or huge coordinates read some texel of the level, never past it.
    const LevelledTexture t;
    const double inf = std::numeric_limits<double>::infinity();
    for (double u : {std::nan(""), inf, -inf, 1e30, -1e30})
        for (std::uint64_t level : {0u, 2u, 9u}) {
            std::array<double, 4> out;
            qvn::sampleTextureBilinear(*t.texture, out, u, 0.5, level);
            qvn::sampleTextureTrilinear(*t.texture, out, u, u, double(level));
        }
    SUCCEED();
}

TEST(SampleTextureTrilinear, EmptyImageGivesZeros)
{
    qvnmat::Image empty;
    const std::shared_ptr<qvn::ShaderTexture> texture = qvn::makeShaderTexture(empty, nullptr);
    std::array<double, 4> out{1, 1, 1, 1};
    qvn::sampleTextureTrilinear(*texture, out, 0.5, 0.5, 0.0);
    EXPECT_EQ(out, (std::array<double, 4>{0, 0, 0, 0}));
}

class SampleSlotSourceTest : public TracerTest {};

TEST_F(SampleSlotSourceTest, MaterialFactorTextureAndVertexColours)
{
    // Colour set 0 of kind 1 is (0.5, 0.5, 0.5, 1) everywhere, set 1 of kind 2 holds 0.5 in
    // its fourth component, set 2 has a kind the sampler does not read.
    SceneMesh mesh = flatQuad(0.0);
    for (std::int32_t tag : {1, 2, 7}) {
        qvn::DoubleVector values;
        for (int v = 0; v < 4; ++v)
            for (double x : {0.5, 0.5, 0.5, tag == 1 ? 1.0 : 0.5})
                values.pushBack(x);
        mesh.colourSets.push_back(values);
        mesh.colourTags.push_back(tag);
    }
    Scene scene;
    scene.add(std::move(mesh));
    const std::shared_ptr<RayCaster> source = buildCaster(std::move(scene));

    qvn::MaterialChannelList channels;
    channels.pushBack(factorChannel({0.2, 0.4, 0.6, 1.0}));
    qvn::MaterialChannel textured = factorChannel({0.5, 1.0, 1.0, 1.0});
    textured.image = filledImage(2, 2, qvnmat::RGBA8, 255);
    channels.pushBack(textured);
    const std::shared_ptr<qvn::ShaderTexture> white = qvn::makeShaderTexture(textured.image, nullptr);

    const double g = std::pow(0.5, 1.0 / 2.2);
    struct Case {
        const char* name;
        bool withSources;
        bool withTexture;
        std::int32_t colourSet;
        std::uint64_t materialId;
        std::array<double, 4> expected;
    } cases[] = {
        {"factor alone", true, false, -1, 0, {0.2, 0.4, 0.6, 1.0}},
        {"channel without prepared texture", true, false, -1, 1, {0.5, 1.0, 1.0, 1.0}},
        {"texture times factor", true, true, -1, 1, {0.5, 1.0, 1.0, 1.0}},
        {"colour alone", false, false, 0, 0, {g, g, g, 1.0}},
        {"factor times colour", true, false, 0, 0, {0.2 * g, 0.4 * g, 0.6 * g, 1.0}},
        {"value in the fourth component", true, false, 1, 0, {0.1, 0.2, 0.3, 0.5}},
        {"value alone", false, false, 1, 0, {0.5, 0.5, 0.5, 0.5}},
        {"unread colour kind", false, false, 2, 0, {9, 8, 7, 6}},
        {"colour set past the mesh's", false, false, 3, 0, {9, 8, 7, 6}},
        {"material id past the list", true, false, -1, 5, {9, 8, 7, 6}},
        {"nothing at all", false, false, -1, 0, {9, 8, 7, 6}},
    };
    for (const Case& c : cases) {
        qvn::BakeSlotSampler sampler = samplerOf(qvn::BakeOtherLayout, c.withSources ? &channels : nullptr);
        sampler.colourSet = c.colourSet;
        sampler.defaultValue = {9, 8, 7, 6};
        if (c.withTexture)
            sampler.textures[{textured.image.data.get(), 1}] = white;
        qvn::buildTextureTable(sampler);
        qvn::ShadingPoint point;
        point.materialId = c.materialId;
        point.w0 = point.w1 = 1.0 / 3.0;
        point.uvSets[0] = {{0.5, 0.5}, 1, 0.0};
        std::array<double, 4> out{-1, -1, -1, -1};
        qvn::sampleSlotSource(*source, sampler, point, 4, out.data());
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(out[k], c.expected[k], 1e-4) << c.name << " " << k;
    }
    // Fewer channels leave the rest of the output alone.
    qvn::BakeSlotSampler single = samplerOf(qvn::BakeValue, &channels);
    qvn::ShadingPoint point;
    std::array<double, 4> out{-1, -1, -1, -1};
    qvn::sampleSlotSource(*source, single, point, 1, out.data());
    EXPECT_EQ(out, (std::array<double, 4>{0.2, -1, -1, -1}));
}

TEST_F(SampleSlotSourceTest, TexturesOfOneLayoutShareTheFootprintOfAPoint)
{
    SceneMesh mesh = flatQuad(0.0);
    Scene scene;
    scene.add(std::move(mesh));
    const std::shared_ptr<RayCaster> source = buildCaster(std::move(scene));

    // RGB textures with mip pyramids and texels that differ everywhere: a and b share their
    // layout (and their layout number), c is smaller. Read in turn at one point, each must
    // give what a read of it alone gives.
    struct Textured {
        qvnmat::Image image;
        qvnx::image::MipLevels levels;
        std::shared_ptr<qvn::ShaderTexture> texture;
    };
    const auto make = [](std::uint64_t side, unsigned seed) {
        auto t = std::make_unique<Textured>();
        t->image = filledImage(side, side, qvnmat::RGB8, 0);
        for (std::size_t i = 0; i < *t->image.pixelByteCount(); ++i)
            t->image.data.get()[i] = std::uint8_t((seed * 37u + 11u * unsigned(i) + unsigned(i * i)) % 256u);
        qvnx::image::buildMipPyramidDispatch(t->image, t->levels);
        t->texture = qvn::makeShaderTexture(t->image, &t->levels);
        return t;
    };
    const auto a = make(8, 1), b = make(8, 2), c = make(4, 3);
    a->texture->layoutId = b->texture->layoutId = qvn::nextTexelLayoutId();
    c->texture->layoutId = qvn::nextTexelLayoutId();

    qvn::MaterialChannelList channels[3];
    const auto samplerFor = [&](const Textured& t, qvn::MaterialChannelList& list) {
        qvn::MaterialChannel channel = factorChannel({1.0, 1.0, 1.0, 1.0});
        channel.image = t.image;
        list.pushBack(channel);
        qvn::BakeSlotSampler sampler = samplerOf(qvn::BakeOtherLayout, &list);
        sampler.textures[{t.image.data.get(), 0}] = t.texture;
        qvn::buildTextureTable(sampler);
        return sampler;
    };
    const qvn::BakeSlotSampler sa = samplerFor(*a, channels[0]), sb = samplerFor(*b, channels[1]),
                               sc = samplerFor(*c, channels[2]);

    struct Case {
        double u, v, footprint; // footprint 1/64: one texel of a (lod 0); 8/64: lod 1.5
    } cases[] = {{0.3, 0.6, 1.0 / 64.0}, {0.1, 0.95, 8.0 / 64.0}, {0.77, 0.2, 0.5}};
    for (const Case& k : cases) {
        qvn::ShadingPoint point;
        point.uvSets[0] = {{k.u, k.v}, 1, k.footprint};
        const auto expectAlone = [&](const qvn::BakeSlotSampler& sampler, const Textured& t, const char* name) {
            std::array<double, 4> alone;
            qvn::sampleTextureTrilinear(*t.texture, alone, point.uvSets[0].uv[0], point.uvSets[0].uv[1],
                                        qvn::textureLevelOfDetail(*t.texture, point.uvSets[0].footprint));
            for (const int n : {4, 3, 1}) {
                std::array<double, 4> out{-1, -1, -1, -1};
                qvn::sampleSlotSource(*source, sampler, point, n, out.data());
                for (int j = 0; j < n; ++j)
                    EXPECT_EQ(out[std::size_t(j)], alone[std::size_t(j)]) << name << " n " << n << " at " << k.u;
            }
        };
        expectAlone(sa, *a, "a");
        expectAlone(sb, *b, "b after a");
        expectAlone(sc, *c, "c after b");
        expectAlone(sa, *a, "a after c");
        // The point moved: nothing of the last read carries over.
        point.uvSets[0].uv = {k.v, k.u};
        expectAlone(sb, *b, "b moved");
    }
}

TEST(TextureTable, KeyedByChannelImageAndMaterialId)
{
    qvn::MaterialChannelList channels;
    qvn::MaterialChannel a;
    a.image = filledImage(1, 1, qvnmat::R8, 1);
    channels.pushBack(a);
    channels.pushBack(a); // the same image for material 1, without an entry of its own
    qvn::BakeSlotSampler sampler = samplerOf(qvn::BakeValue, &channels);
    const std::shared_ptr<qvn::ShaderTexture> texture = qvn::makeShaderTexture(a.image, nullptr);
    sampler.textures[{a.image.data.get(), 0}] = texture;
    qvn::buildTextureTable(sampler);
    EXPECT_EQ(sampler.textureOf(0), texture.get());
    EXPECT_EQ(sampler.textureOf(1), nullptr);
    EXPECT_EQ(sampler.textureOf(2), nullptr);
    EXPECT_EQ(sampler.channelOf(2), nullptr);
}

} // namespace
} // namespace tracertest
