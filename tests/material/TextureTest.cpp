/*
 * Checks how samplers, textures and texture instances behave as data and what they write into an
 * Image. Sampler settings are translated to small codes with a default for unknown numbers, and a
 * UV transform becomes a six-number matrix. Cloning an instance gives a new instance and a new
 * texture that still share one image.
 */
#include "material/Texture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qvnmat;

TEST(TextureSamplerTest, WrapAndFilterCodes)
{
    // Unknown numbers such as -1 and 12345 get code 0, the same as 10497.
    const std::pair<int, int> wraps[] = {{10497, 0}, {-1, 0}, {33071, 1}, {33648, 2}, {12345, 0}};
    for (const auto& [gl, code] : wraps) {
        SCOPED_TRACE(gl);
        EXPECT_EQ(wrapCodeOf(gl), code);
    }
    // Here the fallback is 1, the code of 9729. 9983 and 9988 lie directly outside the run 9984 to
    // 9987 and guard both ends of that range.
    const std::pair<int, int> filters[] = {{9728, 0}, {9729, 1}, {9984, 2}, {9985, 3}, {9986, 4},
                                           {9987, 5}, {-1, 1},   {9983, 1}, {9988, 1}};
    for (const auto& [gl, code] : filters) {
        SCOPED_TRACE(gl);
        EXPECT_EQ(filterCodeOf(gl), code);
    }
}

TEST(TextureSamplerTest, ApplySamplerWritesTheImageCodes)
{
    auto texture = makeTexture(1, 1, RGB8);
    texture->sampler = {9987, 9728, 33071, 33648, "s"}; // magFilter 9987 still maps to 5
    TextureInstance instance(texture, 0, {});
    Image image;
    instance.applySampler(image);
    EXPECT_EQ(image.magFilter, 5);
    EXPECT_EQ(image.minFilter, 0);
    EXPECT_EQ(image.wrapS, 1);
    EXPECT_EQ(image.wrapT, 2);

    // Without a texture nothing changes.
    Image untouched;
    // A default sampler would write 0 here (10497 maps to 0), so a surviving 2 proves that the
    // call wrote nothing.
    untouched.wrapS = 2;
    TextureInstance empty;
    empty.applySampler(untouched);
    EXPECT_EQ(untouched.wrapS, 2);
    EXPECT_EQ(untouched.minFilter, 1);
}

// Fields are compared in turn and the first difference decides. An unset magFilter is -1 and
// therefore sorts before 9728, whatever the later fields hold.
TEST(TextureSamplerTest, OrderFollowsTheFields)
{
    const TextureSampler base;
    TextureSampler higherMag = base;
    higherMag.magFilter = 9728;
    TextureSampler named = base;
    named.name = std::string("a"); // from the literal itself, gcc 12 at -O3 warns (falsely) of overlapping copies
    EXPECT_LT(base, higherMag);
    EXPECT_LT(base, named);
    TextureSampler minOnly = base;
    minOnly.minFilter = 9999;
    EXPECT_LT(minOnly, higherMag); // magFilter decides first
}

