/*
 * Picks, for one target texel, the source surface point to bake from. castToSource is the entry:
 * it works out how far to look, shoots rays from the texel's point both along and against its
 * normal, and turns the crossings into two lists, outward ones farthest first and inward ones
 * nearest first. Later steps depend on that order, since a first match means the outermost surface
 * in one list and the closest in the other. The chosen crossing is copied into the hit record,
 * with blended layer colours where wanted. When no crossing serves, a closest-point query may
 * still supply one. Lists live in the caller's scratch and are appended to, so they are cleared
 * once per texel.
 */
#include "raytrace/bake/SourceSearch.h"

#include "raytrace/bake/HitShading.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace qvn {

namespace {

using Vector3 = Eigen::Vector3d;

// The source's ids are cut to these low 24 bits before they are compared with the target
// triangle's id; the value with all of them set selects the search that ignores materials.
constexpr std::int32_t kMaterialIdMask = 0xFFFFFF;

Vector3 normalisedOrSame(const Vector3& v)
{
    // A zero vector comes back unchanged, which avoids a division by zero and the NaN components
    // it would spread.
    const double length = v.norm();
    return length > 0.0 ? Vector3(v / length) : v;
}

// The cage values of the target triangle's mesh record, or null.
const TangentSpaceContext* targetViewOf(const raytrace::RayCaster& target, std::uint64_t triangle,
                                        raytrace::TriangleLocation& location)
{
    location = target.locateTriangle(triangle);
    return location.mesh < target.meshViews.size() ? &target.meshViews[location.mesh] : nullptr;
}

// The reach left by the target's own surface: a hit straight along N, or else along one of
// four directions tilted around N from a start offset by the ray offset. Negative when
// nothing limits it.
double probeOwnSurface(const TexelBaker& baker, const TexelHit& hit, const Vector3& P, const Vector3& N)
{
    const raytrace::RayCaster& target = *baker.targetCaster;
    const double D = baker.cageDistance;
    const int filter = baker.targetRemeshed ? raytrace::kBackFaces : raytrace::kAnyFace;
    const raytrace::RayCaster::Hit straight = target.intersect(P, N, filter, hit.targetTriangle, D);
    // A straight hit decides alone, and the tilted rays are not tried. With D = 10, a hit at 4
    // gives 3.8, just short of the surface; one at 0.05 is under the 0.1 threshold and gives no
    // limit.
    if (straight.hit)
        return straight.distance > 0.01 * D ? 0.95 * straight.distance : -1.0;

    // The unit axis of N's smallest component.
    Vector3 e;
    if (std::min(N.x(), N.y()) > N.z())
        e = Vector3(0, 0, 1);
    else if (N.x() > N.y())
        e = Vector3(0, 1, 0);
    else
        e = Vector3(1, 0, 0);
    // For N = (0, 0, 1), e is the X axis, side is (0, 1, 0) and the second tilt is (0.5, 0, 0), so
    // the four rays lean about 26.6 degrees away from N.
    const Vector3 side = N.cross(e);
    const Vector3 t1 = 0.5 * side;
    const Vector3 t2 = 0.5 * side.cross(N);
    const Vector3 start = P + baker.rayOffset * N;
    for (const Vector3& tilt : {t1, Vector3(-t1), t2, Vector3(-t2)}) {
        const Vector3 direction = normalisedOrSame(N + tilt);
        const raytrace::RayCaster::Hit probe = target.intersect(start, direction, filter, hit.targetTriangle, D);
        if (!probe.hit)
            continue;
        // Measured from P, not from the offset start, so that it compares with the reach. The
        // first tilted hit beyond 1% of D wins even if a later direction would hit nearer; closer
        // hits just move on to the next direction.
        const double fromP = (probe.position - P).norm();
        if (fromP > 0.01 * D)
            return 0.5 * fromP;
    }
    return -1.0;
}

// The nearest entry of either list with the material id (forward lists hold it last).
std::int32_t nearestForwardWithMaterial(const SourceHitList& list, std::int32_t materialId)
{
    for (std::int32_t i = list.size() - 1; i >= 0; --i)
        if (list[i].materialId == materialId)
            return i;
    return -1;
}

std::int32_t nearestBackwardWithMaterial(const SourceHitList& list, std::int32_t materialId)
{
    for (std::int32_t i = 0; i < list.size(); ++i)
        if (list[i].materialId == materialId)
            return i;
    return -1;
}

// One crossing of either list, named by its list and index.
struct ListEntry {
    bool backward = false;
    std::int32_t index = -1;

