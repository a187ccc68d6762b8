#pragma once

// The quadric error metric of the decimator: a symmetric 4 x 4 matrix per vertex that sums
// squared distances to planes, and the small solvers that find where a collapsed vertex
// should go. All lengths are in the decimator's scaled units (1 = mean edge length).

#include "core/MathHelpers.h"

#include <array>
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
    std::array<double, 9> blockA() const;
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
double quadricError(const Quadric& quadric, const Vec3& point);

// Inverse of a 3 x 3 matrix (row by row) by cofactors. Succeeds when |det| > threshold;
// a determinant that is not a number fails.
struct Inverse3x3 {
    std::array<double, 9> inverse{};
    double determinant = 0.0;
    bool ok = false;
};
Inverse3x3 solve3x3(const std::array<double, 9>& matrix, double threshold);

// The parameter t of the quadric's minimum on p(t) = pHigh + t (pLow - pHigh), clamped to
// [0, 1]; fails when the quadric is (almost) flat along the segment.
struct SegmentMinimum {
    double t = 0.0;
    bool ok = false;
};
SegmentMinimum minimizeOnSegment(const Quadric& quadric, const Vec3& pLow, const Vec3& pHigh);

// Which of the two ends or the midpoint has the least error.
enum CollapseChoice : int { kChooseLow = 0, kChooseHigh = 1, kChooseMidpoint = 2 };
CollapseChoice chooseCollapsePoint(const Quadric& quadric, const Vec3& pLow, const Vec3& pHigh, const Vec3& midpoint);

// The position of a collapsed vertex: the unconstrained minimum when it lies within about
// three edge lengths of the midpoint, else the minimum on the segment, else the best of the
// ends and the midpoint.
Vec3 optimalCollapsePoint(const Quadric& quadric, const Vec3& pLow, const Vec3& pHigh);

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

} // namespace qvn
