/*
 * Decides for each triangle of an Embree scene whether it can be seen from outside, in up to two
 * phases. The optional view phase renders the scene from cameras placed around its box and adds up
 * the pixels that each triangle covers. The ray phase then takes the usable triangles without a
 * mark and casts rays from their surface until one leaves the scene. The view phase must run
 * first, because its pixel sums become the marks that spare triangles the rays. With diffusion, a
 * seen triangle also marks those across its edges, and a sequential replay removes the influence
 * of thread timing from the result.
 */
#include "raytrace/TriangleVisibility.h"

#include "asset/Adjacency.h"
#include "core/Limits.h"
#include "core/Parallel.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>

namespace qvn {
namespace {

using Clock = std::chrono::steady_clock;

// Stored for a hit pixel and added to its triangle's sum, so three covered pixels give 765.
constexpr std::uint32_t kCovered = 255;
constexpr std::uint32_t kNoNeighbour = kNoIndex;
// One direction set for each ray count from kFewestRays upwards, which makes 249 the largest
// count.
constexpr std::size_t kDirectionSets = 150;
constexpr std::uint32_t kFewestRays = 100;
// Has to stay three times kBorderRaysPerEdge: rayOrigin divides the ray number by that to get an
// edge, and the edge indexes an array of three corners.
constexpr std::uint32_t kBorderRays = 21;
constexpr std::uint32_t kBorderRaysPerEdge = 7;
constexpr double kMeanRaysPerTriangle = 75.0;
constexpr double kSharpCornerCosine = 0.8;
constexpr double kSharpCornerInset = 0.025;
constexpr std::uint32_t kSharpCornerRays = 40;
// Rays start on a triangle's own surface; hits nearer than this are ignored so that the triangle
// does not block them itself.
constexpr float kOcclusionNear = 1e-6f;
constexpr unsigned kTileSide = 4;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 scale(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double length(const Vec3& a) { return std::sqrt(dot(a, a)); }

Box3 sceneBox(const raytrace::EmbreeData& scene)
{
    Box3 box;
    box.min = scene.boundsMin;
    box.max = scene.boundsMax;
    return box;
}

// Rejects an inverted box, such as an empty one, and non-finite bounds. Equal minimum and maximum
// pass, so a flat scene can still be viewed.
bool boxIsUsable(const Box3& box)
{
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(box.min[i]) || !std::isfinite(box.max[i]) || box.min[i] > box.max[i])
            return false;
    return true;
}

// The scene's triangles as the ray phase reads them: corners widened to double, and for
// every corner the triangle across the edge starting there (kNoNeighbour for none).
// Triangles with an index outside the vertex buffer are left out (never tested, nobody's
// neighbour), so that nothing reads outside the library's buffers.
struct SceneTriangles {
    // Held by reference, so the scene record must outlive this object; measureTriangleVisibility
    // holds it in a shared_ptr meanwhile.
    const raytrace::EmbreeData& scene;
    std::uint64_t count = 0;
    std::vector<std::uint8_t> usable;
    // Indexed by corner (3 * t + k), but the entries are triangle numbers.
    std::vector<std::uint32_t> neighbours;

    explicit SceneTriangles(const raytrace::EmbreeData& s) : scene(s), count(s.triangleCapacity)
    {
        usable.assign(count, 0);
        std::vector<std::uint32_t> indices(3 * count, 0);
        for (std::uint64_t t = 0; t < count; ++t) {
            const std::uint32_t* tri = scene.triangles + 3 * t;
            if (tri[0] < scene.vertexCapacity && tri[1] < scene.vertexCapacity && tri[2] < scene.vertexCapacity) {
                usable[t] = 1;
                std::copy(tri, tri + 3, indices.begin() + std::ptrdiff_t(3 * t));
            }
        }
        // A left-out triangle becomes (0, 0, 0), which repeats a vertex and so has no edges.
        std::vector<std::uint32_t> cornerNext;
        // The vertex count is raised to at least 1 because left-out triangles refer to vertex 0
        // even when the vertex buffer is empty.
        computeCornerAdjacency(indices, std::max<std::size_t>(scene.vertexCapacity, 1), cornerNext);
        neighbours.resize(cornerNext.size());
        // cornerNext names a corner, and dividing by 3 gives its triangle: corner 7 belongs to
        // triangle 2.
        for (std::size_t c = 0; c < cornerNext.size(); ++c)
            neighbours[c] = cornerNext[c] == kNoIndex ? kNoNeighbour : cornerNext[c] / 3;
    }