    // in() indexes its list unchecked, so test this first.
    bool exists() const { return index >= 0; }
    const SourceHit& in(const SearchScratch& scratch) const
    {
        return backward ? scratch.backward[index] : scratch.forward[index];
    }
};

// The search's choice: storeComposite and takeHit of the entry, and the kind it gives.
int choose(const TexelBaker& baker, TexelHit& hit, const SearchScratch& scratch, ListEntry entry, int kind)
{
    storeComposite(baker, hit, scratch, entry.backward, entry.index);
    takeHit(hit, entry.in(scratch), entry.backward);
    return kind;
}

// The over operator: the layer's colour over the accumulated one.
void layerOver(std::array<double, 4>& accumulated, const std::array<double, 4>& layer)
{
    // Red with alpha 0.25 over opaque white gives (1, 0.75, 0.75) and alpha 0.75 + 0.25 = 1: an
    // opaque base stays opaque under any number of layers.
    const double alpha = layer[3];
    for (std::size_t k = 0; k < 3; ++k)
        accumulated[k] = accumulated[k] * (1.0 - alpha) + layer[k] * alpha;
    accumulated[3] = accumulated[3] * (1.0 - alpha) + alpha;
}

// While layers are blended, collectSourceHits marks each alpha below 1 as see-through, so a solid
// layer hides everything under it and compositing can start there.
bool isSolidLayer(const SourceHit& s) { return (s.flags & (HitSeeThrough | HitSemiTransparent)) == 0; }

// The first backward entry within maxDistance that is a solid layer, else the last entry.
std::int32_t backwardBottom(const SourceHitList& backward, double maxDistance)
{
    for (std::int32_t i = 0; i < backward.size(); ++i)
        if (backward[i].distance <= maxDistance && isSolidLayer(backward[i]))
            return i;
    // An empty list gives -1, so callers make sure that there is at least one entry.
    return backward.size() - 1;
}

} // namespace

SearchReach findSearchReach(const TexelBaker& baker, const TexelHit& hit, const Vector3& P, const Vector3& N,
                            double reachIn)
{
    // Sources of the reach in falling priority: cage values of the target mesh, the reach passed
    // in, then probing the target's own surface. Until one applies, both directions use the full
    // cage distance D.
    const double D = baker.cageDistance;
    SearchReach reach;
    reach.forward = D;
    reach.backward = D;
    raytrace::TriangleLocation location;
    const TangentSpaceContext* view = targetViewOf(*baker.targetCaster, hit.targetTriangle, location);
    double g = -1.0;
    if (view != nullptr && view->triangleCageDistances != nullptr &&
        location.triangle < view->triangleCageDistances->size()) {
        // With D = 10 and a scaled value of 2 the forward reach is 3; a value of 0 still leaves
        // 0.1, so the ray never shrinks to nothing. A negative value means that the triangle has
        // none.
        g = (*view->triangleCageDistances)[location.triangle] * view->distanceScale;
        if (g >= 0.0)
            reach.forward = std::max(1.5 * g, 0.01 * D);
        else
            g = -1.0;
    }
    // The instance value sets only the backward reach: 4 with D = 10 gives 5. It also replaces g,
    // so an instance value alone is enough to skip the later steps, with the forward reach left at
    // D.
    if (view != nullptr && view->instanceCageDistance >= 0.0) {
        g = view->instanceCageDistance * view->distanceScale;
        reach.backward = std::max(1.25 * g, 0.01 * D);
    }
    if (g >= 0.0)
        return reach;
    // A positive reach from the caller saves the probing rays; kind then keeps its initial value.
    if (reachIn > 0.0) {
        reach.forward = reachIn;
        return reach;
    }
    const double limited = probeOwnSurface(baker, hit, P, N);
    if (limited >= 0.0) {
        // Kept between 0.001 D and D: the probe can shorten the reach but never lengthen it.
        // castToSource hands this result back to its caller, which may pass it in again.
        reach.forward = std::max(0.001 * reach.forward, std::min(reach.forward, limited));
        reach.kind = SourceLimitedReach;
    }
    return reach;
}

