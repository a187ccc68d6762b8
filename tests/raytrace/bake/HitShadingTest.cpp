/*
 * Checks how one ray hit becomes samples in the output maps. A test builds a source and a target
 * quad through useSource, forms a hit at the centre of triangle 0, and either converts it to a
 * shading point and samples a single slot or runs the full shading over several samplers. The
 * target quad's frame matches the world axes, so an expected tangent-space normal can be written
 * down as the world normal of the tilted source. The tests share one baker, which useSource
 * replaces, so settings on the baker have to follow that call.
 */
#include "raytrace/bake/HitShading.h"
#include "raytrace/SamplePatterns.h"
#include "raytrace/bake/AmbientOcclusion.h"
#include "tests/raytrace/bake/TracerTestSupport.h"

#include <cmath>
#include <numbers>

namespace tracertest {
namespace {
using qvn::Sample;

constexpr double kDegree = std::numbers::pi / 180.0;
// The tangent-space normal of an unperturbed surface. The fourth component is 0 because normal
// samples carry no alpha.
const Sample kFlat{0.0, 0.0, 1.0, 0.0};

// A quad through (0, 0, z) tilted by the angle around the x axis: its normal is
// (0, -sin a, cos a).
SceneMesh tiltedQuad(double z, double angle)
{
    SceneMesh mesh;
    // The cross product of the two edges, (1, 0, 0) and (0, cos a, sin a), gives the normal, so
    // swapping them would turn the quad over. At 20 degrees the normal is about (0, -0.342,
    // 0.940).
    appendQuad(mesh, Vec3(0, 0, z), Vec3(1, 0, 0), Vec3(0, std::cos(angle), std::sin(angle)));
    return mesh;
}

Vec3 tiltedNormal(double angle) { return Vec3(0, -std::sin(angle), std::cos(angle)); }

void expectSampleNear(const Sample& actual, const Sample& expected, const std::string& what, double tolerance = 1e-9)
{
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(actual[k], expected[k], tolerance) << what << " component " << k;
}

// A float RGB normal texture of one texel value.
qvnmat::Image normalTexture(double x, double y, double z)
{
    // All four texels hold the same value, so the result does not depend on the UV or on
    // filtering. The float pointer is valid only because the format is RGB32F, three floats per
    // texel.
    qvnmat::Image image = filledImage(2, 2, qvnmat::RGB32F, 0);
    float* texels = reinterpret_cast<float*>(image.data.get());
    for (int i = 0; i < 4; ++i) {
        texels[3 * i] = float(x);
        texels[3 * i + 1] = float(y);
        texels[3 * i + 2] = float(z);
    }
    return image;
}

// The unit target quad at z = 0 (tangent +x, bitangent +y, normal +z) and a source mesh.
class HitShadingTest : public TracerTest {
protected:
    // The world matrix is column-major, with the translation in elements 12 to 14, and defaults to
    // the identity. Passing false for the last argument removes the target's tangents, which
    // leaves it without a usable tangent frame.
    void useSource(SceneMesh source,
                   const std::array<double, 16>& world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
                   bool targetTangents = true)
    {
        Scene sourceScene;
        sourceScene.add(std::move(source), world);
        Scene targetScene;
        SceneMesh target = flatQuad(0.0);
        target.withTangents = targetTangents;
        targetScene.add(std::move(target));
        // This replaces the whole baker. Sizes, samplers or ratios set before the call would be
        // lost.
        baker = makeBaker(buildCaster(std::move(sourceScene)), buildCaster(std::move(targetScene)));
    }

    // The sub-sample at the centre of triangle 0 of both sides.
    qvn::TexelHit centreHit(double signedDistance = 0.25) const
    {
        qvn::TexelHit hit;
        // Equal barycentric weights on both sides put the hit at the two triangle centres. The
        // position is read from the source caster, so useSource must have run first.
        hit.b0 = hit.b1 = 1.0 / 3.0;
        hit.source.primitive = 0;
        hit.source.hit = 1;
        hit.source.weights = {1.0 / 3.0, 1.0 / 3.0};
        hit.source.position = baker.sourceCaster->interpolatedPosition(0, 1.0 / 3.0, 1.0 / 3.0);
        hit.signedDistance = signedDistance;
        return hit;
    }

    qvn::ShadingPoint pointOf(const qvn::TexelHit& hit) const
    {
        qvn::ShadingPoint point;
        qvn::makeShadingPoint(baker, hit, point);
        return point;
    }

