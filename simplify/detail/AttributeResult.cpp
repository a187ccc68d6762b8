// The result mesh of the decimator instances that carry attributes: the shared assembly
// (faces resolved to their live vertices, used vertices compacted with their UVs and
// normals), plus the rule that ids a collapse has mixed leave the result.

#include "simplify/detail/AttributeState.h"
#include "simplify/detail/AttributeVariants.h"
#include "simplify/detail/DecimationCore.h"

#include <string>

namespace qvn {

namespace {

template <class V>
Result buildAttributeResult(DecimationState<V>& state, std::uint64_t faceCount, const std::string& fileName)
{
    if (state.triangleIds == nullptr || state.hasTriangleIds)
        return buildDecimationResult<V>(state, faceCount, fileName);

    // A collapse joined faces of different ids: the ids no longer describe the faces.
    if (state.params->collapseHistory != nullptr)
        state.params->collapseHistory->sourceTriangleIds.clear();
    std::vector<std::uint32_t>* ids = state.triangleIds;
    state.triangleIds = nullptr;
    const Result result = buildDecimationResult<V>(state, faceCount, fileName);
    if (fileName.empty()) {
        // The final result: the caller's array is emptied and the run has no ids any more.
        ids->clear();
    } else {
        // Collapsing goes on from the working mesh, whose faces still have their ids.
        state.triangleIds = ids;
    }
    return result;
}

} // namespace

Result buildDecimationResult(UvState& state, std::uint64_t faceCount, const std::string& fileName)
{
    return buildAttributeResult(state, faceCount, fileName);
}

Result buildDecimationResult(NormalState& state, std::uint64_t faceCount, const std::string& fileName)
{
    return buildAttributeResult(state, faceCount, fileName);
}

Result buildDecimationResult(UvNormalState& state, std::uint64_t faceCount, const std::string& fileName)
{
    return buildAttributeResult(state, faceCount, fileName);
}

} // namespace qvn
