#pragma once

// The quadric error metric of the decimator: a symmetric 4 x 4 matrix per vertex that sums
// squared distances to planes, and the small solvers that find where a collapsed vertex
// should go. All lengths are in the decimator's scaled units (1 = mean edge length).

#include "core/MathHelpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace qvn {

// Q = [A b; b^T c] stored as the upper triangle by columns:
// q00, q01, q11, q02, q12, q22, q03, q13, q23, q33.
struct Quadric {
    std::array<double, 10> q{};

    // Element (row, column) of the full matrix, both below 4.
    double at(std::size_t row, std::size_t column) const
    {
        if (row > column)
            return at(column, row);
        return q[column * (column + 1) / 2 + row];
    }
    // The 3 x 3 block A, row by row.
    std::array<double, 9> blockA() const { return {q[0], q[1], q[3], q[1], q[2], q[4], q[3], q[4], q[5]}; }
    Vec3 vectorB() const { return {q[6], q[7], q[8]}; }
    double scalarC() const { return q[9]; }

    Quadric& operator+=(const Quadric& other)
    {
        for (std::size_t i = 0; i < q.size(); ++i)
            q[i] += other.q[i];
        return *this;
    }
    Quadric& operator*=(double factor)
    {
        for (double& value : q)
            value *= factor;
        return *this;
    }
    friend Quadric operator+(Quadric a, const Quadric& b) { return a += b; }
    friend Quadric operator*(Quadric a, double factor) { return a *= factor; }
    friend bool operator==(const Quadric&, const Quadric&) = default;
};

// Builds a quadric from A (row by row; only its upper triangle is read), b and c.
Quadric makeQuadric(const std::array<double, 9>& a, const Vec3& b, double c);

// The squared distance to the plane with unit normal n through p: A = n n^T, b = d n,
// c = d^2 with d = -n . p.
Quadric planeQuadric(const Vec3& normal, const Vec3& point);

// The squared distance to the plane of a triangle, built from two orthonormal directions
// in it rather than a cross product; for a triangle whose corners lie on one line it is the
// squared distance to that line.
Quadric trianglePlaneQuadric(const Vec3& p0, const Vec3& p1, const Vec3& p2);

// The expected plane quadric of a triangle whose corners move by independent isotropic
// Gaussian noise of standard deviation sigma. For sigma 0 it is the plane quadric times
// |n|^2 (four times the squared area).
Quadric probabilisticTriangleQuadric(const Vec3& p0, const Vec3& p1, const Vec3& p2, double sigma);

// p^T A p + 2 b^T p + c.
inline double quadricError(const Quadric& quadric, const Vec3& point);

// The parameter t of the quadric's minimum on p(t) = pHigh + t (pLow - pHigh), clamped to
// [0, 1]; fails when the quadric is (almost) flat along the segment.
struct SegmentMinimum {
    double t = 0.0;
    bool ok = false;
};
inline SegmentMinimum minimizeOnSegment(const Quadric& quadric, const Vec3& pLow, const Vec3& pHigh);

// Which of the two ends or the midpoint has the least error.
enum CollapseChoice : int { kChooseLow = 0, kChooseHigh = 1, kChooseMidpoint = 2 };
inline CollapseChoice chooseCollapsePoint(const Quadric& quadric, const Vec3& pLow, const Vec3& pHigh,
                                          const Vec3& midpoint);

// The position of a collapsed vertex: the unconstrained minimum when it lies within about
// three edge lengths of the midpoint, else the minimum on the segment, else the best of the
// ends and the midpoint.
inline Vec3 optimalCollapsePoint(const Quadric& quadric, const Vec3& pLow, const Vec3& pHigh);
// The part of optimalCollapsePoint after the unconstrained minimum: the minimum on the
// segment, else the best of the ends and the midpoint.
inline Vec3 constrainedCollapsePoint(const Quadric& quadric, const Vec3& pLow, const Vec3& pHigh);

