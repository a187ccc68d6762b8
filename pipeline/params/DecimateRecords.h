#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The plain records of one decimation request and its outcome, shared by the compaction
// drivers (which fill the request and read the outcome) and the decimation driver.

namespace qvnx::ops {

enum DecimateTargetKind : std::int32_t {
    kDecimateNone = 0,
    kDecimateVertices = 1,          // absolute
    kDecimateFaces = 2,             // absolute
    kDecimateVertexPercent = 3,
    kDecimateFacePercent = 4,
    kDecimateDeviation = 5,         // absolute distance in asset units
    kDecimateDeviationPercent = 6,  // percent of the largest side of the bounding box
};

struct DecimateTarget {
    std::int32_t kind = kDecimateNone;  // DecimateTargetKind
    double value = 0.0;

    friend bool operator==(const DecimateTarget&, const DecimateTarget&) = default;
};

// One decimation request.
struct DecimateParameters {
    std::array<DecimateTarget, 2> targets{DecimateTarget{kDecimateVertices, 20000.0}, DecimateTarget{}};
    // Material handling after decimation; the compaction drivers always pass false.
    bool resetMaterials = true;
    // A non-deviation result counts as missed when it exceeds the target count times this.
    double targetTolerance = 1.0;
};

// Outcome of one decimation, initialised by the caller.
struct DecimateStatus {
    bool targetReached = true;
    double fraction = 1.0;     // result count divided by the initial total
    double resultCount = 0.0;  // vertex or face count of the result
    double deviation = -1.0;   // asset units; -1 when not measured
    std::vector<double> meshDeviations;  // per mesh, own units (deviation search only)
    double relativeDeviation = -1.0;     // deviation / bounding-box diagonal
    bool normalsPreserved = false;
    bool materialsLost = false;
};

} // namespace qvnx::ops
