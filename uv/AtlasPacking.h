#pragma once

#include "core/Result.h"
#include "pipeline/params/AtlasGroup.h"
#include "pipeline/params/CompactSettings.h"
#include "pipeline/params/PackedRectangle.h"

#include <cstdint>
#include <map>
#include <vector>

namespace qvn {
class Metrics;
}
namespace qvnx {
class Asset;
class ProgressListener;
} // namespace qvnx

namespace qvn {

// Packs the set's charts into the unit square and writes them back into the meshes' UV
// sets, recording each mesh's UV set in meshUvSets.
Result packChartsIntoAtlas(qvnx::Asset& asset, const qvnx::ops::PackingParams& packing, qvnx::ops::UnwrapSet& unwrapSet,
                           std::map<std::int32_t, std::int32_t>& meshUvSets, Metrics& metrics,
                           qvnx::ProgressListener* listener);

// As packChartsIntoAtlas, for a set whose atlas changed; each mesh's UV set is read from
// meshUvSets (0 when absent).
Result repackAtlasGroup(qvnx::Asset& asset, const qvnx::ops::PackingParams& packing, qvnx::ops::UnwrapSet& unwrapSet,
                        std::map<std::int32_t, std::int32_t>& meshUvSets, Metrics& metrics,
                        qvnx::ProgressListener* listener);

// Spreads the set's charts over subAtlasCount (at least 1) sub-atlases, each a unit square of
// its own, packs each, ORs the sub-atlas tag ((k + 1) << 24) into the meshes' per-triangle
// material ids and writes the UVs back.
Result packChartsIntoSubAtlas(qvnx::Asset& asset, const qvnx::ops::PackingParams& packing,
                              qvnx::ops::UnwrapSet& unwrapSet, std::int32_t subAtlasCount,
                              std::map<std::int32_t, std::int32_t>& meshUvSets, Metrics& metrics,
                              qvnx::ProgressListener* listener);

// Packs one rectangle per aspect (width over height), its area proportional to its weight,
// and appends one placement per rectangle to placements. With square given, a second packing
// into an atlas twice as wide as high is tried; *square ends true only when the square
// packing is strictly more efficient. "Invalid input" (code 4) when the lists differ in
// length.
Result packTextureRectangles(const std::vector<double>& aspects, const std::vector<double>& weights,
                             std::vector<qvnx::ops::PackedRectangle>& placements, bool* square = nullptr);

} // namespace qvn