TEST(TextureTest, ConstructionAndFactories)
{
    auto image = std::make_shared<TextureImage>(2, 2, RGBA8, TextureImage::kTypeMask);
    auto texture = makeTextureFromImage(image);
    EXPECT_EQ(texture->image, image);
    EXPECT_EQ(texture->sampler, TextureSampler{});
    EXPECT_EQ(texture->sampler.wrapS, 10497);
    EXPECT_EQ(texture->sampler.magFilter, -1);
    EXPECT_TRUE(texture->name.empty());

    auto made = makeTexture(3, 1, R8);
    ASSERT_TRUE(made->image);
    EXPECT_EQ(made->image->getState(), TextureImage::Decoded);
    EXPECT_EQ(made->image->getWidth(), 3u);
    EXPECT_EQ(made->image->getChannelMask(), 1);

    auto instance = makeTextureInstance(texture);
    EXPECT_EQ(instance->getTexCoord(), 0);
    EXPECT_FALSE(instance->hasTransform());

    // Changed after the instance was made, so the clone must pick up the texture's present state
    // rather than its defaults.
    texture->sampler.wrapS = 33071;
    texture->name = "t";
    // The first argument replaces the instance's UV set. The transform lists offset, rotation,
    // scale and a UV set override, where -1 means no override.
    instance->setTransform(2, {{0.5, 0.0}, 0.0, {1.0, 1.0}, -1});
    // The texture is duplicated so that its sampler and name can change independently, but the
    // pixel data stays shared through the same image pointer.
    auto copy = instance->cloneWithTexture();
    EXPECT_NE(copy, instance);
    EXPECT_NE(copy->texture, texture);
    EXPECT_EQ(copy->texture->image, image);
    EXPECT_EQ(copy->texture->sampler.wrapS, 33071);
    EXPECT_EQ(copy->texture->name, "t");
    EXPECT_EQ(copy->getTexCoord(), 2);
    EXPECT_EQ(copy->transform.offset[0], 0.5);
}

TEST(TextureInstanceTest, HasTransformAndEffectiveTexCoord)
{
    struct Case {
        const char* what;
        TextureTransform transform;
        bool transformed;
        int effective; // with UV set 3
    };
    const double nan = std::nan("");
    // An override of 0 or more replaces the instance's UV set 3 and by itself counts as a
    // transform, even when it is 0. A NaN rotation also counts, since NaN compares unequal to 0.
    const Case cases[] = {
        {"identity", {}, false, 3},
        {"offset", {{0.0, 0.1}, 0.0, {1.0, 1.0}, -1}, true, 3},
        {"rotation NaN", {{0.0, 0.0}, nan, {1.0, 1.0}, -1}, true, 3},
        {"scale", {{0.0, 0.0}, 0.0, {1.0, 2.0}, -1}, true, 3},
        {"override 0 alone", {{0.0, 0.0}, 0.0, {1.0, 1.0}, 0}, true, 0},
        {"override 2", {{0.0, 0.0}, 0.0, {1.0, 1.0}, 2}, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextureInstance instance(nullptr, 3, c.transform);
        EXPECT_EQ(instance.hasTransform(), c.transformed);
        EXPECT_EQ(instance.getEffectiveTexCoord(), c.effective);
    }
}

TEST(TextureInstanceTest, ApplyTransform)
{
    struct Case {
        const char* what;
        TextureTransform transform;
        // The first four numbers are the linear part, column by column, and the last two are the
        // translation: u' = m0*u + m2*v + m4 and v' = m1*u + m3*v + m5.
        std::array<double, 6> matrix;
    };
    const double half = std::acos(0.0); // rotation by a quarter turn
    // The transform acts on flipped v, which is then flipped back. For scale 2, v becomes 1 - 2(1
    // - v) = 2v - 1, hence the -1. For the quarter turn, (u, v) goes to (u, 1 - v), then (1 - v,
    // -u), then (1 - v, 1 + u).
    const Case cases[] = {
        {"identity", {}, {1, 0, 0, 1, 0, 0}},
        {"offset", {{0.5, 0.0}, 0.0, {1.0, 1.0}, -1}, {1, 0, 0, 1, 0.5, 0}},
        {"scale", {{0.0, 0.0}, 0.0, {2.0, 2.0}, -1}, {2, 0, 0, 2, 0, -1}},
        // R = [[cos, sin], [-sin, cos]] between the two flips of v.
        {"quarter turn", {{0.0, 0.0}, half, {1.0, 1.0}, -1}, {0, 1, -1, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        TextureInstance(nullptr, 0, c.transform).applyTransform(image);
        // The tolerance is needed because the cosine of the computed quarter turn is only close to
        // 0.
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(image.uvMatrix[i], c.matrix[i], 1e-12) << i;
    }
}
