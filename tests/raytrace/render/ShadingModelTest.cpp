// The shading codes, punctual lights, wireframe, drop shadow, the metallic-roughness model
// and its BRDF terms.

#include "tests/raytrace/render/ShadingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using qvn::Rgba;
using qvn::Vec3;

constexpr double kPi = std::numbers::pi;

// The isfinite test is needed because NaN compares false with both bounds and would otherwise pass
// as in range. Alpha is checked along with the colour.
bool finiteInUnitRange(const Rgba& c)
{
    for (double v : c)
        if (!std::isfinite(v) || v < 0.0 || v > 1.0)
            return false;
    return true;
}

class ShadingModelTest : public rendertest::ShadingSceneTest {
protected:
    // For codes that must produce a colour: a false return from shadeByMode is recorded as a
    // failure, though the result is still handed back. Tests where false is a valid answer, such
    // as the wireframe one, call shadeByMode directly.
    qvn::ShadeResult shade(const qvn::SurfacePoint& point, int code)
    {
        qvn::ShadeResult out;
        EXPECT_TRUE(qvn::shadeByMode(state, point, code, out));
        return out;
    }
};

TEST_F(ShadingModelTest, SingleChannelViews)
{
    // The alpha of -1 stands for an opaque material, so the flat view below reports alpha 1 and
    // not the stored number.
    setChannel(qvn::kChannelBaseColour, rendertest::valueEntry({0.5, 0.25, 1.0, -1.0}));
    build();
    const qvn::SurfacePoint point = hitFromAbove(0.5, 0.5);
    const Rgba roughness = shade(point, qvn::kShadeRoughness).colour;
    // No roughness channel is set, so the default of 0.8 is shown, gamma encoded: 0.8^(1/2.2) =
    // 0.903545. The flat view is not encoded and returns its inputs exactly.
    EXPECT_NEAR(roughness[0], 0.903545, 1e-6);
    EXPECT_EQ(roughness[0], roughness[2]);
    EXPECT_EQ(roughness[3], 1.0);
    EXPECT_EQ(shade(point, qvn::kShadeFlat).colour, (Rgba{0.5, 0.25, 1.0, 1.0}));
    const Rgba normal = shade(point, qvn::kShadeNormals).colour;
    // Each normal component n is shown as 0.5 n + 0.5, so the quad's normal (0, 0, 1) becomes
    // (0.5, 0.5, 1).
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(normal[i], (Rgba{0.5, 0.5, 1.0, 1.0})[i], 1e-9);
    EXPECT_EQ(shade(point, qvn::kShadeOcclusion).colour, (Rgba{1, 1, 1, 1}));
    EXPECT_EQ(shade(point, qvn::kShadeTransmission).colour, (Rgba{0, 0, 0, 1}));
}

TEST_F(ShadingModelTest, UnlitMaterialShowsItsBaseColourUnencoded)
{
    qvnx::RenderSlotEntry base = rendertest::valueEntry({0.2, 0.4, 0.6, 0.7});
    base.unlit = true;
    setChannel(qvn::kChannelBaseColour, base);
    // This opacity and the light below are distractions. An unlit material has to ignore both, so
    // alpha stays at the base colour's 0.7 and the light adds nothing.
    setChannel(qvn::kChannelOpacity, rendertest::valueEntry({0.5, 0, 0, 1}));
    camera.lights[0].type = 1;
    camera.lights[0].direction = {0, 0, -1};
    build();
    const qvn::ShadeResult out = shade(hitFromAbove(0.5, 0.5), qvn::kShadePbr);
    EXPECT_EQ(out.colour, (Rgba{0.2, 0.4, 0.6, 0.7}));
    EXPECT_EQ(out.coverage, 1.0);
}

TEST_F(ShadingModelTest, LightListEndsAtTheFirstEmptySlot)
{
    // With the environment off, the lights are the only source, so black means that no light was
    // read.
    camera.useEnvironment = 0;
    // Slot 0 keeps its default type, which ends the list before this light is reached.
    camera.lights[1].type = 1;
    camera.lights[1].direction = {0, 0, -1};
    build();
    const qvn::SurfacePoint point = hitFromAbove(0.5, 0.5);
    EXPECT_EQ(shade(point, qvn::kShadePbr).colour, (Rgba{0, 0, 0, 1}));
    // The same light in the first slot lights the surface.
    camera.lights[0] = camera.lights[1];
    // The camera has changed since the last build, so the state is built again before shading.
    build();
    EXPECT_GT(shade(point, qvn::kShadePbr).colour[0], 0.1);
}

