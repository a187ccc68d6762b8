#include "simplify/Quadric.h"

#include <algorithm>
#include <cmath>

namespace qvn {

namespace {

// A 3 x 3 matrix times a vector, row by row.
Vec3 multiply(const std::array<double, 9>& m, const Vec3& v)
{
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// |e|^2 I - e e^T, row by row.
std::array<double, 9> edgeMatrix(const Vec3& e)
{
    const double l = squaredLength(e);
    return {l - e[0] * e[0], -e[0] * e[1], -e[0] * e[2], -e[1] * e[0],   l - e[1] * e[1],
            -e[1] * e[2],    -e[2] * e[0], -e[2] * e[1], l - e[2] * e[2]};
}

// Inverses whose determinant is at most this are treated as singular.
constexpr double kSingularDeterminant = 1e-6;
// A segment along which the quadric changes by less than this is treated as flat.
constexpr double kFlatSegment = 1e-12;
// Errors below this count as zero when the ends and the midpoint are compared.
constexpr double kNegligibleError = 1e-8;

} // namespace

std::array<double, 9> Quadric::blockA() const { return {q[0], q[1], q[3], q[1], q[2], q[4], q[3], q[4], q[5]}; }

Quadric makeQuadric(const std::array<double, 9>& a, const Vec3& b, double c)
{
    Quadric result;
    result.q = {a[0], a[1], a[4], a[2], a[5], a[8], b[0], b[1], b[2], c};
    return result;
}

Quadric planeQuadric(const Vec3& n, const Vec3& point)
{
    const double d = -dot(n, point);
    return makeQuadric({n[0] * n[0], n[0] * n[1], n[0] * n[2], n[1] * n[0], n[1] * n[1], n[1] * n[2], n[2] * n[0],
                        n[2] * n[1], n[2] * n[2]},
                       scale(n, d), d * d);
}

Quadric trianglePlaneQuadric(const Vec3& p0, const Vec3& p1, const Vec3& p2)
{
    const Vec3 u = unitDirection(p1, p0);
    const Vec3 e2 = subtract(p2, p0);
    Vec3 w = subtract(e2, scale(u, dot(e2, u)));
    const double wLength = std::sqrt(squaredLength(w));
    if (wLength > 0.0)
        w = scale(w, 1.0 / wLength);
    std::array<double, 9> a{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c)
            a[3 * r + c] = (r == c ? 1.0 : 0.0) - u[r] * u[c] - w[r] * w[c];
    }
    const Vec3 ap0 = multiply(a, p0);
    return makeQuadric(a, scale(ap0, -1.0), dot(p0, ap0));
}

Quadric probabilisticTriangleQuadric(const Vec3& p0, const Vec3& p1, const Vec3& p2, double sigma)
{
    const double s = sigma * sigma;
    const Vec3 x01 = cross(p0, p1);
    const Vec3 x12 = cross(p1, p2);
    const Vec3 x20 = cross(p2, p0);
    const Vec3 n = add(add(x01, x12), x20);
    const double t = dot(x01, p2);
    const Vec3 e01 = subtract(p0, p1);
    const Vec3 e12 = subtract(p1, p2);
    const Vec3 e20 = subtract(p2, p0);

    const std::array<double, 9> m01 = edgeMatrix(e01);
    const std::array<double, 9> m12 = edgeMatrix(e12);
    const std::array<double, 9> m20 = edgeMatrix(e20);
    std::array<double, 9> a{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            const std::size_t i = 3 * r + c;
            a[i] = n[r] * n[c] + s * (m01[i] + m12[i] + m20[i]) + (r == c ? 6.0 * s * s : 0.0);
        }
    }
    const Vec3 edgeTerms = add(add(cross(e01, x01), cross(e12, x12)), cross(e20, x20));
    const Vec3 cornerSum = add(add(p0, p1), p2);
    const Vec3 b = scale(subtract(add(scale(n, t), scale(cornerSum, 2.0 * s * s)), scale(edgeTerms, s)), -1.0);
    const double c = t * t + s * (squaredLength(x01) + squaredLength(x12) + squaredLength(x20)) +
                     2.0 * s * s * (squaredLength(p0) + squaredLength(p1) + squaredLength(p2)) + 6.0 * s * s * s;
    return makeQuadric(a, b, c);
}

double quadricError(const Quadric& quadric, const Vec3& p)
{
    const std::array<double, 9> a = quadric.blockA();
    return dot(p, multiply(a, p)) + 2.0 * dot(quadric.vectorB(), p) + quadric.scalarC();
}

Inverse3x3 solve3x3(const std::array<double, 9>& m, double threshold)
{
    Inverse3x3 result;
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    result.determinant = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (!(std::fabs(result.determinant) > threshold))
        return result;
    const double f = 1.0 / result.determinant;
    result.inverse = {c00 * f, (m[2] * m[7] - m[1] * m[8]) * f, (m[1] * m[5] - m[2] * m[4]) * f,
                      c01 * f, (m[0] * m[8] - m[2] * m[6]) * f, (m[2] * m[3] - m[0] * m[5]) * f,
                      c02 * f, (m[1] * m[6] - m[0] * m[7]) * f, (m[0] * m[4] - m[1] * m[3]) * f};
    result.ok = true;
    return result;
}

SegmentMinimum minimizeOnSegment(const Quadric& quadric, const Vec3& pLow, const Vec3& pHigh)
{
    SegmentMinimum result;
    const std::array<double, 9> a = quadric.blockA();
    const Vec3 d = subtract(pLow, pHigh);
    const double dAd = dot(d, multiply(a, d));
    // Written so that a value that is not a number fails too.
    if (!(std::fabs(2.0 * dAd) > kFlatSegment))
        return result;
    const double t = -dot(d, add(multiply(a, pHigh), quadric.vectorB())) / dAd;
    if (std::isnan(t))
        return result;
    result.t = std::clamp(t, 0.0, 1.0);
    result.ok = true;
    return result;
}

CollapseChoice chooseCollapsePoint(const Quadric& quadric, const Vec3& pLow, const Vec3& pHigh, const Vec3& middle)
{
    const double eLow = quadricError(quadric, pLow);
    const double eHigh = quadricError(quadric, pHigh);
    const double eMiddle = quadricError(quadric, middle);
    if (eLow < kNegligibleError && eHigh < kNegligibleError && eMiddle < kNegligibleError)
        return kChooseMidpoint;
    if (eLow < eHigh && eLow < eMiddle)
        return kChooseLow;
    if (eLow > eHigh && eHigh < eMiddle)
        return kChooseHigh;
    return kChooseMidpoint;
}

Vec3 optimalCollapsePoint(const Quadric& quadric, const Vec3& pLow, const Vec3& pHigh)
{
    const Vec3 middle = midpoint(pLow, pHigh);
    const Inverse3x3 inverse = solve3x3(quadric.blockA(), kSingularDeterminant);
    if (inverse.ok) {
        const Vec3 x = scale(multiply(inverse.inverse, quadric.vectorB()), -1.0);
        // Only an optimum within about three edge lengths of the midpoint is trusted.
        if (10.0 * squaredDistance(pLow, pHigh) > squaredDistance(x, middle))
            return x;
    }
    const SegmentMinimum onSegment = minimizeOnSegment(quadric, pLow, pHigh);
    if (onSegment.ok)
        return segmentPoint(pLow, pHigh, onSegment.t);
    switch (chooseCollapsePoint(quadric, pLow, pHigh, middle)) {
    case kChooseLow: return pLow;
    case kChooseHigh: return pHigh;
    default: return middle;
    }
}

} // namespace qvn
