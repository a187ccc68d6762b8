#include "pipeline/CompactSteps.h"

#include "asset/Asset.h"
#include "material/MaterialGroup.h"
#include "material/SlotMaterial.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace qvnx::ops {

namespace {

[[noreturn]] void refuse(std::string_view step) { throw StepNotBuilt(step); }

} // namespace

qvn::Result packAtlasGroups(Asset&, AtlasGroup&, std::int32_t, const PackingParams&, qvn::Metrics&, ProgressListener*)
{
    return notBuiltFailure("Packing into sub-atlases");
}

void aggregateTexturesIntoAtlases(Asset&, const std::vector<bool>&, const CompactSettings& settings)
{
    if (settings.aggregateTextures)
        refuse("Texture aggregation");
}

} // namespace qvnx::ops
