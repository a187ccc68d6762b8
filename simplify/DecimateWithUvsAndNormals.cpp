#include "simplify/AttributeRun.h"

namespace qvn {

Result decimateWithUvsAndNormals(DoubleVector& positions, UIntVector& indices, DoubleVector& uvs, DoubleVector& normals,
                                 UIntVector* indexOffsets, UIntVector* positionOffsets, UIntVector* uvOffsets,
                                 UIntVector* normalOffsets, SimplificationParams& params, DoubleVector* vertexWeights,
                                 UIntVector* triangleIds, const DecimationTargetList& targets,
                                 SimplificationProgressUpdate* progress, Metrics& metrics)
{
    UvNormalState state;
    bindDecimationArrays(state, positions, indices, indexOffsets, positionOffsets, params, vertexWeights, triangleIds,
                         targets);
    state.uvs = &uvs.vector();
    state.meshUvOffsets = attributeEnds(state, uvOffsets);
    state.normals = &normals.vector();
    state.meshNormalOffsets = attributeEnds(state, normalOffsets);
    return runAttributeDecimation(state, "Preserving texture coordinates and normals.", progress, metrics);
}

} // namespace qvn
