#include "pipeline/CompactDrivers.h"

#include "pipeline/CompactSteps.h"

// buildCompactSettings is in CompactSettingsBuilder.cpp, compactToFixedTarget in
// FixedTargetDriver.cpp.

namespace qvnx::ops {

qvn::Result compactToMegabyteTarget(Asset&, Asset&, const CompactSettings&, std::vector<CompactTarget>, bool&,
                                    qvn::Metrics&, ProgressListener*)
{
    return notBuiltFailure("Compaction to a file-size target");
}

} // namespace qvnx::ops
