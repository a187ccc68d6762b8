// The shading state: environment lookups, cube sampling across face edges and the
// material channel accessors.

#include "tests/raytrace/render/ShadingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

using qvn::Rgba;
using qvn::Vec3;

// A float face of side n whose texels all hold value (alpha 1).
qvnmat::Image uniformFace(std::size_t n, double value)
{
    qvnmat::Image face;
    face.width = face.height = n;
    face.pixelType = qvnmat::RGBA32F;
    face.wrapS = face.wrapT = 1;
    EXPECT_TRUE(face.allocatePixels());
    // The image stores plain bytes, which are viewed here as four floats per texel; texel i
    // therefore starts at float 4 i.
    auto* texels = reinterpret_cast<float*>(face.data.get());
    for (std::size_t i = 0; i < n * n; ++i) {
        texels[4 * i] = texels[4 * i + 1] = texels[4 * i + 2] = float(value);
        texels[4 * i + 3] = 1.0f;
    }
    return face;
}

class ShadingStateTest : public rendertest::ShadingSceneTest {};

TEST_F(ShadingStateTest, WithoutEnvironmentIrradianceIsTheDefaultFaceDecoded)
{
    build();
    EXPECT_FALSE(state.environmentLoaded);
    // Without a loaded map both chains still hold eight levels, so lookups have something to
    // sample.
    EXPECT_EQ(state.specularLevels.size(), 8u);
    EXPECT_EQ(state.sheenEnvironment.size(), 8u);
    // The built-in chain takes the roughness as it is: 8 levels x 0.25 x scale 1 = level 2.
    const Vec3 side{0.6, 0.0, 0.8};
    EXPECT_EQ(state.environmentSpecular(side, 0.25), qvn::sampleCubeLevels(state.specularLevels, side, 2.0, true));
    // Straight up is the centre of face 2, hence the row of the centre table used below.
    const Vec3 up = state.environmentIrradiance({0.0, 1.0, 0.0});
    // 8-bit faces decode through the single-precision gamma table.
    for (std::size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(up[c], std::pow(qvn::kDefaultIrradianceCentres[2][c] / 255.0, 2.2), 1e-6);
}

TEST_F(ShadingStateTest, LoadedEnvironmentGivesSphericalHarmonicsAndBlendedLevels)
{
    qvn::EnvironmentMap& environment = camera.environment;
    environment.levelCount = 8;
    environment.lodGenerationScale = 0.8;
    // Each level has one flat value, 0.1 for level 0 up to 0.8 for level 7. The sampled number
    // then tells which levels were blended and in what proportion, whatever the direction.
    for (std::size_t level = 0; level < 8; ++level)
        for (qvnmat::Image& face : environment.levels[level].faces)
            face = uniformFace(2, 0.1 * double(level + 1));
    // Only these three rows are filled. They feed the constant harmonic term, equally for each
    // colour channel.
    for (std::size_t c = 0; c < 3; ++c)
        environment.irradiance[3][c] = environment.irradiance[4][c] = environment.irradiance[5][c] = 1.0;
    build();
    ASSERT_TRUE(state.environmentLoaded);
    ASSERT_EQ(state.specularLevels.size(), 8u);

    const double pi = std::numbers::pi;
    // The expected constant term: the three weights add up to 1.12838, and multiplying by sqrt(1 /
    // (4 pi)) and by pi gives almost exactly 1.
    const double l00 = (0.376127 + 0.376127 + 0.376126) * std::sqrt(1.0 / (4.0 * pi)) * pi;
    // A constant term looks the same from everywhere, so axis and oblique directions have to
    // agree. Another harmonic leaking in would show in at least one of them.
    for (const Vec3& d : {Vec3{1, 0, 0}, Vec3{0, -1, 0}, Vec3{0, 0, 1}, Vec3{0.6, 0.0, -0.8}, Vec3{0.48, 0.6, 0.64}}) {
        const Vec3 e = state.environmentIrradiance(d);
        for (double v : e)
            EXPECT_NEAR(v, l00, 1e-5);
    }

    // 8 levels x sqrt(0.25) x 0.8 = level 3.2: 0.8 of level 3 and 0.2 of level 4.
    const Rgba specular = state.environmentSpecular({0.0, 0.0, 1.0}, 0.25);
    // Levels are decoded before they are blended: 0.8 * 0.1332 + 0.2 * 0.2176 = 0.1501. Blending
    // first and decoding 0.42 afterwards would give 0.1483, far outside the tolerance.
    EXPECT_NEAR(specular[0], 0.8 * std::pow(0.4, 2.2) + 0.2 * std::pow(0.5, 2.2), 1e-6);
    EXPECT_DOUBLE_EQ(specular[3], 1.0);
}

TEST(CubeSampling, EmptyChainGivesNoSample)
{
    // With no levels there is nothing to index, so the result is zero in all four channels, alpha
    // included.
    EXPECT_EQ(qvn::sampleCubeLevels({}, {0.0, 0.0, 1.0}, 2.0, true), (Rgba{0, 0, 0, 0}));
}

TEST(CubeSampling, FaceAndCoordinatesPerDirection)
{
    struct Case {
        Vec3 direction;
        std::size_t face;
        double s, t;
    };
    // The lookup mirrors x: the +X face holds the directions of negative x.
    const Case cases[] = {
        {{-1, 0, 0}, 0, 0.5, 0.5},         {{1, 0, 0}, 1, 0.5, 0.5},         {{0, 1, 0}, 2, 0.5, 0.5},
        {{0, -1, 0}, 3, 0.5, 0.5},         {{0, 0, 1}, 4, 0.5, 0.5},         {{0, 0, -1}, 5, 0.5, 0.5},
        {{-1, 0.5, 0.25}, 0, 0.375, 0.75}, {{0.5, 0.25, 1}, 4, 0.25, 0.625}, {{0.25, -1, 0.5}, 3, 0.375, 0.75},
    };
    for (const Case& c : cases) {
        // For (-1, 0.5, 0.25) the mirrored x is 1 and the largest component, which selects face 0.
        // The local coordinates are -z = -0.25 and y = 0.5, and mapping -1..1 to 0..1 gives s =
        // 0.375 and t = 0.75.
        const qvn::CubeFaceCoordinates at = qvn::cubeFaceCoordinates(c.direction);
        EXPECT_EQ(at.face, c.face);
        EXPECT_DOUBLE_EQ(at.s, c.s);
        EXPECT_DOUBLE_EQ(at.t, c.t);
    }
}

// The direction through face-local coordinates (sc, tc) of a face (the inverse of the
// lookup's projection, written from its table).
Vec3 faceDirection(std::size_t face, double sc, double tc)
{
    // Built with x already mirrored, as the lookup sees it; the return statement undoes the
    // mirroring. Coordinates beyond -1..1 are allowed and give a direction that falls on a
    // neighbouring face, which tapOracle relies on.
    Vec3 m{}; // (x', y, z)
    switch (face) {
    case 0: m = {1, tc, -sc}; break;
    case 1: m = {-1, tc, sc}; break;
    case 2: m = {sc, 1, -tc}; break;
    case 3: m = {sc, -1, tc}; break;
    case 4: m = {sc, tc, 1}; break;
    default: m = {-sc, tc, -1}; break;
    }
    return {-m[0], m[1], m[2]};
}

// 2 x 2 faces whose texels all differ: red = (4 face + 2 y + x + 1) / 32.
std::vector<qvn::CubeLevel> numberedCube()
{
    std::vector<qvn::CubeLevel> levels(1);
    for (std::size_t f = 0; f < 6; ++f) {
        qvnmat::Image& face = levels[0].faces[f];
        face = uniformFace(2, 0.0);
        // Only red is numbered. Index i is 2 y + x, and the values are multiples of 1/32, which a
        // float holds exactly.
        auto* texels = reinterpret_cast<float*>(face.data.get());
        for (std::size_t i = 0; i < 4; ++i)
            texels[4 * i] = float(double(4 * f + i + 1) / 32.0);
    }
    return levels;
}

// The same numbering as in numberedCube, without reading the image. Texel (1, 1) of face 5 is (20
// + 3 + 1) / 32 = 0.75. Both x and y have to be 0 or 1, or the number of another texel comes back.
double numberedTexel(std::size_t face, std::int64_t x, std::int64_t y)
{
    return double(4 * face + std::size_t(2 * y + x) + 1) / 32.0;
}

// What a tap one texel outside a face sees: the texel of the neighbour face that the
// tap's centre direction falls on.
double tapOracle(std::size_t face, std::int64_t x, std::int64_t y)
{
    if (x >= 0 && x < 2 && y >= 0 && y < 2)
        return numberedTexel(face, x, y);
    // The centre of texel x on a side of two lies at 2 (x + 0.5) / 2 - 1 = x - 0.5. A tap at x =
    // -1 is therefore at -1.5, past the face's edge at -1.
    const Vec3 d = faceDirection(face, double(x) - 0.5, double(y) - 0.5);
    const qvn::CubeFaceCoordinates at = qvn::cubeFaceCoordinates(d);
    // A coordinate of exactly 1 would give column 2, so the result is held to the last texel.
    const auto column = std::clamp<std::int64_t>(std::int64_t(std::floor(at.s * 2.0)), 0, 1);
    const auto row = std::clamp<std::int64_t>(std::int64_t(std::floor(at.t * 2.0)), 0, 1);
    return numberedTexel(at.face, column, row);
}

TEST(CubeSampling, TapsPastAnEdgeReadTheNeighbourFace)
{
    const std::vector<qvn::CubeLevel> cube = numberedCube();
    struct Edge {
        const char* name;
        double s, t;
    };
    // Each position is near one edge only. The other coordinate, 0.75, falls exactly on a texel
    // centre, so no tap with any weight lies past a corner, where no single neighbour face would
    // be the right one.
    const Edge edges[] = {{"left", 0.1, 0.75}, {"right", 0.9, 0.75}, {"below", 0.75, 0.1}, {"above", 0.75, 0.9}};
    for (std::size_t face = 0; face < 6; ++face)
        for (const Edge& edge : edges) {
            const Vec3 direction = faceDirection(face, 2.0 * edge.s - 1.0, 2.0 * edge.t - 1.0);
            // If the direction came back on another face, the expected values below would be
            // worked out for the wrong one, so the test stops here.
            ASSERT_EQ(qvn::cubeFaceCoordinates(direction).face, face);
            // Texel centres lie at half steps, hence the -0.5. For the left edge, 2 * 0.1 - 0.5 =
            // -0.3 gives x0 = -1 and fx = 0.7: the neighbour's texel counts 0.3 and the face's own
            // 0.7.
            const double tx = 2.0 * edge.s - 0.5, ty = 2.0 * edge.t - 0.5;
            const auto x0 = std::int64_t(std::floor(tx)), y0 = std::int64_t(std::floor(ty));
            const double fx = tx - double(x0), fy = ty - double(y0);
            double expected = 0.0;
            for (int k = 0; k < 4; ++k) {
                // Bit 0 of k picks the column and bit 1 the row of the four bilinear taps; their
                // weights add up to 1.
                const double w = (k & 1 ? fx : 1.0 - fx) * (k >> 1 ? fy : 1.0 - fy);
                if (w > 0.0)
                    expected += w * tapOracle(face, x0 + (k & 1), y0 + (k >> 1));
            }
            // The expected sum uses the numbers as stored, so the last argument is false to sample
            // without gamma decoding.
            const Rgba sample = qvn::sampleCubeFace(cube, direction, 0, false);
            EXPECT_NEAR(sample[0], expected, 1e-6) << "face " << face << ", " << edge.name << " edge";
        }
}

TEST_F(ShadingStateTest, MaskCutoffTurnsOpacityIntoZeroOrOne)
{
    // An opacity equal to the cutoff counts as opaque, which is why 0.5 gives 1.
    for (const auto& [opacity, expected] : {std::pair{0.4, 0.0}, std::pair{0.6, 1.0}, std::pair{0.5, 1.0}}) {
        qvnx::RenderSlotEntry entry = rendertest::valueEntry({opacity, 0, 0, 1});
        entry.alphaState = 0;
        entry.alphaCutoff = 0.5;
        setChannel(qvn::kChannelOpacity, entry);
        // The channel entry changes on each pass, so the state is built again before it is read.
        build();
        EXPECT_EQ(state.opacity(hitFromAbove(0.5, 0.25)), expected) << "opacity " << opacity;
    }
}

TEST_F(ShadingStateTest, ValuesWithoutTexturesAndDefaultsWithoutChannels)
{
    build();
    const qvn::SurfacePoint point = hitFromAbove(0.25, 0.5);
    // Without channels.
    EXPECT_EQ(state.roughness(point), 0.8);
    EXPECT_EQ(state.ior(point), 1.5);
    EXPECT_EQ(state.specularColour(point), (Vec3{1, 1, 1}));
    EXPECT_EQ(state.iridescenceThicknessMinimum(point), 100.0);
    EXPECT_EQ(state.iridescenceThicknessMaximum(point), 400.0);
    // With no thickness texture the sample is -1, a value no texel can give, so callers can tell
    // it from a real 0.
    EXPECT_EQ(state.iridescenceThicknessSample(point), -1.0);
    EXPECT_EQ(state.iridescenceIor(point), 1.3);
    EXPECT_EQ(state.opacity(point), 1.0);
    EXPECT_EQ(state.occlusion(point), 1.0);
    // Starts as true so that the check below proves the accessor cleared it.
    bool present = true;
    EXPECT_EQ(state.transmission(point, present), 0.0);
    EXPECT_FALSE(present);

    struct Slot {
        std::size_t channel;
        double value;
        double (qvn::ShadingState::*accessor)(const qvn::SurfacePoint&) const;
    };
    // The values differ from one another, so an accessor that reads the wrong channel returns a
    // visibly wrong number.
    const Slot slots[] = {
        {qvn::kChannelOpacity, 0.35, &qvn::ShadingState::opacity},
        {qvn::kChannelMetallic, 0.6, &qvn::ShadingState::metallic},
        {qvn::kChannelRoughness, 0.3, &qvn::ShadingState::roughness},
        {qvn::kChannelOcclusion, 0.7, &qvn::ShadingState::occlusion},
        {qvn::kChannelClearcoat, 0.45, &qvn::ShadingState::clearcoatFactor},
        {qvn::kChannelClearcoatRoughness, 0.15, &qvn::ShadingState::clearcoatRoughness},
        {qvn::kChannelThickness, 2.5, &qvn::ShadingState::thickness},
        {qvn::kChannelAttenuationDistance, 4.0, &qvn::ShadingState::attenuationDistance},
        {qvn::kChannelSheenRoughness, 0.55, &qvn::ShadingState::sheenRoughness},
        {qvn::kChannelSpecular, 0.65, &qvn::ShadingState::specularFactor},
        {qvn::kChannelIor, 1.33, &qvn::ShadingState::ior},
        {qvn::kChannelIridescence, 0.2, &qvn::ShadingState::iridescenceFactor},
        {qvn::kChannelIridescenceIor, 1.8, &qvn::ShadingState::iridescenceIor},
        {qvn::kChannelIridescenceThicknessMinimum, 150.0, &qvn::ShadingState::iridescenceThicknessMinimum},
        {qvn::kChannelIridescenceThicknessMaximum, 350.0, &qvn::ShadingState::iridescenceThicknessMaximum},
    };
    // All channels are set before the single build, so a value spilling into another channel would
    // be caught too.
    for (const Slot& slot : slots)
        setChannel(slot.channel, rendertest::valueEntry({slot.value, 0, 0, 1}));
    setChannel(qvn::kChannelBaseColour, rendertest::valueEntry({0.2, 0.4, 0.6, 0.5}));
    // The fourth component is above 1 and has to come back unchanged, not clamped or taken for an
    // opacity.
    setChannel(qvn::kChannelEmissive, rendertest::valueEntry({0.1, 0.2, 0.3, 5.0}));
    setChannel(qvn::kChannelSheenColour, rendertest::valueEntry({0.3, 0.2, 0.1, 1}));
    setChannel(qvn::kChannelSpecularColour, rendertest::valueEntry({0.9, 0.8, 0.7, 1}));
    setChannel(qvn::kChannelAttenuationColour, rendertest::valueEntry({0.5, 0.6, 0.7, 1}));
    setChannel(qvn::kChannelTransmission, rendertest::valueEntry({0.25, 0, 0, 1}));
    build();
    for (const Slot& slot : slots)
        EXPECT_EQ((state.*slot.accessor)(point), slot.value) << "channel " << slot.channel;
    EXPECT_EQ(state.baseColour(point), (Rgba{0.2, 0.4, 0.6, 0.5}));
    EXPECT_EQ(state.emissive(point), (Rgba{0.1, 0.2, 0.3, 5.0}));
    EXPECT_EQ(state.sheenColour(point), (Vec3{0.3, 0.2, 0.1}));
    EXPECT_EQ(state.specularColour(point), (Vec3{0.9, 0.8, 0.7}));
    EXPECT_EQ(state.attenuationColour(point), (Vec3{0.5, 0.6, 0.7}));
    EXPECT_EQ(state.transmission(point, present), 0.25);
    EXPECT_TRUE(present);

    // A material index past the lists reads the defaults instead of another record.
    qvn::SurfacePoint stray = point;
    // The other fields stay valid, so the index alone causes the fallback. Scalars return their
    // usual defaults, while the base colour is zero in all four channels.
    stray.materialIndex = 3;
    EXPECT_EQ(state.roughness(stray), 0.8);
    EXPECT_EQ(state.ior(stray), 1.5);
    EXPECT_EQ(state.baseColour(stray), (Rgba{0, 0, 0, 0}));
}

TEST_F(ShadingStateTest, TexturesMultiplyTheValueAndColourTexelsAreDecoded)
{
    // The alpha of -1 marks the material opaque, so the texel's alpha of 0.25 must not reach the
    // result.
    setChannel(qvn::kChannelBaseColour, rendertest::textureEntry({1, 1, 1, -1}, {0.5, 0.5, 0.5, 0.25}));
    setChannel(qvn::kChannelRoughness, rendertest::textureEntry({0.5, 0, 0, 1}, {0.5, 0.5, 0.5, 1}));
    build();
    qvn::SurfacePoint point = hitFromAbove(0.5, 0.5);
    const Rgba base = state.baseColour(point);
    EXPECT_NEAR(base[0], std::pow(0.5, 2.2), 1e-7);
    EXPECT_EQ(base[3], 1.0) << "an opaque material ignores alpha";
    // Roughness is data and not colour, so its texel is used undecoded: 0.5 * 0.5 = 0.25. Decoding
    // it would give about 0.109.
    EXPECT_NEAR(state.roughness(point), 0.25, 1e-7);
    // Without the texture's UV set the value stands alone.
    point.uvMask = 0;
    EXPECT_EQ(state.roughness(point), 0.5);
}

TEST_F(ShadingStateTest, NormalMapsAndViewFacing)
{
    // A texel c stands for 2 c - 1, so this one is (0, 0, 1), the undisturbed normal. The scale of
    // 2 acts on x and y, which are 0, and so changes nothing.
    qvnx::RenderSlotEntry flat = rendertest::textureEntry({1, 1, 1, 1}, {0.5, 0.5, 1.0, 1.0});
    flat.normalScale = 2.0;
    setChannel(qvn::kChannelNormal, flat);
    build();
    const qvn::SurfacePoint point = hitFromAbove(0.3, 0.6);
    const qvn::ShadingNormals mapped = state.shadingNormal(point, nullptr, true);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(mapped.normal[i], (Vec3{0, 0, 1})[i], 1e-6);

    // This texel decodes to (1, 0, 0). In object space it is the normal itself, not an offset from
    // the surface's own, so the result is +X although the quad faces +Z.
    setChannel(qvn::kChannelNormal, rendertest::textureEntry({1, 1, 1, 1}, {1.0, 0.5, 0.5, 1.0}));
    materials.objectSpaceNormals = 1;
    build();
    const Vec3 objectSpace = state.shadingNormal(point, nullptr, true).normal;
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(objectSpace[i], (Vec3{1, 0, 0})[i], 1e-6);
    // With the last argument false the map is skipped, although its channel is still set, and the
    // surface's own normal comes back.
    EXPECT_EQ(state.shadingNormal(point, nullptr, false).normal, (Vec3{0, 0, 1}));

    const Vec3 below{0.0, 0.0, -1.0};
    // Passing a direction turns the normals to its side of the surface, while the null pointer
    // used above leaves them alone. The clearcoat normal has to turn as well, or the two layers
    // would face opposite ways.
    const qvn::ShadingNormals turned = state.shadingNormal(point, &below, false);
    EXPECT_EQ(turned.normal, (Vec3{0, 0, -1}));
    EXPECT_EQ(turned.clearcoat, (Vec3{0, 0, -1}));
}

} // namespace