    // The indices are not checked here, so t must be a triangle with usable[t] set.
    std::array<Vec3, 3> corners(std::uint64_t t) const
    {
        std::array<Vec3, 3> out;
        for (int k = 0; k < 3; ++k) {
            const auto v = raytrace::sceneVertex(scene, scene.triangles[3 * t + k]);
            out[k] = {double(v[0]), double(v[1]), double(v[2])};
        }
        return out;
    }

    double area(std::uint64_t t) const
    {
        const auto [a, b, c] = corners(t);
        return 0.5 * length(cross(sub(b, a), sub(c, a)));
    }
};

// ---- Views -------------------------------------------------------------------------------

RenderCamera visibilityCamera(const ViewPose& pose)
{
    RenderCamera camera;
    camera.fieldOfView = kVisibilityFieldOfView;
    camera.eye = pose.eye;
    camera.viewDirection = pose.viewDirection;
    camera.up = pose.up;
    return camera;
}

// Renders every view and adds its covered pixels to visibility.
void renderViews(const raytrace::EmbreeData& scene, const VisibilityParams& params, UIntVector& visibility,
                 CommonProgressUpdate* progress, VisibilityStats& stats)
{
    const std::vector<ViewPose> poses = visibilityViewPoses(params, sceneBox(scene));
    VisibilityBuffer buffer;
    buffer.width = params.imageWidth;
    buffer.height = params.imageHeight;
    // Rounded up, because the renderer casts whole 4 x 4 tiles: a 5 x 5 image has 2 x 2 tiles and
    // counts as 64 rays, not 25.
    const std::uint64_t tiles =
        ((buffer.width + kTileSide - 1) / kTileSide) * ((buffer.height + kTileSide - 1) / kTileSide);
    for (std::size_t v = 0; v < poses.size(); ++v) {
        // No progress object is passed on, since the renderer would report 0 to 100 for each view;
        // this loop reports 0 to 50 over all views, and the ray phase goes on from there.
        renderVisibilityView(scene, visibilityCamera(poses[v]), buffer, nullptr);
        accumulateViewHits(buffer, visibility);
        stats.viewRays += tiles * 16;
        if (progress)
            progress->update(double(v + 1) / double(poses.size()) * 50.0);
    }
    stats.viewCount = poses.size();
}

// ---- Rays ----------------------------------------------------------------------------------

bool rayEscapes(RTCScene scene, RTCIntersectContext& context, const Vec3& origin, const Vec3& direction)
{
    RTCRay ray{};
    ray.org_x = float(origin[0]);
    ray.org_y = float(origin[1]);
    ray.org_z = float(origin[2]);
    ray.tnear = kOcclusionNear;
    ray.dir_x = float(direction[0]);
    ray.dir_y = float(direction[1]);
    ray.dir_z = float(direction[2]);
    ray.time = 0.0f;
    ray.tfar = std::numeric_limits<float>::infinity();
    ray.mask = 0xFFFFFFFFu;
    ray.id = raytrace::kInvalidIndex;
    ray.flags = 0;
    // An occlusion query only answers whether anything lies on the ray and need not find the
    // nearest hit, which is enough here.
    rtcOccluded1(scene, &context, &ray);
    // The library sets tfar to -infinity when something blocks the ray.
    return ray.tfar >= 0.0f;
}

// Fractional part in single precision, as the low-discrepancy sequence is defined.
float fraction(float x) { return x - std::floor(x); }

// Origin j of a triangle's rays: 7 points per edge on its border, then the R2 sequence.
Vec3 rayOrigin(const std::array<Vec3, 3>& t, std::uint32_t j)
{
    // Ray 10, for example, has edge 1 and f = 3/7, so it starts three sevenths of the way from
    // corner 1 to corner 2. f stays below 1, so no corner is used twice.
    if (j < kBorderRays) {
        const std::uint32_t edge = j / kBorderRaysPerEdge;
        const double f = double(j % kBorderRaysPerEdge) / double(kBorderRaysPerEdge);
        const Vec3& from = t[edge];
        const Vec3& to = t[(edge + 1) % 3];
        return add(from, scale(sub(to, from), f));
    }
    const float n = float(j + 1);
    const double u = fraction(n * 0.7548776f);
    const double v = fraction(n * 0.56984025f);
    const Vec3 ab = sub(t[1], t[0]), ac = sub(t[2], t[0]);
    // u and v fill the unit square, and the half beyond the diagonal is folded back into the
    // triangle. For j = 21, n is 22, u is about 0.607 and v about 0.536; their sum exceeds 1, so
    // the weights become 0.393 and 0.464.
    if (u + v < 1.0)
        return add(t[0], add(scale(ab, u), scale(ac, v)));
    return add(t[0], add(scale(ab, 1.0 - u), scale(ac, 1.0 - v)));
}

// The first sharp corner (unit edges meeting with a cosine above 0.8) as its index, or -1.
int sharpCorner(const std::array<Vec3, 3>& t)
{
    for (int p = 0; p < 3; ++p) {
        const Vec3& corner = t[p];
        const Vec3 toQ = unitDirection(t[(p + 1) % 3], corner);
        const Vec3 toS = unitDirection(t[(p + 2) % 3], corner);
        // A cosine of 0.8 is an angle of about 36.9 degrees. A triangle can have two corners
        // sharper than that; only the one with the lower index is returned.
        if (dot(toQ, toS) > kSharpCornerCosine)
            return p;
    }
    return -1;
}

// What the threads share and only read during the ray phase. The members are references to locals
// of measureTriangleVisibility. areas and totalArea cover just the usable triangles that were
// unmarked at the start, which are the only ones that can be tested.
struct RayPhase {
    const SceneTriangles& triangles;
    const std::vector<std::vector<Vec3>>& directionSets;
    const std::vector<double>& areas;
    double totalArea = 0.0;
};

// Whether a ray from triangle t escapes the scene; rays counts the rays cast.
bool triangleEscapes(const RayPhase& phase, std::uint64_t t, std::uint64_t& rays)
{
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCScene scene = phase.triangles.scene.scene;
    const std::array<Vec3, 3> corners = phase.triangles.corners(t);
    const std::uint32_t m = visibilityRayCount(phase.areas[t], phase.totalArea, phase.triangles.count);
    // Set k holds k + kFewestRays directions, so this one has exactly m and ray j takes direction
    // j. Origins and directions are fixed, so the answer depends on the triangle and not on the
    // thread or the moment, which replaySequentialMarks relies on.
    const std::vector<Vec3>& set = phase.directionSets[m - kFewestRays];
    for (std::uint32_t j = 0; j < m; ++j) {
        ++rays;
        // The first ray that escapes settles the triangle; only a hidden one costs the full number
        // of rays.
        if (rayEscapes(scene, context, rayOrigin(corners, j), set[j]))
            return true;
    }
    // A sharp corner hides its tip from the border points: a few more rays from just
    // inside it.
    const int p = sharpCorner(corners);
    if (p < 0)
        return false;
    const Vec3& tip = corners[p];
    // Adding 0.025 of both edges to the tip gives a point with corner weights 0.95, 0.025 and
    // 0.025, which is inside the triangle and off its border.
    const Vec3 origin = add(tip, add(scale(sub(corners[(p + 1) % 3], tip), kSharpCornerInset),
                                     scale(sub(corners[(p + 2) % 3], tip), kSharpCornerInset)));
    const std::vector<Vec3>& tipSet = phase.directionSets[kSharpCornerRays];
    for (std::uint32_t j = 0; j < kSharpCornerRays; ++j) {
        ++rays;
        if (rayEscapes(scene, context, origin, tipSet[j]))
            return true;
    }
    return false;
}

using Marks = std::vector<std::atomic<std::uint32_t>>;

// kUntested remains on triangles that were skipped as marked or not usable; the replay uses it to
// find the tests it still has to make.
enum class Outcome : std::uint8_t { kUntested = 0, kHidden = 1, kEscapes = 2 };

void markNeighbours(const SceneTriangles& triangles, std::uint64_t t, Marks& marks)
{
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t n = triangles.neighbours[3 * t + k];
        // Several threads may mark the same neighbour, hence the atomics; they all store 1, so
        // their order does not matter.
        if (n != kNoNeighbour)
            marks[n].store(1, std::memory_order_relaxed);
    }
}

// Tests every unmarked triangle in parallel. A triangle found visible marks itself (and,
// with diffusion, its neighbours), so that later turns skip what is settled.
void castTriangleRays(const RayPhase& phase, bool diffusion, Marks& marks, std::vector<Outcome>& outcomes,
                      CommonProgressUpdate* progress, double start, double span, VisibilityStats& stats)
{
    const std::uint64_t count = phase.triangles.count;
    std::atomic<int> reported{-1};
    // Summed over the threads by the reduction. The cost of a triangle ranges from one ray to 249
    // + 40 = 289 for a hidden one with a sharp corner, so the loop hands out blocks of 64
    // dynamically instead of equal shares.
    std::uint64_t rays = 0, tested = 0;
#pragma omp parallel for schedule(dynamic, 64) reduction(+ : rays, tested)
    for (std::int64_t i = 0; i < std::int64_t(count); ++i) {
        const auto t = std::uint64_t(i);
        // Relaxed order is enough: missing a mark that another thread has just set costs an extra
        // test, and under diffusion the replay settles the marks afterwards.
        if (!phase.triangles.usable[t] || marks[t].load(std::memory_order_relaxed) != 0)
            continue;
        ++tested;
        const bool escapes = triangleEscapes(phase, t, rays);
        outcomes[t] = escapes ? Outcome::kEscapes : Outcome::kHidden;
        if (escapes) {
            if (diffusion)
                markNeighbours(phase.triangles, t, marks);
            marks[t].store(1, std::memory_order_relaxed);
        }
        if (progress) {
            const double percent = double(t) / double(count) * span + start;
            // The first check keeps most iterations out of the critical section; the second is
            // needed because another thread may have reported the same percentage in the meantime.
            // Blocks finish out of order, and a lower percentage than the last one is dropped.
            if (int(percent) > reported.load(std::memory_order_relaxed)) {
                QVN_CRITICAL
                {
                    if (int(percent) > reported.load(std::memory_order_relaxed)) {
                        reported.store(int(percent), std::memory_order_relaxed);
                        progress->update(percent);
                    }
                }
            }
        }
    }
    stats.occlusionRays += rays;
    stats.testedTriangles += tested;
}

// With diffusion, which triangles a parallel run skips depends on timing. The marks of a
// sequential run follow from the outcomes alone (a triangle's rays do not depend on the
// marks), so they are replayed in triangle order; a triangle that the sequential order
// tests but the parallel run skipped is tested now.
void replaySequentialMarks(const RayPhase& phase, const std::vector<std::uint32_t>& viewMarks,
                           std::vector<Outcome>& outcomes, Marks& marks, VisibilityStats& stats)
{
    const std::uint64_t count = phase.triangles.count;
    // Puts back the marks from before the parallel loop, so that only the outcomes carry over and
    // not the marks that depended on timing.
    for (std::uint64_t t = 0; t < count; ++t)
        marks[t].store(viewMarks[t], std::memory_order_relaxed);
    std::uint64_t rays = 0;
    for (std::uint64_t t = 0; t < count; ++t) {
        if (!phase.triangles.usable[t] || marks[t].load(std::memory_order_relaxed) != 0)
            continue;
        if (outcomes[t] == Outcome::kUntested) {
            ++stats.testedTriangles;
            outcomes[t] = triangleEscapes(phase, t, rays) ? Outcome::kEscapes : Outcome::kHidden;
        }
        if (outcomes[t] == Outcome::kEscapes) {
            // A mark can also land on a lower-numbered triangle that has had its turn: when
            // triangle 5 escapes, its neighbour 2 is marked even if its own rays found it hidden.
            // A higher-numbered neighbour is skipped when the loop reaches it.
            markNeighbours(phase.triangles, t, marks);
            marks[t].store(1, std::memory_order_relaxed);
        }
    }
    stats.occlusionRays += rays;
}

// Copies the marks out and gives 1 to an unmarked triangle beside one whose mark is 1. Reading
// marks while writing visibility limits this to one more edge: in a strip A, B, C, D where only A
// escapes, A and B are marked, C gets 1 here and D stays 0.
void resolveWithDiffusion(const SceneTriangles& triangles, const Marks& marks, UIntVector& visibility)
{
    for (std::uint64_t t = 0; t < triangles.count; ++t) {
        const std::uint32_t mark = marks[t].load(std::memory_order_relaxed);
        if (mark != 0) {
            *visibility.at(t) = mark;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t n = triangles.neighbours[3 * t + k];
            if (n != kNoNeighbour && marks[n].load(std::memory_order_relaxed) == 1) {
                *visibility.at(t) = 1;
                break;
            }
        }
    }
}

} // namespace

