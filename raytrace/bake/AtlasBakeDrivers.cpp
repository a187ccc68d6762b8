#include "raytrace/bake/AtlasBakeDrivers.h"

#include "core/NotBuilt.h"

namespace qvn {

Result bakeMeshesToAtlas(qvnx::Asset&, qvnx::Asset&, const std::vector<std::uint64_t>&,
                         const qvnx::ops::CompactSettings&, const qvnx::ops::CageDistances&,
                         const std::vector<std::int32_t>&, const AtlasSlotSizes&, BakedTextureMap&, const std::string&,
                         Metrics&, qvnx::ProgressListener*)
{
    throwNotBuilt("Atlas baking");
}

Result bakeNormalsAndAO(qvnx::Asset&, qvnx::Asset&, const std::vector<std::uint64_t>&,
                        const qvnx::ops::CompactSettings&, const qvnx::ops::CageDistances&,
                        const std::vector<std::int32_t>&, const AtlasMeshUvSets&, const AtlasSlotSizes&,
                        BakedTextureMap&, qvnx::ProgressListener*)
{
    throwNotBuilt("Normal and occlusion baking");
}

void resolveBakingResolutions(const qvnx::Asset&, const qvnx::Asset&, const qvnx::ops::CompactSettings&,
                              SlotResolutions&)
{
    throwNotBuilt("Baking resolutions");
}

Result composeAtlasTexture(const qvnx::Asset&, qvnmat::AttributeSlot, const std::vector<AtlasSubImage>&,
                           const AtlasTexture&)
{
    throwNotBuilt("Atlas composition");
}

} // namespace qvn
