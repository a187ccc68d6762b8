#include "simplify/AttributeRun.h"

namespace qvn {

Result decimateWithNormals(DoubleVector& positions, UIntVector& indices, DoubleVector& normals,
                           UIntVector* indexOffsets, UIntVector* positionOffsets, UIntVector* normalOffsets,
                           SimplificationParams& params, DoubleVector* vertexWeights, UIntVector* triangleIds,
                           const DecimationTargetList& targets, SimplificationProgressUpdate* progress,
                           Metrics& metrics)
{
    NormalState state;
    bindDecimationArrays(state, positions, indices, indexOffsets, positionOffsets, params, vertexWeights, triangleIds,
                         targets);
    state.normals = &normals.vector();
    state.meshNormalOffsets = attributeEnds(state, normalOffsets);
    return runAttributeDecimation(state, "Preserving vertex normals.", progress, metrics);
}

} // namespace qvn