// ---- Public operations ----------------------------------------------------------------------

std::uint32_t visibilityRayCount(double area, double totalArea, std::uint64_t triangleCount)
{
    // In double and clamped before the conversion: the share is 0/0 when every triangle is
    // degenerate and may exceed any integer for one dominant triangle.
    double share = totalArea > 0.0 ? area / totalArea * double(triangleCount) * kMeanRaysPerTriangle : 0.0;
    // Infinite areas can still give NaN here. std::clamp would pass it through, and converting NaN
    // to an integer is undefined.
    if (std::isnan(share))
        share = 0.0;
    // A triangle with a fifth of the total area among 10 triangles gets 0.2 * 10 * 75 = 150 rays;
    // one of average area would get 75 and is raised to 100.
    const auto s = std::uint32_t(std::clamp(share, 100.0, 250.0));
    // Keeps the count within the direction sets: a share of 250 gives min(150, 149) + 100 = 249.
    return std::min<std::uint32_t>(s - kFewestRays, kDirectionSets - 1) + kFewestRays;
}

void accumulateViewHits(const VisibilityBuffer& buffer, UIntVector& visibility)
{
    const std::size_t pixels = std::min(buffer.hit.size(), buffer.primitive.size());
    const std::size_t size = visibility.size();
    std::uint32_t* values = visibility.data();
    for (std::size_t p = 0; p < pixels; ++p) {
        // The hit flag has to be checked as well as the index, because a missed pixel keeps
        // whatever primitive number it held before.
        if (buffer.hit[p] == 0 || buffer.primitive[p] >= size)
            continue;
        std::uint32_t& value = values[buffer.primitive[p]];
        const std::uint32_t add = buffer.hit[p];
        // Saturates instead of wrapping round, since a wrapped sum could come out as 0 and make a
        // seen triangle look unseen.
        value = value > std::numeric_limits<std::uint32_t>::max() - add ? std::numeric_limits<std::uint32_t>::max()
                                                                        : value + add;
    }
}

