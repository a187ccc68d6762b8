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

void prepareAtlasGroups(const Asset&, const Asset&, std::int32_t, bool, bool, std::pair<bool, bool>,
                        const std::vector<bool>&, std::vector<AtlasGroup>&)
{
    refuse("UV regeneration");
}

qvn::Result unwrapAndPackAtlasGroup(Asset&, UnwrapSet&, const UnwrapParams&, const PackingParams&,
                                    std::map<std::int32_t, std::int32_t>&, qvn::Metrics&, ProgressListener*)
{
    return notBuiltFailure("UV unwrapping");
}

qvn::Result repackAtlasGroup(Asset&, const PackingParams&, UnwrapSet&, std::map<std::int32_t, std::int32_t>&,
                             qvn::Metrics&, ProgressListener*)
{
    return notBuiltFailure("Atlas re-packing");
}

bool computeAtlasSize(const Asset&, const Asset&, const std::vector<double>&, const CompactSettings&, std::int32_t,
                      double, const std::vector<std::int32_t>*, std::vector<AtlasGroup>& groups, bool)
{
    if (!groups.empty())
        refuse("Atlas sizing");
    return true;
}

qvn::Result packAtlasGroups(Asset&, AtlasGroup&, std::int32_t, const PackingParams&, qvn::Metrics&, ProgressListener*)
{
    return notBuiltFailure("Packing into sub-atlases");
}

void bakeAtlasTextures(const Asset&, Asset&, std::vector<AtlasGroup>&, const SlotSizes&, const CompactSettings&,
                       const CageDistances&, bool, const std::vector<bool>&, MaterialGroupList&, TextureLists&,
                       qvn::Metrics&, ProgressListener*)
{
    refuse("Atlas baking");
}

qvn::Result bakeAmbientOcclusionPerMaterial(const Asset&, Asset&, std::vector<AtlasGroup>&, const SlotSizes&,
                                            const CompactSettings&, const CageDistances&, TextureLists&, qvn::Metrics&,
                                            ProgressListener*)
{
    // Its failure would only be a warning in the driver; refusing must stop the run.
    refuse("Ambient-occlusion baking per material");
}

void rebakeNormalMaps(const Asset&, Asset&, const std::vector<bool>&, bool, std::vector<AtlasGroup>&,
                      std::vector<std::shared_ptr<qvnmat::Texture>>&)
{
    refuse("Normal-map re-baking");
}

void aggregateTexturesIntoAtlases(Asset&, const std::vector<bool>&, const CompactSettings& settings)
{
    if (settings.aggregateTextures)
        refuse("Texture aggregation");
}

} // namespace qvnx::ops
