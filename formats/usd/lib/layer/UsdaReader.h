#pragma once

#include "core/Limits.h"
#include "core/Result.h"
#include "formats/usd/lib/layer/Path.h"

#include <cstdint>
#include <string_view>

namespace qvnusd {

class Layer;

struct UsdaReadLimits {
    // All array and string values of one layer together.
    std::uint64_t maxValueBytes = qvn::limits::kMaxAllocationBytes;
    // Values inside values.
    int maxNesting = 256;
    // Prims inside prims (variant bodies included): the node depth every reader keeps to,
    // with room for the prims a USD file puts above and below its nodes.
    int maxPrimNesting = kMaxUsdPrimDepth;
};

// Parses a USDA text (starting "#usda 1.0") into an empty layer. Values must fit the type
// they are declared with (a NaN, an out-of-range number or a wrong tuple size is refused).
// The failure message reads "line <l>, column <c>: <what>"; the layer then holds whatever
// was read before the error and must not be used.
qvn::Result readUsda(std::string_view text, Layer& layer, const UsdaReadLimits& limits = {});

} // namespace qvnusd
