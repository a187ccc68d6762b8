#pragma once

// Closest-point queries against committed ray-casting scenes: the distance of every point
// to the nearest scene triangle within a radius, their summary, the largest distance that
// maps onto each scene triangle, and the filtering of a point set to the points near the
// scene. Everything inside the ray-tracing library is single precision.

#include "core/HandleVectors.h"
#include "core/RayCastScenes.h"
#include "core/Result.h"
#include "raytrace/EmbreeScenes.h"

#include <cstdint>
#include <vector>

struct RTCPointQueryFunctionArguments;

namespace qvn::raytrace {

// The user record of closestTriangleCallback, one per query on the worker's stack.
struct PointQueryUser {
    std::uint32_t closestPrimitive = kInvalidIndex;
    std::uint32_t closestGeometry = kInvalidIndex;
    const EmbreeData* scene = nullptr;
    bool useNormal = false;
    float normal[3] = {0.0f, 0.0f, 0.0f};
    // Indexed by scene triangle: a triangle whose value is negative is not considered.
    const double* skipValues = nullptr;
    std::uint32_t excludedPrimitive = kInvalidIndex;
};

// The point-query callback of the library (its user pointer is a PointQueryUser). Rejects
// the excluded primitive, primitives with a negative skip value and, with useNormal,
// triangles whose unnormalised normal (B - A) x (C - A) has a negative dot product with
// the normal. Otherwise, when the distance to the triangle is below the query radius, it
// shrinks the radius to it, records primitive and geometry and returns true.
bool closestTriangleCallback(RTCPointQueryFunctionArguments* args);

// The largest float: a point with nothing within the radius.
inline constexpr float kNotFound = 3.4028235e38f;

// One nearest-triangle query on a committed record: the triangle nearest to the point within
// the radius (closestTriangleCallback with its extra tests off) and its distance. Callable
// from worker threads; flush-to-zero and denormals-are-zero are set for the calling thread
// during the query, as the library advises, and the previous mode is restored.
struct NearestTriangle {
    bool found = false;
    std::uint32_t primitive = kInvalidIndex;
    float distance = kNotFound;
};
NearestTriangle nearestSceneTriangle(const EmbreeData& scene, const float point[3], float radius);

// The computation behind the two query operations. When triangleMaxima is given it is
// resized to the scene's triangle capacity (new entries -1, old ones kept), receives the
// largest point distance per triangle, and triangles without points are filled from the
// valued neighbours found near their corners and centroid (or 0). A point with nothing
// within reach counts as radius1 in the maximum and as 0 in the mean; no points give a mean
// and a maximum of 0. The normals, when given, hold one normal per point.
void closestPointDistances(const DoubleVector& points, const DoubleVector* normals, const EmbreeData& scene,
                           float radius1, float radius2, double& mean, double& maximum, DoubleVector* triangleMaxima);

// Code 1 without message, and nothing written, when the handle is not a committed scene of
// the table (or the normals are not one per point); the summary is (maximum, mean, mean, 0).
Result queryClosestPoints(const DoubleVector& points, std::uint32_t handle, double radius, DistanceSummary& summary,
                          DoubleVector* triangleMaxima = nullptr);
// radius2 bounds the first, normal-constrained search; radius1 the fallback search without
// the normal, and the summary and maxima refer to it.
Result queryClosestPointsWithNormals(const DoubleVector& points, const DoubleVector& normals, std::uint32_t handle,
                                     double radius1, double radius2, DistanceSummary& summary,
                                     DoubleVector* triangleMaxima = nullptr);

// Flags (1 or 0, one byte per point) the points with scene surface within the radius,
// facing their normal when normals are given, and counts them. flags is replaced;
// validation as for the queries.
Result countPointsNearScene(const DoubleVector& points, const DoubleVector* normals, std::uint32_t handle,
                            double radius, std::vector<std::uint8_t>& flags, std::uint64_t& count);
// Removes from points (and normals) every point without scene surface within the radius;
// survivors keep their order.
Result keepPointsNearScene(DoubleVector& points, DoubleVector* normals, std::uint32_t handle, double radius);

} // namespace qvn::raytrace
