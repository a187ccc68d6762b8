/*
 * Renders a view by averaging several ray samples per pixel into one or more images at once.
 * renderWithRayCaster resolves the handle and checks that the meshes carry what the shading code
 * needs; rayCastImage then builds an orthonormal camera, a shared context and a sample pattern,
 * and loops over the pixels in parallel. For one sample, SampleTracer::trace finds the nearest hit
 * and shades it per target, calling itself to look past hidden back faces, through transmissive
 * surfaces and behind partly transparent ones. A target's old pixel can serve as backdrop until
 * its average is written, so images need their content before rendering. Neutral tone mapping runs
 * last, on the finished averages.
 */
#include "raytrace/render/RayCastImage.h"

#include "raytrace/SamplePatterns.h"

#include "core/Log.h"
#include "raytrace/RayCasterTable.h"
#include "raytrace/ThreadRandom.h"
#include "raytrace/render/ShadingModel.h"
#include "raytrace/render/ShadingVectors.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>

namespace qvn {

using namespace shading;

namespace {

constexpr std::size_t kSpreadDirections = 20;
constexpr double kPassThroughOffset = 0.00001;

// Filled by rayCastImage before the parallel loop and then read by the threads through a const
// reference. The caster is borrowed, not owned.
struct RayCastContext {
    const raytrace::RayCaster* caster = nullptr;
    ShadingState state;
    bool showBackFaces = false;
    std::array<Vec3, kSpreadDirections> spread{};
};

using SampleResults = std::vector<Rgba>;

// How deep one ray is in the recursion: the layer depth and the restarts through
// transmissive surfaces so far.
struct TraceDepth {
    int depth = 0;
    // Counted apart from depth because a restart replaces the current ray, while a depth step
    // computes a further colour to be combined with the one in front.
    int passThroughs = 0;
};

// 20 unit directions on the hemisphere around +Z, spaced by the golden angle.
std::array<Vec3, kSpreadDirections> spreadDirections()
{
    std::array<Vec3, kSpreadDirections> out{};
    const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
    for (std::size_t i = 0; i < kSpreadDirections; ++i) {
        // z falls evenly from 1 to 0, so entry 0 is exactly +Z and the first n entries form a cap
        // that widens with n. With 9 entries the last z is 1 - 8/19, about 0.58, or 55 degrees off
        // the axis.
        const double z = 1.0 - double(i) / double(kSpreadDirections - 1);
        const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
        const double phi = double(i) * golden;
        out[i] = {r * std::cos(phi), r * std::sin(phi), z};
    }
    return out;
}

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The coordinate axis of v's smallest absolute component.
Vec3 leastAxis(const Vec3& v)
{
    // Ties keep the lower index, so (0, 0, -1) gives the x axis. For a non-zero v the result is
    // not parallel to v, which lets callers take a cross product or a perpendicular part without
    // getting zero.
    std::size_t k = 0;
    for (std::size_t i = 1; i < 3; ++i)
        if (std::abs(v[i]) < std::abs(v[k]))
            k = i;
    Vec3 axis{0.0, 0.0, 0.0};
    axis[k] = 1.0;
    return axis;
}

Eigen::Vector3d toEigen(const Vec3& v) { return {v[0], v[1], v[2]}; }
Vec3 fromEigen(const Eigen::Vector3d& v) { return {v[0], v[1], v[2]}; }

Rgba backgroundSample(const RayCastContext& context, const Vec3& direction, std::uint64_t pixel,
                      const qvnmat::Image& image)
{
    const RenderCamera& camera = context.state.camera;
    // A negative level selects the pixel already stored in the target as background. That works
    // during rendering because rayCastImage overwrites a pixel only after its last sample has been
    // traced.
    if (camera.backgroundLevel < 0.0)
        return image.getPixel(pixel);
    return environmentColour(context.state, unit(direction), camera.backgroundLevel);
}

// Gathers what shading needs at a hit. If the mesh or instance index is out of range, the point
// still gets its position, material and barycentrics, but uvMask stays without the bits set below.
SurfacePoint prepareSurfacePoint(std::int32_t material, const raytrace::RayCaster::Hit& hit,
                                 const raytrace::RayCaster& caster)
{
    SurfacePoint point;
    const raytrace::TriangleLocation location = caster.locateTriangle(hit.primitive);
    if (location.mesh < caster.meshViews.size() && location.instance < caster.instanceTransforms.size()) {
        const TangentSpaceContext& view = caster.meshViews[location.mesh];
        const bool mirrored = caster.instanceTransforms[location.instance].mirrored;
        // The loop must fit three limits: the sets the caster knows, those of this mesh, and the
        // slots in SurfacePoint.
        const std::size_t sets = std::min<std::size_t>({caster.maxUvSets, view.uvSets.size(), kSurfaceUvSets});
        for (std::size_t s = 0; s < sets; ++s) {
            if (!view.uvSets[s].present())
                continue;
            const Eigen::Vector3d uv = caster.interpolateAttribute(view.uvSets[s], location.triangle, hit.weights[0],
                                                                   hit.weights[1], mirrored);
            point.uv[s] = {uv[0], uv[1]};
            // The mask tells which uv slots hold real coordinates. With sets 0 and 2 present and
            // set 1 absent it becomes binary 101, and slot 1 keeps its initial value.
            point.uvMask |= 1u << s;
        }
    }
    point.primitive = hit.primitive;
    point.materialIndex = material;
    point.barycentric = {hit.weights[0], hit.weights[1]};
    point.position = fromEigen(hit.position);
    return point;
}

// Reads one of two per-material flags from the same entry: shadow catcher (stored in reserved) or
// double-sided. A negative or too large material index counts as false, so a hit without a table
// entry is treated as single-sided and ordinary.
bool flagOf(const qvnx::RenderMaterialTable& materials, std::int32_t material, bool shadowCatcher)
{
    if (material < 0 || std::size_t(material) >= materials.doubleSided.size())
        return false;
    const qvnx::DoubleSidedEntry* entry = materials.doubleSided.at(std::size_t(material));
    return shadowCatcher ? entry->reserved != 0 : entry->doubleSided;
}

// Holds references, so the targets and the context must outlive it. Tracing is const and hands its
// colours back through the caller's vector, which lets the render threads share one tracer.
class SampleTracer {
public:
    SampleTracer(const std::vector<RenderTarget>& targets, const RayCastContext& context)
        : targets_(targets), context_(context)
    {
    }

