#include "uv/AtlasPacking.h"

#include "core/NotBuilt.h"

namespace qvn {

Result packChartsIntoAtlas(qvnx::Asset&, const qvnx::ops::PackingParams&, qvnx::ops::UnwrapSet&,
                           std::map<std::int32_t, std::int32_t>&, Metrics&, qvnx::ProgressListener*)
{
    throwNotBuilt("Atlas packing");
}

Result repackAtlasGroup(qvnx::Asset&, const qvnx::ops::PackingParams&, qvnx::ops::UnwrapSet&,
                        std::map<std::int32_t, std::int32_t>&, Metrics&, qvnx::ProgressListener*)
{
    throwNotBuilt("Atlas re-packing");
}

Result packChartsIntoSubAtlas(qvnx::Asset&, const qvnx::ops::PackingParams&, qvnx::ops::UnwrapSet&, std::int32_t,
                              std::map<std::int32_t, std::int32_t>&, Metrics&, qvnx::ProgressListener*)
{
    throwNotBuilt("Sub-atlas packing");
}

Result packTextureRectangles(const std::vector<double>&, const std::vector<double>&,
                             std::vector<qvnx::ops::PackedRectangle>&, bool*)
{
    throwNotBuilt("Texture rectangle packing");
}

} // namespace qvn
