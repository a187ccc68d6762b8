#include "pipeline/CompactDrivers.h"

#include "pipeline/CompactSteps.h"
#include "pipeline/MegabyteDriver.h"

// buildCompactSettings is in CompactSettingsBuilder.cpp, compactToFixedTarget in
// FixedTargetDriver.cpp, the file-size driver in MegabyteDriver.cpp.

namespace qvnx::ops {

qvn::Result compactToMegabyteTarget(Asset& source, Asset& target, const CompactSettings& settings,
                                    std::vector<CompactTarget> targets, bool& outUsesTarget, qvn::Metrics& metrics,
                                    ProgressListener* listener)
{
    return compactToMegabyteTarget(source, target, settings, std::move(targets), outUsesTarget, metrics, listener,
                                   MegabyteSeams{});
}

} // namespace qvnx::ops
