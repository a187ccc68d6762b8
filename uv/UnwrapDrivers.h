#pragma once

#include "core/Result.h"
#include "pipeline/params/AtlasGroup.h"
#include "pipeline/params/CompactSettings.h"

#include <cstdint>
#include <map>

namespace qvn {
class Metrics;
}
namespace qvnx {
class Asset;
class ProgressListener;
} // namespace qvnx

namespace qvn {

// Unwraps every mesh of the set into charts (UV set 0, or a newly appended UV set of each
// mesh when the set's uvSetIndex is -1) and packs all of the set's charts into one atlas.
// meshUvSets records, per mesh index, the UV set that received the coordinates. Code 1 with
// the meshes unchanged for a mesh index outside the asset or unusable packing parameters.
Result unwrapAndPackAtlasGroup(qvnx::Asset& asset, qvnx::ops::UnwrapSet& unwrapSet,
                               const qvnx::ops::UnwrapParams& unwrapping, const qvnx::ops::PackingParams& packing,
                               std::map<std::int32_t, std::int32_t>& meshUvSets, Metrics& metrics,
                               qvnx::ProgressListener* listener);

} // namespace qvn
