#include "simplify/Decimator.h"

#include "simplify/detail/AttributeRun.h"

namespace qvn {

Result decimateWithUvs(const DecimatorArrays& arrays, SimplificationParams& params, const DecimationTargetList& targets,
                       SimplificationProgressUpdate* progress, Metrics& metrics)
{
    UvState state;
    bindDecimationArrays(state, arrays, params, targets);
    state.uvs = &arrays.uvs->vector();
    state.meshUvOffsets = attributeEnds(state, arrays.uvOffsets);
    return runAttributeDecimation(state, "Preserving texture coordinates.", progress, metrics);
}

} // namespace qvn
