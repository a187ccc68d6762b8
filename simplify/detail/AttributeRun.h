#pragma once

// The run shared by the three decimator entries that carry attributes: the state built over
// the caller's arrays, the entry's opening line, then the shared set-up, collapse loop and
// result.

#include "core/Log.h"
#include "simplify/Decimator.h"
#include "simplify/detail/AttributeVariants.h"
#include "simplify/detail/DecimationCore.h"

namespace qvn {

// The end offsets of an attribute array, used only when the mesh has parts.
template <class V>
std::vector<std::uint32_t>* attributeEnds(const DecimationState<V>& state, UIntVector* offsets)
{
    return state.meshIndexEnds != nullptr && offsets != nullptr ? &offsets->vector() : nullptr;
}

template <class V>
Result runAttributeDecimation(DecimationState<V>& state, const char* opening, SimplificationProgressUpdate* progress,
                              Metrics& metrics)
{
    logInfo(4) << opening << "\n";
    return runEdgeCollapse(state, progress, metrics);
}

} // namespace qvn