namespace {

// classifyHitOpacity; without `needColour` the crossing's colour keeps (1, 1, 1) in place of
// the sampled colour, which only layer compositing reads.
bool classifyCrossing(const TexelBaker& baker, const TexelHit& hit, SourceHit& crossing, ShadingPoint& point,
                      bool needColour)
{
    // The return value says whether the crossing is see-through. The defaults set below, opaque
    // white, stand for whatever is not sampled, and with nothing to sample the shading point is
    // not built at all.
    const BakeSlotSampler* colour = baker.samplerAt(baker.colourMap);
    const BakeSlotSampler* opacity = baker.samplerAt(baker.opacityMap);
    const bool colourSampled = needColour && colour != nullptr && colour->sources != nullptr;
    const bool opacitySampled = opacity != nullptr && opacity->sources != nullptr;
    crossing.colour = {1.0, 1.0, 1.0, 1.0};
    crossing.alphaMode = AlphaOpaque;
    if (!colourSampled && !opacitySampled)
        return false;

    // The crossing evaluated as if it were the chosen source point.
    TexelHit probe = hit;
    probe.source.primitive = crossing.primitive;
    probe.source.hit = 1;
    probe.source.backFacing = crossing.backFacing;
    probe.source.closestPoint = 0;
    probe.source.position = crossing.position;
    probe.source.normal = crossing.normal;
    probe.source.weights = crossing.weights;
    probe.source.distance = crossing.distance;
    makeShadingPoint(baker, probe, point);

    Sample value;
    if (colourSampled) {
        sampleSlot(baker, *colour, point, value);
        crossing.colour = {value[0], value[1], value[2], 1.0};
    }
    if (!opacitySampled)
        return false;
    // A material id without a channel counts as opaque.
    const MaterialChannel* channel = opacity->channelOf(std::uint64_t(crossing.materialId));
    if (channel == nullptr)
        return false;
    const bool masked = channel->alphaCutoff >= 0.0;
    // A negative mode means no opacity component, so alpha is a constant 1. That can fail the mask
    // test only against a cutoff above 1. The alpha mode stays opaque either way.
    if (channel->opacityMode < 0) {
        crossing.colour[3] = 1.0;
        return masked && channel->alphaCutoff > 1.0;
    }
    crossing.alphaMode = masked ? AlphaMasked : AlphaBlended;
    sampleSlot(baker, *opacity, point, value);
    // Modes 0 to 3 pick a component of the sampled value; higher ones read as fully transparent.
    const double alpha = channel->opacityMode < 4 ? value[std::size_t(channel->opacityMode)] : 0.0;
    crossing.colour[3] = alpha;
    if (masked) {
        // Masking makes alpha binary: with a cutoff of 0.5, a sample of 0.3 becomes 0 and
        // see-through, while exactly 0.5 becomes 1 and is kept.
        const bool seeThrough = alpha < channel->alphaCutoff;
        crossing.colour[3] = seeThrough ? 0.0 : 1.0;
        return seeThrough;
    }
    // A blended crossing is see-through only at exactly 0, so an alpha of 0.01 still counts as a
    // surface here; collectSourceHits applies a stricter test while blending layers.
    return alpha == 0.0;
}

} // namespace

bool classifyHitOpacity(const TexelBaker& baker, const TexelHit& hit, SourceHit& crossing, ShadingPoint& point)
{
    return classifyCrossing(baker, hit, crossing, point, true);
}

bool isDoubleSidedHit(const TexelBaker& baker, const SourceHit& crossing)
{
    // Sidedness is read from the first sampler's channel, whichever slot is being baked; a
    // material without one there counts as single-sided.
    const BakeSlotSampler* first = baker.samplerAt(0);
    const MaterialChannel* channel = first != nullptr ? first->channelOf(std::uint64_t(crossing.materialId)) : nullptr;
    return channel != nullptr && channel->doubleSided;
}