TEST(LightRadiance, AttenuationByTypeRangeAndCone)
{
    qvn::RenderLight point;
    point.type = 2;
    point.intensity = 2.0;
    // A range of 0 means no cut-off, leaving the plain inverse square: 2 / 4^2 = 0.125.
    point.range = 0.0;
    EXPECT_DOUBLE_EQ(qvn::lightRadiance(point, {0, 0, 1}, 4.0)[0], 2.0 / 16.0);
    point.range = 10.0;
    EXPECT_EQ(qvn::lightRadiance(point, {0, 0, 1}, 10.0)[0], 0.0);
    // The range window is 1 - (distance / range)^4. At half the range that is 1 - 0.0625 = 0.9375,
    // giving 2 * 0.9375 / 25 = 0.075. At the full range, as checked above, it reaches 0.
    EXPECT_DOUBLE_EQ(qvn::lightRadiance(point, {0, 0, 1}, 5.0)[0], 2.0 * (1.0 - 0.0625) / 25.0);

    qvn::RenderLight spot;
    spot.type = 3;
    spot.direction = {0, 0, -1};
    // Equal cone angles make the difference of their cosines zero, so the falloff has to divide by
    // a minimum of 0.001 instead.
    spot.innerConeAngle = spot.outerConeAngle = 0.5;
    // Half of the divisor 0.001 inside the cone: s = 0.5^2.
    const double angle = std::acos(std::cos(0.5) + 0.0005);
    // Points from the surface to the light, so its negation makes the chosen angle with the spot's
    // direction. The cosine exceeds that of the cone edge by 0.0005, and 0.0005 / 0.001 = 0.5 is
    // squared to 0.25. Distance 1 keeps the inverse square out of the result.
    const Vec3 toLight{-std::sin(angle), 0.0, std::cos(angle)};
    EXPECT_NEAR(qvn::lightRadiance(spot, toLight, 1.0)[0], 0.25, 1e-6);

    qvn::RenderLight sun;
    sun.type = 1;
    sun.direction = {0, -1, 0};
    // A light of type 1 has no position: the vector is its negated direction whatever points are
    // passed, and the next check shows that distance 100 does not weaken it.
    EXPECT_EQ(qvn::lightVector(sun, {3, 4, 5}, {0, 0, 0}), (Vec3{0, 1, 0}));
    EXPECT_EQ(qvn::lightRadiance(sun, {0, 1, 0}, 100.0)[1], 1.0);
}

TEST_F(ShadingModelTest, WireframeShowsOnlyNearEdges)
{
    addQuad(100.0);
    camera.lineWidth = 0.5;
    camera.lineColour = {1.0, 0.0, 0.0, 0.5};
    build();
    qvn::ShadeResult out;
    // Away from the edges the wireframe returns false, meaning there is nothing to draw at this
    // point. That is a normal result here and not an error.
    EXPECT_FALSE(qvn::shadeByMode(state, hitFromAbove(70.0, 30.0), qvn::kShadeWireframe, out));
    ASSERT_TRUE(qvn::shadeByMode(state, hitFromAbove(70.0, 0.0001), qvn::kShadeWireframe, out));
    EXPECT_NEAR(out.colour[0], 1.0, 1e-12);
    EXPECT_NEAR(out.colour[3], 0.5, 1e-6);
}

