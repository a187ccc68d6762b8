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
    bindDecimationArrays(state, positions, indices, indexOffsets, positionOffsets, params, vertexWeights, triangleIds,
                         targets);
    return runEdgeCollapse(state, progress, metrics);
}

} // namespace qvn
