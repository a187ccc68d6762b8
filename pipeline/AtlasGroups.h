#pragma once

#include "compact_params/AtlasGroup.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace qvnx {
class Asset;
}

// Which meshes of the reduced asset get new UVs and baked textures. The entry points
// prepareAtlasGroups and computeAtlasSize are declared with the other compaction steps
// (pipeline/CompactSteps.h); these are the classification passes they share.
namespace qvnx::ops {

// Appends, for every target mesh in ascending order, its index to the unwrap list when it
// needs new UVs and to the bake list when its material textures must be baked. A mesh that
// uses a material with an alpha mode goes to the alpha pair instead when both alpha lists
// are given. The first pass skips meshes that keep their UVs and untextured meshes without
// vertex colours; the second pass looks at every mesh. flags.second is forceBakeUnkept
// (flags.first is not read). A kept-UV mesh with vertex colours is skipped with one warning
// per call.
void classifyMeshesForAtlas(const Asset& source, const Asset& target, std::vector<std::uint64_t>& unwrapList,
                            std::vector<std::uint64_t>* alphaUnwrapList, std::vector<std::uint64_t>& bakeList,
                            std::vector<std::uint64_t>* alphaBakeList, const std::vector<bool>& keptUvMask,
                            std::pair<bool, bool> flags, bool secondPass);

// The same classification without alpha lists, into two ordered sets (cleared first).
void classifyMeshSets(const Asset& source, const Asset& target, std::set<std::uint64_t>& unwrapSet,
                      std::set<std::uint64_t>& bakeSet, const std::vector<bool>& keptUvMask,
                      std::pair<bool, bool> flags, bool secondPass);

// Entry i of a per-mesh mask; false past its end.
inline bool bitSet(const std::vector<bool>& mask, std::size_t i) { return i < mask.size() && mask[i]; }

} // namespace qvnx::ops