TEST_F(ShadingModelTest, DropShadowDarkensThePlaneUnderGeometry)
{
    raytest::TestMesh ground;
    ground.positions = raytest::doubles({-5, 0, -5, 5, 0, -5, 5, 0, 5, -5, 0, 5});
    // Both triangles are wound so that their geometric normal is +Y, in agreement with the shading
    // normal given next.
    ground.positionIndices = raytest::indices({0, 2, 1, 0, 3, 2});
    ground = rendertest::withNormal(ground, {0, 1, 0});
    // The ground is added before the box because groundPoint refers to primitive 0.
    input.place(input.addMesh(std::move(ground)));
    input.place(input.addMesh(rendertest::withNormal(raytest::unitBox(), {0, 1, 0})), raytest::translation(0, 1, 0));
    build();
    // The point is filled in by hand, with just a primitive and a position. Everything else keeps
    // its default until the loop sets the sample index.
    const auto groundPoint = [](double x, double z) {
        qvn::SurfacePoint p;
        p.primitive = 0;
        p.position = {x, 0.0, z};
        return p;
    };
    // Several sample indices are tried because the answer for clearly covered and clearly open
    // points must not depend on which sample is being shaded.
    for (std::uint32_t sample = 0; sample < 3; ++sample) {
        qvn::SurfacePoint under = groundPoint(0.5, 0.5), open = groundPoint(3.0, 3.0);
        under.sampleIndex = open.sampleIndex = sample;
        qvn::ShadeResult out;
        qvn::shadeDropShadow(state, under, out);
        EXPECT_NEAR(out.colour[3], 0.3, 1e-12);
        EXPECT_EQ(out.colour[0], 0.0);
        // The same result object is used again, so the shadow alpha of the covered point has to be
        // overwritten. An open point ends with alpha 0 yet still has coverage 1.
        qvn::shadeDropShadow(state, open, out);
        EXPECT_EQ(out.colour[3], 0.0);
        EXPECT_EQ(out.coverage, 1.0);
    }
}

TEST_F(ShadingModelTest, PbrUnderTheBuiltInEnvironment)
{
    setChannel(qvn::kChannelBaseColour, rendertest::valueEntry({1, 1, 1, -1}));
    setChannel(qvn::kChannelRoughness, rendertest::valueEntry({0.5, 0, 0, 1}));
    build();
    const qvn::SurfacePoint point = hitFromAbove(0.4, 0.6);
    const Rgba once = shade(point, qvn::kShadePbr).colour;
    EXPECT_TRUE(finiteInUnitRange(once));
    // The lower bound matters because plain black would also pass the range check.
    EXPECT_GT(once[0], 0.05);
    camera.environmentIntensity = 2.0;
    build();
    const Rgba twice = shade(point, qvn::kShadePbr).colour;
    EXPECT_TRUE(finiteInUnitRange(twice));
    // Only the direction of the change is tested. The result is held within 0 to 1, so twice the
    // intensity need not give twice the colour.
    EXPECT_GT(twice[0], once[0]);
    EXPECT_GT(twice[1], once[1]);
}

TEST_F(ShadingModelTest, PbrWithEveryExtensionStaysFinite)
{
    // Roughness 0 makes the GGX alpha 0. With light, view and normal all along z, N.H is 1 and the
    // distribution's denominator 1 * (0 - 1) + 1 is 0, as is its numerator.
    setChannel(qvn::kChannelRoughness, rendertest::valueEntry({0.0, 0, 0, 1}));
    camera.lights[0].type = 1;
    camera.lights[0].direction = {0, 0, -1};
    build();
    const qvn::SurfacePoint mirror = hitFromAbove(0.5, 0.5);
    // A mirror lit along the reflected view: a zero-width highlight, not 0 / 0.
    EXPECT_TRUE(finiteInUnitRange(shade(mirror, qvn::kShadePbr).colour));

    // The zero roughness and the first light stay in place, so the added layers are evaluated
    // together with the mirror case.
    setChannel(qvn::kChannelClearcoat, rendertest::valueEntry({1.0, 0, 0, 1}));
    setChannel(qvn::kChannelSheenColour, rendertest::valueEntry({0.5, 0.5, 0.5, 1}));
    setChannel(qvn::kChannelSheenRoughness, rendertest::valueEntry({0.4, 0, 0, 1}));
    setChannel(qvn::kChannelIridescence, rendertest::valueEntry({1.0, 0, 0, 1}));
    setChannel(qvn::kChannelMetallic, rendertest::valueEntry({0.5, 0, 0, 1}));
    setChannel(qvn::kChannelThickness, rendertest::valueEntry({1.0, 0, 0, 1}));
    setChannel(qvn::kChannelAttenuationDistance, rendertest::valueEntry({2.0, 0, 0, 1}));
    setChannel(qvn::kChannelAttenuationColour, rendertest::valueEntry({0.5, 0.8, 1.0, 1}));
    // This light is reached because slot 0 is still filled; the light list ends at the first empty
    // slot.
    camera.lights[1].type = 2;
    camera.lights[1].position = {0.5, 0.5, 1.0};
    build();
    qvn::SurfacePoint point = hitFromAbove(0.3, 0.7);
    // The transmitted part is set directly on the point, so the blend is exercised without tracing
    // a ray through the surface.
    point.transmissionFactor = 0.5;
    point.transmittedColour = {0.5, 0.5, 0.5, 1.0};
    const qvn::ShadeResult out = shade(point, qvn::kShadePbr);
    EXPECT_TRUE(finiteInUnitRange(out.colour));
    EXPECT_TRUE(std::isfinite(out.coverage));
    EXPECT_LE(out.coverage, 1.0);
}