// Two distances matter: maxDistance bounds the ray itself, while limit only flags crossings and
// decides where stop may end the list. Crossings between the two are kept as candidates for the
// later fallbacks. The results are added to the forward or backward list without clearing it.
void collectSourceHits(const TexelBaker& baker, const TexelHit& hit, const Vector3& P, const Vector3& N, double limit,
                       double maxDistance, bool backward, bool stop, SearchScratch& scratch)
{
    const raytrace::RayCaster& source = *baker.sourceCaster;
    const Vector3 direction = backward ? Vector3(-N) : N;
    // Going outward, a ray meets an outward-facing surface from behind; going inward it meets one
    // from the front. A remeshed target accepts both sides, so the facing then has to be computed
    // for each crossing.
    const int filter = baker.targetRemeshed ? raytrace::kAnyFace
                       : backward           ? raytrace::kFrontFaces
                                            : raytrace::kBackFaces;
    raytrace::HitList& crossings = scratch.crossings;
    crossings.first = 0;
    crossings.count = 0;
    source.intersectAll(P, direction, filter, crossings, maxDistance);

    auto begin = crossings.hits.begin();
    auto end = begin + crossings.count;
    // At equal distances the higher primitive index comes first in both orders, so coincident
    // surfaces give the same choice on each run.
    if (backward)
        std::sort(begin, end, [](const raytrace::HitRecord& x, const raytrace::HitRecord& y) {
            return x.distance != y.distance ? x.distance < y.distance : x.primitive > y.primitive;
        });
    else
        std::sort(begin, end, [](const raytrace::HitRecord& x, const raytrace::HitRecord& y) {
            return x.distance != y.distance ? x.distance > y.distance : x.primitive > y.primitive;
        });

    SourceHitList& list = backward ? scratch.backward : scratch.forward;
    // When the list fills up, the entries lost are the last in its order: the nearest ones going
    // forward, the farthest going backward.
    for (auto it = begin; it != end && list.count < list.entries.size(); ++it) {
        SourceHit& s = list.entries[list.count++];
        s = SourceHit{};
        s.primitive = it->primitive;
        s.hit = 1;
        const Vector3 geometric(it->normalX, it->normalY, it->normalZ);
        s.backFacing = filter == raytrace::kFrontFaces  ? 0
                       : filter == raytrace::kBackFaces ? 1
                                                        : (direction.dot(geometric) > 0.0 ? 1 : 0);
        s.distance = double(it->distance);
        s.position = P + s.distance * direction;
        s.normal = normalisedOrSame(geometric);
        // The weights belong to the first two corners: u = 0.2 and v = 0.3 are stored as (0.5,
        // 0.2), leaving 0.3 for the third.
        s.weights = {1.0 - double(it->u) - double(it->v), double(it->u)};
        s.materialId = source.materialIdOf(it->primitive) & kMaterialIdMask;
        // The colours of the crossings matter only where layers are blended.
        bool seeThrough = classifyCrossing(baker, hit, s, scratch.point, baker.blendAlphaLayers);
        if (baker.blendAlphaLayers) {
            // Alpha 0.4 gets both the semi-transparent and the see-through flag, alpha 0 only
            // see-through, and alpha 1 neither.
            if (s.colour[3] > 0.0 && s.colour[3] < 1.0)
                s.flags |= HitSemiTransparent;
            seeThrough = s.colour[3] < 1.0;
        }
        if (seeThrough)
            s.flags |= HitSeeThrough;
        // Expected are back faces going forward and front faces going backward; the opposite is
        // flagged unless the material is double-sided.
        if ((s.backFacing != 0) == backward && !isDoubleSidedHit(baker, s))
            s.flags |= HitWrongFacing;
        if (s.distance > limit)
            s.flags |= HitBeyondReach;
        if (s.alphaMode == AlphaOpaque)
            s.flags |= HitOpaqueMaterial;
        // Checked after the entry is stored, so the crossing that ends the list is its last one.
        // Going forward, this is the outermost usable surface within the limit, and the nearer
        // ones below it are never shaded.
        if (stop && s.distance <= limit && !seeThrough)
            break;
    }
}

std::int32_t findHit(const SourceHitList& list, double maxDistance, std::int32_t required, std::int32_t forbidden)
{
    // All required bits must be set and no forbidden one. The first match is the farthest in a
    // forward list and the nearest in a backward one.
    for (std::int32_t i = 0; i < list.size(); ++i) {
        const SourceHit& s = list[i];
        if ((s.flags & required) == required && (s.flags & forbidden) == 0 && s.distance <= maxDistance)
            return i;
    }
    return -1;
}

