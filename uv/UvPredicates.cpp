/*
 * Measures and moves UV layouts and decides whether two of their triangles overlap. Coordinates
 * are interleaved u, v pairs that triangles reach through index triples; no index is compared with
 * the array size here, so callers have to pass valid ones. The overlap test first looks for a
 * shared edge and judges by the corners opposite it. Only triangles without such an edge go on to
 * the point and edge crossing tests.
 */
#include "uv/UvPredicates.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qvn {
namespace {

constexpr double kLargest = std::numeric_limits<double>::max();

// The first point widened into this box replaces all four bounds: (2, 3) gives the box from (2, 3)
// to (2, 3).
UvBox invertedBox() { return UvBox{kLargest, kLargest, -kLargest, -kLargest}; }

void widen(UvBox& box, double u, double v)
{
    box.minU = std::min(box.minU, u);
    box.minV = std::min(box.minV, v);
    box.maxU = std::max(box.maxU, u);
    box.maxV = std::max(box.maxV, v);
}

UvPoint uvAt(const DoubleVector& uvs, std::uint64_t vertex) { return UvPoint{uvs[2 * vertex], uvs[2 * vertex + 1]}; }

UvPoint minus(UvPoint a, UvPoint b) { return UvPoint{a.u - b.u, a.v - b.v}; }
double dot(UvPoint a, UvPoint b) { return a.u * b.u + a.v * b.v; }
// Twice the signed area of the triangle a and b span, positive when b lies counter-clockwise from
// a: (1, 0) and (0, 1) give 1.
double cross(UvPoint a, UvPoint b) { return a.u * b.v - a.v * b.u; }

// Looks for an edge of triangle a that triangle b runs in the opposite direction; decides
// the fold by the sides of the two opposite corners. Returns false in `found` without one.
bool foldAcrossSharedEdge(const UIntVector& uvIndices, const DoubleVector& uvs, std::uint64_t a, std::uint64_t b,
                          bool& found)
{
    found = false;
    for (int i = 0; i < 3; ++i) {
        std::uint32_t a0 = uvIndices[3 * a + i];
        std::uint32_t a1 = uvIndices[3 * a + (i + 1) % 3];
        for (int j = 0; j < 3; ++j) {
            std::uint32_t b0 = uvIndices[3 * b + j];
            std::uint32_t b1 = uvIndices[3 * b + (j + 1) % 3];
            // Neighbours of equal winding run their common edge in opposite directions: 0, 1, 2
            // has the edge 1 to 2 and 2, 1, 3 has 2 to 1. An edge run in the same direction by
            // both does not match.
            if (a0 != b1 || a1 != b0)
                continue;
            found = true;
            std::uint32_t oppositeA = uvIndices[3 * a + (i + 2) % 3];
            std::uint32_t oppositeB = uvIndices[3 * b + (j + 2) % 3];
            // All three vertices are the same, so the triangles cover each other.
            if (oppositeA == oppositeB)
                return true;
            UvPoint start = uvAt(uvs, a0);
            UvPoint edge = minus(uvAt(uvs, a1), start);
            UvPoint normal{-edge.v, edge.u};
            double sideA = dot(minus(uvAt(uvs, oppositeA), start), normal);
            double sideB = dot(minus(uvAt(uvs, oppositeB), start), normal);
            // Only the signs matter, so the normal needs no unit length. For the edge (0, 0) to
            // (1, 0), opposite corners at v = 1 and v = 2 give 2, a fold; at 1 and -1 they give
            // -1, lying flat. A corner on the edge's line gives 0, no fold.
            return sideA * sideB > 0.0;
        }
    }
    return false;
}

} // namespace

double chartUvArea(const Chart& chart)
{
    double area = 0.0;
    const std::uint64_t triangles = chart.uvIndices.size() / 3;
    for (std::uint64_t t = 0; t < triangles; ++t) {
        UvPoint a = chartTriangleCorner(chart, t, 0);
        UvPoint b = chartTriangleCorner(chart, t, 1);
        UvPoint c = chartTriangleCorner(chart, t, 2);
        // The absolute value keeps mirrored triangles from cancelling others. (0, 0), (2, 0), (0,
        // 3) has a cross product of 6 and adds 3.
        area += 0.5 * std::fabs(cross(minus(b, a), minus(c, a)));
    }
    return area;
}

UvBox chartUvBounds(const Chart& chart)
{
    UvBox box = invertedBox();
    // The index is widened to 64 bits before doubling, which could wrap in 32 bits.
    for (std::uint32_t index : chart.uvIndices)
        widen(box, chart.uvs[2 * std::uint64_t(index)], chart.uvs[2 * std::uint64_t(index) + 1]);
    return box;
}

bool chartUvExtent(const Chart& chart, double& minU, double& minV, double& maxU, double& maxV)
{
    if (chart.uvs.size() < 2)
        return false;
    UvBox box = uvBoundsOf(chart.uvs);
    minU = box.minU;
    minV = box.minV;
    maxU = box.maxU;
    maxV = box.maxV;
    return true;
}

UvBox chartTriangleUvBounds(const Chart& chart, std::uint64_t triangle)
{
    UvBox box = invertedBox();
    for (int corner = 0; corner < 3; ++corner) {
        UvPoint p = chartTriangleCorner(chart, triangle, corner);
        widen(box, p.u, p.v);
    }
    return box;
}

UvPoint chartTriangleCorner(const Chart& chart, std::uint64_t triangle, int corner)
{
    return uvAt(chart.uvs, chart.uvIndices[3 * triangle + std::uint64_t(corner)]);
}