void fibonacciSphereDirections(std::uint32_t n, std::vector<Vec3>& directions)
{
    directions.resize(n);
    // The golden angle, with pi written to ten decimals.
    const double golden = (3.0 - std::sqrt(5.0)) * 3.1415926535;
    for (std::uint32_t i = 0; i < n; ++i) {
        // The middle of slice i when the height from -1 to 1 is cut into n equal slices, which
        // have equal areas on a sphere. For n = 100 it runs from -0.99 to 0.99, so the poles are
        // not reached and the root below stays real.
        const double y = -1.0 + (double(i) + 0.5) * 2.0 / double(n);
        const double r = std::sqrt(1.0 - y * y);
        // i + 1 runs from 1 to n, and the remainder turns the last one into 0, so the final
        // direction has angle 0.
        const double phi = std::fmod(double(i + 1), double(n)) * golden;
        Vec3 d{r * std::cos(phi), y, r * std::sin(phi)};
        const double len = length(d);
        if (len > 0.0)
            d = scale(d, 1.0 / len);
        directions[i] = d;
    }
}

void setupViewFrame(ViewFrame& frame, const RenderCamera& camera, std::uint64_t width, std::uint64_t height,
                    const Box3& box)
{
    frame.up = camera.up;
    frame.forward = camera.viewDirection;
    frame.eye = camera.eye;
    // With forward = (0, 0, -1) and up = (0, 1, 0) this gives (1, 0, 0). The result has unit
    // length only if up and forward are perpendicular unit vectors, as those from
    // visibilityViewPoses are.
    frame.right = cross(frame.up, scale(frame.forward, -1.0));
    frame.width = width;
    frame.height = height;
    const Vec3& r = frame.right;
    const Vec3& u = frame.up;
    const Vec3& f = frame.forward;
    const Vec3& e = frame.eye;
    // The axes are rows and the eye is the last row, so points multiply from the left as row
    // vectors. The third axis is -forward: what lies ahead of the camera has negative z.
    frame.cameraToWorld = {r[0],  r[1],  r[2],  0.0, u[0], u[1], u[2], 0.0,
                           -f[0], -f[1], -f[2], 0.0, e[0], e[1], e[2], 1.0};
    Matrix4 worldToCamera{};
    invertMatrix4(frame.cameraToWorld, worldToCamera);
    frame.cameraBox = transformBox(worldToCamera, box);
    // The largest z in camera space belongs to the nearest side of the box. A box from z = -7 to z
    // = -3 gives near = 3, and a negative near means that the box reaches behind the eye.
    frame.near = -frame.cameraBox.max[2];
    frame.halfHeight = frame.near * std::tan(camera.fieldOfView / 2.0);
    frame.halfWidth = height == 0 ? 0.0 : double(width) / double(height) * frame.halfHeight;
}

