/*
 * Answers nearest-triangle queries against a committed scene with the ray-tracing library's point
 * queries. Each query runs through queryNearest, which hands closestTriangleCallback a per-call
 * user record; the callback filters candidates and shrinks the query radius, so the final radius
 * is the distance found. On top of that, the batch operations check the handle and the normals,
 * loop over the points in parallel and reduce the answers to a mean and maximum, per-triangle
 * maxima, flags or a filtered point list. Scene records are only read here, so workers share them
 * without locking.
 */
#include "raytrace/PointQueries.h"

#include "core/Progress.h"
#include "raytrace/TriangleDistance.h"

#include <embree3/rtcore.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace qvn::raytrace {

namespace {

// The nearest accepted triangle within the radius: found, its primitive and distance.
struct QueryAnswer {
    bool found = false;
    std::uint32_t primitive = kInvalidIndex;
    float distance = kNotFound;
};

// The radius is both input and output: it starts as the search limit and the callback lowers it
// with each accepted triangle. The limit is exclusive, so a triangle at exactly the radius is not
// found. A null normal or null skipValues switches that filter off, and kInvalidIndex as
// excludedPrimitive excludes no real triangle.
QueryAnswer queryNearest(const EmbreeData& scene, const float point[3], float radius, const float* normal,
                         const double* skipValues, std::uint32_t excludedPrimitive)
{
    RTCPointQuery query;
    query.x = point[0];
    query.y = point[1];
    query.z = point[2];
    query.time = 0.0f;
    query.radius = radius;
    RTCPointQueryContext context;
    rtcInitPointQueryContext(&context);

    PointQueryUser user;
    user.scene = &scene;
    user.useNormal = normal != nullptr;
    if (normal != nullptr)
        std::copy(normal, normal + 3, user.normal);
    user.skipValues = skipValues;
    user.excludedPrimitive = excludedPrimitive;
    rtcPointQuery(scene.scene, &query, &context, closestTriangleCallback, &user);

    QueryAnswer answer;
    // The callback sets closestGeometry only when it accepts a triangle, so this test tells a hit
    // from an untouched query, whose radius would still be the search limit and not a distance.
    if (user.closestGeometry != kInvalidIndex) {
        answer.found = true;
        answer.primitive = user.closestPrimitive;
        answer.distance = query.radius;
    }
    return answer;
}

// The element counts points, not scalars: element 2 reads values 6, 7 and 8. The double
// coordinates are rounded to float because the library and the scene's triangles work in single
// precision.
void loadFloats(const DoubleVector& values, std::size_t element, float out[3])
{
    const double* v = values.data() + 3 * element;
    out[0] = float(v[0]);
    out[1] = float(v[1]);
    out[2] = float(v[2]);
}

// The query of point i within the radius, constrained by its normal when normals are given.
QueryAnswer queryPoint(const EmbreeData& scene, const DoubleVector& points, const DoubleVector* normals, std::size_t i,
                       float radius)
{
    float point[3];
    loadFloats(points, i, point);
    float normal[3];
    if (normals != nullptr)
        loadFloats(*normals, i, normal);
    return queryNearest(scene, point, radius, normals != nullptr ? normal : nullptr, nullptr, kInvalidIndex);
}

// maximum := max(maximum, value) for a value shared between workers.
void atomicMaximum(double& target, double value)
{
    // A failed exchange reloads current, so the loop ends once the stored value is at least as
    // large. With 0.2 stored and workers offering 0.5 and 0.7, the result is 0.7 in either order.
    // Relaxed order suffices because the values are read as plain doubles only after the parallel
    // loop has joined.
    std::atomic_ref<double> shared(target);
    double current = shared.load(std::memory_order_relaxed);
    while (value > current && !shared.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
    }
}

// The checks common to the handle operations: the record when the handle is a committed
// scene and the normals (when given) are one per point.
std::shared_ptr<EmbreeData> queryableScene(std::uint32_t handle, const DoubleVector& points,
                                           const DoubleVector* normals)
{
    if (normals != nullptr && normals->size() != points.size())
        return nullptr;
    return committedEmbreeScene(handle);
}

// Fills every triangle without a point-pass value from the valued triangles nearest to its
// corners and centroid. The fills read a copy of the point-pass values, so a triangle
// filled here is no source for another.
void fillUnvaluedTriangles(const EmbreeData& scene, float radius, DoubleVector& maxima)
{
    const std::vector<double> pointPass = maxima.vector();
    const std::int64_t triangleCount = std::int64_t(std::min<std::size_t>(scene.triangleCapacity, maxima.size()));
#pragma omp parallel for schedule(dynamic, 64)
    for (std::int64_t t = 0; t < triangleCount; ++t) {
        // Negative entries mark triangles that no point reached. An entry of exactly 0 is
        // recomputed here too, yet still serves as a source for other triangles.
        if (pointPass[std::size_t(t)] > 0.0)
            continue;
        float filled = 0.0f;
        const std::uint32_t* corners = scene.triangles + 3 * t;
        // Slots never written hold out-of-range indices and have no corners to query from.
        const bool hasCorners =
            corners[0] < scene.vertexCapacity && corners[1] < scene.vertexCapacity && corners[2] < scene.vertexCapacity;
        if (hasCorners) {
            const Vec3f a = sceneVertex(scene, corners[0]);
            const Vec3f b = sceneVertex(scene, corners[1]);
            const Vec3f c = sceneVertex(scene, corners[2]);
            const float centroid[3] = {(a[0] + b[0] + c[0]) / 3.0f, (a[1] + b[1] + c[1]) / 3.0f,
                                       (a[2] + b[2] + c[2]) / 3.0f};
            const float* from[4] = {a.data(), b.data(), c.data(), centroid};
            for (const float* point : from) {
                // The copy passed as skipValues makes the callback ignore unreached triangles, and
                // excluding t keeps a triangle from answering for itself. If the corners and the
                // centroid find sources valued 0.2, nothing, 0.5 and 0.3, the triangle gets 0.5.
                // When none finds a source it gets 0, so no processed entry stays negative.
                const QueryAnswer answer =
                    queryNearest(scene, point, radius, nullptr, pointPass.data(), std::uint32_t(t));
                if (answer.found && pointPass[answer.primitive] >= 0.0)
                    filled = std::max(filled, float(pointPass[answer.primitive]));
            }
        }
        maxima[std::size_t(t)] = double(filled);
    }
}

} // namespace

