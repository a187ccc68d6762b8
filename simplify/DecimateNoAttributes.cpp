#include "simplify/DecimationCore.h"
#include "simplify/Decimator.h"
#include "simplify/NoAttributes.h"

namespace qvn {

Result decimateNoAttributes(DoubleVector& positions, UIntVector& indices, UIntVector* indexOffsets,
                            UIntVector* positionOffsets, SimplificationParams& params, DoubleVector* vertexWeights,
                            UIntVector* triangleIds, const DecimationTargetList& targets,
                            SimplificationProgressUpdate* progress, Metrics& metrics)
{
    PlainState state;
    state.params = &params;
    state.targets = &targets;
    state.indices = &indices.vector();
    state.positions = &positions.vector();
    state.vertexWeights = vertexWeights != nullptr ? &vertexWeights->vector() : nullptr;
    // Per-mesh ends come in pairs; one without the other describes no parts.
    if (indexOffsets != nullptr && positionOffsets != nullptr) {
        state.meshIndexEnds = &indexOffsets->vector();
        state.meshPositionEnds = &positionOffsets->vector();
    }
    state.triangleIds = triangleIds != nullptr ? &triangleIds->vector() : nullptr;
    state.hasTriangleIds = triangleIds != nullptr;
    return runEdgeCollapse(state, progress, metrics);
}

} // namespace qvn