Result renderVisibilityView(const raytrace::EmbreeData& scene, const RenderCamera& camera, VisibilityBuffer& buffer,
                            CommonProgressUpdate* progress)
{
    const std::uint64_t width = buffer.width, height = buffer.height;
    const std::size_t pixels = std::size_t(width * height);
    buffer.hit.resize(pixels, 0);
    buffer.primitive.resize(pixels, 0);
    if (buffer.withDepth)
        buffer.depth.resize(pixels, 0.0f);
    if (pixels == 0 || scene.scene == nullptr)
        return Result{};
    ViewFrame frame;
    setupViewFrame(frame, camera, width, height, sceneBox(scene));
    // With part of the box behind the camera (or a box that is not finite) nothing is drawn.
    if (!(frame.near >= 0.0) || !std::isfinite(frame.halfWidth) || !std::isfinite(frame.halfHeight))
        return Result{};

    const std::uint64_t tilesX = (width + kTileSide - 1) / kTileSide;
    const std::uint64_t tiles = tilesX * ((height + kTileSide - 1) / kTileSide);
    const Vec3 planeCentre = add(frame.eye, scale(frame.forward, frame.near));
    std::uint64_t tilesDone = 0;
#pragma omp parallel for schedule(dynamic, 64)
    for (std::int64_t tile = 0; tile < std::int64_t(tiles); ++tile) {
        const std::uint64_t column0 = kTileSide * (std::uint64_t(tile) % tilesX);
        const std::uint64_t row0 = kTileSide * (std::uint64_t(tile) / tilesX);
        // rtcIntersect16 requires this mask to be aligned to 64 bytes; -1 switches a lane on.
        alignas(64) int valid[16];
        RTCRayHit16 packet;
        for (unsigned lane = 0; lane < 16; ++lane) {
            valid[lane] = -1;
            // Lanes run down the columns of the tile: lane 6 is column 1, row 2. Lanes beyond the
            // last column or row are traced too and dropped when the results are read, which must
            // use the same mapping.
            const std::uint64_t x = column0 + lane / kTileSide, y = row0 + lane % kTileSide;
            // Samples the left edge of each pixel: with width 4 and halfWidth 1 the offsets are
            // -1, -0.5, 0 and 0.5. Rows likewise start at -halfHeight, so row 0 is at the bottom
            // of the view.
            const double h = double(x) / double(width) * 2.0 * frame.halfWidth - frame.halfWidth;
            const double v = double(y) / double(height) * 2.0 * frame.halfHeight - frame.halfHeight;
            const Vec3 target = add(planeCentre, add(scale(frame.right, h), scale(frame.up, v)));
            const Vec3 d = unitDirection(target, frame.eye);
            packet.ray.org_x[lane] = float(frame.eye[0]);
            packet.ray.org_y[lane] = float(frame.eye[1]);
            packet.ray.org_z[lane] = float(frame.eye[2]);
            packet.ray.dir_x[lane] = float(d[0]);
            packet.ray.dir_y[lane] = float(d[1]);
            packet.ray.dir_z[lane] = float(d[2]);
            packet.ray.tnear[lane] = 0.0f;
            packet.ray.tfar[lane] = std::numeric_limits<float>::infinity();
            packet.ray.time[lane] = 0.0f;
            packet.ray.mask[lane] = 0xFFFFFFFFu;
            packet.ray.id[lane] = raytrace::kInvalidIndex;
            packet.ray.flags[lane] = 0;
            // Embree writes the hit fields only for lanes that hit something, so this preset is
            // how a miss is recognised below.
            packet.hit.geomID[lane] = RTC_INVALID_GEOMETRY_ID;
            packet.hit.primID[lane] = RTC_INVALID_GEOMETRY_ID;
            packet.hit.instID[0][lane] = RTC_INVALID_GEOMETRY_ID;
        }
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        rtcIntersect16(valid, scene.scene, &context, &packet);
        for (unsigned lane = 0; lane < 16; ++lane) {
            const std::uint64_t x = column0 + lane / kTileSide, y = row0 + lane % kTileSide;
            if (x >= width || y >= height)
                continue;
            // Each pixel belongs to exactly one tile, so the threads write to separate elements
            // and need no lock for the buffers.
            const std::size_t p = std::size_t(y * width + x);
            const bool hit = packet.hit.geomID[lane] != RTC_INVALID_GEOMETRY_ID;
            buffer.hit[p] = hit ? std::uint8_t(kCovered) : 0;
            if (hit)
                buffer.primitive[p] = packet.hit.primID[lane];
            // After a hit tfar holds the distance along the ray; -1 stands for a miss, which no
            // real distance can equal.
            if (buffer.withDepth)
                buffer.depth[p] = hit ? packet.ray.tfar[lane] : -1.0f;
        }
        // The counter is shared, so it is raised and reported in one critical section; this also
        // keeps the percentages rising.
        if (progress) {
            QVN_CRITICAL
            {
                ++tilesDone;
                progress->update(double(tilesDone) * 100.0 / double(tiles));
            }
        }
    }
    return Result{};
}

