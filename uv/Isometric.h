#pragma once

#include "core/Chart.h"
#include "core/HandleVectors.h"
#include "core/Result.h"

#include <cstdint>

// The as-rigid-as-possible flattening of a chart.

namespace qvn {

// Flattens the chart so that its triangles keep their 3D shape and size as far as possible:
// the local/global iteration (a best rotation per triangle, then one sparse solve for all UV
// coordinates) from the fixed-boundary layout, at most 1024 iterations, stopping once the
// energy changes by at most 1e-4. On success uvs lie in [0, w] x [0, h] with max(w, h) = 1.
// When the fixed-boundary start fails: its code with "Unwrapping unsuccessful. Is the input
// manifold?". When the system cannot be factorised: success, a warning, and the fixed-boundary
// layout. A solve that gives non-finite values ends the iteration at the last finite layout.
Result isometricParameterize(Chart& chart, const DoubleVector& positions);

// isometricParameterize that also reports the number of iterations run (0 when none ran).
Result isometricParameterizeCounted(Chart& chart, const DoubleVector& positions, std::uint32_t& iterations);

} // namespace qvn