// The library calls this for candidate triangles within the current radius, and returning true
// tells it that the radius changed so it can prune further. Triangles are looked up by primitive
// id alone, which also works for a grown scene because its repeated geometry uses the same ids and
// buffers.
bool closestTriangleCallback(RTCPointQueryFunctionArguments* args)
{
    auto* user = static_cast<PointQueryUser*>(args->userPtr);
    const std::uint32_t primitive = args->primID;
    if (primitive == user->excludedPrimitive)
        return false;
    if (user->skipValues != nullptr && user->skipValues[primitive] < 0.0)
        return false;
    const EmbreeData& scene = *user->scene;
    const std::uint32_t* corners = scene.triangles + 3 * std::size_t(primitive);
    const Vec3f a = sceneVertex(scene, corners[0]);
    const Vec3f b = sceneVertex(scene, corners[1]);
    const Vec3f c = sceneVertex(scene, corners[2]);
    if (user->useNormal) {
        const Vec3f e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const Vec3f e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const Vec3f n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        // Only the sign of the dot product matters, so the cross product is not normalised. For
        // corners (0,0,0), (1,0,0), (0,1,0) it is (0,0,1): a query normal of (0,0,-1) gives -1 and
        // is rejected, while a perpendicular one gives 0 and passes.
        if (n[0] * user->normal[0] + n[1] * user->normal[1] + n[2] * user->normal[2] < 0.0f)
            return false;
    }
    const Vec3f p{args->query->x, args->query->y, args->query->z};
    const float d = closestPointOnTriangleF(p, a, b, c);
    // The strict comparison keeps the first visited of equally distant triangles, and its negated
    // form also rejects a NaN distance.
    if (!(d < args->query->radius))
        return false;
    args->query->radius = d;
    user->closestPrimitive = primitive;
    user->closestGeometry = args->geomID;
    return true;
}

