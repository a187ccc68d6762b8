#include "simplify/Decimator.h"

#include "simplify/detail/AttributeRun.h"

namespace qvn {

Result decimateWithUvsAndNormals(const DecimatorArrays& arrays, SimplificationParams& params,
                                 const DecimationTargetList& targets, SimplificationProgressUpdate* progress,
                                 Metrics& metrics)
{
    UvNormalState state;
    bindDecimationArrays(state, arrays, params, targets);
    state.uvs = &arrays.uvs->vector();
    state.meshUvOffsets = attributeEnds(state, arrays.uvOffsets);
    state.normals = &arrays.normals->vector();
    state.meshNormalOffsets = attributeEnds(state, arrays.normalOffsets);
    return runAttributeDecimation(state, "Preserving texture coordinates and normals.", progress, metrics);
}

} // namespace qvn