void takeHit(TexelHit& hit, const SourceHit& crossing, bool reversed)
{
    hit.wrongFacing = (crossing.flags & HitWrongFacing) != 0;
    hit.source.primitive = crossing.primitive;
    hit.source.hit = crossing.hit;
    hit.source.backFacing = crossing.backFacing;
    hit.source.closestPoint = crossing.closestPoint;
    hit.source.position = crossing.position;
    hit.source.normal = crossing.normal;
    hit.source.weights = crossing.weights;
    hit.source.distance = crossing.distance;
    // A backward crossing at 0.3 keeps the distance 0.3 but gets the signed distance -0.3. The
    // minimum and maximum widen with each call, so they must hold valid starting values.
    const double x = reversed ? -crossing.distance : crossing.distance;
    hit.signedDistance = x;
    hit.minimumDistance = std::min(hit.minimumDistance, x);
    hit.maximumDistance = std::max(hit.maximumDistance, x);
}

std::array<double, 4> compositeLayers(const SourceHitList& forward, const SourceHitList& backward, bool inBackward,
                                      std::int32_t index, double maxDistance)
{
    std::array<double, 4> colour{0.0, 0.0, 0.0, 0.0};
    if (inBackward) {
        if (index < 0 || index >= backward.size())
            return colour;
        // With alphas 0.5, 0.25 and 1 and index 0, entry 2 is the base, then entry 1 and entry 0
        // are laid over it.
        const std::int32_t bottom = backwardBottom(backward, maxDistance);
        colour = backward[bottom].colour;
        for (std::int32_t i = bottom - 1; i >= index; --i)
            layerOver(colour, backward[i].colour);
        return colour;
    }
    if (index < 0 || index >= forward.size())
        return colour;
    // The forward list runs farthest first: layers farther out lie above nearer ones.
    std::int32_t bottom = -1;
    // The first match is the farthest solid layer no farther than the chosen one. If that is the
    // chosen entry itself, the loop below does nothing and its own colour is the result.
    for (std::int32_t i = 0; i < forward.size(); ++i)
        if (forward[i].distance <= forward[index].distance && isSolidLayer(forward[i])) {
            bottom = i;
            break;
        }
    if (bottom >= 0) {
        colour = forward[bottom].colour;
        for (std::int32_t i = bottom - 1; i >= index; --i)
            layerOver(colour, forward[i].colour);
        return colour;
    }
    // Nothing solid lies at or under the chosen layer on the forward side, so the stack continues
    // through the target into the backward layers. Without any, the nearest forward layer is the
    // base, and the decrement keeps it from being laid over itself.
    std::int32_t firstForward = forward.size() - 1;
    if (backward.empty()) {
        colour = forward[firstForward].colour;
        --firstForward;
    } else {
        const std::int32_t back = backwardBottom(backward, maxDistance);
        colour = backward[back].colour;
        for (std::int32_t i = back - 1; i >= 0; --i)
            layerOver(colour, backward[i].colour);
    }
    for (std::int32_t i = firstForward; i >= index; --i)
        layerOver(colour, forward[i].colour);
    return colour;
}

void storeComposite(const TexelBaker& baker, TexelHit& hit, const SearchScratch& scratch, bool inBackward,
                    std::int32_t index)
{
    if (!baker.blendAlphaLayers)
        return;
    hit.composite = true;
    hit.compositeColour = compositeLayers(scratch.forward, scratch.backward, inBackward, index, DBL_MAX);
}

std::int64_t closestSourceFallback(const TexelBaker& baker, const Vector3& P, const Vector3& N, TexelHit& hit,
                                   double radius)
{
    const raytrace::RayCaster& source = *baker.sourceCaster;
    double distance = 0.0;
    Vector3 closest = Vector3::Zero();
    std::array<double, 2> weights{};
    // Faces chosen by the same back-face filter as the forward rays are preferred, and either side
    // is accepted only when that finds none. The hit is left untouched if both queries fail.
    std::int64_t found = source.closestPointFacing(P, radius, distance, closest, weights, raytrace::kBackFaces, N);
    if (found < 0)
        found = source.closestPointFacing(P, radius, distance, closest, weights, raytrace::kAnyFace, N);
    if (found < 0)
        return -1;
    hit.source.primitive = std::uint32_t(found);
    hit.source.hit = 1;
    hit.source.closestPoint = 1;
    hit.source.position = closest;
    // The target's normal stands in for the surface's own, and the distance counts as positive
    // whichever side the point is on.
    hit.source.normal = N;
    hit.source.weights = weights;
    hit.source.distance = distance;
    hit.signedDistance = distance;
    hit.minimumDistance = std::min(hit.minimumDistance, distance);
    hit.maximumDistance = std::max(hit.maximumDistance, distance);
    return found;
}

