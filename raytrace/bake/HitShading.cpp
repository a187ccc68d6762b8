/*
 * Turns one hit on the source surface into a sample for each output map. shadeHit copies the hit
 * into a ShadingPoint, then goes through the maps, takes either the hit's composite colour or the
 * result of sampleSlot, and appends it to that map's list. sampleSlot chooses by bake kind between
 * texture lookups, normals, traced occlusion and distance. Tangent-space normals are first found
 * in the source's space and then expressed in the target's frame. The maps of a hit share one
 * point, so their order matters where one of them changes it.
 */
#include "raytrace/bake/HitShading.h"

#include "raytrace/bake/AmbientOcclusion.h"
#include "raytrace/bake/SlotSampling.h"

#include <algorithm>
#include <cmath>

namespace qvn {

namespace {

// Normals are handled as signed vectors here, so flat is (0, 0, 1) and not the 0.5, 0.5, 1 of an
// encoded texel.
const Sample kFlatNormal{0.0, 0.0, 1.0, 0.0};

// A zero vector comes back as it is, since dividing by its length would give NaN.
Eigen::Vector3d normalised(const Eigen::Vector3d& v)
{
    const double length = v.norm();
    return length > 0.0 ? Eigen::Vector3d(v / length) : v;
}

Sample asSample(const Eigen::Vector3d& n) { return {n.x(), n.y(), n.z(), 0.0}; }

// The target point a tangent-space normal is expressed at: the base triangle's
// extrapolated weights when the sample has one, else the target triangle's.
struct TargetPoint {
    std::uint64_t triangle;
    double w0;
    double w1;
};

TargetPoint targetPointOf(const ShadingPoint& point)
{
    if (point.baseTriangle != kNoBaseTriangle)
        return {point.baseTriangle, point.e0, point.e1};
    return {point.targetTriangle, point.b0, point.b1};
}

// The target's interpolated normal at the point a tangent-space normal is expressed at:
// the one the source search computed when that is the same point.
Eigen::Vector3d targetNormalAt(const TexelBaker& baker, const ShadingPoint& point, const TargetPoint& t)
{
    if (point.targetNormalKnown && point.baseTriangle == kNoBaseTriangle)
        return point.targetNormal;
    return baker.shader.target->interpolatedNormal(t.triangle, t.w0, t.w1);
}

// The normal is handed on so that the frame is built on the very vector the search used, and is
// not interpolated a second time.
Sample tangentNormalSample(const TexelBaker& baker, const Eigen::Vector3d& n, const ShadingPoint& point)
{
    const TargetPoint t = targetPointOf(point);
    const Eigen::Vector3d normal = targetNormalAt(baker, point, t);
    return asSample(
        toTargetTangentSpace(*baker.shader.target, n, t.triangle, t.w0, t.w1, point.wrongFacing != 0, &normal));
}

// A closest-point hit gives a flat normal. Otherwise the mapped source normal is expressed in the
// target's frame, or, with skipNormal set, the texture's detail is laid around the target's own
// normal so that differences in shape stay out of the map.
Sample tangentFromTangentNormals(const TexelBaker& baker, const BakeSlotSampler& sampler, const ShadingPoint& point)
{
    if (point.closestPoint != 0)
        return kFlatNormal;
    if (point.skipNormal == 0)
        return tangentNormalSample(baker, mappedSurfaceNormal(baker, sampler, point), point);
    const Eigen::Vector3d around = targetNormalAt(baker, point, targetPointOf(point));
    const Eigen::Vector3d n = mappedSurfaceNormal(baker, sampler, point, &around);
    // Exact equality is intended: mappedSurfaceNormal returns the given vector unchanged when it
    // has no detail to add, and a flat result then needs no matrix inverse.
    if (n == around)
        return kFlatNormal;
    return tangentNormalSample(baker, n, point);
}

// With no texture involved, skipNormal leaves no detail to keep, so the result is flat just as for
// a closest-point hit.
Sample tangentFromGeometry(const TexelBaker& baker, const ShadingPoint& point)
{
    if (point.closestPoint != 0 || point.skipNormal != 0)
        return kFlatNormal;
    const Eigen::Vector3d n =
        normalised(baker.shader.source->interpolatedNormal(point.sourcePrimitive, point.w0, point.w1));
    return tangentNormalSample(baker, n, point);
}

} // namespace

void makeShadingPoint(const TexelBaker& baker, const TexelHit& hit, ShadingPoint& point)
{
    const raytrace::RayCaster& source = *baker.shader.source;
    point.sourcePrimitive = hit.source.primitive;
    point.w0 = hit.source.weights[0];
    point.w1 = hit.source.weights[1];
    point.position = hit.source.position;
    point.signedDistance = hit.signedDistance;
    point.targetTriangle = hit.targetTriangle;
    point.b0 = hit.b0;
    point.b1 = hit.b1;
    point.e0 = hit.e0;
    point.e1 = hit.e1;
    point.baseTriangle = hit.baseTriangle;
    point.targetNormalKnown = hit.targetNormalKnown;
    point.targetNormal = hit.targetNormal;
    point.closestPoint = hit.source.closestPoint;
    point.wrongFacing = hit.wrongFacing ? 1 : 0;
    // shadeHit only sets this flag, so a point used again for the next hit has to start with it
    // cleared.
    point.skipNormal = 0;
    // Going through 32 unsigned bits stops sign extension: an id of -1 becomes 4294967295, not the
    // largest 64-bit number.
    point.materialId = std::uint64_t(std::uint32_t(source.materialIdOf(hit.source.primitive)));

    const raytrace::TriangleLocation location = source.locateTriangle(hit.source.primitive);
    // Without a view the UV sets below stay invalid, and lookups that test the flag find no
    // coordinates.
    const TangentSpaceContext* view =
        location.mesh < source.meshViews.size() ? &source.meshViews[location.mesh] : nullptr;
    const bool mirrored =
        location.instance < source.instanceTransforms.size() && source.instanceTransforms[location.instance].mirrored;
    // Counts the samples of the whole map, so 4 per texel at 1024 by 1024 make 4194304. The
    // factors are converted first, so the product cannot overflow an integer type.
    const double texels = double(baker.sampleCount) * double(baker.width) * double(baker.height);
    const double targetRatio =
        hit.targetTriangle < baker.footprintRatio.size() ? baker.footprintRatio[hit.targetTriangle] : 0.0;
    for (std::size_t i = 0; i < kMaxShadingUvSets; ++i) {
        ShadingUv& uv = point.uvSets[i];
        // Clearing the footprint's layout is enough to drop the last point's footprint.
        uv.uv = {0.0, 0.0};
        uv.valid = 0;
        uv.footprint = 0.0;
        uv.footprintLayout = 0;
        // Tested after the clearing, so that sets beyond the source's count do not keep
        // coordinates from an earlier hit.
        if (i >= source.maxUvSets)
            continue;
        if (view != nullptr && i < view->uvSets.size() && view->uvSets[i].present()) {
            const Eigen::Vector3d value =
                source.interpolateAttribute(view->uvSets[i], location.triangle, point.w0, point.w1, mirrored);
            uv.uv = {value.x(), value.y()};
            uv.valid = 1;
        }
        const double sourceRatio =
            i < baker.sourceUvAreaRatios.size() && hit.source.primitive < baker.sourceUvAreaRatios[i].size()
                ? baker.sourceUvAreaRatios[i][hit.source.primitive]
                : 0.0;
        // Spreads the product of the two ratios over the map's samples: ratios 2 and 0.5 with
        // 4194304 samples give 1/4194304. A missing ratio counts as 0 and so gives a footprint of
        // 0.
        uv.footprint = texels > 0.0 ? targetRatio * sourceRatio / texels : 0.0;
    }
}

// Moves the value up by the offset and drops what no longer fits: with offset 1, value[0] lands in
// channel 1 and value[3] is lost. An offset outside 0 to 3 still adds a sample, with zeros in it.
void appendSample(SampleList& list, const Sample& value, std::int32_t channelOffset)
{
    Sample stored{};
    if (channelOffset >= 0 && channelOffset <= 3)
        for (std::size_t k = 0; k + std::size_t(channelOffset) < 4; ++k)
            stored[k + std::size_t(channelOffset)] = value[k];
    list.add(stored);
}

// Shortens the mean by how few of the m samples count: n = 1 of m = 4 gives a factor of 0.625, and
// n = m leaves the length alone. m must not be 0.
Sample dampedNormal(const Sample& mean, std::size_t n, std::size_t m)
{
    const double f = 0.5 + 0.5 * double(n) / double(m);
    return {f * mean[0], f * mean[1], f * mean[2], 1.0};
}

// Returning false means that the map gets no sample, which differs from a sample of zeros. The
// value is cleared first, so channels that a kind does not write read as 0.
bool sampleSlot(const TexelBaker& baker, const BakeSlotSampler& sampler, const ShadingPoint& point, Sample& value)
{
    value = {0.0, 0.0, 0.0, 0.0};
    switch (sampler.kind) {
    case BakeValue: sampleSlotSource(*baker.shader.source, sampler, point, 1, value.data()); return true;
    case BakeColour: sampleSlotSource(*baker.shader.source, sampler, point, 3, value.data()); return true;
    case BakeOtherLayout: sampleSlotSource(*baker.shader.source, sampler, point, 4, value.data()); return true;
    case BakeObjectFromTangentNormals: value = asSample(mappedSurfaceNormal(baker, sampler, point)); return true;
    case BakeTangentFromTangentNormals: value = tangentFromTangentNormals(baker, sampler, point); return true;
    case BakeTangentFromGeometry: value = tangentFromGeometry(baker, point); return true;
    case BakeObjectFromGeometry: value = asSample(objectSpaceSourceNormal(*baker.shader.source, point)); return true;
    case BakeTracedOcclusion: {
        // Without an occlusion set-up there is nothing to trace: the map gets no sample.
        if (!baker.shader.ao)
            return false;
        const Eigen::Vector3d n = baker.shader.source->interpolatedNormal(point.sourcePrimitive, point.w0, point.w1);
        const double ao = ambientOcclusionAt(*baker.shader.ao, point.position, n);
        // Turns occlusion into brightness and darkens the middle range: an ao of 0 stays at 1,
        // while 0.5 gives about 0.218.
        const double v = std::pow(1.0 - ao, 2.2);
        value = {v, v, v, 1.0};
        return true;
    }
    // The distance keeps its sign and is neither scaled nor clamped here; the R32F type in the
    // slot table can hold negative values.
    case BakeDisplacement: value = {point.signedDistance, 0.0, 0.0, 0.0}; return true;
    default: return false;
    }
}

void shadeHit(const TexelBaker& baker, const TexelHit& hit, std::vector<SampleList>& lists, bool farOutside,
              ShadingPoint& point)
{
    makeShadingPoint(baker, hit, point);
    // The shortest of the three arrays sets the count, so none is indexed past its end.
    const std::size_t maps = std::min(baker.outputs.size(), std::min(baker.samplers.size(), lists.size()));
    Sample value;
    for (std::size_t j = 0; j < maps; ++j) {
        const BakeSlotSampler& sampler = baker.samplers[j];
        if (isTangentNormalKind(sampler.kind)) {
            // Only tangent-space normal maps leave out such a hit; the other maps still take their
            // sample from it.
            if (farOutside)
                continue;
            // The paired sampler supplies the roughness that decides skipNormal, and it has to run
            // before this map is sampled. With a limit of 0.1, roughness 0.05 sets the flag and
            // 0.3 does not; a negative limit lets no roughness through.
            const BakeSlotSampler* paired = baker.samplerAt(sampler.pairedSampler);
            if (paired != nullptr && paired->channelOf(point.materialId) != nullptr) {
                Sample roughness;
                sampleSlot(baker, *paired, point, roughness);
                // The flag stays set for the maps that follow in this call.
                if (roughness[0] >= 0.0 && roughness[0] <= baker.skipNormalsRoughness)
                    point.skipNormal = 1;
            }
        }
        const std::int32_t map = std::int32_t(j);
        // A composite hit brings its own colour and alpha, which replace the lookup at the single
        // source point. For opacity the alpha moves to the first component, from where
        // appendSample shifts it to the map's channel.
        if (map == baker.colourMap && hit.composite)
            appendSample(lists[j], hit.compositeColour, sampler.channelInfo);
        else if (map == baker.opacityMap && hit.composite)
            appendSample(lists[j], {hit.compositeColour[3], 0.0, 0.0, 0.0}, sampler.channelInfo);
        else if (sampleSlot(baker, sampler, point, value))
            appendSample(lists[j], value, sampler.channelInfo);
    }
}

// Returns nothing when the material has no image in this slot or the point lacks the UV set that
// the image uses; mappedSurfaceNormal then falls back to a normal without detail.
std::optional<Eigen::Vector3d> decodeNormalTexel(const TexelBaker& baker, const BakeSlotSampler& sampler,
                                                 const ShadingPoint& point, bool snapFlat)
{
    const MaterialChannel* channel = sampler.channelOf(point.materialId);
    if (channel == nullptr || !channel->image.data)
        return std::nullopt;
    if (channel->uvSet < 0 || std::size_t(channel->uvSet) >= kMaxShadingUvSets ||
        point.uvSets[std::size_t(channel->uvSet)].valid == 0)
        return std::nullopt;
    std::array<double, 3> c{};
    sampleSlotSource(*baker.shader.source, sampler, point, 3, c.data());
    Eigen::Vector3d t(2.0 * c[0] - 1.0, 2.0 * c[1] - 1.0, 2.0 * c[2] - 1.0);
    // Eight bits cannot store exactly 0.5: 128 decodes to about 0.0039 and 127 to about -0.0039.
    // The 0.004 limit turns both into a truly flat normal, and doing so before the scaling keeps
    // that small error from being enlarged.
    if (snapFlat && t.z() == 1.0 && std::fabs(t.x()) < 0.004 && std::fabs(t.y()) < 0.004)
        t = Eigen::Vector3d(0.0, 0.0, 1.0);
    // Scaling x and y but not z changes the tilt: a scale of 2 takes (0.6, 0, 0.8) to (1.2, 0,
    // 0.8), which normalises to about (0.83, 0, 0.55).
    if (channel->normalScale != 1.0) {
        t.x() *= channel->normalScale;
        t.y() *= channel->normalScale;
    }
    return normalised(t);
}

// Without a given vector the texel bends the source's interpolated normal. With one, that vector
// replaces the normal as third axis and is also the answer when no detail can be applied.
Eigen::Vector3d mappedSurfaceNormal(const TexelBaker& baker, const BakeSlotSampler& sampler, const ShadingPoint& point,
                                    const Eigen::Vector3d* around)
{
    const raytrace::RayCaster& source = *baker.shader.source;
    const std::optional<Eigen::Vector3d> t = decodeNormalTexel(baker, sampler, point, around != nullptr);
    if (!t)
        return around != nullptr ? *around : source.interpolatedNormal(point.sourcePrimitive, point.w0, point.w1);
    Eigen::Vector3d tangent, bitangent, normal;
    source.interpolatedFrame(point.sourcePrimitive, point.w0, point.w1, tangent, bitangent, &normal);
    Eigen::Vector3d base = normal;
    if (around != nullptr) {
        // For unit normals 0.85 is an angle of about 32 degrees. Further apart than that, the
        // source's tangents no longer suit the given normal, so the detail is dropped.
        if (normal.dot(*around) <= 0.85)
            return *around;
        base = *around;
    }
    return normalised(t->x() * tangent + t->y() * bitangent + t->z() * base);
}

// Inverts by cofactors. On false the output is left unwritten, so the caller must not read it.
bool invert3x3(const Eigen::Matrix3d& m, Eigen::Matrix3d& inverse)
{
    Eigen::Matrix3d cofactors;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // The wrapped indices already include the alternating sign: for r = 0, c = 1 they give
            // m(1,2) * m(2,0) - m(1,0) * m(2,2), the negated minor.
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            cofactors(r, c) = m(r1, c1) * m(r2, c2) - m(r1, c2) * m(r2, c1);
        }
    const double determinant = m.row(0).dot(cofactors.row(0));
    // Only an exact zero or a non-finite determinant is refused; a nearly flat frame is still
    // inverted.
    if (determinant == 0.0 || !std::isfinite(determinant))
        return false;
    inverse = cofactors.transpose() / determinant;
    return true;
}

