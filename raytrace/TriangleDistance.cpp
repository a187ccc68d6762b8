/*
 * Finds how far a point lies from a triangle in single precision, in two independent ways.
 * closestPointOnTriangleF sorts the point by its projections on the edge lines and returns a
 * distance alone; closestPointOnTriangleBary minimises a quadratic over the triangle's two
 * parameters and also returns the nearest point and its weights. Both first check for a vanishing
 * normal and then fall back to the same edge search, because their own divisions need a triangle
 * with area. The functions keep no state between calls.
 */
#include "raytrace/TriangleDistance.h"

#include <algorithm>
#include <cmath>

namespace qvn::raytrace {

namespace {

inline Vec3f sub(const Vec3f& a, const Vec3f& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline float dot(const Vec3f& a, const Vec3f& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3f cross(const Vec3f& a, const Vec3f& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline Vec3f along(const Vec3f& start, const Vec3f& end, float t)
{
    return {start[0] + t * (end[0] - start[0]), start[1] + t * (end[1] - start[1]), start[2] + t * (end[2] - start[2])};
}

// True when the triangle has no usable normal: zero length, or not finite.
bool isDegenerate(const Vec3f& a, const Vec3f& b, const Vec3f& c)
{
    const Vec3f n = cross(sub(b, a), sub(c, a));
    const float length = std::sqrt(dot(n, n));
    // The negated comparison is true for a NaN length as well as for zero. The second test catches
    // an infinite length, which even finite corners give when their products overflow float.
    return !(length > 0.0f) || !std::isfinite(length);
}

// The parameter in [0, 1] of the point of segment start-end nearest to p; 0 for a
// segment of zero length.
float segmentParameter(const Vec3f& p, const Vec3f& start, const Vec3f& end)
{
    const Vec3f e = sub(end, start);
    const float lengthSquared = dot(e, e);
    if (!(lengthSquared > 0.0f))
        return 0.0f;
    // Clamping keeps the point on the segment: from (0, 0, 0) to (2, 0, 0), p = (3, 1, 0) gives 6
    // / 4 = 1.5, which becomes 1, the end point.
    return std::clamp(dot(sub(p, start), e) / lengthSquared, 0.0f, 1.0f);
}

// The nearest point of the triangle's three edges taken as segments; for triangles whose
// region tests cannot decide because the normal vanishes.
TriangleClosestPoint nearestOnEdges(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c)
{
    const float tab = segmentParameter(p, a, b);
    const float tbc = segmentParameter(p, b, c);
    const float tca = segmentParameter(p, c, a);
    const float dab = distanceToEdgePoint(p, a, b, tab);
    const float dbc = distanceToEdgePoint(p, b, c, tbc);
    const float dca = distanceToEdgePoint(p, c, a, tca);
    TriangleClosestPoint best;
    // On a tie the earlier edge in the order ab, bc, ca wins. At a shared corner the choice does
    // not change the weights: tab = 1 and tbc = 0 both give b the whole weight.
    if (dab <= dbc && dab <= dca) {
        best = {dab, along(a, b, tab), 1.0f - tab, tab};
    } else if (dbc <= dca) {
        best = {dbc, along(b, c, tbc), 0.0f, 1.0f - tbc};
    } else {
        // This edge runs from c to a, so tca itself is the weight of a.
        best = {dca, along(c, a, tca), tca, 0.0f};
    }
    return best;
}

} // namespace

Vec3f crossWithEdge(const Vec3f& v, const Vec3f& edgeStart, const Vec3f& edgeEnd)
{
    return cross(v, sub(edgeEnd, edgeStart));
}

float dotWithEdge(const Vec3f& p, const Vec3f& start, const Vec3f& v) { return dot(sub(p, start), v); }

float dotOfDifferences(const Vec3f& a, const Vec3f& b, const Vec3f& c, const Vec3f& d)
{
    return dot(sub(a, b), sub(c, d));
}

float distanceToEdgePoint(const Vec3f& p, const Vec3f& start, const Vec3f& end, float t)
{
    return distanceBetweenPoints(along(start, end, t), p);
}

float distanceBetweenPoints(const Vec3f& a, const Vec3f& b)
{
    const Vec3f d = sub(a, b);
    return std::sqrt(dot(d, d));
}

float closestPointOnTriangleF(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c)
{
    if (isDegenerate(a, b, c))
        return nearestOnEdges(p, a, b, c).distance;

    // Parameters of p's projection on the three edge lines.
    const float tca = dotOfDifferences(p, c, a, c) / dotOfDifferences(a, c, a, c);
    // Each parameter is 0 at the first corner in its name and 1 at the second, so at corner a tca
    // is 1 and tab is 0.
    const float tab = dotOfDifferences(p, a, b, a) / dotOfDifferences(b, a, b, a);
    const float tbc = dotOfDifferences(p, b, c, b) / dotOfDifferences(c, b, c, b);

    // Vertex regions.
    if (tca > 1.0f && tab < 0.0f)
        return distanceBetweenPoints(p, a);
    // A corner is nearest when p projects beyond it on both edges that meet there: past the end of
    // one and before the start of the other.
    if (tab > 1.0f && tbc < 0.0f)
        return distanceBetweenPoints(p, b);
    if (tbc > 1.0f && tca < 0.0f)
        return distanceBetweenPoints(p, c);

    // Edge regions: the projection falls on the edge and p lies outside it.
    const Vec3f n = cross(sub(b, a), sub(c, a));
    // n x (b - a) lies in the plane and points into the triangle for either winding, because n
    // turns with it. For a = (0, 0, 0), b = (1, 0, 0), c = (0, 1, 0) and p = (0.5, -1, 0), tab is
    // 0.5 and the product is -1, so the result is the distance 1 to (0.5, 0, 0).
    if (tab >= 0.0f && tab <= 1.0f && dotWithEdge(p, a, crossWithEdge(n, a, b)) <= 0.0f)
        return distanceToEdgePoint(p, a, b, tab);
    if (tbc >= 0.0f && tbc <= 1.0f && dotWithEdge(p, b, crossWithEdge(n, b, c)) <= 0.0f)
        return distanceToEdgePoint(p, b, c, tbc);
    if (tca >= 0.0f && tca <= 1.0f && dotWithEdge(p, c, crossWithEdge(n, c, a)) <= 0.0f)
        return distanceToEdgePoint(p, c, a, tca);

    // Inside: the distance to the plane.
    const float length = std::sqrt(dot(n, n));
    // The sign only tells on which side of the plane p lies, hence fabs.
    return std::fabs(dotWithEdge(p, a, n) / length);
}

TriangleClosestPoint closestPointOnTriangleBary(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& c)
{
    if (isDegenerate(a, b, c))
        return nearestOnEdges(p, a, b, c);

    // Minimise |a + s e0 + t e1 - p|^2 over the triangle s, t >= 0, s + t <= 1.
    const Vec3f e0 = sub(b, a);
    const Vec3f e1 = sub(c, a);
    const Vec3f d = sub(a, p);
    const float aa = dot(e0, e0);
    const float bb = dot(e0, e1);
    const float cc = dot(e1, e1);
    const float dd = dot(e0, d);
    const float ee = dot(e1, d);
    // det is the squared length of e0 x e1. The s and t below are the free minimum multiplied by
    // det, so the region can be told from their signs and s + t <= det before anything is divided.
    const float det = aa * cc - bb * bb;
    float s = bb * ee - cc * dd;
    float t = bb * dd - aa * ee;

    if (s + t <= det) {
        if (s < 0.0f) {
            if (t < 0.0f) { // region 4
                // dd < 0 means the distance falls on leaving a along ab, so the point is on that
                // edge; otherwise ac is searched, and a itself remains when ee is not negative
                // either.
                if (dd < 0.0f) {
                    t = 0.0f;
                    s = (-dd >= aa) ? 1.0f : -dd / aa;
                } else {
                    s = 0.0f;
                    t = (ee >= 0.0f) ? 0.0f : ((-ee >= cc) ? 1.0f : -ee / cc);
                }
            } else { // region 3
                s = 0.0f;
                t = (ee >= 0.0f) ? 0.0f : ((-ee >= cc) ? 1.0f : -ee / cc);
            }
        } else if (t < 0.0f) { // region 5
            t = 0.0f;
            s = (dd >= 0.0f) ? 0.0f : ((-dd >= aa) ? 1.0f : -dd / aa);
        } else { // region 0: inside
            const float inv = 1.0f / det;
            s *= inv;
            t *= inv;
        }
    } else {
        if (s < 0.0f) { // region 2
            const float tmp0 = bb + dd;
            const float tmp1 = cc + ee;
            // tmp1 > tmp0 means the distance falls on leaving c towards b, so the point lies on
            // bc; denom is the squared length of bc. Region 6 does the same from b, with s and t
            // exchanged.
            if (tmp1 > tmp0) {
                const float numer = tmp1 - tmp0;
                const float denom = aa - 2.0f * bb + cc;
                s = (numer >= denom) ? 1.0f : numer / denom;
                t = 1.0f - s;
            } else {
                s = 0.0f;
                t = (tmp1 <= 0.0f) ? 1.0f : ((ee >= 0.0f) ? 0.0f : -ee / cc);
            }
        } else if (t < 0.0f) { // region 6
            const float tmp0 = bb + ee;
            const float tmp1 = aa + dd;
            if (tmp1 > tmp0) {
                const float numer = tmp1 - tmp0;
                const float denom = aa - 2.0f * bb + cc;
                t = (numer >= denom) ? 1.0f : numer / denom;
                s = 1.0f - t;
            } else {
                t = 0.0f;
                s = (tmp1 <= 0.0f) ? 1.0f : ((dd >= 0.0f) ? 0.0f : -dd / aa);
            }
        } else { // region 1
            // For the triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) and p = (1, 1, 0), dd and ee are
            // -1, numer is 1 and denom is 2, so s = t = 0.5 and the point is (0.5, 0.5, 0).
            const float numer = (cc + ee) - (bb + dd);
            if (numer <= 0.0f) {
                s = 0.0f;
            } else {
                const float denom = aa - 2.0f * bb + cc;
                s = (numer >= denom) ? 1.0f : numer / denom;
            }
            t = 1.0f - s;
        }
    }

    TriangleClosestPoint result;
    result.point = {a[0] + s * e0[0] + t * e1[0], a[1] + s * e0[1] + t * e1[1], a[2] + s * e0[2] + t * e1[2]};
    result.distance = distanceBetweenPoints(result.point, p);
    // The weight of c is not stored; it is t, which equals 1 - weightA - weightB.
    result.weightA = 1.0f - s - t;
    result.weightB = s;
    return result;
}

} // namespace qvn::raytrace
