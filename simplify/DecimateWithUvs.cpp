#include "simplify/AttributeRun.h"

namespace qvn {

Result decimateWithUvs(DoubleVector& positions, UIntVector& indices, DoubleVector& uvs, UIntVector* indexOffsets,
                       UIntVector* positionOffsets, UIntVector* uvOffsets, SimplificationParams& params,
                       DoubleVector* vertexWeights, UIntVector* triangleIds, const DecimationTargetList& targets,
                       SimplificationProgressUpdate* progress, Metrics& metrics)
{
    UvState state;
    bindDecimationArrays(state, positions, indices, indexOffsets, positionOffsets, params, vertexWeights, triangleIds,
                         targets);
    state.uvs = &uvs.vector();
    state.meshUvOffsets = attributeEnds(state, uvOffsets);
    return runAttributeDecimation(state, "Preserving texture coordinates.", progress, metrics);
}

} // namespace qvn
