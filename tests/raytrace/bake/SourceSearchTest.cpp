/*
 * Checks how a texel on a target surface finds its point on a source surface. The fixture builds a
 * source scene and a target scene, joins them in a baker and starts a search at one fixed point;
 * the search leaves its answer in the hit and the crossings it met in the scratch lists, one for
 * each direction along the normal. The tests first cover reach, facing, crossing order, materials
 * and fallback on real geometry. The last tests need no scene: they feed hand-made crossings to
 * the selection, compositing and hit-taking functions. Because building scenes replaces the whole
 * baker, a test must change baker settings after that step and before it searches.
 */
#include "raytrace/bake/SourceSearch.h"
#include "tests/raytrace/bake/TracerTestSupport.h"

#include <cfloat>
#include <cmath>
#include <memory>

namespace tracertest {
namespace {

// A source square [-0.5, 1.5]^2 at height z over the unit target, facing +z or -z.
SceneMesh sourceSheet(double z, bool down = false) { return flatQuad(z, 2.0, -0.5, down); }

// The same cage distance on both triangles of a quad.
qvn::DoubleVector quadCage(double value)
{
    qvn::DoubleVector v;
    v.pushBack(value);
    v.pushBack(value);
    return v;
}

// Stacks several sheets in one mesh, each given as height and material, over the same square as
// sourceSheet and facing +z. The material is pushed twice because each quad adds two triangles;
// the two arrays must stay in step.
SceneMesh joined(std::initializer_list<std::pair<double, std::uint32_t>> sheets)
{
    SceneMesh mesh;
    for (const auto& [z, material] : sheets) {
        appendQuad(mesh, Vec3(-0.5, -0.5, z), Vec3(2, 0, 0), Vec3(0, 2, 0));
        mesh.triangleMaterials.pushBack(material);
        mesh.triangleMaterials.pushBack(material);
    }
    return mesh;
}

// The unit target quad at z = 0 (with any extra target meshes) and the source meshes; the
// search starts at the centre of target triangle 0, P = (2/3, 1/3, 0), N = +z.
class SourceSearchTest : public TracerTest {
protected:
    // Assigns a new baker, so samplers, cage distance and flags set before this call are lost. A
    // test may call it once per case; the scratch object is not replaced along with the baker.
    void scenes(std::vector<SceneMesh> sources, std::vector<SceneMesh> extraTargets = {},
                SceneMesh target = flatQuad(0.0))
    {
        Scene source;
        for (SceneMesh& mesh : sources)
            source.add(std::move(mesh));
        Scene targets;
        targets.add(std::move(target));
        for (SceneMesh& mesh : extraTargets)
            targets.add(std::move(mesh));
        baker = makeBaker(buildCaster(std::move(source)), buildCaster(std::move(targets)));
    }

    // Only the barycentrics are set; everything else keeps its default. Equal thirds give the
    // centroid of the corners (0,0), (1,0) and (1,1), which is (2/3, 1/3).
    static qvn::TexelHit startHit()
    {
        qvn::TexelHit hit;
        hit.b0 = hit.b1 = 1.0 / 3.0;
        return hit;
    }

    // The reach goes in and out: 0 on entry asks the search to work out its own reach, and on
    // return it holds a value only if the target's own surface limited it.
    int search(qvn::TexelHit& hit, double& reach) { return qvn::castToSource(baker, hit, reach, *scratch); }

    int search(qvn::TexelHit& hit)
    {
        double reach = 0.0;
        return search(hit, reach);
    }

    // Position and normal are passed by hand and must agree with startHit and with a target lying
    // at z = 0, or the probes start away from the texel.
    qvn::SearchReach reachOf(double reachIn = 0.0)
    {
        return qvn::findSearchReach(baker, startHit(), Vec3(2.0 / 3.0, 1.0 / 3.0, 0), Vec3(0, 0, 1), reachIn);
    }

