#pragma once

// A small symmetric linear system A x = r solved for one right-hand side by an LDL^T
// factorisation, without allocating. The decimator instances that carry attributes solve
// such systems for every placement they try (5 x 5 to 8 x 8 for one edge, larger for the
// copies of an edge across a seam), so the size can be fixed at compile time (kFixed > 0)
// or given at run time (kFixed = 0). A is given as its lower triangle packed row by row,
// the layout of the quadric records.
//
// The systems are quadric blocks, positive semi-definite. A system is trusted only when it
// is well conditioned: every pivot finite and above kConditionLimit times A's largest
// diagonal element, the solution finite and, when a pivot is negative (an indefinite
// system, whose factor can grow), the residual |A x - r| small against |A| |x| + |r|. For a positive
// definite A each pivot lies between the smallest eigenvalue and the largest diagonal
// element, so a pivot ratio below the limit means a condition number above its inverse, and
// a block that is singular but for rounding shows a pivot at rounding level.

#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace qvn {

// A pivot below this fraction of A's largest diagonal element makes the system singular for
// the placements. The blocks of generated test meshes fall well apart on either side: regular
// ones have pivot ratios above 1e-9, numerically singular ones (flat regions whose attributes
// follow the position) lie near rounding level, 1e-15 and below.
inline constexpr double kConditionLimit = 1e-10;
// The residual of an accepted indefinite solution, relative to |A| |x| + |r| (max norms).
inline constexpr double kSolveResidualLimit = 1e-9;

// Position of element (row, column), row >= column, in a lower triangle packed row by row.
constexpr std::size_t packedLowerIndex(std::size_t row, std::size_t column) { return row * (row + 1) / 2 + column; }

inline double largerOf(double x, double y) { return y > x ? y : x; }

// Whether an indefinite system's solution x leaves a residual |A x - r| small against
// |A| |x| + |r| (max norms), A's lower triangle packed row by row in `a`.
inline bool residualIsSmall(const double* a, const double* r, const double* x, std::size_t n)
{
    double normA = 0.0;
    double normX = 0.0;
    double normR = 0.0;
    double residual = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        normX = largerOf(normX, std::fabs(x[i]));
        normR = largerOf(normR, std::fabs(r[i]));
        double sum = -r[i];
        // Row i of A: its own packed row up to the diagonal, then column i of the rows below
        // (element (j, i) lies j + 1 places after (j - 1, i)).
        const double* row = a + packedLowerIndex(i, 0);
        for (std::size_t j = 0; j <= i; ++j) {
            const double element = row[j];
            sum += element * x[j];
            normA = largerOf(normA, std::fabs(element));
        }
        std::size_t below = packedLowerIndex(i, i);
        for (std::size_t j = i + 1; j < n; ++j) {
            below += j;
            const double element = a[below];
            sum += element * x[j];
            normA = largerOf(normA, std::fabs(element));
        }
        residual = largerOf(residual, std::fabs(sum));
    }
    return residual <= kSolveResidualLimit * (double(n) * normA * normX + normR);
}

// Calls f(std::integral_constant<std::size_t, K>) for K = 0 .. Count - 1 while it returns
// true; returns whether every call did. The indices are constants, so that the loops of the
// fixed-size solve below unroll into straight code with its values in registers.
template <std::size_t Count, class F>
inline bool forEachIndexWhile(F&& f)
{
    return [&]<std::size_t... K>(std::index_sequence<K...>)
    {
        return (f(std::integral_constant<std::size_t, K>{}) && ...);
    }
    (std::make_index_sequence<Count>{});
}