std::vector<ViewPose> visibilityViewPoses(const VisibilityParams& params, const Box3& box)
{
    std::vector<ViewPose> poses;
    const std::uint32_t elevations = params.elevationSteps, azimuths = params.azimuthSteps;
    if (elevations == 0 || azimuths == 0 || !boxIsUsable(box) || params.imageWidth == 0 || params.imageHeight == 0)
        return poses;
    const Vec3 centre = scale(add(box.min, box.max), 0.5);
    const double radius = 0.5 * length(sub(box.max, box.min));
    const double half = kVisibilityFieldOfView / 2.0;
    const double aspect =
        params.imageWidth < params.imageHeight ? double(params.imageWidth) / double(params.imageHeight) : 1.0;
    // Far enough for the sphere around the box to fit the view. With half = 45 degrees and aspect
    // 1 the distance is 0.707 + 1 = 1.707 radii, while the sphere just touches the view's edges at
    // 1.414. An image narrower than high has aspect below 1 and moves the eye further out.
    const double distance = radius * std::sin(half) + radius / (aspect * std::tan(half));
    const double F = double(elevations);
    // Spreads the elevations evenly about the equator without reaching the poles: 3 steps start at
    // 60 degrees and go down by 60, giving 60, 0 and -60. A single step gives 0, and its step
    // width is set to 0 to avoid dividing by F - 1 = 0.
    const double firstElevation = (1.0 - 1.0 / F) * std::numbers::pi / 2.0;
    const double elevationStep = elevations > 1 ? (1.0 - 1.0 / F) * std::numbers::pi / (F - 1.0) : 0.0;
    poses.reserve(std::size_t(elevations) * azimuths);
    for (std::uint32_t i = 0; i < elevations; ++i) {
        const double e = firstElevation - double(i) * elevationStep;
        for (std::uint32_t j = 0; j < azimuths; ++j) {
            const double a = 2.0 * std::numbers::pi * double(j) / double(azimuths);
            const Vec3 outward{std::cos(e) * std::sin(a), std::sin(e), std::cos(e) * std::cos(a)};
            ViewPose pose;
            pose.eye = add(centre, scale(outward, distance));
            pose.viewDirection = scale(outward, -1.0);
            // The derivative of outward with respect to e, hence a unit vector perpendicular to
            // the view direction, as setupViewFrame needs for its right axis.
            pose.up = {-std::sin(e) * std::sin(a), std::cos(e), -std::sin(e) * std::cos(a)};
            poses.push_back(pose);
        }
    }
    return poses;
}