UvBox uvBoundsOf(const DoubleVector& uvs)
{
    UvBox box = invertedBox();
    // Comparing k + 1 skips a lone last value and avoids subtracting from an unsigned size that
    // may be 0.
    for (std::uint64_t k = 0; k + 1 < uvs.size(); k += 2)
        widen(box, uvs[k], uvs[k + 1]);
    return box;
}

void rotateUvs(DoubleVector& uvs, double angle)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    for (std::uint64_t k = 0; k + 1 < uvs.size(); k += 2) {
        // Both old values are needed for both results, so they are copied before the first write.
        // A quarter turn takes (1, 0) to (0, 1).
        const double u = uvs[k];
        const double v = uvs[k + 1];
        uvs[k] = u * c - v * s;
        uvs[k + 1] = u * s + v * c;
    }
}

void translateUvs(DoubleVector& uvs, double du, double dv)
{
    for (std::uint64_t k = 0; k + 1 < uvs.size(); k += 2) {
        uvs[k] += du;
        uvs[k + 1] += dv;
    }
}

void scaleUvs(DoubleVector& uvs, double factor)
{
    for (double& value : uvs)
        value *= factor;
}

void negateU(DoubleVector& uvs)
{
    // Mirrors the layout, which reverses the winding of its triangles.
    for (std::uint64_t k = 0; k < uvs.size(); k += 2)
        uvs[k] = -uvs[k];
}

bool pointInUvTriangle(UvPoint p, UvPoint a, UvPoint b, UvPoint c, double tolerance)
{
    const UvPoint e0 = minus(c, a);
    const UvPoint e1 = minus(b, a);
    const UvPoint w = minus(p, a);
    const double d00 = dot(e0, e0);
    const double d01 = dot(e0, e1);
    const double d11 = dot(e1, e1);
    const double w0 = dot(w, e0);
    const double w1 = dot(w, e1);
    // Zero for a triangle without area; the quotients are then infinite or NaN, and the
    // comparisons below give false.
    const double denominator = d11 * d00 - d01 * d01;
    const double g = (w0 * d11 - w1 * d01) / denominator;
    const double h = (w1 * d00 - w0 * d01) / denominator;
    // g weighs c, h weighs b, and the rest weighs a. The last test is the one for h, since (1 - g
    // - h) + g is 1 - h. A negative tolerance asks for weights above its size, keeping points near
    // the border out.
    return 1.0 - g - h + tolerance > 0.0 && g + tolerance > 0.0 && (1.0 - g - h) + g - tolerance < 1.0;
}

bool uvSegmentsCross(UvPoint p0, UvPoint p1, UvPoint q0, UvPoint q1, double tolerance)
{
    const UvPoint f = minus(p1, p0);
    const UvPoint k = minus(q1, q0);
    const double turn = cross(f, k);
    if (turn != 0.0) {
        // The lines meet at p0 + t f = q0 + s k.
        const UvPoint d = minus(q0, p0);
        const double t = cross(d, k) / turn;
        const double s = cross(d, f) / turn;
        // With tolerance 0 a segment includes its start but not its end, so a crossing at a joint
        // of consecutive edges belongs to the edge starting there. For (0, 0) to (2, 2) and (0, 2)
        // to (2, 0), turn is -8 and both t and s are 0.5.
        if (t - tolerance < 0.0 || t + tolerance >= 1.0)
            return false;
        return s - tolerance >= 0.0 && s + tolerance < 1.0;
    }
    const UvPoint d = minus(q0, p0);
    // For parallel segments the ratio below is the absolute cosine between f and the way from p0
    // to q0. Near 1, within about 0.8 degrees, they count as lying on one line.
    const double lengths = std::sqrt(dot(f, f)) * std::sqrt(dot(d, d));
    if (!(lengths > 0.0) || std::fabs(dot(d, f)) / lengths <= 0.9999)
        return false;
    // Ahead of p0 and short of p1, q0 lies between the ends; the last line asks the same of q1.
    if (dot(d, f) > 0.0 && dot(minus(q0, p1), f) < 0.0)
        return true;
    return dot(minus(q1, p0), f) > 0.0 && dot(minus(q1, p1), f) < 0.0;
}

bool trianglesFoldInUv(const UIntVector& uvIndices, const DoubleVector& uvs, std::uint64_t a, std::uint64_t b)
{
    bool sharedEdge = false;
    const bool folded = foldAcrossSharedEdge(uvIndices, uvs, a, b, sharedEdge);
    if (sharedEdge)
        return folded;
    UvPoint ca[3];
    UvPoint cb[3];
    for (int i = 0; i < 3; ++i) {
        ca[i] = uvAt(uvs, uvIndices[3 * a + i]);
        cb[i] = uvAt(uvs, uvIndices[3 * b + i]);
    }
    // Each weight has to exceed 0.001, so triangles that merely touch at a corner or along a side
    // do not count as overlapping.
    constexpr double kInside = -0.001;
    for (int i = 0; i < 3; ++i) {
        // Tested both ways, because when one triangle lies wholly inside the other, only the inner
        // one's corners are found.
        if (pointInUvTriangle(ca[i], cb[0], cb[1], cb[2], kInside) ||
            pointInUvTriangle(cb[i], ca[0], ca[1], ca[2], kInside))
            return true;
    }
    // Catches overlaps with no corner inside the other triangle, such as two triangles forming a
    // star.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (uvSegmentsCross(ca[i], ca[(i + 1) % 3], cb[j], cb[(j + 1) % 3], 0.001))
                return true;
    return false;
}

bool chartTrianglesFoldInUv(const Chart& chart, std::uint64_t a, std::uint64_t b)
{
    return trianglesFoldInUv(chart.uvIndices, chart.uvs, a, b);
}

} // namespace qvn