TEST(BrdfTerms, AgainstDirectEvaluation)
{
    // Schlick adds (F90 - F0) * (1 - cosine)^5: 0.5^5 = 0.03125, so the result is 0.04 + 0.03 =
    // 0.07.
    EXPECT_DOUBLE_EQ(qvn::fresnelSchlick(0.04, 1.0, 0.5), 0.04 + 0.96 * 0.03125);
    EXPECT_DOUBLE_EQ(qvn::fresnelSchlick(0.04, 1.0, 1.5), 0.04) << "the cosine term is clamped";
    // Without the clamp, 1 - (-1) = 2 would be raised to the fifth power and give 0.04 + 0.96 * 32
    // = 30.76. Clamped to 1, the result is F90.
    EXPECT_DOUBLE_EQ(qvn::fresnelSchlick(0.04, 1.0, -1.0), 1.0);

    struct Lobe {
        double alpha, nDotL, nDotV, nDotH;
    };
    // The set includes the limits alpha = 1, where the distribution is constant, and N.H = 1, the
    // peak of the highlight.
    const Lobe lobes[] = {{0.5, 0.8, 0.6, 0.9}, {0.1, 0.3, 0.9, 0.99}, {1.0, 0.5, 0.5, 0.5}, {0.25, 1.0, 1.0, 1.0}};
    for (const Lobe& l : lobes) {
        const double a2 = l.alpha * l.alpha;
        // Height-correlated Smith visibility, which already contains the 1 / (4 N.L N.V) of the
        // microfacet formula. For the third lobe both roots are 1, so it is 0.5 / (0.5 + 0.5) =
        // 0.5.
        const double vis = 0.5 / (l.nDotV * std::sqrt(l.nDotL * l.nDotL * (1 - a2) + a2) +
                                  l.nDotL * std::sqrt(l.nDotV * l.nDotV * (1 - a2) + a2));
        const double d = a2 / (kPi * std::pow(l.nDotH * l.nDotH * (a2 - 1) + 1, 2));
        // The expected values are scaled by the colour and by 0.8 but have no factor N.L, whereas
        // the sheen term further down includes it.
        const Vec3 ggx = qvn::specularGGX({0.5, 1.0, 0.25}, l.alpha, 0.8, l.nDotL, l.nDotV, l.nDotH);
        // The tolerance grows with the lobe, since rounding error in a sharp peak grows with its
        // height.
        EXPECT_NEAR(ggx[1], 0.8 * vis * d, 1e-12 * (1 + vis * d));
        EXPECT_NEAR(ggx[2], 0.25 * 0.8 * vis * d, 1e-12 * (1 + vis * d));

        // Charlie sheen with the fitted visibility.
        const double sr = l.alpha;
        const double a = sr * sr;
        // The exponent of the visibility fit, blended between two sets of constants by t = (1 -
        // a)^2. At roughness 1, t is 0 and the second set alone remains.
        const auto fit = [a](double x) {
            const double t = (1 - a) * (1 - a);
            return (25.3245 * t + 21.5473 * (1 - t)) /
                       (1 + (3.32435 * t + 3.82987 * (1 - t)) * std::pow(x, 0.16801 * t + 0.19823 * (1 - t))) +
                   (-1.27393 * t - 1.9776 * (1 - t)) * x + (-4.85967 * t - 4.32054 * (1 - t));
        };
        // Above 0.5 the curve is mirrored about its midpoint. Both branches give exp(fit(0.5)) at
        // x = 0.5, so there is no jump.
        const auto lambda = [&](double x) { return x < 0.5 ? std::exp(fit(x)) : std::exp(2 * fit(0.5) - fit(1 - x)); };
        // 1 - N.H^2 is the squared sine, so half of 1 / a is the right exponent. At N.H = 1 the
        // power is 0 and the sheen vanishes.
        const double sheenD = (2 + 1 / a) * std::pow(1 - l.nDotH * l.nDotH, 0.5 / a) / (2 * kPi);
        const double sheenV =
            std::clamp(1 / ((1 + lambda(l.nDotV) + lambda(l.nDotL)) * 4 * l.nDotV * l.nDotL), 0.0, 1.0);
        EXPECT_NEAR(qvn::sheenCharlie({1, 1, 1}, sr, l.nDotL, l.nDotV, l.nDotH)[0], sheenD * sheenV * l.nDotL, 1e-12);
    }
    // Zero roughness with N.H = 1: no highlight instead of NaN.
    EXPECT_EQ(qvn::specularGGX({1, 1, 1}, 0.0, 1.0, 1.0, 1.0, 1.0), (Vec3{0, 0, 0}));

    for (double cosine : {0.2, 0.5, 0.9}) {
        const double y = std::pow(1 - cosine, 5);
        // Solves Schlick's formula for F0. At cosine 0.5, y = 0.03125 and a reflectance of 0.5
        // gives 0.46875 / 0.96875, about 0.484.
        const Vec3 f0 = qvn::fresnelToF0({0.5, 0.3, 0.9}, cosine);
        EXPECT_NEAR(f0[0], (0.5 - y) / (1 - y), 1e-12);
        // Inverse of Schlick's approximation with F90 = 1.
        EXPECT_NEAR(qvn::fresnelSchlick(f0[1], 1.0, cosine), 0.3, 1e-12);
    }
}

