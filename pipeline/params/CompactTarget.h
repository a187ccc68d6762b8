#pragma once

#include <cstdint>

// The two forms a target takes on its way from the configuration to the decimator: the
// amount the settings record holds, and the entry of the compaction's target list.
namespace qvnx::ops {

// One amount given absolutely or as a percentage.
struct TargetValue {
    bool enabled = false;        // the amount was given
    bool isAbsolute = true;      // true: absoluteValue counts; false: percentage counts
    double absoluteValue = 0.0;  // face count, distance or size
    double percentage = 1.0;     // 0 to 100
};

// Kinds of CompactTarget.
enum CompactTargetKind : std::int32_t {
    kTargetVertices = 1,
    kTargetFaces = 2,
    kTargetDeviation = 3,
    kTargetMegabytes = 4,
    kTargetScreenPixels = 5,
};

// One entry of the compaction target list.
struct CompactTarget {
    std::int32_t kind = 0;  // CompactTargetKind
    bool isPercentage = false;
    double value = 0.0;

    friend bool operator==(const CompactTarget&, const CompactTarget&) = default;
};

} // namespace qvnx::ops