// With normals, radius2 limits the normal-constrained search and radius1 the unconstrained retry;
// without normals only radius1 is used. Each entry of triangleMaxima receives the largest distance
// among the points whose nearest triangle it is, before the unreached entries are filled.
void closestPointDistances(const DoubleVector& points, const DoubleVector* normals, const EmbreeData& scene,
                           float radius1, float radius2, double& mean, double& maximum, DoubleVector* triangleMaxima)
{
    const std::size_t n = points.size() / 3;
    std::vector<float> distances(n, kNotFound);
    // Sized before the loop, because workers update entries in place and the storage must not move
    // under them.
    if (triangleMaxima != nullptr)
        triangleMaxima->resize(scene.triangleCapacity, -1.0);

    const bool withFallback = normals != nullptr && radius1 != radius2;
#pragma omp parallel for schedule(dynamic, 64)
    for (std::int64_t i = 0; i < std::int64_t(n); ++i) {
        // Millions of queries take seconds: they test the progress run's keepalive now and then.
        qvnx::progressHeartbeatAt(std::uint64_t(i), qvnx::kShortHeartbeatStride);
        // The retry runs only after a miss. With radius1 0.1 and radius2 0.5, a triangle facing
        // the right way at 0.4 wins over one facing away at 0.05.
        QueryAnswer answer = queryPoint(scene, points, normals, std::size_t(i), normals != nullptr ? radius2 : radius1);
        if (!answer.found && withFallback)
            answer = queryPoint(scene, points, nullptr, std::size_t(i), radius1);
        if (!answer.found)
            continue;
        // Each worker writes only its own points' slots, so no synchronisation is needed. Summing
        // later in index order keeps the rounding of the mean independent of the scheduling.
        distances[std::size_t(i)] = answer.distance;
        if (triangleMaxima != nullptr)
            atomicMaximum((*triangleMaxima)[answer.primitive], double(answer.distance));
    }

    if (triangleMaxima != nullptr)
        fillUnvaluedTriangles(scene, radius1, *triangleMaxima);

    // A point with nothing within reach counts as radius1; a miss never lowers the
    // maximum below a distance found earlier with the wider normal-constrained radius.
    double sum = 0.0;
    double running = 0.0;
    for (const float d : distances) {
        if (d == kNotFound) {
            running = std::max(running, double(radius1));
        } else {
            sum += double(d);
            running = std::max(running, double(d));
        }
    }
    mean = n > 0 ? sum / double(n) : 0.0;
    maximum = running;
}

// Both radii are the same because there are no normals and hence no retry. On refusal neither
// summary nor triangleMaxima is touched.
Result queryClosestPoints(const DoubleVector& points, std::uint32_t handle, double radius, DistanceSummary& summary,
                          DoubleVector* triangleMaxima)
{
    const std::shared_ptr<EmbreeData> scene = queryableScene(handle, points, nullptr);
    if (!scene)
        return Result(Result::kInvalidInput);
    double mean = 0.0;
    double maximum = 0.0;
    closestPointDistances(points, nullptr, *scene, float(radius), float(radius), mean, maximum, triangleMaxima);
    summary = {maximum, mean, mean, 0.0};
    return {};
}

