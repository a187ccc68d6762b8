#pragma once

// Single-precision point-to-triangle distances for the point queries and the ray caster.

#include <array>

namespace qvn::raytrace {

using Vec3f = std::array<float, 3>;

// Building blocks of closestPointOnTriangleF.
// v x (edgeEnd - edgeStart).
Vec3f crossWithEdge(const Vec3f& v, const Vec3f& edgeStart, const Vec3f& edgeEnd);
// (p - start) . v.
float dotWithEdge(const Vec3f& p, const Vec3f& start, const Vec3f& v);
// (a - b) . (c - d).
float dotOfDifferences(const Vec3f& a, const Vec3f& b, const Vec3f& c, const Vec3f& d);
// |start + t (end - start) - p|.
float distanceToEdgePoint(const Vec3f& p, const Vec3f& start, const Vec3f& end, float t);
// |a - b|.
float distanceBetweenPoints(const Vec3f& a, const Vec3f& b);

// The distance from p to triangle (a, b, c) by edge parameters, vertex regions, edge
// regions and finally the plane. A degenerate triangle (normal of zero or non-finite
// length) gives the distance to the nearest of its three edges taken as segments.
float closestPointOnTriangleF(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c);

struct TriangleClosestPoint {
    float distance = 0.0f;
    Vec3f point{};
    // Weights of a and b (1 - s - t, s) of the point a + s (b - a) + t (c - a).
    float weightA = 0.0f;
    float weightB = 0.0f;
};

// The closest point of triangle (a, b, c) to p by the seven regions of the parameter plane.
// A degenerate triangle gives the nearest point of its three edges and that point's weights.
TriangleClosestPoint closestPointOnTriangleBary(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c);

} // namespace qvn::raytrace
