#pragma once

#include "core/Result.h"

#include <cstddef>

namespace qvnx {

class Asset;
class Node;
class UsdPrimTable;
struct UsdImportState;

// The deepest chain of point instancers inside one another's prototypes that the import
// expands; a deeper one is refused.
inline constexpr int kMaxUsdInstancerNesting = 64;

// Converts the PointInstancer prim of an entry into its node: the instancer's own transform,
// and one child node per visible instance, placed by the instance's position, orientation
// and scale over its prototype's own transform, holding the prototype's subtree (its meshes
// shared by every instance). The instancer's child prims are not converted as such: they are
// drawn only where the instances place them.
//
// Instancer data that does not add up (instance arrays of other lengths than the positions,
// prototype indices outside the prototype list, a prototype that is no prim) leaves the
// instancer without instances, with a warning, as other readers draw nothing of it. Fails,
// naming the instancer, when its instances together with those placed before would take more
// than qvn::limits::kMaxFlattenedBytes (the nodes and the copies of their meshes that a full
// flattening makes), when a prototype holds the instancer itself, or when instancers nest
// deeper than kMaxUsdInstancerNesting.
qvn::Result convertUsdPointInstancer(UsdImportState& state, UsdPrimTable& primIndex, std::size_t entry, Asset& asset,
                                     Node& node);

} // namespace qvnx