namespace {

// The choice among the collected crossings when no crossing within the reach was found:
// crossings beyond the reach, behind the target, see-through ones, or the closest point.
int chooseWithoutReachedHit(const TexelBaker& baker, TexelHit& hit, SearchScratch& scratch, const Vector3& P,
                            const Vector3& N, double f, double a, double tBack, bool materialAware)
{
    if (baker.targetRemeshed) {
        // The ray runs inward to the target's opposite wall. If that is nearer than f it becomes
        // the new f, so a reach of 1 with a wall at 0.3 drops to 0.3 for every test below.
        const raytrace::RayCaster::Hit inside = baker.targetCaster->intersect(
            P, Vector3(-N), raytrace::kAnyFace, hit.targetTriangle, std::max(a, baker.cageDistance));
        if (inside.hit && inside.distance < f)
            f = inside.distance;
    }
    ListEntry r;
    // The material-aware search has already filled both lists; collecting again would append
    // duplicates. The simple search has only gone forward so far. In both cases r lies beyond the
    // original forward reach, as nothing within it matched.
    if (materialAware) {
        r.index = findHit(scratch.forward, DBL_MAX, HitOpaqueMaterial, 0);
    } else {
        collectSourceHits(baker, hit, P, N, f, tBack, true, true, scratch);
        r.index = findHit(scratch.forward, DBL_MAX, 0, HitSeeThrough);
    }
    const ListEntry J{true, findHit(scratch.backward, DBL_MAX, 0, HitSeeThrough)};
    if (J.exists()) {
        const SourceHit& j = J.in(scratch);
        // The outer crossing wins over the one behind when it is nearer, or when both are
        // back-facing.
        if (r.exists() && (j.distance > r.in(scratch).distance || (j.backFacing != 0 && r.in(scratch).backFacing != 0)))
            return choose(baker, hit, scratch, r, SourceBeyondReach);
        if (tBack > j.distance)
            return choose(baker, hit, scratch, J, SourceBehind);
    }
    if (!materialAware) {
        // See-through crossings are the next choice: a forward one within f, then a backward one
        // within f, and after that the closer of the two sides at any distance. A tie there goes
        // to the backward side.
        ListEntry Kf{false, findHit(scratch.forward, DBL_MAX, HitSeeThrough, 0)};
        if (Kf.exists() && Kf.in(scratch).distance < f)
            return choose(baker, hit, scratch, Kf, SourceFound);
        ListEntry Kb{true, findHit(scratch.backward, DBL_MAX, HitSeeThrough, 0)};
        if (Kb.exists() && Kb.in(scratch).distance < f)
            return choose(baker, hit, scratch, Kb, SourceBehind);
        if (J.exists() && (!Kb.exists() || J.in(scratch).distance <= Kb.in(scratch).distance))
            Kb = J;
        if (Kf.exists()) {
            if (!Kb.exists() || Kb.in(scratch).distance > Kf.in(scratch).distance)
                return choose(baker, hit, scratch, Kf, SourceFound);
            return choose(baker, hit, scratch, Kb, SourceBehind);
        }
        if (Kb.exists())
            return choose(baker, hit, scratch, Kb, SourceBehind);
    }
    if (materialAware && J.exists())
        return choose(baker, hit, scratch, J, SourceBehind);
    if (r.exists())
        return choose(baker, hit, scratch, r, SourceBeyondReach);
    // The radius is twice the largest of the three distances: f = 0.6, a = 1 and a cage distance
    // of 1 search within 2.
    if (baker.closestPointFallback &&
        closestSourceFallback(baker, P, N, hit, 2.0 * std::max({f, a, baker.cageDistance})) >= 0)
        return SourceClosestPoint;
    return SourceNotFound;
}

} // namespace

