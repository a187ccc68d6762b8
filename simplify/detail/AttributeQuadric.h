#pragma once

// Quadric error metrics in the combined space of position and vertex attributes, used by the
// decimator instances that carry UVs, normals or both. A point is n doubles: x, y, z, then
// u, v and/or nx, ny, nz (n = 5, 6 or 8); a quadric is the symmetric (n+1) x (n+1) matrix
// M = [A b; b^T c] over homogeneous points [x; 1], so that the error of x is
// x^T A x + 2 b^T x + c. Fixed-size records: nothing here allocates.

#include "core/MathHelpers.h"
#include "simplify/detail/SymmetricSolve.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace qvn {

template <std::size_t N>
using AttributePoint = std::array<double, N>;

// Records of up to this many elements (those of 5 dimensions) the compiler vectorises well
// from plain loops; larger ones it leaves as scalar loops, so they are written in pairs.
inline constexpr std::size_t kPlainLoopElements = 21;

// out[i] = x[i] + y[i] for i < Size, for a larger record two elements per SSE2 operation in a
// loop unrolled whole (each lane's addition is the scalar one, so the sums have the bits of a
// plain loop). out may be x or y.
template <std::size_t Size>
inline void addPacked(const double* x, const double* y, double* out)
{
    if constexpr (Size <= kPlainLoopElements) {
        for (std::size_t k = 0; k < Size; ++k)
            out[k] = x[k] + y[k];
        return;
    }
    using Pair = SolveLanes<2>::Vector;
#pragma GCC unroll 32
    for (std::size_t k = 0; k + 2 <= Size; k += 2) {
        Pair a, b;
        std::memcpy(&a, x + k, sizeof(Pair));
        std::memcpy(&b, y + k, sizeof(Pair));
        a += b;
        std::memcpy(out + k, &a, sizeof(Pair));
    }
    if constexpr (Size % 2 != 0)
        out[Size - 1] = x[Size - 1] + y[Size - 1];
}

// x[i] *= factor for i < Size, as addPacked.
template <std::size_t Size>
inline void scalePacked(double* x, double factor)
{
    if constexpr (Size <= kPlainLoopElements) {
        for (std::size_t k = 0; k < Size; ++k)
            x[k] *= factor;
        return;
    }
    using Pair = SolveLanes<2>::Vector;
    const Pair f = {factor, factor};
#pragma GCC unroll 32
    for (std::size_t k = 0; k + 2 <= Size; k += 2) {
        Pair a;
        std::memcpy(&a, x + k, sizeof(Pair));
        a *= f;
        std::memcpy(x + k, &a, sizeof(Pair));
    }
    if constexpr (Size % 2 != 0)
        x[Size - 1] *= factor;
}

// The lower triangle of M row by row (row i holds M(i, 0) .. M(i, i)): the first n(n+1)/2
// values are A, the next n are b (the last row without its diagonal), the last is c.
template <std::size_t N>
struct AttributeQuadric {
    static constexpr std::size_t kDimension = N;
    static constexpr std::size_t kSize = (N + 1) * (N + 2) / 2;

    std::array<double, kSize> q;

    // A zero quadric.
    AttributeQuadric() : q{} {}
    // A record whose every element its maker writes: nothing is cleared first.
    enum Uninitialised { kUninitialised };
    explicit AttributeQuadric(Uninitialised) {}
    // The sum x + y, element by element, written once: the record is not cleared first.
    AttributeQuadric(const AttributeQuadric& x, const AttributeQuadric& y) : q(elementSum(x.q, y.q)) {}

    // Position of M(row, column) in q, for row >= column.
    static constexpr std::size_t packedIndex(std::size_t row, std::size_t column)
    {
        return row * (row + 1) / 2 + column;
    }
    // Element (row, column) of the full matrix, both at most N.
    double at(std::size_t row, std::size_t column) const
    {
        return row >= column ? q[packedIndex(row, column)] : q[packedIndex(column, row)];
    }
    double& element(std::size_t row, std::size_t column)
    {
        return row >= column ? q[packedIndex(row, column)] : q[packedIndex(column, row)];
    }
    // A(row, column), b(i) and c.
    double a(std::size_t row, std::size_t column) const { return at(row, column); }
    double b(std::size_t i) const { return q[packedIndex(N, i)]; }
    double c() const { return q[kSize - 1]; }

    void add(const AttributeQuadric& other) { addPacked<kSize>(q.data(), other.q.data(), q.data()); }
    void scale(double factor) { scalePacked<kSize>(q.data(), factor); }