TEST(BrdfTerms, IridescenceFadesOutWithoutAFilm)
{
    // A film of zero thickness takes the outside IOR: the base reflectance is unchanged
    // at normal incidence up to the spectral integration's accuracy.
    const Vec3 f0{0.04, 0.04, 0.04};
    const Vec3 none = qvn::evalIridescence(1.0, 1.3, 1.0, 0.0, f0);
    for (double v : none)
        EXPECT_NEAR(v, 0.04, 0.01);
    const Vec3 film = qvn::evalIridescence(1.0, 1.3, 0.8, 400.0, f0);
    for (double v : film) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(v, 0.0);
    }
    // F0 is the same in the three channels, so a difference between red and blue can only come
    // from interference in the film.
    EXPECT_NE(film[0], film[2]) << "a thin film tints the reflection";
}

TEST(ShadingGeometry, ReflectRefractAndSegmentDistance)
{
    // d - 2 (d.n) n with d.n = -1 adds twice the normal: (1, -1, 0) + (0, 2, 0) = (1, 1, 0).
    EXPECT_EQ(qvn::reflect({1, -1, 0}, {0, 1, 0}), (Vec3{1, 1, 0}));
    EXPECT_DOUBLE_EQ(qvn::pointSegmentDistance({0.5, 1, 0}, {0, 0, 0}, {1, 0, 0}), 1.0);
    // The nearest point is held to the segment's end at x = 1. The distance to the endless line
    // would be 0 here.
    EXPECT_DOUBLE_EQ(qvn::pointSegmentDistance({2, 0, 0}, {0, 0, 0}, {1, 0, 0}), 1.0);
    // A segment of zero length is treated as a point, which gives the 3-4-5 distance and no
    // division by the zero length.
    EXPECT_DOUBLE_EQ(qvn::pointSegmentDistance({0, 3, 4}, {0, 0, 0}, {0, 0, 0}), 5.0);
}

TEST_F(ShadingModelTest, RefractionBendsTowardsTheNormalAndStopsAtTotalReflection)
{
    build();
    const qvn::SurfacePoint point = hitFromAbove(0.5, 0.5);
    const double s = std::sin(0.5);
    const Vec3 bent = qvn::refractDirection(state, point, {s, 0.0, -std::cos(0.5)});
    // No IOR channel is set, so the default of 1.5 applies and Snell's law divides the sine:
    // 0.4794 / 1.5 = 0.3196. The quad's normal is z, so x is that sine.
    EXPECT_NEAR(bent[0], s / 1.5, 1e-9);
    EXPECT_NEAR(bent[0] * bent[0] + bent[1] * bent[1] + bent[2] * bent[2], 1.0, 1e-9);
    setChannel(qvn::kChannelIor, rendertest::valueEntry({0.5, 0, 0, 1}));
    build();
    // With IOR 0.5 the refracted sine would be 0.8 / 0.5 = 1.6. No such direction exists, and the
    // zero vector reports this, so callers have to test for it before using the result.
    EXPECT_EQ(qvn::refractDirection(state, point, {0.8, 0.0, -0.6}), (Vec3{0, 0, 0}));
}

} // namespace