// Finds the weights of tangent, bitangent and normal that add up to n. Interpolated axes need not
// be perpendicular or of unit length, so the transpose would not do in place of the full inverse.
Eigen::Vector3d toTargetTangentSpace(const raytrace::RayCaster& target, const Eigen::Vector3d& n,
                                     std::uint64_t triangle, double w0, double w1, bool flip,
                                     const Eigen::Vector3d* normal)
{
    Eigen::Vector3d tangent, bitangent, interpolated;
    // A null last argument tells the caster that no normal is wanted, since the caller's own fills
    // the third column.
    target.interpolatedFrame(triangle, w0, w1, tangent, bitangent, normal != nullptr ? nullptr : &interpolated);
    Eigen::Matrix3d frame;
    frame.col(0) = tangent;
    frame.col(1) = bitangent;
    frame.col(2) = normal != nullptr ? *normal : interpolated;
    Eigen::Matrix3d inverse;
    // A frame with collapsed axes cannot express n, so the result is flat.
    if (!invert3x3(frame, inverse))
        return Eigen::Vector3d(0.0, 0.0, 1.0);
    // On a wrong-facing hit the vector is turned round before the change of frame.
    return normalised(inverse * (flip ? Eigen::Vector3d(-n) : n));
}

// Reads the mesh's normals directly and applies no normal map. A primitive whose mesh has no view
// gives the zero vector, which can be told apart from a unit normal.
Eigen::Vector3d objectSpaceSourceNormal(const raytrace::RayCaster& source, const ShadingPoint& point)
{
    const raytrace::TriangleLocation location = source.locateTriangle(point.sourcePrimitive);
    if (location.mesh >= source.meshViews.size())
        return Eigen::Vector3d::Zero();
    const bool mirrored =
        location.instance < source.instanceTransforms.size() && source.instanceTransforms[location.instance].mirrored;
    return normalised(source.interpolateAttribute(source.meshViews[location.mesh].normals, location.triangle, point.w0,
                                                  point.w1, mirrored));
}

} // namespace qvn
