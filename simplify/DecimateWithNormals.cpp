/*
 * Runs the decimation with vertex normals as attributes, binding the state before the run.
 */
#include "simplify/Decimator.h"

#include "simplify/detail/AttributeRun.h"

namespace qvn {

Result decimateWithNormals(const DecimatorArrays& arrays, SimplificationParams& params,
                           const DecimationTargetList& targets, SimplificationProgressUpdate* progress,
                           Metrics& metrics)
{
    NormalState state;
    bindDecimationArrays(state, arrays, params, targets);
    // Only the address is stored, so the arrays must outlive the run, and arrays.normals must be
    // set.
    state.normals = &arrays.normals->vector();
    state.meshNormalOffsets = attributeEnds(state, arrays.normalOffsets);
    return runAttributeDecimation(state, "Preserving vertex normals.", progress, metrics);
}

} // namespace qvn
