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
        for (std::size_t j = 0; j < n; ++j) {
            const double element = i >= j ? a[packedLowerIndex(i, j)] : a[packedLowerIndex(j, i)];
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

// L systems of the fixed size N solved side by side (L = 2 or 4): system s is lane s of
// L-element vectors. Every element of each lane goes through the operations of
// solveFixedSymmetricSystem in the same order (the lanes never mix), so that each solution and
// verdict has the bits of a separate solve, while the L chains of dependent divisions and
// products overlap instead of following one another. Four lanes take two SSE2 registers per
// element: on this target their factors spill, and BM_SolvePlacementSystems measures them
// slower than pairs, which the edge costs therefore use. trusted[s] receives system s's
// verdict; x[s] is written whole, and is meaningful only when trusted.
template <std::size_t N, std::size_t L>
void solveFixedSymmetricSystemLanes(const double* const a[L], const double* const r[L], double* const x[L],
                                    bool trusted[L])
{
    using Lanes = typename SolveLanes<L>::Vector;
    // What a comparison of two such vectors gives: all ones in the lanes where it holds.
    using Mask = decltype(Lanes{} > Lanes{});
    constexpr std::size_t kPacked = N * (N + 1) / 2;
    // |value| <= the largest finite double is false for infinities and values that are not a
    // number, as !std::isfinite is true for them; the absolute value clears the sign bit. (The
    // vectors are never passed by value: without wider registers that would change the ABI.)
    constexpr double kLargestFinite = 1.7976931348623157e308;
    constexpr long long kMagnitudeBits = 0x7fffffffffffffffLL;

    Lanes factor[kPacked];
    forEachIndexWhile<kPacked>([&](auto i) {
        forEachIndexWhile<L>([&](auto s) {
            factor[i][std::size_t(s)] = a[s][i];
            return true;
        });
        return true;
    });
    // largerOf lane by lane: a diagonal element that is not a number leaves the maximum as it was.
    Lanes largestDiagonal{};
    forEachIndexWhile<N>([&](auto k) {
        const Lanes d = Lanes(Mask(factor[packedLowerIndex(k, k)]) & kMagnitudeBits);
        largestDiagonal = d > largestDiagonal ? d : largestDiagonal;
        return true;
    });
    const Lanes smallestPivot = kConditionLimit * largestDiagonal;

    // All ones in the lanes still trusted.
    Mask factored = Mask{} - 1;
    Mask definite = Mask{} - 1;
    const bool anyFactored = forEachIndexWhile<N>([&](auto kc) {
        constexpr std::size_t k = kc;
        const Lanes d = factor[packedLowerIndex(k, k)];
        const Lanes size = Lanes(Mask(d) & kMagnitudeBits);
        factored &= (size > smallestPivot) & (size <= kLargestFinite);
        definite &= d > 0.0;
        bool any = false;
        forEachIndexWhile<L>([&](auto s) {
            any = any || factored[std::size_t(s)] != 0;
            return true;
        });
        if (!any)
            return false;
        const Lanes inverse = 1.0 / d;
        forEachIndexWhile<N - 1 - k>([&](auto rc) {
            constexpr std::size_t i = N - 1 - rc;
            const Lanes lik = factor[packedLowerIndex(i, k)] * inverse;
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
    if (!anyFactored) {
        for (std::size_t s = 0; s < L; ++s)
            trusted[s] = false;
        return;
    }

    Lanes work[N];
    forEachIndexWhile<N>([&](auto ic) {
        constexpr std::size_t i = ic;
        Lanes sum;
        forEachIndexWhile<L>([&](auto s) {
            sum[std::size_t(s)] = r[s][i];
            return true;
        });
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
    Mask finite = Mask{} - 1;
    forEachIndexWhile<N>([&](auto rc) {
        constexpr std::size_t i = N - 1 - rc;
        Lanes sum = work[i];
        forEachIndexWhile<N - 1 - i>([&](auto jc) {
            constexpr std::size_t j = i + 1 + jc;
            sum -= factor[packedLowerIndex(j, i)] * work[j];
            return true;
        });
        finite &= Lanes(Mask(sum) & kMagnitudeBits) <= kLargestFinite;
        forEachIndexWhile<L>([&](auto s) {
            x[s][i] = sum[std::size_t(s)];
            return true;
        });
        work[i] = sum;
        return true;
    });
    for (std::size_t s = 0; s < L; ++s)
        trusted[s] = factored[s] && finite[s] && (definite[s] || residualIsSmall(a[s], r[s], x[s], N));
}

// Two systems side by side (solveFixedSymmetricSystemLanes with two lanes).
template <std::size_t N>
void solveFixedSymmetricSystemPair(const double* const a[2], const double* const r[2], double* const x[2],
                                   bool trusted[2])
{
    solveFixedSymmetricSystemLanes<N, 2>(a, r, x, trusted);
}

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
    auto at = [&](std::size_t row, std::size_t column) -> double& { return factor[packedLowerIndex(row, column)]; };
    for (std::size_t i = 0; i < n * (n + 1) / 2; ++i)
        factor[i] = a[i];
    double largestDiagonal = 0.0;
    for (std::size_t k = 0; k < n; ++k)
        largestDiagonal = largerOf(largestDiagonal, std::fabs(at(k, k)));
    const double smallestPivot = kConditionLimit * largestDiagonal;

    bool definite = true;
    for (std::size_t k = 0; k < n; ++k) {
        const double d = at(k, k);
        // Written so that a pivot that is not a number, or an infinite one, fails too.
        if (!(std::fabs(d) > smallestPivot) || !std::isfinite(d))
            return false;
        definite = definite && d > 0.0;
        // Rows from the bottom up, so that column k above row i still holds A's values when
        // row i is updated from them; each row's own element of column k becomes L's last.
        const double inverse = 1.0 / d;
        for (std::size_t i = n; i-- > k + 1;) {
            const double lik = at(i, k) * inverse;
            for (std::size_t j = k + 1; j <= i; ++j)
                at(i, j) -= lik * at(j, k);
            at(i, k) = lik;
        }
    }

    // Forward substitution L y = r, the diagonal, back substitution L^T x = y.
    for (std::size_t i = 0; i < n; ++i) {
        double sum = r[i];
        for (std::size_t j = 0; j < i; ++j)
            sum -= at(i, j) * work[j];
        work[i] = sum;
    }
    for (std::size_t i = 0; i < n; ++i)
        work[i] /= at(i, i);
    for (std::size_t i = n; i-- > 0;) {
        double sum = work[i];
        for (std::size_t j = i + 1; j < n; ++j)
            sum -= at(j, i) * work[j];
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