    qvn::TexelBaker baker;
    std::unique_ptr<qvn::SearchScratch> scratch = std::make_unique<qvn::SearchScratch>();
};

TEST_F(SourceSearchTest, CrossingWithinTheReachAlongTheNormal)
{
    scenes({sourceSheet(0.4)});
    qvn::TexelHit hit = startHit();
    double reach = 0.0;
    EXPECT_EQ(search(hit, reach), qvn::SourceFound);
    EXPECT_EQ(reach, 0.0); // the reach was not limited
    // One crossing sets both ends of the distance range, so the starting values of minimum and
    // maximum must not pull the range towards 0.
    EXPECT_NEAR(hit.signedDistance, 0.4, 1e-6);
    EXPECT_NEAR(hit.minimumDistance, 0.4, 1e-6);
    EXPECT_NEAR(hit.maximumDistance, 0.4, 1e-6);
    EXPECT_EQ(hit.source.hit, 1);
    EXPECT_TRUE(hit.source.position.isApprox(Vec3(2.0 / 3.0, 1.0 / 3.0, 0.4), 1e-6));
    EXPECT_TRUE(hit.source.normal.isApprox(Vec3(0, 0, 1), 1e-6));
    EXPECT_FALSE(hit.wrongFacing);
}

TEST_F(SourceSearchTest, TargetOwnSurfaceLimitsTheReach)
{
    // The target's own surface straight above, very close above, or only along a tilted
    // probe (a strip at height 0.4 from y = 1/3 + 0.1 on).
    SceneMesh strip;
    // The edge order makes the strip face down, towards the start point. The straight ray at y =
    // 1/3 passes beside it, while a probe that moves 0.2 sideways over a rise of 0.4 meets it
    // after a length of about 0.447.
    appendQuad(strip, Vec3(-1, 1.0 / 3.0 + 0.1, 0.4), Vec3(0, 2, 0), Vec3(3, 0, 0));
    const double tilted = 0.5 * std::sqrt(0.2 * 0.2 + 0.4 * 0.4);
    // A hit straight above shortens the reach to 95 percent of its distance, 0.3 to 0.285. One at
    // 0.005 is too close to count and leaves the full reach of 1. The tilted probe gives half its
    // length, about 0.224. The source at 0.2 lies inside all three, so the search finds it each
    // time.
    struct Case {
        const char* name;
        SceneMesh extra;
        int kind;
        double reach;
    } cases[] = {
        {"self-hit at 0.3", sourceSheet(0.3, true), qvn::SourceLimitedReach, 0.285},
        {"self-hit at 0.005", sourceSheet(0.005, true), qvn::SourceFound, 1.0},
        {"tilted probe", strip, qvn::SourceLimitedReach, tilted},
    };
    for (const Case& c : cases) {
        scenes({sourceSheet(0.2)}, {c.extra});
        const qvn::SearchReach reach = reachOf();
        EXPECT_EQ(reach.kind, c.kind) << c.name;
        EXPECT_NEAR(reach.forward, c.reach, 1e-6) << c.name;
        // Only the forward reach is shortened; the backward one keeps the cage distance.
        EXPECT_EQ(reach.backward, 1.0) << c.name;
        qvn::TexelHit hit = startHit();
        double out = 0.0;
        EXPECT_EQ(search(hit, out), c.kind) << c.name;
        EXPECT_NEAR(out, c.kind == qvn::SourceLimitedReach ? c.reach : 0.0, 1e-6) << c.name;
        EXPECT_NEAR(hit.signedDistance, 0.2, 1e-6) << c.name;
    }
    // A fixed incoming reach replaces the probing.
    scenes({sourceSheet(0.2)}, {sourceSheet(0.3, true)});
    // Probing this scene would give 0.285 and the limited kind, so getting 0.7 back unchanged
    // shows that the probes were skipped.
    const qvn::SearchReach fixed = reachOf(0.7);
    EXPECT_EQ(fixed.kind, qvn::SourceFound);
    EXPECT_EQ(fixed.forward, 0.7);
}

TEST_F(SourceSearchTest, CageValuesSetBothReaches)
{
    // The triangle cage sets the forward reach and the instance cage the backward one; a direction
    // without a cage falls back to D. The expected reaches lie 0.1 above the cage value, 0.2 to
    // 0.3 and 0.4 to 0.5, unless 0.01 D is larger: D = 50 gives 0.5 and D = 100 gives 1. A
    // distance scale of 2 doubles 0.3 to 0.6.
    struct Case {
        double triangleCage; // negative: none
        double instanceCage; // negative: none
        double distanceScale;
        double D;
        double forward;
        double backward;
    } cases[] = {
        {0.2, -1.0, 1.0, 1.0, 0.3, 1.0}, {0.2, -1.0, 1.0, 50.0, 0.5, 50.0}, // at least 0.01 D
        {0.2, -1.0, 2.0, 1.0, 0.6, 1.0},                                    // in world units
        {-1.0, 0.4, 1.0, 1.0, 1.0, 0.5}, {-1.0, 0.4, 1.0, 100.0, 100.0, 1.0}, {0.2, 0.4, 1.0, 1.0, 0.3, 0.5},
    };
    for (const Case& c : cases) {
        SceneMesh target = flatQuad(0.0);
        // A negative value leaves the array empty, which is how a mesh states that it has no cage
        // per triangle. The instance distance has no such array and carries the negative value
        // itself.
        if (c.triangleCage >= 0.0)
            target.cageDistances = quadCage(c.triangleCage);
        target.instanceCageDistance = c.instanceCage;
        target.distanceScale = c.distanceScale;
        // The target's own surface above would limit the reach if it were probed.
        scenes({sourceSheet(0.35)}, {sourceSheet(0.1, true)}, std::move(target));
        // Set after scenes, which has just replaced the baker.
        baker.cageDistance = c.D;
        const qvn::SearchReach reach = reachOf();
        EXPECT_NEAR(reach.forward, c.forward, 1e-12) << c.triangleCage << " " << c.instanceCage << " " << c.D;
        EXPECT_NEAR(reach.backward, c.backward, 1e-12) << c.triangleCage << " " << c.instanceCage << " " << c.D;
        // This also holds for the rows with only an instance cage: there the forward reach is
        // plain D, yet the surface at 0.1 still does not shorten it.
        EXPECT_EQ(reach.kind, qvn::SourceFound);
    }
    // A source beyond the cage reach is still taken, as an opaque crossing beyond reach.
    SceneMesh target = flatQuad(0.0);
    // A cage of 0.2 gives a forward reach of 0.3, so the sheet at 0.35 lies just past it.
    target.cageDistances = quadCage(0.2);
    scenes({sourceSheet(0.35)}, {}, std::move(target));
    qvn::TexelHit hit = startHit();
    EXPECT_EQ(search(hit), qvn::SourceBeyondReach);
    EXPECT_NEAR(hit.signedDistance, 0.35, 1e-6);
}

TEST_F(SourceSearchTest, SurfacesBehindAndFacing)
{
    // A surface behind gives a negative distance. One that faces against the normal is accepted
    // only for a remeshed target, and is then marked as wrong-facing unless its material is
    // double-sided. When nothing is found, the distance stays 0 and the source is not marked as
    // hit.
    struct Case {
        const char* name;
        SceneMesh source;
        bool remeshed;
        bool doubleSided;
        int kind;
        double signedDistance;
        bool wrongFacing;
    } cases[] = {
        {"behind within 2a", sourceSheet(-0.4), false, false, qvn::SourceBehind, -0.4, false},
        {"behind beyond 2a", sourceSheet(-2.5), false, false, qvn::SourceNotFound, 0.0, false},
        {"facing against N", sourceSheet(0.4, true), false, false, qvn::SourceNotFound, 0.0, false},
        {"facing against N, remeshed", sourceSheet(0.4, true), true, false, qvn::SourceFound, 0.4, true},
        {"facing against N, remeshed, double-sided", sourceSheet(0.4, true), true, true, qvn::SourceFound, 0.4, false},
        {"nothing", sourceSheet(5.0), false, false, qvn::SourceNotFound, 0.0, false},
    };
    for (Case& c : cases) {
        scenes({c.source});
        baker.targetRemeshed = c.remeshed;
        // The sampler is given the address of this list, so the list is declared in the loop body,
        // where it lives until the search of this case is over.
        qvn::MaterialChannelList channels;
        qvn::MaterialChannel channel;
        channel.doubleSided = c.doubleSided;
        channels.pushBack(channel);
        baker.samplers = {samplerOf(qvn::BakeValue, &channels)};
        qvn::TexelHit hit = startHit();
        EXPECT_EQ(search(hit), c.kind) << c.name;
        EXPECT_NEAR(hit.signedDistance, c.signedDistance, 1e-6) << c.name;
        EXPECT_EQ(hit.wrongFacing, c.wrongFacing) << c.name;
        EXPECT_EQ(hit.source.hit, c.kind == qvn::SourceNotFound ? 0 : 1) << c.name;
    }
}

TEST_F(SourceSearchTest, AtMost32CrossingsPerRay)
{
    // All 40 sheets lie between 0.01 and 0.4, well within the reach of 1, so only the cap of 32
    // can cut the list. The checks fix the count and the order, not which sheets are dropped.
    SceneMesh stack;
    for (int q = 1; q <= 40; ++q)
        appendQuad(stack, Vec3(-0.5, -0.5, 0.01 * q), Vec3(2, 0, 0), Vec3(0, 2, 0));
    scenes({stack});
    const qvn::TexelHit hit = startHit();
    qvn::collectSourceHits(baker, hit, Vec3(2.0 / 3.0, 1.0 / 3.0, 0), Vec3(0, 0, 1), 1.0, 1.0, false, false, *scratch);
    ASSERT_EQ(scratch->forward.count, 32u);
    // Farthest first.
    for (std::int32_t i = 1; i < scratch->forward.size(); ++i)
        EXPECT_GE((*scratch).forward[i - 1].distance, (*scratch).forward[i].distance);
    // Stopping keeps only the farthest opaque crossing.
    scratch->forward.clear();
    // The last argument asks the collection to stop at an opaque crossing. The list was emptied
    // first so that the count reflects this call alone.
    qvn::collectSourceHits(baker, hit, Vec3(2.0 / 3.0, 1.0 / 3.0, 0), Vec3(0, 0, 1), 1.0, 1.0, false, true, *scratch);
    EXPECT_EQ(scratch->forward.count, 1u);
}

TEST_F(SourceSearchTest, CrossingOrderPerDirection)
{
    // Two coincident sheets above (a tie) and two sheets below.
    scenes({joined({{0.4, 0}, {0.4, 0}, {-0.2, 0}, {-0.4, 0}})});
    const qvn::TexelHit hit = startHit();
    const Vec3 P(2.0 / 3.0, 1.0 / 3.0, 0);
    // The two calls differ only in the direction flag and fill separate lists, so the second
    // leaves the forward crossings in place.
    qvn::collectSourceHits(baker, hit, P, Vec3(0, 0, 1), 1.0, 1.0, false, false, *scratch);
    qvn::collectSourceHits(baker, hit, P, Vec3(0, 0, 1), 1.0, 1.0, true, false, *scratch);
    ASSERT_EQ(scratch->forward.count, 2u);
    ASSERT_EQ(scratch->backward.count, 2u);
    // Ties put the larger primitive first.
    EXPECT_EQ(scratch->forward[0].distance, scratch->forward[1].distance);
    // The tie rule makes the order of coincident surfaces independent of the order in which the
    // ray meets them.
    EXPECT_GT(scratch->forward[0].primitive, scratch->forward[1].primitive);
    // Backward: nearest first, front faces only, not back-facing.
    EXPECT_NEAR(scratch->backward[0].distance, 0.2, 1e-6);
    EXPECT_NEAR(scratch->backward[1].distance, 0.4, 1e-6);
    // The sheets face +z. The backward ray runs towards -z and meets their fronts, while the
    // forward ray runs with their normals and leaves through their backs. Distances in the
    // backward list are positive, although the sheets lie at negative heights.
    EXPECT_EQ(scratch->backward[0].backFacing, 0);
    EXPECT_EQ(scratch->forward[0].backFacing, 1);
    EXPECT_TRUE(scratch->backward[0].position.isApprox(Vec3(2.0 / 3.0, 1.0 / 3.0, -0.2), 1e-6));
    // Within the limit only the nearer is in reach.
    scratch->backward.clear();
    // With a limit of 0.3, the crossing at 0.2 is in reach and the one at 0.4 is not. The farther
    // one stays in the list and is only flagged, so later steps can still choose it.
    qvn::collectSourceHits(baker, hit, P, Vec3(0, 0, 1), 0.3, 1.0, true, false, *scratch);
    EXPECT_EQ(scratch->backward[0].flags & qvn::HitBeyondReach, 0);
    EXPECT_NE(scratch->backward[1].flags & qvn::HitBeyondReach, 0);
}

// An opacity sampler over two materials: 0 opaque, 1 masked at cutoff 0.5 with the alpha.
struct MaskedMaterials {
    qvn::MaterialChannelList channels;

