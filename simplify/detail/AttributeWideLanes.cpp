#include "simplify/detail/AttributeWideLanes.h"

#include "simplify/detail/AttributeQuadric.h"
#include "simplify/detail/SymmetricSolve.h"

#include <cstddef>
#include <type_traits>
#include <utility>

// A second copy of the side-by-side kernels, in namespace qvn::avx, every function of it
// (its unrolling lambdas too) compiled for AVX. Nothing outside this file calls them but
// through the two functions below, which run only after wideLanesAvailable().
#pragma GCC push_options
#pragma GCC target("avx")
namespace qvn::avx {
#include "simplify/detail/AttributeLaneKernels.inl"
} // namespace qvn::avx
#pragma GCC pop_options

namespace qvn {

bool wideLanesAvailable()
{
    // The check of the processor's features also covers the system's saving of the wide
    // registers.
    static const bool available = __builtin_cpu_supports("avx");
    return available;
}

template <std::size_t N>
__attribute__((target("avx"))) void solveFourSystemsWide(const double* const a[4], const double* const r[4],
                                                         double* const x[4], bool trusted[4])
{
    avx::solveFixedSymmetricSystemLanes<N, 4>(a, r, x, trusted);
}

template <std::size_t N>
__attribute__((target("avx"))) void evaluateFourQuadricsWide(const AttributeQuadric<N>* const quadrics[4],
                                                             const AttributePoint<N>* const points[4], double errors[4])
{
    avx::evaluateQuadricLanes<N, 4>(quadrics, points, errors);
}

#define QVN_WIDE_LANE_OPERATIONS(N)                                                                                    \
    template void solveFourSystemsWide<N>(const double* const[4], const double* const[4], double* const[4], bool[4]);  \
    template void evaluateFourQuadricsWide<N>(const AttributeQuadric<N>* const[4], const AttributePoint<N>* const[4],  \
                                              double[4]);

QVN_WIDE_LANE_OPERATIONS(5)
QVN_WIDE_LANE_OPERATIONS(6)
QVN_WIDE_LANE_OPERATIONS(8)

} // namespace qvn