// The solve of solveSymmetricSystem for a size fixed at compile time. Every element of the
// factor and the solution goes through the same operations in the same order as in the
// loops of the run-time size, so that both give the same bits.
template <std::size_t N>
bool solveFixedSymmetricSystem(const double* a, const double* r, double* x)
{
    constexpr std::size_t kPacked = N * (N + 1) / 2;
    double factor[kPacked];
    // Element by element, so that the copy becomes plain loads the factorisation can keep in
    // registers rather than a block move.
    forEachIndexWhile<kPacked>([&](auto i) {
        factor[i] = a[i];
        return true;
    });
    double largestDiagonal = 0.0;
    forEachIndexWhile<N>([&](auto k) {
        largestDiagonal = largerOf(largestDiagonal, std::fabs(factor[packedLowerIndex(k, k)]));
        return true;
    });
    const double smallestPivot = kConditionLimit * largestDiagonal;

    bool definite = true;
    const bool factored = forEachIndexWhile<N>([&](auto kc) {
        constexpr std::size_t k = kc;
        const double d = factor[packedLowerIndex(k, k)];
        if (!(std::fabs(d) > smallestPivot) || !std::isfinite(d))
            return false;
        definite = definite && d > 0.0;
        const double inverse = 1.0 / d;
        // Rows from the bottom up, as in the loops of the run-time size.
        forEachIndexWhile<N - 1 - k>([&](auto rc) {
            constexpr std::size_t i = N - 1 - rc;
            const double lik = factor[packedLowerIndex(i, k)] * inverse;
            forEachIndexWhile<i - k>([&](auto jc) {
                constexpr std::size_t j = k + 1 + jc;
                factor[packedLowerIndex(i, j)] -= lik * factor[packedLowerIndex(j, k)];
                return true;
            });
            factor[packedLowerIndex(i, k)] = lik;
            return true;
        });
        return true;
    });
    if (!factored)
        return false;

    double work[N];
    forEachIndexWhile<N>([&](auto ic) {
        constexpr std::size_t i = ic;
        double sum = r[i];
        forEachIndexWhile<i>([&](auto j) {
            sum -= factor[packedLowerIndex(i, j)] * work[j];
            return true;
        });
        work[i] = sum;
        return true;
    });
    forEachIndexWhile<N>([&](auto i) {
        work[i] /= factor[packedLowerIndex(i, i)];
        return true;
    });
    const bool finite = forEachIndexWhile<N>([&](auto rc) {
        constexpr std::size_t i = N - 1 - rc;
        double sum = work[i];
        forEachIndexWhile<N - 1 - i>([&](auto jc) {
            constexpr std::size_t j = i + 1 + jc;
            sum -= factor[packedLowerIndex(j, i)] * work[j];
            return true;
        });
        if (!std::isfinite(sum))
            return false;
        work[i] = sum;
        x[i] = sum;
        return true;
    });
    if (!finite)
        return false;
    return definite || residualIsSmall(a, r, x, N);
}

// The vector of L doubles the side-by-side solve works on.
template <std::size_t L>
struct SolveLanes;
template <>
struct SolveLanes<2> {
    typedef double Vector __attribute__((vector_size(16)));
};
template <>
struct SolveLanes<4> {
    typedef double Vector __attribute__((vector_size(32)));
};

// Solves the n x n system A x = r, A's lower triangle packed row by row in `a`; writes the
// solution to x and returns true when the system is trusted. `factor` (n (n + 1) / 2
// values) and `work` (n values) are scratch of the run-time size (a fixed size keeps its
// own). x may not alias r.
template <std::size_t kFixed = 0>
bool solveSymmetricSystem(const double* a, const double* r, double* x, double* factor, double* work,
                          std::size_t runtimeSize = kFixed)
{
    if constexpr (kFixed > 0)
        return solveFixedSymmetricSystem<kFixed>(a, r, x);
    const std::size_t n = runtimeSize;
    if (n == 0)
        return false;
    // The loops walk the packed rows through pointers and the packed columns by steps (element
    // (j + 1, k) lies j + 1 places after (j, k)), rather than computing each element's place.
    for (std::size_t i = 0; i < n * (n + 1) / 2; ++i)
        factor[i] = a[i];
    double largestDiagonal = 0.0;
    for (std::size_t k = 0; k < n; ++k)
        largestDiagonal = largerOf(largestDiagonal, std::fabs(factor[packedLowerIndex(k, k)]));
    const double smallestPivot = kConditionLimit * largestDiagonal;

    bool definite = true;
    for (std::size_t k = 0; k < n; ++k) {
        const double d = factor[packedLowerIndex(k, k)];
        // Written so that a pivot that is not a number, or an infinite one, fails too.
        if (!(std::fabs(d) > smallestPivot) || !std::isfinite(d))
            return false;
        definite = definite && d > 0.0;
        // Rows from the bottom up, so that column k above row i still holds A's values when
        // row i is updated from them; each row's own element of column k becomes L's last.
        const double inverse = 1.0 / d;
        for (std::size_t i = n; i-- > k + 1;) {
            double* row = factor + packedLowerIndex(i, 0);
            const double lik = row[k] * inverse;
            std::size_t jk = packedLowerIndex(k + 1, k);
            for (std::size_t j = k + 1; j <= i; ++j) {
                row[j] -= lik * factor[jk];
                jk += j + 1;
            }
            row[k] = lik;
        }
    }

    // Forward substitution L y = r, the diagonal, back substitution L^T x = y.
    for (std::size_t i = 0; i < n; ++i) {
        const double* row = factor + packedLowerIndex(i, 0);
        double sum = r[i];
        for (std::size_t j = 0; j < i; ++j)
            sum -= row[j] * work[j];
        work[i] = sum;
    }
    for (std::size_t i = 0; i < n; ++i)
        work[i] /= factor[packedLowerIndex(i, i)];
    for (std::size_t i = n; i-- > 0;) {
        double sum = work[i];
        std::size_t ji = packedLowerIndex(i, i);
        for (std::size_t j = i + 1; j < n; ++j) {
            ji += j;
            sum -= factor[ji] * work[j];
        }
        if (!std::isfinite(sum))
            return false;
        work[i] = sum;
        x[i] = sum;
    }
    // With positive pivots the factorisation is that of a positive definite matrix, which is
    // backward stable: its residual is rounding-sized.
    return definite || residualIsSmall(a, r, x, n);
}

} // namespace qvn
