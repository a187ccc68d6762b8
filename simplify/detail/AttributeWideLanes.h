#pragma once

// The side-by-side placement solves and quadric evaluations of the edge costs, four lanes at
// once in 256-bit AVX registers where the processor has them. The build targets plain x86-64
// (SSE2), whose registers hold two doubles: four lanes there take two registers per value and
// spill. These functions are compiled for AVX alone and run only after wideLanesAvailable()
// said yes. AVX without FMA performs each addition, multiplication, division and comparison
// of a lane exactly as the SSE2 code does, so every result has the bits of the two-lane and
// one-at-a-time forms.

#include "simplify/detail/AttributeQuadric.h"

#include <cstddef>

namespace qvn {

// Whether the processor and the system run AVX instructions (checked once).
bool wideLanesAvailable();

// solveFixedSymmetricSystemLanes<N, 4>, compiled for AVX (N = 5, 6 or 8). Call it only when
// wideLanesAvailable().
template <std::size_t N>
void solveFourSystemsWide(const double* const a[4], const double* const r[4], double* const x[4], bool trusted[4]);

// evaluateQuadricLanes<N, 4>, compiled for AVX (N = 5, 6 or 8). Call it only when
// wideLanesAvailable().
template <std::size_t N>
void evaluateFourQuadricsWide(const AttributeQuadric<N>* const quadrics[4], const AttributePoint<N>* const points[4],
                              double errors[4]);

} // namespace qvn
