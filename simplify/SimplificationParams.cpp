#include "simplify/SimplificationParams.h"

#include "compact_params/CompactSettings.h"
#include "simplify/detail/ParameterClamp.h"

namespace qvn {

SimplificationParams simplificationParamsFrom(const qvnx::ops::DecimationParams& decimation)
{
    SimplificationParams params;
    params.targetCount = 0;
    params.targetType = StopKind::kFaces;
    params.collapseUnconnectedVertices = decimation.collapseUnconnectedVertices;
    params.collapseDistanceThreshold = clampParameter(decimation.collapseDistanceThreshold, 0.1);
    params.maxVertexVirtualEdges = decimation.maxVertexVirtualEdges;
    params.preserveTopology = decimation.preserveTopology;
    params.preserveMaterialBorders = decimation.preserveMaterialBorders;
    params.useQuadrics = decimation.method == 0;
    params.boundaryPreservationFactor = clampParameter(decimation.boundaryPreservationFactor, 1.0);
    params.vertexWeightFactor = 0.5;
    params.secondaryWeightFactor = 0.0;
    params.probQuadricStddev = decimation.probabilisticQuadricsStddev;
    return params;
}

} // namespace qvn
