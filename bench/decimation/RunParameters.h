#pragma once

// The decimator parameters every decimation benchmark runs with: quadrics, a face target,
// virtual edges within 0.005 mean edge lengths (at most 200 per vertex), boundary factor
// and vertex weight factor 0.5.

#include "simplify/SimplificationParams.h"

#include <cstdint>

inline qvn::SimplificationParams benchRunParameters(std::uint64_t targetFaces)
{
    qvn::SimplificationParams params;
    params.targetCount = targetFaces;
    params.targetType = 1;
    params.useQuadrics = true;
    params.collapseUnconnectedVertices = true;
    params.collapseDistanceThreshold = 0.005;
    params.maxVertexVirtualEdges = 200;
    params.boundaryPreservationFactor = 0.5;
    params.vertexWeightFactor = 0.5;
    return params;
}