    explicit MaskedMaterials(double alpha)
    {
        channels.pushBack(factorChannel({1, 1, 1, 1}));
        // The alpha goes into the first component, which is the one a BakeValue sampler delivers.
        // The fourth stays 1 and must not be mistaken for the opacity.
        qvn::MaterialChannel masked = factorChannel({alpha, 0, 0, 1});
        masked.opacityMode = 0;
        masked.alphaCutoff = 0.5;
        channels.pushBack(masked);
    }

    // Passes the address of the member list to the baker, so this object must outlive the searches
    // that use it. Call it after scenes, which would otherwise discard the samplers.
    void install(qvn::TexelBaker& baker) const
    {
        baker.samplers = {samplerOf(qvn::BakeValue, &channels)};
        baker.opacityMap = 0;
    }
};

TEST_F(SourceSearchTest, MaskedLayerBelowItsCutoffIsSeenThrough)
{
    // An alpha of 0.3 is below the cutoff of 0.5, so the outer sheet at 0.4 is cut away and the
    // opaque one at 0.2 is taken. The mask result is all or nothing: the stored alpha is 0, not
    // 0.3.
    const MaskedMaterials materials(0.3);
    for (std::int32_t targetMaterial : {-1, 0}) { // the simple and the material-aware branch
        SceneMesh target = flatQuad(0.0);
        target.materialIndex = targetMaterial;
        scenes({joined({{0.4, 1}, {0.2, 0}})}, {}, std::move(target));
        materials.install(baker);
        qvn::TexelHit hit = startHit();
        EXPECT_EQ(search(hit), qvn::SourceFound) << targetMaterial;
        EXPECT_NEAR(hit.signedDistance, 0.2, 1e-6) << targetMaterial;
        // Forward lists run farthest first, so entry 0 is the masked sheet at 0.4 even though the
        // search chose entry 1.
        const qvn::SourceHit& masked = scratch->forward[0];
        EXPECT_NEAR(masked.distance, 0.4, 1e-6);
        EXPECT_EQ(masked.alphaMode, qvn::AlphaMasked);
        EXPECT_EQ(masked.colour[3], 0.0);
        EXPECT_NE(masked.flags & qvn::HitSeeThrough, 0);
        EXPECT_EQ(masked.flags & qvn::HitOpaqueMaterial, 0);
        EXPECT_NE(scratch->forward[1].flags & qvn::HitOpaqueMaterial, 0);
    }
}

TEST_F(SourceSearchTest, MaterialAwareSearchPrefersTheTargetsMaterial)
{
    // Material 1 (masked, alpha above the cutoff) at 0.4 and 0.6, another material nearer
    // at 0.2; the target has material 1.
    const MaskedMaterials materials(0.8);
    // An alpha of 0.8 passes the cutoff, so all three sheets count as solid. The sheet at 0.2 is
    // nearest but has material 0, so a target of material 1 skips it and takes 0.4.
    struct Case {
        std::int32_t targetMaterial;
        double expected;
    } cases[] = {
        {1, 0.4},  // the nearest crossing of material 1
        {-1, 0.6}, // the simple branch: the farthest crossing within reach that is not see-through
    };
    for (const Case& c : cases) {
        SceneMesh target = flatQuad(0.0);
        target.materialIndex = c.targetMaterial;
        scenes({joined({{0.2, 0}, {0.4, 1}, {0.6, 1}})}, {}, std::move(target));
        materials.install(baker);
        qvn::TexelHit hit = startHit();
        EXPECT_EQ(search(hit), qvn::SourceFound) << c.targetMaterial;
        EXPECT_NEAR(hit.signedDistance, c.expected, 1e-6) << c.targetMaterial;
    }
}

TEST_F(SourceSearchTest, BlendedLayersAreCollectedForCompositing)
{
    // A blended red layer (alpha 0.5) at 0.4 outside an opaque blue one at 0.2.
    qvn::MaterialChannelList colours;
    colours.pushBack(factorChannel({0, 0, 1, 1}));
    colours.pushBack(factorChannel({1, 0, 0, 1}));
    qvn::MaterialChannelList opacities;
    opacities.pushBack(factorChannel({1, 0, 0, 1}));
    qvn::MaterialChannel blended = factorChannel({0.5, 0, 0, 1});
    // The same opacity mode as the masked material, but without setting a cutoff, which makes this
    // layer blended.
    blended.opacityMode = 0;
    opacities.pushBack(blended);
    scenes({joined({{0.4, 1}, {0.2, 0}})});
    baker.blendAlphaLayers = true;
    baker.samplers = {samplerOf(qvn::BakeColour, &colours), samplerOf(qvn::BakeValue, &opacities)};
    // Both values are positions in the samplers list above and must change with its order.
    baker.colourMap = 0;
    baker.opacityMap = 1;
    qvn::TexelHit hit = startHit();
    EXPECT_EQ(search(hit), qvn::SourceFound);
    EXPECT_NEAR(hit.signedDistance, 0.2, 1e-6);
    ASSERT_EQ(scratch->forward.count, 2u);
    const qvn::SourceHit& red = scratch->forward[0];
    EXPECT_EQ(red.alphaMode, qvn::AlphaBlended);
    // The crossing joins two maps: red, green and blue come from the colour map, and the fourth
    // component is the first component of the opacity map.
    EXPECT_EQ(red.colour, (std::array<double, 4>{1, 0, 0, 0.5}));
    EXPECT_EQ(red.flags & (qvn::HitSeeThrough | qvn::HitSemiTransparent), qvn::HitSeeThrough | qvn::HitSemiTransparent);
    // Starting at entry 0 takes in both layers: half of red plus half of the blue below gives
    // (0.5, 0, 0.5), and the opaque blue brings alpha to 1.
    const std::array<double, 4> composite =
        qvn::compositeLayers(scratch->forward, scratch->backward, false, 0, DBL_MAX);
    EXPECT_EQ(composite, (std::array<double, 4>{0.5, 0, 0.5, 1}));
    // The composite is stored only when blending.
    qvn::TexelHit stored;
    qvn::storeComposite(baker, stored, *scratch, false, 0);
    EXPECT_TRUE(stored.composite);
    EXPECT_EQ(stored.compositeColour, composite);
    baker.blendAlphaLayers = false;
    qvn::TexelHit plain;
    qvn::storeComposite(baker, plain, *scratch, false, 0);
    EXPECT_FALSE(plain.composite);
}

TEST_F(SourceSearchTest, ClosestPointFallback)
{
    // A source off to the side: 4/3 from P, within 2 D = 2; another 7/3 away, beyond.
    struct Case {
        double x0;
        bool fallback;
        int kind;
    } cases[] = {
        {2.0, false, qvn::SourceNotFound},
        {2.0, true, qvn::SourceClosestPoint},
        {3.0, true, qvn::SourceNotFound},
    };
    for (const Case& c : cases) {
        SceneMesh side;
        // The square lies in the plane of the target, off to its side, so a ray along the normal
        // cannot cross it. Its closest point to P is (x0, 1/3, 0), which makes the distance x0 -
        // 2/3.
        appendQuad(side, Vec3(c.x0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0));
        scenes({side});
        baker.closestPointFallback = c.fallback;
        qvn::TexelHit hit = startHit();
        EXPECT_EQ(search(hit), c.kind) << c.x0 << " " << c.fallback;
        if (c.kind == qvn::SourceClosestPoint) {
            EXPECT_EQ(hit.source.closestPoint, 1);
            EXPECT_NEAR(hit.signedDistance, c.x0 - 2.0 / 3.0, 1e-5);
            // The normal is that of the source surface, not the direction from P to the closest
            // point.
            EXPECT_TRUE(hit.source.normal.isApprox(Vec3(0, 0, 1)));
        }
    }
}

// A crossing for the hand-made lists.
qvn::SourceHit crossingAt(double distance, std::int32_t flags, std::array<double, 4> colour = {1, 1, 1, 1},
                          std::uint32_t primitive = 0)
{
    qvn::SourceHit s;
    s.distance = distance;
    s.flags = flags;
    s.colour = colour;
    s.primitive = primitive;
    return s;
}

// Keeps the order in which the entries are written and does not sort. Callers must therefore list
// forward crossings farthest first and backward ones nearest first, as the collection does.
qvn::SourceHitList listOf(std::initializer_list<qvn::SourceHit> entries)
{
    qvn::SourceHitList list;
    for (const qvn::SourceHit& s : entries)
        list.entries[list.count++] = s;
    return list;
}

TEST(FindHit, RequiredForbiddenAndDistance)
{
    using namespace qvn;
    const SourceHitList list =
        listOf({crossingAt(0.9, HitBeyondReach | HitOpaqueMaterial), crossingAt(0.5, HitSeeThrough),
                crossingAt(0.3, HitOpaqueMaterial), crossingAt(0.1, HitSeeThrough | HitSemiTransparent)});
    // The result is the first entry in list order that lies within the distance, has every
    // required flag and has no forbidden one. For opaque but not beyond reach, entry 0 fails on
    // reach and entry 1 is not opaque, which gives 2. Asking for two flags skips entry 1, which
    // has only one of them, and gives 3. No match gives -1.
    struct Case {
        double maxDistance;
        std::int32_t required;
        std::int32_t forbidden;
        std::int32_t expected;
    } cases[] = {
        {DBL_MAX, 0, 0, 0},
        {0.6, 0, 0, 1},
        {DBL_MAX, 0, HitSeeThrough, 0},
        {0.6, 0, HitSeeThrough, 2},
        {DBL_MAX, HitOpaqueMaterial, HitBeyondReach, 2},
        {DBL_MAX, HitSeeThrough, 0, 1},
        {DBL_MAX, HitSeeThrough | HitSemiTransparent, 0, 3},
        {0.05, 0, 0, -1},
        {DBL_MAX, HitWrongFacing, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findHit(list, c.maxDistance, c.required, c.forbidden), c.expected)
            << c.maxDistance << " " << c.required << " " << c.forbidden;
    EXPECT_EQ(findHit(SourceHitList{}, DBL_MAX, 0, 0), -1);
}

TEST(CompositeLayers, OverOperatorFromTheBottomLayerUp)
{
    using namespace qvn;
    const std::array<double, 4> red{1, 0, 0, 0.5};
    const std::array<double, 4> blue{0, 0, 1, 1};
    const std::array<double, 4> green{0, 1, 0, 0.5};
    const std::int32_t semi = HitSeeThrough | HitSemiTransparent;
    // Forward lists run farthest first: the outer layers lie on top.
    const SourceHitList redOverBlue = listOf({crossingAt(0.4, semi, red), crossingAt(0.2, 0, blue)});
    const SourceHitList onlyRed = listOf({crossingAt(0.4, semi, red)});
    const SourceHitList behind = listOf({crossingAt(0.1, semi, green), crossingAt(0.3, 0, blue)});
    const SourceHitList none;
    // The index names the top layer; layers above it are left out, so index 1 gives blue alone.
    // After the forward list, the backward one continues below: green over blue is (0, 0.5, 0.5),
    // and red at one half over that is (0.5, 0.25, 0.25). With nothing beneath, red keeps its full
    // colour and its alpha of 0.5.
    struct Case {
        const char* name;
        const SourceHitList& forward;
        const SourceHitList& backward;
        bool inBackward;
        std::int32_t index;
        std::array<double, 4> expected;
    } cases[] = {
        {"red over blue", redOverBlue, none, false, 0, {0.5, 0, 0.5, 1}},
        {"the opaque layer alone", redOverBlue, none, false, 1, blue},
        {"red over the layers behind", onlyRed, behind, false, 0, {0.5, 0.25, 0.25, 1}},
        {"red alone", onlyRed, none, false, 0, red},
        {"green over blue behind", none, behind, true, 0, {0, 0.5, 0.5, 1}},
    };
    for (const Case& c : cases) {
        const std::array<double, 4> colour = compositeLayers(c.forward, c.backward, c.inBackward, c.index, DBL_MAX);
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(colour[k], c.expected[k], 1e-12) << c.name << " " << k;
    }
}

TEST(TakeHit, SignedDistanceAndRange)
{
    qvn::TexelHit hit;
    qvn::SourceHit s = crossingAt(0.3, qvn::HitWrongFacing, {1, 1, 1, 1}, 7);
    // The last argument says that the crossing came from the backward list, which turns the
    // positive 0.3 into -0.3.
    qvn::takeHit(hit, s, true);
    EXPECT_EQ(hit.signedDistance, -0.3);
    EXPECT_EQ(hit.source.primitive, 7u);
    EXPECT_TRUE(hit.wrongFacing);
    s.flags = 0;
    s.distance = 0.5;
    qvn::takeHit(hit, s, false);
    EXPECT_EQ(hit.signedDistance, 0.5);
    // The range grows over successive hits, so the minimum still comes from the first one, while
    // the signed distance and the facing mark are overwritten by the latest.
    EXPECT_EQ(hit.minimumDistance, -0.3);
    EXPECT_EQ(hit.maximumDistance, 0.5);
    EXPECT_FALSE(hit.wrongFacing);
}

} // namespace
} // namespace tracertest
