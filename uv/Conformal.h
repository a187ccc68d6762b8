#pragma once

#include "core/Chart.h"
#include "core/HandleVectors.h"
#include "core/Result.h"
#include "uv/FastConformal.h"

#include <vector>

// The angle-based flattening of a chart with constrained Newton steps.

namespace qvn {

// Flattens the chart (uvIndices filled by the caller): the corner angles stay as close as
// possible to targets from the 3D triangles, weighted by the inverse square of each measured
// angle, subject to the exact conditions of a flat triangulation, in at most 20 Lagrange-Newton
// steps; the UVs are then laid out from the angles. Holes are closed for the solve; closed
// charts are accepted. Code 1 (no message) when the chart mesh cannot be built; code 4 with
// "Unable to reconstruct angles." when the layout fails (uvs unchanged); otherwise code 0,
// also when the iteration stopped early.
Result conformalParameterize(Chart& chart, const DoubleVector& positions);

// conformalParameterize that also reports the Newton steps run and rejected.
Result conformalParameterizeReported(Chart& chart, const DoubleVector& positions, AngleFlatteningReport& report);

// The step test of one Newton iteration: when every alpha + dAlpha lies in [0, pi], adds the
// step to alpha and lambda and returns true; otherwise multiplies the weight of every
// offending corner by 10, leaves alpha and lambda as they are and returns false.
bool applyConformalStep(std::vector<double>& alpha, std::vector<double>& lambda, std::vector<double>& weights,
                        const std::vector<double>& dAlpha, const std::vector<double>& dLambda);

} // namespace qvn