int castToSource(const TexelBaker& baker, TexelHit& hit, double& reach, SearchScratch& scratch)
{
    scratch.forward.clear();
    scratch.backward.clear();
    if (!baker.sourceCaster || !baker.targetCaster)
        return SourceNotFound;
    const raytrace::RayCaster& target = *baker.targetCaster;
    const Vector3 P = target.interpolatedPosition(hit.targetTriangle, hit.b0, hit.b1);
    const Vector3 N = target.interpolatedNormal(hit.targetTriangle, hit.b0, hit.b1);
    hit.targetNormal = N;
    hit.targetNormalKnown = true;

    const SearchReach searchReach = findSearchReach(baker, hit, P, N, reach);
    const double f = searchReach.forward;
    const double a = searchReach.backward;
    const int kind = searchReach.kind;
    // Only a reach found by probing is handed back, so that a later call given the same variable
    // can skip the probes.
    if (kind == SourceLimitedReach)
        reach = f;

    // Layer blending together with the closest-point fallback looks behind the target without a
    // distance limit; otherwise twice the backward reach applies.
    const double tBack = baker.blendAlphaLayers && baker.closestPointFallback ? DBL_MAX : 2.0 * a;
    const std::int32_t m = target.materialIdOf(hit.targetTriangle);
    const bool simple = m == kMaterialIdMask || baker.blendAlphaLayers || baker.opacityMap == -1;

    std::int32_t I = -1;
    if (simple) {
        collectSourceHits(baker, hit, P, N, f, a, false, true, scratch);
        I = findHit(scratch.forward, f, 0, HitSeeThrough);
    } else {
        // Nothing stops early here, because the crossing with the target's own material may lie
        // past a solid one of another material.
        collectSourceHits(baker, hit, P, N, f, a, false, false, scratch);
        collectSourceHits(baker, hit, P, N, f, tBack, true, false, scratch);
        // The nearest crossing either way: the forward list holds it last.
        ListEntry nearest;
        if (!scratch.forward.empty())
            nearest = {false, scratch.forward.size() - 1};
        if (!scratch.backward.empty() &&
            (!nearest.exists() || scratch.backward[0].distance < nearest.in(scratch).distance))
            nearest = {true, 0};
        ListEntry L;
        // The nearest crossing is used if its material matches the target's. Otherwise the nearest
        // match of each direction competes, and the backward one wins a tie.
        if (nearest.exists() && nearest.in(scratch).materialId == m) {
            L = nearest;
        } else if (nearest.exists()) {
            const ListEntry Mf{false, nearestForwardWithMaterial(scratch.forward, m)};
            const ListEntry Mb{true, nearestBackwardWithMaterial(scratch.backward, m)};
            L = Mb.exists() && (!Mf.exists() || Mb.in(scratch).distance <= Mf.in(scratch).distance) ? Mb : Mf;
        }
        if (L.exists()) {
            // A masked or blended match is taken as it is, even when see-through, so its
            // transparency reaches the bake. An opaque match only leads on to the opaque search
            // below.
            if (L.in(scratch).alphaMode != AlphaOpaque) {
                takeHit(hit, L.in(scratch), L.backward);
                return kind;
            }
        } else {
            const BakeSlotSampler* opacity = baker.samplerAt(baker.opacityMap);
            const MaterialChannel* channel =
                opacity != nullptr ? opacity->channelOf(std::uint64_t(std::uint32_t(m))) : nullptr;
            // The target's material has opacity but no crossing carries that material: the texel
            // becomes fully transparent, with the nearest crossing supplying the geometry. With no
            // crossings at all, the closest source point is tried, whatever closestPointFallback
            // says.
            if (channel != nullptr && channel->opacityMode >= 0) {
                if (nearest.exists()) {
                    hit.composite = true;
                    hit.compositeColour = {0.0, 0.0, 0.0, 0.0};
                    takeHit(hit, nearest.in(scratch), nearest.backward);
                    return kind;
                }
                if (closestSourceFallback(baker, P, N, hit, 2.0 * std::max(a, DBL_MIN)) >= 0)
                    return kind;
            }
        }
        I = findHit(scratch.forward, f, HitOpaqueMaterial, 0);
    }

    if (I >= 0) {
        if (baker.blendAlphaLayers && scratch.forward[I].colour[3] < 1.0) {
            if (findHit(scratch.forward, scratch.forward[I].distance, 0, HitSeeThrough | HitSemiTransparent) < 0)
                collectSourceHits(baker, hit, P, N, f, DBL_MAX, true, true, scratch);
            storeComposite(baker, hit, scratch, false, I);
        }
        takeHit(hit, scratch.forward[I], false);
        return kind;
    }
    // While layers are blended, a texel covered only by semi-transparent surfaces also ends up
    // here, since these count as see-through; choose then composites the stack.
    return chooseWithoutReachedHit(baker, hit, scratch, P, N, f, a, tBack, !simple);
}

} // namespace qvn