    AttributeQuadric& operator+=(const AttributeQuadric& other)
    {
        add(other);
        return *this;
    }
    AttributeQuadric& operator*=(double factor)
    {
        scale(factor);
        return *this;
    }
    friend AttributeQuadric operator+(AttributeQuadric x, const AttributeQuadric& y) { return x += y; }
    friend AttributeQuadric operator*(AttributeQuadric x, double factor) { return x *= factor; }
    friend bool operator==(const AttributeQuadric&, const AttributeQuadric&) = default;

private:
    static std::array<double, kSize> elementSum(const std::array<double, kSize>& x, const std::array<double, kSize>& y)
    {
        std::array<double, kSize> sum;
        addPacked<kSize>(x.data(), y.data(), sum.data());
        return sum;
    }
};

template <std::size_t N>
double dotN(const AttributePoint<N>& x, const AttributePoint<N>& y)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < N; ++i)
        sum += x[i] * y[i];
    return sum;
}

// x^T A x + 2 b^T x + c. (The loops run over constant indices, so that they unroll into
// straight code; the order of the operations is that of plain loops.)
template <std::size_t N>
double evaluateQuadric(const AttributeQuadric<N>& quadric, const AttributePoint<N>& x)
{
    double sum = quadric.c();
    forEachIndexWhile<N>([&](auto ic) {
        constexpr std::size_t i = ic;
        const double* row = quadric.q.data() + AttributeQuadric<N>::packedIndex(i, 0);
        double offDiagonal = 0.0;
        forEachIndexWhile<i>([&](auto j) {
            offDiagonal += row[j] * x[j];
            return true;
        });
        sum += x[i] * (2.0 * offDiagonal + row[i] * x[i]);
        sum += 2.0 * quadric.b(i) * x[i];
        return true;
    });
    return sum;
}

// The quadric of the triangle p, q, r: the squared distance of a point from the affine plane
// through p spanned by the triangle's edges (from the line or the point, when the triangle
// is degenerate). Built from two orthonormal directions e1, e2 in the plane:
// A = I - e1 e1^T - e2 e2^T, b = (p.e1) e1 + (p.e2) e2 - p, c = p.p - (p.e1)^2 - (p.e2)^2.
template <std::size_t N>
AttributeQuadric<N> triangleQuadric(const AttributePoint<N>& p, const AttributePoint<N>& q, const AttributePoint<N>& r)
{
    AttributePoint<N> e1{}, e2{};
    for (std::size_t i = 0; i < N; ++i)
        e1[i] = q[i] - p[i];
    const double l1 = dotN(e1, e1);
    if (l1 > 0.0) {
        const double f = 1.0 / std::sqrt(l1);
        for (double& v : e1)
            v *= f;
    }
    AttributePoint<N> s{};
    for (std::size_t i = 0; i < N; ++i)
        s[i] = r[i] - p[i];
    const double se1 = dotN(s, e1);
    for (std::size_t i = 0; i < N; ++i)
        e2[i] = s[i] - se1 * e1[i];
    const double l2 = dotN(e2, e2);
    if (l2 > 0.0) {
        const double f = 1.0 / std::sqrt(l2);
        for (double& v : e2)
            v *= f;
    }

    const double pe1 = dotN(p, e1);
    const double pe2 = dotN(p, e2);
    // Written element by element over constant indices (rather than cleared and then filled),
    // so that the compiler can keep e1 and e2 in registers and pair the products.
    AttributeQuadric<N> quadric(AttributeQuadric<N>::kUninitialised);
    forEachIndexWhile<N>([&](auto ic) {
        constexpr std::size_t i = ic;
        forEachIndexWhile<i + 1>([&](auto jc) {
            constexpr std::size_t j = jc;
            quadric.q[AttributeQuadric<N>::packedIndex(i, j)] = (i == j ? 1.0 : 0.0) - e1[i] * e1[j] - e2[i] * e2[j];
            return true;
        });
        quadric.q[AttributeQuadric<N>::packedIndex(N, i)] = pe1 * e1[i] + pe2 * e2[i] - p[i];
        return true;
    });
    quadric.q[AttributeQuadric<N>::kSize - 1] = dotN(p, p) - pe1 * pe1 - pe2 * pe2;
    return quadric;
}

// The quadric of the position plane normal . x + d = 0: its error is (normal . x + d)^2,
// whatever the attribute components of x.
template <std::size_t N>
AttributeQuadric<N> planeQuadric(const Vec3& normal, double d)
{
    static_assert(N >= 3);
    AttributeQuadric<N> quadric;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j <= i; ++j)
            quadric.q[AttributeQuadric<N>::packedIndex(i, j)] = normal[i] * normal[j];
        quadric.q[AttributeQuadric<N>::packedIndex(N, i)] = d * normal[i];
    }
    quadric.q[AttributeQuadric<N>::kSize - 1] = d * d;
    return quadric;
}

// The side-by-side forms: solveFixedSymmetricSystemLanes, solveFixedSymmetricSystemPair and
// evaluateQuadricLanes (AttributeWideLanes.cpp compiles a second copy of them for AVX).
#include "simplify/detail/AttributeLaneKernels.inl"

} // namespace qvn