Result queryClosestPointsWithNormals(const DoubleVector& points, const DoubleVector& normals, std::uint32_t handle,
                                     double radius1, double radius2, DistanceSummary& summary,
                                     DoubleVector* triangleMaxima)
{
    const std::shared_ptr<EmbreeData> scene = queryableScene(handle, points, &normals);
    if (!scene)
        return Result(Result::kInvalidInput);
    double mean = 0.0;
    double maximum = 0.0;
    closestPointDistances(points, &normals, *scene, float(radius1), float(radius2), mean, maximum, triangleMaxima);
    summary = {maximum, mean, mean, 0.0};
    return {};
}

// A point counts when a triangle lies strictly within the radius and, if normals are given, does
// not face away from its normal; there is no unconstrained retry. Flags are whole bytes so that
// workers can set neighbouring entries without a data race.
Result countPointsNearScene(const DoubleVector& points, const DoubleVector* normals, std::uint32_t handle,
                            double radius, std::vector<std::uint8_t>& flags, std::uint64_t& count)
{
    const std::shared_ptr<EmbreeData> scene = queryableScene(handle, points, normals);
    if (!scene)
        return Result(Result::kInvalidInput);
    const std::size_t n = points.size() / 3;
    flags.assign(n, 0);
    std::atomic<std::uint64_t> near{0};
    const float r = float(radius);
#pragma omp parallel for schedule(dynamic, 64)
    for (std::int64_t i = 0; i < std::int64_t(n); ++i) {
        const QueryAnswer answer = queryPoint(*scene, points, normals, std::size_t(i), r);
        if (answer.found) {
            flags[std::size_t(i)] = 1;
            near.fetch_add(1, std::memory_order_relaxed);
        }
    }
    count = near.load();
    return {};
}

// Filters points and normals together so that they stay paired and in order. Flags 1, 0, 1 keep
// elements 0 to 2 and 6 to 8 of both lists. On a refused handle or mismatched normals, both stay
// unchanged.
Result keepPointsNearScene(DoubleVector& points, DoubleVector* normals, std::uint32_t handle, double radius)
{
    std::vector<std::uint8_t> flags;
    std::uint64_t count = 0;
    Result counted = countPointsNearScene(points, normals, handle, radius, flags, count);
    if (!counted.ok())
        return counted;
    DoubleVector keptPoints;
    DoubleVector keptNormals;
    keptPoints.reserve(3 * count);
    if (normals != nullptr)
        keptNormals.reserve(3 * count);
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i] == 0)
            continue;
        for (std::size_t k = 0; k < 3; ++k) {
            keptPoints.pushBack(points[3 * i + k]);
            if (normals != nullptr)
                keptNormals.pushBack((*normals)[3 * i + k]);
        }
    }
    points = std::move(keptPoints);
    if (normals != nullptr)
        *normals = std::move(keptNormals);
    return {};
}

// The caller supplies a committed record, since nothing is checked here. A miss returns found
// false with primitive kInvalidIndex and distance kNotFound.
NearestTriangle nearestSceneTriangle(const EmbreeData& scene, const float point[3], float radius)
{
#if defined(__SSE__)
    // Flush-to-zero (bit 15) and denormals-are-zero (bit 6) of the thread's SSE control word.
    constexpr unsigned kFlushDenormals = 0x8040u;
    // The control word belongs to the calling thread, so it is saved and put back after the query;
    // otherwise the caller's later arithmetic would also flush denormals.
    const unsigned previousMode = _mm_getcsr();
    _mm_setcsr(previousMode | kFlushDenormals);
#endif
    const QueryAnswer answer = queryNearest(scene, point, radius, nullptr, nullptr, kInvalidIndex);
#if defined(__SSE__)
    _mm_setcsr(previousMode);
#endif
    NearestTriangle nearest;
    nearest.found = answer.found;
    nearest.primitive = answer.primitive;
    nearest.distance = answer.distance;
    return nearest;
}

} // namespace qvn::raytrace
