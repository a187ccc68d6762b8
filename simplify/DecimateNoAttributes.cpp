/*
 * Runs the decimation without vertex attributes; the state must be bound to the arrays, parameters
 * and targets first, because runEdgeCollapse receives nothing else about the mesh.
 */
#include "simplify/Decimator.h"

#include "simplify/detail/DecimationCore.h"
#include "simplify/detail/NoAttributes.h"

namespace qvn {

Result decimateNoAttributes(const DecimatorArrays& arrays, SimplificationParams& params,
                            const DecimationTargetList& targets, SimplificationProgressUpdate* progress,
                            Metrics& metrics)
{
    PlainState state;
    bindDecimationArrays(state, arrays, params, targets);
    return runEdgeCollapse(state, progress, metrics);
}

} // namespace qvn
