#pragma once

#include "core/Result.h"
#include "pipeline/params/CompactSettings.h"

#include <optional>
#include <string>
#include <vector>

namespace qvnx {

class Asset;
namespace settings {
struct SModifier;
} // namespace settings

// Appends the compaction targets the settings ask for, in order: the remesher's face target;
// otherwise, with mesh optimisation, the decimator's face and then deviation targets when
// enabled. A modifier replaces them all by one screen-size {5, pixels} or file-size
// {4, megabytes} target. Always succeeds.
qvn::Result buildCompactTargets(const ops::CompactSettings& settings, const std::optional<settings::SModifier>& modifier,
                                std::vector<ops::CompactTarget>& targets);

// Checks the list: 1 to 3 targets, at most one vertex/face, one deviation/screen-size and
// one file-size target (which sets hasFileSizeTarget). A remesher with a deviation or
// screen-size target only warns.
qvn::Result validateCompactTargets(const ops::CompactSettings& settings, const std::vector<ops::CompactTarget>& targets,
                                   bool& hasFileSizeTarget);

// With a screen-size target (the last one counts), sets pixelsPerUnitLength to its pixels
// divided by the longest side of the asset's world bounding box. An asset without extent
// fails (code 4) instead of dividing by zero or by an infinite side.
qvn::Result applyScreenDensity(const Asset& source, const std::vector<ops::CompactTarget>& targets,
                               ops::CompactSettings& settings);

// Marks every mesh of the asset as plain triangles without polygon grouping; one warning
// when some mesh was not.
void triangulateForCompaction(Asset& asset);

} // namespace qvnx
