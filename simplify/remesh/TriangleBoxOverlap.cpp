// The separating-axis test of a triangle against an axis-aligned box, in single precision.
// Thirteen candidate axes: the nine cross products of the triangle edges with the box axes,
// the three box axes and the triangle normal. The shapes are apart only when their projected
// intervals on one axis are strictly apart, so a triangle touching the box overlaps it.

#include "simplify/remesh/detail/RemeshOctree.h"

#include <algorithm>
#include <cmath>

namespace qvn {

namespace {

Vec3f minus(const Vec3f& a, const Vec3f& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

Vec3f cross(const Vec3f& a, const Vec3f& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float dot(const Vec3f& a, const Vec3f& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The axis e_axis x edge separates when the triangle's projected interval lies beyond the
// box's projected radius on either side.
bool separatedByEdgeAxis(const Vec3f& edge, int axis, const Vec3f (&v)[3], const Vec3f& half)
{
    Vec3f unit{0.0f, 0.0f, 0.0f};
    unit[std::size_t(axis)] = 1.0f;
    const Vec3f direction = cross(unit, edge);
    const float p0 = dot(direction, v[0]);
    const float p1 = dot(direction, v[1]);
    const float p2 = dot(direction, v[2]);
    const float low = std::min({p0, p1, p2});
    const float high = std::max({p0, p1, p2});
    const float radius =
        half[0] * std::abs(direction[0]) + half[1] * std::abs(direction[1]) + half[2] * std::abs(direction[2]);
    return low > radius || high < -radius;
}

// The plane through vertex with the normal meets the box when its two extreme corners along
// the normal lie on different sides of it or one of them on it.
bool planeMeetsBox(const Vec3f& normal, const Vec3f& vertex, const Vec3f& half)
{
    Vec3f lowCorner{};
    Vec3f highCorner{};
    for (std::size_t q = 0; q < 3; ++q) {
        const float v = vertex[q];
        if (normal[q] > 0.0f) {
            lowCorner[q] = -half[q] - v;
            highCorner[q] = half[q] - v;
        } else {
            lowCorner[q] = half[q] - v;
            highCorner[q] = -half[q] - v;
        }
    }
    if (dot(normal, lowCorner) > 0.0f)
        return false;
    return dot(normal, highCorner) >= 0.0f;
}

} // namespace

bool triangleBoxOverlap(const Vec3f& boxCentre, const Vec3f& boxHalfSize, const Vec3f& a, const Vec3f& b,
                        const Vec3f& c)
{
    const Vec3f v[3] = {minus(a, boxCentre), minus(b, boxCentre), minus(c, boxCentre)};
    const Vec3f edges[3] = {minus(v[1], v[0]), minus(v[2], v[1]), minus(v[0], v[2])};

    for (const Vec3f& edge : edges)
        for (int axis = 0; axis < 3; ++axis)
            if (separatedByEdgeAxis(edge, axis, v, boxHalfSize))
                return false;

    for (std::size_t q = 0; q < 3; ++q) {
        const float low = std::min({v[0][q], v[1][q], v[2][q]});
        const float high = std::max({v[0][q], v[1][q], v[2][q]});
        if (low > boxHalfSize[q] || high < -boxHalfSize[q])
            return false;
    }

    return planeMeetsBox(cross(edges[0], edges[1]), v[0], boxHalfSize);
}

} // namespace qvn
