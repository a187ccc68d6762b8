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

// Solves the n x n system A x = r, A's lower triangle packed row by row in `a`; writes the
// solution to x and returns true when the system is trusted. `factor` (n (n + 1) / 2
// values) and `work` (n values) are scratch. x may not alias r.
template <std::size_t kFixed = 0>
bool solveSymmetricSystem(const double* a, const double* r, double* x, double* factor, double* work,
                          std::size_t runtimeSize = kFixed)
{
    const std::size_t n = kFixed > 0 ? kFixed : runtimeSize;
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
    if (definite)
        return true;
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

} // namespace qvn
