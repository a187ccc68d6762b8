#pragma once

#include "core/Chart.h"
#include "core/HandleVectors.h"
#include "core/Result.h"

#include <cstdint>
#include <vector>

// The linearised angle-based flattening of a chart.

namespace qvn {

// What an angle-based flattening did, for tests and benchmarks.
struct AngleFlatteningReport {
    // The largest absolute angle correction of the linear solve (fast method).
    double largestCorrection = 0.0;
    // Newton iterations run, and how many of them were rejected (conformal method).
    std::uint32_t newtonSteps = 0;
    std::uint32_t rejectedSteps = 0;
    // The angles the layout was built from, one per corner (hole fans included).
    std::vector<double> angles;
};

// Flattens the chart (uvIndices filled by the caller) by the smallest correction of its 3D
// corner angles that meets the linearised conditions of a flat triangulation, in one sparse
// least-norm solve, then lays out UVs with those angles. Holes are closed for the solve; on
// return only uvs have changed. Code 1 (no message) when the chart mesh cannot be built or
// the chart has no boundary; code 4 with "Failed to factorize matrix. Input data must have
// issues." when the system is singular or not finite, and with "Unable to reconstruct
// angles." when the layout fails; uvs are unchanged on failure.
Result fastConformalParameterize(Chart& chart, const DoubleVector& positions);

// fastConformalParameterize that also fills report.largestCorrection.
Result fastConformalParameterizeReported(Chart& chart, const DoubleVector& positions, AngleFlatteningReport& report);

} // namespace qvn
