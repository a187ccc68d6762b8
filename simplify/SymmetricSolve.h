#pragma once

// A small symmetric linear system A x = r solved for one right-hand side by an LDL^T
// factorisation with symmetric diagonal pivoting, in place and without allocating. The
// decimator instances that carry attributes solve such systems for every placement they try
// (5 x 5 to 8 x 8 for one edge, larger for the copies of an edge across a seam), so the size
// can be fixed at compile time (kFixed > 0) or given at run time (kFixed = 0).
//
// A system is trusted only when it is well conditioned: every pivot finite and larger than
// kConditionLimit times the largest pivot, the solution finite and its residual |A x - r|
// small against |A| |x| + |r|. The pivots of a positive semi-definite matrix factored with
// diagonal pivoting reveal its rank, so the pivot ratio stands in for the condition number
// that an explicit inverse and its residual A A^-1 - I would show.

#include <cmath>
#include <cstddef>
#include <limits>

namespace qvn {

// A pivot below this fraction of the largest one makes the system singular for the
// placements: such a system amplifies rounding by more than the inverse test of the
// placements allows (its residual reaches 1e-6 near a condition number of 1e9 to 1e10).
inline constexpr double kConditionLimit = 1e-10;
// The residual of an accepted solution, relative to |A| |x| + |r| (max norms).
inline constexpr double kSolveResidualLimit = 1e-9;

// Swaps rows and columns k and p (k < p) of the symmetric matrix whose lower triangle the
// n x n row-major `m` holds, and the entries k and p of `order`. The columns before k (the
// factor's finished part) swap as rows.
inline void swapSymmetricLower(double* m, std::size_t n, std::size_t k, std::size_t p, std::size_t* order)
{
    auto at = [&](std::size_t row, std::size_t column) -> double& { return m[row * n + column]; };
    auto exchange = [](double& x, double& y) {
        const double t = x;
        x = y;
        y = t;
    };
    for (std::size_t j = 0; j < k; ++j)
        exchange(at(k, j), at(p, j));
    exchange(at(k, k), at(p, p));
    for (std::size_t i = k + 1; i < p; ++i)
        exchange(at(i, k), at(p, i));
    for (std::size_t i = p + 1; i < n; ++i)
        exchange(at(i, k), at(i, p));
    const std::size_t t = order[k];
    order[k] = order[p];
    order[p] = t;
}

inline double largerOf(double x, double y) { return y > x ? y : x; }

// Solves the n x n system A x = r for the right-hand side r, where element(i, j) gives A(i, j)
// for i >= j (only the lower triangle is read); writes the solution to x and returns true
// when the system is trusted. `factor` (n x n values), `order` and `work` (n values each) are
// scratch. x may not alias r.
template <std::size_t kFixed = 0, class Element>
bool solveSymmetricSystem(const Element& element, const double* r, double* x, double* factor, std::size_t* order,
                          double* work, std::size_t runtimeSize = kFixed)
{
    const std::size_t n = kFixed > 0 ? kFixed : runtimeSize;
    if (n == 0)
        return false;
    auto at = [&](std::size_t row, std::size_t column) -> double& { return factor[row * n + column]; };
    auto original = [&](std::size_t row, std::size_t column) {
        return row >= column ? element(row, column) : element(column, row);
    };

    double normA = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        order[i] = i;
        for (std::size_t j = 0; j <= i; ++j) {
            at(i, j) = element(i, j);
            normA = largerOf(normA, std::fabs(at(i, j)));
        }
    }

    double largestPivot = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        // The largest remaining diagonal element becomes the pivot (the first on ties).
        std::size_t pivot = k;
        double best = std::fabs(at(k, k));
        for (std::size_t i = k + 1; i < n; ++i) {
            const double value = std::fabs(at(i, i));
            if (value > best) {
                best = value;
                pivot = i;
            }
        }
        if (pivot != k)
            swapSymmetricLower(factor, n, k, pivot, order);
        const double d = at(k, k);
        largestPivot = largerOf(largestPivot, std::fabs(d));
        // Written so that a pivot that is not a number, or an infinite one, fails too.
        if (!(std::fabs(d) > kConditionLimit * largestPivot) || !(largestPivot <= std::numeric_limits<double>::max()))
            return false;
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

    // z solves L D L^T z = P r (forward substitution, the diagonal, back substitution) and
    // x = P^T z; work holds z.
    for (std::size_t i = 0; i < n; ++i) {
        double sum = r[order[i]];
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
        work[i] = sum;
    }
    double normX = 0.0;
    double normR = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(work[i]))
            return false;
        x[order[i]] = work[i];
        normX = largerOf(normX, std::fabs(work[i]));
        normR = largerOf(normR, std::fabs(r[i]));
    }
    double residual = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double sum = -r[i];
        for (std::size_t j = 0; j < n; ++j)
            sum += original(i, j) * x[j];
        residual = largerOf(residual, std::fabs(sum));
    }
    return residual <= kSolveResidualLimit * (double(n) * normA * normX + normR);
}

} // namespace qvn