Result measureTriangleVisibility(std::uint32_t handle, const VisibilityParams& params, UIntVector& visibility,
                                 CommonProgressUpdate* progress, VisibilityStats& stats)
{
    stats = VisibilityStats{};
    const std::shared_ptr<raytrace::EmbreeData> record = raytrace::committedEmbreeScene(handle);
    // View images beyond the decoder's texel budget would only exhaust memory.
    const std::uint64_t pixels = std::uint64_t(params.imageWidth) * params.imageHeight;
    // On failure visibility keeps its old content, while stats has already been cleared.
    if (!record || pixels == 0 || (params.useViews && pixels > limits::kMaxImageTexels))
        return Result(1);
    const SceneTriangles triangles(*record);
    const std::uint64_t count = triangles.count;
    // Clearing first makes resize set every element to 0; resize alone would keep sums from an
    // earlier call.
    visibility.clear();
    visibility.resize(count, 0);

    const Clock::time_point viewStart = Clock::now();
    if (params.useViews)
        renderViews(*record, params, visibility, progress, stats);
    stats.viewSeconds = seconds(viewStart);

    const Clock::time_point rayStart = Clock::now();
    std::vector<std::uint32_t> viewMarks(visibility.data(), visibility.data() + count);
    // Spreads the view hits across one edge before the rays. The loop tests visibility, which it
    // does not change, so a neighbour marked here does not pass the mark on. The 1 also replaces a
    // neighbour's pixel sum in viewMarks.
    if (params.useViews && params.diffusion)
        for (std::uint64_t t = 0; t < count; ++t)
            if (*visibility.at(t) != 0)
                for (int k = 0; k < 3; ++k)
                    if (triangles.neighbours[3 * t + k] != kNoNeighbour)
                        viewMarks[triangles.neighbours[3 * t + k]] = 1;
    Marks marks(count);
    std::vector<double> areas(count, 0.0);
    double totalArea = 0.0;
    for (std::uint64_t t = 0; t < count; ++t) {
        marks[t].store(viewMarks[t], std::memory_order_relaxed);
        // Triangles that are already marked cast no rays, so they stay out of the total and the
        // rays are shared out among the others.
        if (viewMarks[t] == 0 && triangles.usable[t]) {
            areas[t] = triangles.area(t);
            totalArea += areas[t];
        }
    }
    std::vector<std::vector<Vec3>> directionSets(kDirectionSets);
    for (std::size_t k = 0; k < kDirectionSets; ++k)
        fibonacciSphereDirections(std::uint32_t(k + kFewestRays), directionSets[k]);

    const RayPhase phase{triangles, directionSets, areas, totalArea};
    std::vector<Outcome> outcomes(count, Outcome::kUntested);
    const double start = params.useViews ? 50.0 : 0.0;
    castTriangleRays(phase, params.diffusion, marks, outcomes, progress, start, 100.0 - start, stats);
    if (params.diffusion) {
        replaySequentialMarks(phase, viewMarks, outcomes, marks, stats);
        resolveWithDiffusion(triangles, marks, visibility);
    } else {
        // Without diffusion the marks are the result: the pixel sum for triangles seen in a view,
        // 1 for those with an escaping ray and 0 for the rest. No replay is needed, since each
        // triangle marks only itself.
        for (std::uint64_t t = 0; t < count; ++t)
            *visibility.at(t) = marks[t].load(std::memory_order_relaxed);
    }
    stats.raySeconds = seconds(rayStart);
    return Result{};
}

Result computeTriangleVisibility(std::uint32_t handle, const VisibilityParams& params, UIntVector& visibility,
                                 CommonProgressUpdate* progress)
{
    // The measurements are required by the call below and are dropped on return.
    VisibilityStats stats;
    return measureTriangleVisibility(handle, params, visibility, progress, stats);
}

} // namespace qvn