    Sample sampleOf(const qvn::BakeSlotSampler& sampler, const qvn::ShadingPoint& point, bool expectProduced = true)
    {
        // Filled with -1 so that a component the sampler leaves unwritten shows up in the
        // comparison. The return value is checked here as well, because a slot may produce
        // nothing.
        Sample value{-1, -1, -1, -1};
        EXPECT_EQ(qvn::sampleSlot(baker, sampler, point, value), expectProduced) << sampler.kind;
        return value;
    }

    // Runs shadeHit over one output per sampler (outputs samplers beyond that count have none).
    std::vector<qvn::SampleList> shade(const qvn::TexelHit& hit, std::size_t outputs, bool farOutside = false)
    {
        // The number of outputs can be smaller than the number of samplers. A sampler without an
        // output can still serve as the partner of another one, as the roughness test does.
        baker.outputs.assign(outputs, qvnmat::Image{});
        std::vector<qvn::SampleList> lists(outputs);
        qvn::ShadingPoint point;
        qvn::shadeHit(baker, hit, lists, farOutside, point);
        return lists;
    }

    qvn::TexelBaker baker;
};

TEST(AppendSample, ChannelOffsets)
{
    const Sample value{1, 2, 3, 4};
    struct Case {
        std::int32_t offset;
        // Offset 2 moves 1 and 2 to the last two components and drops 3 and 4. Offsets 4 and -1
        // leave nothing in range, yet a zero sample is still appended, so the list length is 1 in
        // all cases. The mean of a single sample is the sample itself.
        Sample expected;
    } cases[] = {{0, {1, 2, 3, 4}}, {2, {0, 0, 1, 2}}, {3, {0, 0, 0, 1}}, {4, {0, 0, 0, 0}}, {-1, {0, 0, 0, 0}}};
    for (const Case& c : cases) {
        qvn::SampleList list;
        qvn::appendSample(list, value, c.offset);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(qvn::meanOfSamples(list), c.expected) << c.offset;
    }
}

TEST(Invert3x3, InverseOrRefusal)
{
    Eigen::Matrix3d m;
    // The determinant is 2 * 12 + 1 * 1 = 25, well away from zero.
    m << 2, 0, 1, 1, 3, 0, 0, 1, 4;
    Eigen::Matrix3d inverse;
    ASSERT_TRUE(qvn::invert3x3(m, inverse));
    EXPECT_TRUE((m * inverse).isApprox(Eigen::Matrix3d::Identity(), 1e-12));
    Eigen::Matrix3d singular;
    // The second row is twice the first, so the determinant is 0.
    singular << 1, 2, 3, 2, 4, 6, 0, 1, 1;
    // A recognisable fill value: after three refusals the output must still hold 7 everywhere, so
    // a caller can keep its previous matrix when inversion fails.
    Eigen::Matrix3d untouched = Eigen::Matrix3d::Constant(7.0);
    EXPECT_FALSE(qvn::invert3x3(singular, untouched));
    EXPECT_FALSE(qvn::invert3x3(Eigen::Matrix3d::Zero(), untouched));
    Eigen::Matrix3d notFinite = Eigen::Matrix3d::Identity();
    notFinite(1, 1) = std::nan("");
    EXPECT_FALSE(qvn::invert3x3(notFinite, untouched));
    EXPECT_EQ(untouched, Eigen::Matrix3d::Constant(7.0));
}

TEST_F(HitShadingTest, ShadingPointCarriesTheSourceUvAndFootprint)
{
    useSource(flatQuad(0.25, 2.0, -0.5));
    baker.width = 4;
    baker.height = 2;
    baker.sampleCount = 4;
    // The expected footprint uses the first ratio of each table: 3.0 * 0.5 divided by 4 * 2 pixels
    // times 4 samples, which is 1.5 / 32 = 0.046875. The 5.0 and 0.7 are there to expose a wrong
    // index.
    baker.footprintRatio = {3.0, 5.0};
    baker.sourceUvAreaRatios = {{0.5, 0.7}};
    qvn::TexelHit hit = centreHit(-0.25);
    hit.wrongFacing = true;
    const qvn::ShadingPoint point = pointOf(hit);
    EXPECT_EQ(point.sourcePrimitive, 0u);
    EXPECT_EQ(point.materialId, 0u);
    EXPECT_EQ(point.signedDistance, -0.25);
    EXPECT_EQ(point.wrongFacing, 1);
    EXPECT_EQ(point.uvSets[0].valid, 1);
    EXPECT_NEAR(point.uvSets[0].uv[0], 2.0 / 3.0, 1e-12);
    EXPECT_NEAR(point.uvSets[0].uv[1], 1.0 / 3.0, 1e-12);
    EXPECT_DOUBLE_EQ(point.uvSets[0].footprint, 3.0 * 0.5 / 32.0);
    // The source mesh has a single UV set, so the second one must be marked invalid rather than
    // given a UV of zero.
    EXPECT_EQ(point.uvSets[1].valid, 0);
}

TEST_F(HitShadingTest, MaterialKindsPlaceTheirChannelsAtTheOffset)
{
    useSource(flatQuad(0.25, 2.0, -0.5));
    qvn::MaterialChannelList channels;
    // Four different factors make a swapped or shifted component visible in the result.
    channels.pushBack(factorChannel({0.1, 0.2, 0.3, 0.4}));
    struct Case {
        std::int32_t kind;
        std::int32_t channelInfo;
        bool produced;
        Sample expected;
    } cases[] = {
        {qvn::BakeValue, 0, true, {0.1, 0, 0, 0}},
        {qvn::BakeColour, 1, true, {0, 0.1, 0.2, 0.3}},
        {qvn::BakeOtherLayout, 0, true, {0.1, 0.2, 0.3, 0.4}},
        {qvn::BakeValue, 2, true, {0, 0, 0.1, 0}},
        {1, 0, false, {}},
        {qvn::BakeObjectFromObjectNormals, 0, false, {}},
        {qvn::BakeTangentFromObjectNormals, 0, false, {}},
    };
    for (const Case& c : cases) {
        qvn::BakeSlotSampler sampler = samplerOf(c.kind, &channels);
        sampler.channelInfo = c.channelInfo;
        baker.samplers = {sampler};
        const std::vector<qvn::SampleList> lists = shade(centreHit(), 1);
        ASSERT_EQ(lists[0].size(), c.produced ? 1u : 0u) << c.kind;
        if (c.produced)
            expectSampleNear(qvn::meanOfSamples(lists[0]), c.expected, "kind " + std::to_string(c.kind));
    }
}

TEST_F(HitShadingTest, NormalTexelDecodingSnapsFlatTexels)
{
    useSource(flatQuad(0.25, 2.0, -0.5));
    qvn::MaterialChannelList channels;
    qvn::MaterialChannel channel = factorChannel({1, 1, 1, 1});
    channels.pushBack(channel);
    const qvn::ShadingPoint point = pointOf(centreHit());
    struct Case {
        Vec3 texel;
        bool snapFlat;
        double normalScale;
        Vec3 expected;
    } cases[] = {
        {{0.5, 0.5, 1.0}, true, 1.0, {0, 0, 1}},
        {{0.5, 0.5, 1.0}, false, 1.0, {0, 0, 1}},
        {{0.5 + 0.001, 0.5, 1.0}, true, 1.0, {0, 0, 1}},
        {{0.5 + 0.001, 0.5, 1.0}, false, 1.0, Vec3(0.002, 0, 1).normalized()},
        {{0.75, 0.5, 1.0}, false, 2.0, Vec3(1.0, 0, 1).normalized()},
    };
    for (const Case& c : cases) {
        qvn::MaterialChannel& entry = *channels.at(0);
        entry.image = normalTexture(c.texel.x(), c.texel.y(), c.texel.z());
        entry.normalScale = c.normalScale;
        qvn::BakeSlotSampler sampler = samplerOf(qvn::BakeTangentFromTangentNormals, &channels);
        // The texture is registered under the image's data pointer. Each case assigns a new image,
        // so the sampler is rebuilt, and its table is built after the entry has been added.
        sampler.textures[{entry.image.data.get(), 0}] = qvn::makeShaderTexture(entry.image, nullptr);
        qvn::buildTextureTable(sampler);
        const std::optional<Vec3> t = qvn::decodeNormalTexel(baker, sampler, point, c.snapFlat);
        ASSERT_TRUE(t.has_value());
        EXPECT_TRUE(t->isApprox(c.expected, 1e-6)) << c.texel.transpose() << " -> " << t->transpose();
        if (c.snapFlat && c.expected == Vec3(0, 0, 1)) {
            // Snapping must return exactly (0, 0, 1). The approximate check above would also
            // accept a tiny remaining tilt.
            EXPECT_EQ(*t, Vec3(0, 0, 1));
        }
    }
    // Without pixels, or on a UV set the point lacks, decoding fails.
    channels.at(0)->image = qvnmat::Image{};
    EXPECT_FALSE(qvn::decodeNormalTexel(baker, samplerOf(qvn::BakeTangentFromTangentNormals, &channels), point, true));
    channels.at(0)->image = normalTexture(0.5, 0.5, 1.0);
    // The point has just UV set 0, so a channel that reads set 1 has no coordinates to sample
    // with.
    channels.at(0)->uvSet = 1;
    EXPECT_FALSE(qvn::decodeNormalTexel(baker, samplerOf(qvn::BakeTangentFromTangentNormals, &channels), point, true));
}

TEST_F(HitShadingTest, TangentSpaceNormalKinds)
{
    const double angle = 20.0 * kDegree;
    useSource(tiltedQuad(0.25, angle));
    const Vec3 n = tiltedNormal(angle);
    // The source's world normal serves as the expected result in tangent space too, because the
    // target's tangent, bitangent and normal are the x, y and z axes.
    const Sample tilted{n.x(), n.y(), n.z(), 0.0};
    // A normal map more than 31.8 degrees off the target: the target normal itself.
    Scene steepScene;
    steepScene.add(tiltedQuad(0.25, 40.0 * kDegree));
    qvn::MaterialChannelList flatMap;
    qvn::MaterialChannel channel = factorChannel({1, 1, 1, 1});
    // This texel decodes to (0, 0, 1), so the map adds no tilt of its own and the result shows the
    // source geometry alone.
    channel.image = normalTexture(0.5, 0.5, 1.0);
    flatMap.pushBack(channel);
    qvn::BakeSlotSampler mapped = samplerOf(qvn::BakeTangentFromTangentNormals, &flatMap);
    mapped.textures[{channel.image.data.get(), 0}] = qvn::makeShaderTexture(channel.image, nullptr);
    qvn::buildTextureTable(mapped);

    struct Case {
        const char* name;
        std::int32_t kind;
        bool withMap;
        bool skipNormal;
        bool closestPoint;
        bool wrongFacing;
        Sample expected;
    } cases[] = {
        {"kind 7, no map: the geometric difference", qvn::BakeTangentFromTangentNormals, false, false, false, false,
         tilted},
        {"kind 7, flat map", qvn::BakeTangentFromTangentNormals, true, false, false, false, tilted},
        {"kind 7, wrong-facing flips",
         qvn::BakeTangentFromTangentNormals,
         false,
         false,
         false,
         true,
         {-n.x(), -n.y(), -n.z(), 0}},
        {"kind 7, skip, no map", qvn::BakeTangentFromTangentNormals, false, true, false, false, kFlat},
        {"kind 7, skip, flat map", qvn::BakeTangentFromTangentNormals, true, true, false, false, kFlat},
        {"kind 7, closest point", qvn::BakeTangentFromTangentNormals, false, false, true, false, kFlat},
        {"kind 8: the geometric normal", qvn::BakeTangentFromGeometry, false, false, false, false, tilted},
        {"kind 8, skip", qvn::BakeTangentFromGeometry, false, true, false, false, kFlat},
        {"kind 8, closest point", qvn::BakeTangentFromGeometry, false, false, true, false, kFlat},
        {"kind 6: the world normal", qvn::BakeObjectFromTangentNormals, false, false, false, false, tilted},
    };
    for (const Case& c : cases) {
        qvn::TexelHit hit = centreHit();
        hit.wrongFacing = c.wrongFacing;
        hit.source.closestPoint = c.closestPoint ? 1 : 0;
        // The hit's flags are set before the conversion because the point takes them over. The
        // skip flag is set on the point itself; in shadeHit it comes from a paired roughness
        // sampler.
        qvn::ShadingPoint point = pointOf(hit);
        point.skipNormal = c.skipNormal ? 1 : 0;
        const qvn::BakeSlotSampler sampler = c.withMap ? mapped : samplerOf(c.kind);
        expectSampleNear(sampleOf(sampler, point), c.expected, c.name, 1e-6);
    }

    // The steep source with a flat map and the skip flag keeps the target normal.
    baker.sourceCaster = baker.shader.source = buildCaster(std::move(steepScene));
    qvn::ShadingPoint steep = pointOf(centreHit());
    steep.skipNormal = 1;
    expectSampleNear(sampleOf(mapped, steep), kFlat, "steep source with skip", 1e-9);
    steep.skipNormal = 0;
    // Without the skip flag the 40 degree tilt comes through unlimited, as about (0, -0.643,
    // 0.766).
    const Vec3 steepNormal = tiltedNormal(40.0 * kDegree);
    expectSampleNear(sampleOf(mapped, steep), {steepNormal.x(), steepNormal.y(), steepNormal.z(), 0},
                     "steep source without skip", 1e-6);
}

TEST_F(HitShadingTest, ObjectSpaceNormalIgnoresTheInstanceTransform)
{
    // The source quad turned a quarter around x: its world normal is (0, -1, 0).
    useSource(flatQuad(0.0, 2.0, -0.5), {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0.25, 1});
    const qvn::ShadingPoint point = pointOf(centreHit());
    // Kind 9 reports the normal in the mesh's own space, so it stays (0, 0, 1). Kind 6 applies the
    // instance transform and gives (0, -1, 0) for the same hit.
    expectSampleNear(sampleOf(samplerOf(qvn::BakeObjectFromGeometry), point), {0, 0, 1, 0}, "kind 9");
    expectSampleNear(sampleOf(samplerOf(qvn::BakeObjectFromTangentNormals), point), {0, -1, 0, 0}, "kind 6", 1e-12);
}

TEST_F(HitShadingTest, OcclusionAndDisplacementKinds)
{
    // A source quad under a large plane 0.1 above it: every occlusion ray is blocked.
    SceneMesh source = flatQuad(0.25, 2.0, -0.5);
    // The edge order makes the plane face down towards the quad. It is appended second so that
    // primitive 0, which centreHit uses, remains the small quad.
    appendQuad(source, Vec3(-50, -50, 0.35), Vec3(0, 100, 0), Vec3(100, 0, 0));
    useSource(std::move(source));
    auto ao = std::make_shared<qvn::AoSetup>();
    ao->caster = baker.sourceCaster;
    ao->distance = 1.0;
    ao->rayCount = 16;
    ao->strength = 0.5;
    qvn::fibonacciSphereCap(ao->rayCount, ao->directions);
    const qvn::ShadingPoint point = pointOf(centreHit(-0.3));

    // No occlusion setup is attached yet, so the slot must report that it produced nothing.
    EXPECT_FALSE(qvn::sampleSlot(baker, samplerOf(qvn::BakeTracedOcclusion), point, *std::make_unique<Sample>()));
    baker.shader.ao = ao;
    // Full blocking at strength 0.5 leaves 1 - 0.5 = 0.5, and the power of 2.2 turns that into
    // about 0.218. It goes to three components, with 1 in the fourth.
    const double v = std::pow(1.0 - 0.5, 2.2);
    expectSampleNear(sampleOf(samplerOf(qvn::BakeTracedOcclusion), point), {v, v, v, 1}, "kind 10", 1e-9);
    // The shader shares this object, so the change takes effect without attaching it again. A
    // reach of 0.05 ends before the plane 0.1 away, and the result is fully open.
    ao->distance = 0.05; // the plane now lies out of reach
    expectSampleNear(sampleOf(samplerOf(qvn::BakeTracedOcclusion), point), {1, 1, 1, 1}, "kind 10 open", 1e-9);
    // Displacement writes the signed distance unchanged into the first component, so a source
    // behind the target gives a negative value.
    expectSampleNear(sampleOf(samplerOf(qvn::BakeDisplacement), point), {-0.3, 0, 0, 0}, "kind 11 behind");
}

TEST_F(HitShadingTest, FarOutsideDropsOnlyTheTangentNormalMaps)
{
    useSource(flatQuad(0.25, 2.0, -0.5));
    qvn::MaterialChannelList channels;
    channels.pushBack(factorChannel({0.5, 0.5, 0.5, 1}));
    // Two samplers give tangent-space normals and two do not. Far outside, the first pair must add
    // no sample at all, because a flat normal would still weigh in the mean; the material value
    // and the object-space normal are kept.
    baker.samplers = {samplerOf(qvn::BakeTangentFromTangentNormals), samplerOf(qvn::BakeValue, &channels),
                      samplerOf(qvn::BakeTangentFromGeometry), samplerOf(qvn::BakeObjectFromGeometry)};
    for (bool farOutside : {false, true}) {
        const std::vector<qvn::SampleList> lists = shade(centreHit(), 4, farOutside);
        EXPECT_EQ(lists[0].size(), farOutside ? 0u : 1u);
        EXPECT_EQ(lists[1].size(), 1u);
        EXPECT_EQ(lists[2].size(), farOutside ? 0u : 1u);
        EXPECT_EQ(lists[3].size(), 1u);
    }
}

TEST_F(HitShadingTest, CompositeReachesTheColourAndOpacityMaps)
{
    useSource(flatQuad(0.25, 2.0, -0.5));
    qvn::MaterialChannelList channels;
    channels.pushBack(factorChannel({0.9, 0.9, 0.9, 1}));
    qvn::BakeSlotSampler colour = samplerOf(qvn::BakeColour, &channels);
    qvn::BakeSlotSampler opacity = samplerOf(qvn::BakeValue, &channels);
    opacity.channelInfo = 1;
    baker.samplers = {colour, opacity};
    // Both are indices into the samplers. They tell the shading which map takes the composite's
    // colour and which its opacity.
    baker.colourMap = 0;
    baker.opacityMap = 1;
    qvn::TexelHit hit = centreHit();
    hit.composite = true;
    // The composite replaces the material's 0.9. The colour map takes all four components, and the
    // opacity map takes the fourth, 0.6, placed in component 1 by its channelInfo.
    hit.compositeColour = {0.2, 0.3, 0.4, 0.6};
    std::vector<qvn::SampleList> lists = shade(hit, 2);
    expectSampleNear(qvn::meanOfSamples(lists[0]), {0.2, 0.3, 0.4, 0.6}, "colour");
    expectSampleNear(qvn::meanOfSamples(lists[1]), {0, 0.6, 0, 0}, "opacity");
    hit.composite = false;
    lists = shade(hit, 2);
    // The fourth component is 0 here, since a plain colour sample covers three channels; only the
    // composite fills it.
    expectSampleNear(qvn::meanOfSamples(lists[0]), {0.9, 0.9, 0.9, 0}, "colour without composite");
    expectSampleNear(qvn::meanOfSamples(lists[1]), {0, 0.9, 0, 0}, "opacity without composite");
}

TEST_F(HitShadingTest, SmoothPairedRoughnessSkipsTheLaterNormalMaps)
{
    const double angle = 20.0 * kDegree;
    useSource(tiltedQuad(0.25, angle));
    const Vec3 n = tiltedNormal(angle);
    baker.skipNormalsRoughness = 0.3;
    struct Case {
        double roughness;
        // The limit of 0.3 is inclusive. A negative roughness does not count as smooth, so -0.1
        // keeps the normals.
        bool skipped;
    } cases[] = {{0.2, true}, {0.3, true}, {0.5, false}, {-0.1, false}};
    for (const Case& c : cases) {
        qvn::MaterialChannelList roughness;
        roughness.pushBack(factorChannel({c.roughness, 0, 0, 1}));
        qvn::BakeSlotSampler normal = samplerOf(qvn::BakeTangentFromTangentNormals);
        // The partner is given by its index in the sampler list, so reordering that list means
        // changing this number.
        normal.pairedSampler = 2;
        // The geometric map follows without a pairing of its own; the roughness sampler has
        // no output.
        baker.samplers = {normal, samplerOf(qvn::BakeTangentFromGeometry), samplerOf(qvn::BakeValue, &roughness)};
        const std::vector<qvn::SampleList> lists = shade(centreHit(), 2);
        // The second map has no partner but has to match the first: the skip decided for the
        // paired map stays on the shared point for the samplers after it. This is why the paired
        // sampler comes first.
        const Sample expected = c.skipped ? kFlat : Sample{n.x(), n.y(), n.z(), 0};
        expectSampleNear(qvn::meanOfSamples(lists[0]), expected, "normal map, roughness " + std::to_string(c.roughness),
                         1e-6);
        expectSampleNear(qvn::meanOfSamples(lists[1]), expected,
                         "geometric map, roughness " + std::to_string(c.roughness), 1e-6);
    }
}

TEST_F(HitShadingTest, DegenerateTargetFrameGivesTheUnperturbedNormal)
{
    useSource(tiltedQuad(0.25, 20.0 * kDegree), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false);
    // Without tangents no frame can be built or inverted. The result is then the flat normal,
    // whatever normal is passed in.
    const Vec3 result = qvn::toTargetTangentSpace(*baker.targetCaster, Vec3(0.3, 0.4, 0.866), 0, 0.3, 0.3, false);
    EXPECT_EQ(result, Vec3(0, 0, 1));
    // The same fallback reaches the baked slot, where the source's 20 degree tilt is dropped but a
    // sample is still produced.
    expectSampleNear(sampleOf(samplerOf(qvn::BakeTangentFromGeometry), pointOf(centreHit())), kFlat, "kind 8");
}

} // namespace
} // namespace tracertest