// Small vector helpers of the decimator.
inline Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 subtract(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 scale(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double squaredLength(const Vec3& a) { return dot(a, a); }
inline double squaredDistance(const Vec3& a, const Vec3& b) { return squaredLength(subtract(a, b)); }
inline Vec3 midpoint(const Vec3& a, const Vec3& b) { return scale(add(a, b), 0.5); }
// The point at parameter t of pHigh + t (pLow - pHigh).
inline Vec3 segmentPoint(const Vec3& pLow, const Vec3& pHigh, double t)
{
    return add(pHigh, scale(subtract(pLow, pHigh), t));
}

// The solvers below run for every edge the collapse loop re-costs; they are defined here so
// that they are compiled into their callers.

// Inverses whose determinant is at most this are treated as singular.
inline constexpr double kSingularQuadricDeterminant = 1e-6;
// A segment along which the quadric changes by less than this is treated as flat.
inline constexpr double kFlatQuadricSegment = 1e-12;
// Errors below this count as zero when the ends and the midpoint are compared.
inline constexpr double kNegligibleQuadricError = 1e-8;

// A 3 x 3 matrix (row by row) times a vector.
inline Vec3 multiply3x3(const std::array<double, 9>& m, const Vec3& v)
{
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

inline double quadricError(const Quadric& quadric, const Vec3& p)
{
    const std::array<double, 9> a = quadric.blockA();
    return dot(p, multiply3x3(a, p)) + 2.0 * dot(quadric.vectorB(), p) + quadric.scalarC();
}

inline SegmentMinimum minimizeOnSegment(const Quadric& quadric, const Vec3& pLow, const Vec3& pHigh)
{
    SegmentMinimum result;
    const std::array<double, 9> a = quadric.blockA();
    const Vec3 d = subtract(pLow, pHigh);
    const double dAd = dot(d, multiply3x3(a, d));
    // Written so that a value that is not a number fails too.
    if (!(std::fabs(2.0 * dAd) > kFlatQuadricSegment))
        return result;
    const double t = -dot(d, add(multiply3x3(a, pHigh), quadric.vectorB())) / dAd;
    if (std::isnan(t))
        return result;
    result.t = std::clamp(t, 0.0, 1.0);
    result.ok = true;
    return result;
}

inline CollapseChoice chooseCollapsePoint(const Quadric& quadric, const Vec3& pLow, const Vec3& pHigh,
                                          const Vec3& middle)
{
    const double eLow = quadricError(quadric, pLow);
    const double eHigh = quadricError(quadric, pHigh);
    const double eMiddle = quadricError(quadric, middle);
    if (eLow < kNegligibleQuadricError && eHigh < kNegligibleQuadricError && eMiddle < kNegligibleQuadricError)
        return kChooseMidpoint;
    if (eLow < eHigh && eLow < eMiddle)
        return kChooseLow;
    if (eLow > eHigh && eHigh < eMiddle)
        return kChooseHigh;
    return kChooseMidpoint;
}

// The arithmetic of the unconstrained minimum and of the error, written once for a double
// and for a vector of doubles whose lanes hold separate quadrics, so that a lane does the
// operations of a single evaluation in the same order. q holds a quadric's ten values.

// x = -A^-1 b by the cofactors of the symmetric A: the six distinct entries of the inverse
// (a general cofactor inverse forms those below the diagonal as the same products in
// swapped order, which are equal to the bit), then their product with b.
template <class T>
struct QuadricMinimum {
    T determinant;
    T x[3];
};

template <class T>
inline QuadricMinimum<T> quadricMinimum(const T* q)
{
    QuadricMinimum<T> result;
    const T c00 = q[2] * q[5] - q[4] * q[4];
    const T c01 = q[4] * q[3] - q[1] * q[5];
    const T c02 = q[1] * q[4] - q[2] * q[3];
    result.determinant = q[0] * c00 + q[1] * c01 + q[3] * c02;
    const T f = 1.0 / result.determinant;
    const T i00 = c00 * f;
    const T i01 = c01 * f;
    const T i02 = c02 * f;
    const T i11 = (q[0] * q[5] - q[3] * q[3]) * f;
    const T i12 = (q[1] * q[3] - q[0] * q[4]) * f;
    const T i22 = (q[0] * q[2] - q[1] * q[1]) * f;
    result.x[0] = (i00 * q[6] + i01 * q[7] + i02 * q[8]) * -1.0;
    result.x[1] = (i01 * q[6] + i11 * q[7] + i12 * q[8]) * -1.0;
    result.x[2] = (i02 * q[6] + i12 * q[7] + i22 * q[8]) * -1.0;
    return result;
}

// quadricError: p^T A p + 2 b^T p + c.
template <class T>
inline T quadricErrorOf(const T* q, const T* p)
{
    const T ap0 = q[0] * p[0] + q[1] * p[1] + q[3] * p[2];
    const T ap1 = q[1] * p[0] + q[2] * p[1] + q[4] * p[2];
    const T ap2 = q[3] * p[0] + q[4] * p[1] + q[5] * p[2];
    return p[0] * ap0 + p[1] * ap1 + p[2] * ap2 + 2.0 * (q[6] * p[0] + q[7] * p[1] + q[8] * p[2]) + q[9];
}

// squaredDistance.
template <class T>
inline T squaredDistanceOf(const T* a, const T* b)
{
    const T d0 = a[0] - b[0];
    const T d1 = a[1] - b[1];
    const T d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// Whether the unconstrained minimum x of optimalCollapsePoint is trusted: only one within
// about three edge lengths of the midpoint is.
template <class T>
inline auto nearTheMidpoint(const T* x, const T* pLow, const T* pHigh, const T& lowHighDistance)
{
    const T middle[3] = {(pLow[0] + pHigh[0]) * 0.5, (pLow[1] + pHigh[1]) * 0.5, (pLow[2] + pHigh[2]) * 0.5};
    return 10.0 * lowHighDistance > squaredDistanceOf(x, middle);
}

inline Vec3 constrainedCollapsePoint(const Quadric& quadric, const Vec3& pLow, const Vec3& pHigh)
{
    const SegmentMinimum onSegment = minimizeOnSegment(quadric, pLow, pHigh);
    if (onSegment.ok)
        return segmentPoint(pLow, pHigh, onSegment.t);
    switch (chooseCollapsePoint(quadric, pLow, pHigh, midpoint(pLow, pHigh))) {
    case kChooseLow: return pLow;
    case kChooseHigh: return pHigh;
    default: return midpoint(pLow, pHigh);
    }
}

inline Vec3 optimalCollapsePoint(const Quadric& quadric, const Vec3& pLow, const Vec3& pHigh)
{
    const QuadricMinimum<double> minimum = quadricMinimum(quadric.q.data());
    if (std::fabs(minimum.determinant) > kSingularQuadricDeterminant &&
        nearTheMidpoint(minimum.x, pLow.data(), pHigh.data(), squaredDistance(pLow, pHigh)))
        return {minimum.x[0], minimum.x[1], minimum.x[2]};
    return constrainedCollapsePoint(quadric, pLow, pHigh);
}

} // namespace qvn