    // The results vector must already have one entry per target; on return each entry has been
    // written, whichever path was taken. faceMode limits which faces can be hit, and excluded
    // names one primitive to ignore.
    void trace(std::uint64_t pixel, const Vec3& origin, const Vec3& direction, int faceMode, std::uint32_t excluded,
               TraceDepth depth, const RayState& ray, SampleResults& results) const;

private:
    const std::vector<RenderTarget>& targets_;
    const RayCastContext& context_;

    Rgba transmittedColour(std::size_t target, std::uint64_t pixel, const Vec3& direction, int faceMode,
                           const raytrace::RayCaster::Hit& hit, const SurfacePoint& point, TraceDepth depth,
                           const RayState& ray, double roughness, bool& refracted) const;
};

void SampleTracer::trace(std::uint64_t pixel, const Vec3& origin, const Vec3& direction, int faceMode,
                         std::uint32_t excluded, TraceDepth depth, const RayState& ray, SampleResults& results) const
{
    const raytrace::RayCaster& caster = *context_.caster;
    const raytrace::RayCaster::Hit hit =
        caster.intersect(toEigen(origin), toEigen(direction), faceMode, excluded, std::numeric_limits<double>::max());
    if (!hit.hit) {
        // A ray that leaves the scene samples the background along its current direction, which
        // after refraction is the bent one.
        for (std::size_t t = 0; t < targets_.size(); ++t)
            results[t] = backgroundSample(context_, direction, pixel, *targets_[t].image);
        return;
    }
    const qvnx::RenderMaterialTable& materials = *context_.state.materials;
    const std::int32_t material = caster.materialIdOf(hit.primitive);
    const bool doubleSided = flagOf(materials, material, false);
    const bool shadowCatcher = flagOf(materials, material, true);

    // A single-sided back face seen only because another material is double-sided: look
    // through it to what lies behind.
    if (hit.backFacing && !context_.showBackFaces && faceMode == raytrace::kAnyFace && !doubleSided) {
        // The retry keeps the origin and changes the mode to front faces. This branch requires
        // kAnyFace, so it cannot repeat for the same ray, and neither depth counter needs to grow.
        trace(pixel, origin, direction, raytrace::kFrontFaces, hit.primitive, depth, ray, results);
        return;
    }
    if (context_.showBackFaces)
        faceMode = raytrace::kAnyFace;
    SurfacePoint point = prepareSurfacePoint(material, hit, caster);
    point.pixelIndex = pixel;
    const ShadingState& state = context_.state;

    for (std::size_t t = 0; t < targets_.size(); ++t) {
        const RenderTarget& target = targets_[t];
        const bool pbr = target.shadingCode == kShadePbr;
        if (pbr && depth.depth < kTransmissionDepth) {
            bool present = false;
            // Besides the factor, the call reports through present; further down, that flag alone
            // is enough to let a transmission ray pass, even with a factor of 0.
            const double tau = state.transmission(point, present);
            const bool transmits = tau > 0.0 && !shadowCatcher;
            point.transmissionFactor = tau;
            // Only a ray not yet in transmission fans out here. Rays already inside go to the
            // restart logic below, which stops the number of rays from multiplying at each
            // transmissive surface.
            if (transmits && !ray.inTransmission) {
                bool refracted = false;
                const Rgba seen = transmittedColour(t, pixel, direction, faceMode, hit, point, depth, ray,
                                                    state.roughness(point), refracted);
                if (refracted)
                    point.transmittedColour = seen;
                else
                    point.transmissionFactor = 0.0;
            }
            if (ray.inTransmission) {
                const bool passThrough = transmits || present;
                const double h = ray.volumeThickness;
                const Vec3 toHit = point.position - ray.volumeEntry;
                // The volume has a nominal thickness h rather than a modelled back wall. If the
                // next hit lies farther than h from the entry, the ray leaves at h: with h = 0.5
                // and a hit 2.0 away, it restarts 0.5 along the inner direction and continues in
                // the direction it had before entering.
                if (ray.insideVolume && h > 0.0 && std::sqrt(dot(toHit, toHit)) > h &&
                    depth.passThroughs < kPassThroughLimit) {
                    RayState out = ray;
                    // Clearing the flag keeps the restarted ray from leaving the same volume a
                    // second time.
                    out.insideVolume = 0;
                    TraceDepth next = depth;
                    ++next.passThroughs;
                    trace(pixel, ray.volumeEntry + h * direction, ray.volumeDirection, faceMode,
                          raytrace::kInvalidIndex, next, out, results);
                    // The restarted ray has filled the entries of the whole results vector, so the
                    // loop over the targets ends here too.
                    return;
                }
                // The restart skips the surface just hit: an offset along the ray alone is
                // below float resolution far from the origin and would hit it again.
                if (passThrough && depth.passThroughs < kPassThroughLimit) {
                    TraceDepth next = depth;
                    ++next.passThroughs;
                    trace(pixel, point.position + kPassThroughOffset * direction, direction, faceMode, hit.primitive,
                          next, ray, results);
                    return;
                }
            }
        }

        ShadeResult shade;
        if (shadowCatcher) {
            if (pbr)
                shadeDropShadow(state, point, shade);
            else
                shade.colour = backgroundSample(context_, direction, pixel, *target.image);
        } else if (!shadeByMode(state, point, target.shadingCode, shade)) {
            // A mode that yields no shading for this point shows the background directly, without
            // the blending below.
            results[t] = backgroundSample(context_, direction, pixel, *target.image);
            continue;
        }

        const Rgba& c = shade.colour;
        // Opacity is the shader's coverage times the colour's alpha; a value below 1 lets
        // something behind show through.
        const double f = shade.coverage * c[3];
        Rgba result = c;
        result[3] = f;
        if (f < 1.0) {
            Rgba behind;
            // Further layers are traced only when the colour itself is transparent. If just the
            // coverage is below 1, or the layer limit is reached, the target's stored pixel is the
            // backdrop.
            if (pbr && c[3] < 1.0 && depth.depth < kLayerDepth) {
                // Steps to the far side of the surface: against the normal for a front face, along
                // it for a back face. Together with excluding the primitive, this keeps the ray
                // from hitting the same triangle again.
                const double side = hit.backFacing ? 1.0 : -1.0;
                const Vec3 start = point.position + (side * caster.epsilon) * fromEigen(hit.normal);
                // A separate vector is needed because results already holds finished colours of
                // earlier targets. The deeper trace computes the colours for the whole target
                // list, but just entry t is used.
                SampleResults deeper(targets_.size());
                TraceDepth next = depth;
                ++next.depth;
                // The fresh RayState drops any transmission in progress, so a transmissive surface
                // behind this layer can start its own fan of rays while the depth limit allows.
                trace(pixel, start, direction, faceMode, hit.primitive, next, RayState{}, deeper);
                behind = deeper[t];
            } else {
                behind = target.image->getPixel(pixel);
            }
            // Plain "over" blending with colours not premultiplied. With f = 0.25, a red of 1 over
            // a red of 0.2 gives 0.75 * 0.2 + 0.25 = 0.4; over an opaque backdrop the alpha comes
            // out as 1.
            for (std::size_t k = 0; k < 3; ++k)
                result[k] = (1.0 - f) * behind[k] + f * c[k];
            result[3] = (1.0 - f) * behind[3] + f;
        }
        results[t] = result;
    }
}

// Averages the colours seen through the surface over a cone of rays around the refracted
// direction. refracted is set to false, with a zero colour returned, when refractDirection yields
// a zero vector.
Rgba SampleTracer::transmittedColour(std::size_t target, std::uint64_t pixel, const Vec3& direction, int faceMode,
                                     const raytrace::RayCaster::Hit& hit, const SurfacePoint& point, TraceDepth depth,
                                     const RayState& ray, double roughness, bool& refracted) const
{
    const ShadingState& state = context_.state;
    // Rougher surfaces use more rays and thereby a wider cone: roughness 0 gives 1 ray, 0.5 gives
    // 9 and 1 gives 17. The roughness must stay within 0 to 1, since the count indexes the 20
    // stored directions.
    const int rays = ray.spreadDone ? 1 : int(std::floor(double(kSpreadDirections - 4) * roughness)) + 1;
    const double thickness = state.thickness(point);
    Vec3 d0 = direction;
    // Zero thickness means a thin sheet: the ray goes straight on, and the h > 0 test in trace
    // keeps it from taking the volume exit.
    if (thickness > 0.0)
        d0 = refractDirection(state, point, direction);
    refracted = dot(d0, d0) > 0.0;
    if (!refracted)
        return {0.0, 0.0, 0.0, 0.0};
    // a and b are perpendicular to d0 and to each other, so they carry the local x and y of the
    // stored directions while d0 carries z.
    Vec3 a = cross(d0, leastAxis(d0));
    Vec3 b = cross(d0, a);
    // Turns the pattern by a random angle so that its fixed layout does not repeat from pixel to
    // pixel. A single ray uses entry 0, which lies on d0, and a turn would not change it.
    if (rays > 1) {
        const double angle = double(threadRandom15()) / double(kThreadRandomMax) * 2.0 * std::numbers::pi;
        const double c = std::cos(angle), s = std::sin(angle);
        // Kept in a temporary because b's new value still needs the unturned a.
        const Vec3 turnedA = a * c + b * s;
        b = b * c - a * s;
        a = turnedA;
    }
    RayState inside;
    inside.inTransmission = 1;
    inside.spreadDone = 1;
    inside.insideVolume = 1;
    inside.volumeThickness = thickness;
    inside.volumeEntry = point.position;
    // Stores the direction before refraction, which the ray takes up again when it leaves the
    // volume.
    inside.volumeDirection = direction;
    const Vec3 start = point.position + context_.caster->epsilon * d0;
    TraceDepth next = depth;
    ++next.depth;
    Rgba sum{0.0, 0.0, 0.0, 0.0};
    SampleResults results(targets_.size());
    for (int i = 0; i < rays; ++i) {
        const Vec3& s = context_.spread[std::size_t(i)];
        trace(pixel, start, a * s[0] + b * s[1] + d0 * s[2], faceMode, hit.primitive, next, inside, results);
        for (std::size_t k = 0; k < 4; ++k)
            sum[k] += results[target][k];
    }
    // Each ray has equal weight, and alpha is averaged like the colour channels.
    for (double& v : sum)
        v /= double(rays);
    return sum;
}

// The camera with an orthonormal frame. The image plane is spanned by right and up, so an up
// vector that is not perpendicular to the view (up (0, 1, 0) for an oblique view) would shear
// and stretch it: the view direction is made of unit length and the up vector is replaced by
// its unit part perpendicular to the view. An up vector along the view, which gives no frame,
// is replaced by the axis of the view's smallest component, made perpendicular the same way.
RenderCamera withOrthonormalFrame(const RenderCamera& camera)
{
    RenderCamera out = camera;
    const Vec3 view = unit(camera.viewDirection);
    Vec3 up = camera.up - dot(camera.up, view) * view;
    // The limit is relative to the length of the given up vector, so its scale does not matter.
    // Written as a negated comparison, it also catches a zero up vector and NaN. For view (0,
    // -0.6, -0.8) and up (0, 1, 0) the remainder is (0, 0.64, -0.48), which becomes (0, 0.8,
    // -0.6).
    if (!(dot(up, up) > 1e-24 * dot(camera.up, camera.up))) {
        const Vec3 axis = leastAxis(view);
        up = axis - dot(axis, view) * view;
    }
    out.viewDirection = view;
    out.up = unit(up);
    return out;
}

// The camera-to-world frame of the view: columns right, up, back and eye.
Matrix4 cameraToWorld(const RenderCamera& camera, Vec3& right)
{
    const Vec3 back = -camera.viewDirection;
    right = cross(camera.up, back);
    const Vec3& up = camera.up;
    return {right[0], right[1], right[2], 0.0, up[0],         up[1],         up[2],         0.0,
            back[0],  back[1],  back[2],  0.0, camera.eye[0], camera.eye[1], camera.eye[2], 1.0};
}

// A single double-sided material makes the rays accept both faces for the whole scene. trace then
// has to sort out the back faces of single-sided materials itself.
int rayFaceMode(const RenderTarget& first, const qvnx::RenderMaterialTable& materials)
{
    for (std::size_t m = 0; m < materials.doubleSided.size(); ++m)
        if (materials.doubleSided.at(m)->doubleSided)
            return raytrace::kAnyFace;
    switch (first.faceMode) {
    case 0: return raytrace::kFrontFaces;
    case 1: return raytrace::kBackFaces;
    default: return raytrace::kAnyFace;
    }
}

bool holdsTexture(const qvnx::RecordVector168& list, std::size_t material)
{
    return material < list.size() && list.at(material)->image.data != nullptr;
}

// One bit per material index: the materials whose normal maps need a tangent frame.
std::vector<bool> materialsNeedingTangents(const qvnx::RenderMaterialTable& materials)
{
    const qvnx::RecordVector168& normal = materials.slotEntries[kChannelNormal];
    const qvnx::RecordVector168& clearcoat = materials.slotEntries[kChannelClearcoatNormal];
    std::vector<bool> bits(std::max(normal.size(), clearcoat.size()), false);
    // The two lists can differ in length, so holdsTexture checks the index per list. Object-space
    // normal maps need no tangent frame, but that setting does not exempt clearcoat normal maps.
    for (std::size_t m = 0; m < bits.size(); ++m)
        bits[m] = (holdsTexture(normal, m) && materials.objectSpaceNormals == 0) || holdsTexture(clearcoat, m);
    return bits;
}

bool isEmpty(const AttributeView& view) { return !view.present() || view.indexCount == 0 || view.valueCount == 0; }

// Refuses a render before any pixel is written. The three listed codes need normals; tangents
// matter just for PBR, and only on meshes that have a UV set and use a material marked by
// materialsNeedingTangents. The first mesh that fails decides the message.
Result checkMeshAttributes(const raytrace::RayCaster& caster, const qvnx::RenderMaterialTable& materials, int code)
{
    if (code != kShadeDiffuse && code != kShadePbr && code != kShadeNormals)
        return Result();
    const std::vector<bool> needsTangents =
        code == kShadePbr ? materialsNeedingTangents(materials) : std::vector<bool>{};
    for (const TangentSpaceContext& view : caster.meshViews) {
        if (view.positions.indices == nullptr || view.positions.indexCount == 0)
            continue;
        if (isEmpty(view.normals))
            return Result(1, "Missing normals.");
        if (code != kShadePbr || !(isEmpty(view.tangents) || isEmpty(view.bitangents)))
            continue;
        const bool hasUvSet =
            std::any_of(view.uvSets.begin(), view.uvSets.end(), [](const AttributeView& set) { return set.present(); });
        if (!hasUvSet)
            continue;
        // Per-triangle ids take precedence over the mesh's single material id. Duplicates are
        // kept, as the search below stops at the first match.
        std::vector<std::int64_t> used;
        if (view.triangleMaterialIds != nullptr && view.triangleMaterialIds->size() > 0)
            for (std::size_t i = 0; i < view.triangleMaterialIds->size(); ++i)
                used.push_back(std::int64_t((*view.triangleMaterialIds)[i]));
        else
            used.push_back(view.materialId);
        for (std::int64_t m : used)
            if (m >= 0 && std::size_t(m) < needsTangents.size() && needsTangents[std::size_t(m)])
                return Result(1, "Missing tangents.");
    }
    return Result();
}

void toneMapTarget(qvnmat::Image& image, std::uint64_t pixels)
{
#pragma omp parallel for schedule(dynamic, 64)
    for (std::int64_t g = 0; g < std::int64_t(pixels); ++g)
        image.setPlainPixel(toneMapNeutralPixel(image.getPixel(std::uint64_t(g))), std::uint64_t(g));
}

} // namespace

std::vector<std::array<double, 2>> pixelSamplePositions(int samples)
{
    // Clamping comes before the cast because a negative count would wrap around to a huge unsigned
    // one.
    return multisamplePattern(static_cast<std::uint64_t>(std::max(samples, 0)));
}

int samplesPerPixel(int requested) { return static_cast<int>(pixelSamplePositions(requested).size()); }

std::array<double, 4> toneMapNeutralPixel(const std::array<double, 4>& colour)
{
    Vec3 c{};
    // Decodes to approximately linear light with a 2.2 power; the last loop applies the inverse.
    for (std::size_t k = 0; k < 3; ++k)
        c[k] = std::pow(clamp01(colour[k]), 2.2);
    const double x = std::min({c[0], c[1], c[2]});
    // Subtracts a small offset taken from the darkest channel. At x = 0.04 it is 0.04 - 0.01 =
    // 0.03, and at 0.08 both branches give 0.04, so there is no jump.
    const double offset = x < 0.08 ? x - 6.25 * x * x : 0.04;
    c = c - splat(offset);
    const double startCompression = 0.8 - 0.04;
    const double peak = std::max({c[0], c[1], c[2]});
    if (peak >= startCompression) {
        const double d = 1.0 - startCompression;
        // Squeezes peaks from 0.76 upwards towards 1, starting without a jump since a peak of 0.76
        // maps to itself. White arrives here as 0.96 and becomes 1 - 0.0576 / 0.44, about 0.87.
        const double newPeak = 1.0 - d * d / (peak + d - startCompression);
        c = c * (newPeak / peak);
        // The more the peak was reduced, the more the colour is mixed towards a neutral grey of
        // the same peak, so strong highlights lose saturation.
        const double g = 1.0 - 1.0 / (0.15 * (peak - newPeak) + 1.0);
        c = mix(c, splat(newPeak), g);
    }
    std::array<double, 4> out{};
    for (std::size_t k = 0; k < 3; ++k)
        out[k] = std::pow(clamp01(c[k]), 1.0 / 2.2);
    out[3] = colour[3];
    return out;
}

void rayCastImage(const std::vector<RenderTarget>& targets, const raytrace::RayCaster& caster,
                  const qvnx::RenderMaterialTable& materials, const RenderCamera& requestedCamera,
                  const RenderProgress& progress)
{
    if (targets.empty())
        return;
    const std::uint64_t width = targets[0].image->width;
    const std::uint64_t height = targets[0].image->height;
    for (const RenderTarget& target : targets)
        if (target.image->width != width || target.image->height != height) {
            logError(3) << "Unable to perform raycasting: all targets must have same dimensions." << std::endl;
            return;
        }
    if (width == 0 || height == 0)
        return;

    const RenderCamera camera = withOrthonormalFrame(requestedCamera);
    Vec3 right{};
    const Matrix4 toWorld = cameraToWorld(camera, right);
    Matrix4 toCamera{};
    invertMatrix4(toWorld, toCamera);
    const Box3 sceneBox{{caster.boundsMin[0], caster.boundsMin[1], caster.boundsMin[2]},
                        {caster.boundsMax[0], caster.boundsMax[1], caster.boundsMax[2]}};
    const Box3 cameraBox = transformBox(toCamera, sceneBox);
    // The scene box in camera space has its nearest face at -max z. The floor of 0.0001 covers a
    // camera inside or beyond the box.
    const double near = -cameraBox.max[2] > 0.0001 ? -cameraBox.max[2] : 0.0001;
    double halfWidth = camera.orthoHalfWidth, halfHeight = camera.orthoHalfHeight;
    if (camera.projection != 1) {
        // fieldOfView is the full vertical angle in radians. Both half sizes scale with near, so
        // near cancels when the ray direction is normalised.
        halfHeight = near * std::tan(camera.fieldOfView / 2.0);
        halfWidth = halfHeight * double(width) / double(height);
    }

    RayCastContext context;
    context.caster = &caster;
    setupShadingState(context.state, caster, materials, camera);
    const double extent = std::max(cameraBox.max[0] - cameraBox.min[0], cameraBox.max[1] - cameraBox.min[1]);
    // Converts the line width from pixels to scene units: width 2, extent 10 and 1000 pixels on
    // the longer side give 0.02.
    context.state.camera.lineWidth = camera.lineWidth * extent / double(std::max(width, height));
    context.showBackFaces = targets[0].faceMode == 2;
    context.spread = spreadDirections();
    const int faceMode = rayFaceMode(targets[0], materials);
    const std::vector<std::array<double, 2>> pattern = pixelSamplePositions(camera.sampleCount);
    const SampleTracer tracer(targets, context);

    const std::uint64_t pixels = width * height;
    std::atomic<std::uint64_t> done{0};
    // Shared by the threads and touched only inside the critical section. Threads may arrive there
    // out of order, so the comparison keeps the reported percentages rising.
    std::int64_t lastPercent = 0;
#pragma omp parallel for schedule(dynamic, 64)
    for (std::int64_t gi = 0; gi < std::int64_t(pixels); ++gi) {
        const std::uint64_t g = std::uint64_t(gi);
        const double column = double(g % width), row = double(g / width);
        std::vector<Rgba> sums(targets.size(), Rgba{0.0, 0.0, 0.0, 0.0});
        SampleResults results(targets.size());
        for (const std::array<double, 2>& offset : pattern) {
            // Maps the sample to -1..1 across the image: with 4 columns, column 0 at offset 0.5
            // gives -0.75. Row 0 lies at the bottom of the view, since py grows along up.
            const double px = halfWidth * (2.0 * (column + offset[0]) / double(width) - 1.0);
            const double py = halfHeight * (2.0 * (row + offset[1]) / double(height) - 1.0);
            const Vec3 shift = px * right + py * camera.up;
            Vec3 origin = camera.eye, direction = camera.viewDirection;
            // Orthographic rays share a direction and shift their origin; perspective rays share
            // the eye and fan out.
            if (camera.projection == 1)
                origin = camera.eye + shift;
            else
                direction = unit(near * camera.viewDirection + shift);
            tracer.trace(g, origin, direction, faceMode, raytrace::kInvalidIndex, TraceDepth{}, RayState{}, results);
            for (std::size_t t = 0; t < targets.size(); ++t)
                for (std::size_t k = 0; k < 4; ++k)
                    sums[t][k] += results[t][k];
        }
        for (std::size_t t = 0; t < targets.size(); ++t) {
            Rgba pixel = sums[t];
            for (double& v : pixel)
                v /= double(pattern.size());
            targets[t].image->setPlainPixel(pixel, g);
        }
        const std::uint64_t finished = done.fetch_add(1) + 1;
        if (progress) {
            const std::int64_t percent = std::int64_t(finished * 100 / pixels);
#pragma omp critical(qvn_render_progress)
            if (percent > lastPercent) {
                lastPercent = percent;
                progress(double(percent));
            }
        }
    }

    if (camera.toneMapNeutral)
        for (const RenderTarget& target : targets)
            if (target.shadingCode == kShadePbr)
                toneMapTarget(*target.image, pixels);
}

Result renderWithRayCaster(std::uint32_t handle, const qvnx::RenderMaterialTable& materials, const RenderTarget& target,
                           const RenderCamera& camera, const RenderProgress& progress)
{
    // The shared pointer keeps the caster alive until rendering has finished.
    const std::shared_ptr<raytrace::RayCaster> caster = raytrace::rayCasterAt(handle);
    if (!caster)
        return Result(1, "Handle is invalid.");
    const Result attributes = checkMeshAttributes(*caster, materials, target.shadingCode);
    if (attributes.code() != 0)
        return attributes;
    rayCastImage({target}, *caster, materials, camera, progress);
    return Result();
}

} // namespace qvn
