#include "uv/UnwrapDrivers.h"

#include "core/NotBuilt.h"

namespace qvn {

Result unwrapAndPackAtlasGroup(qvnx::Asset&, qvnx::ops::UnwrapSet&, const qvnx::ops::UnwrapParams&,
                               const qvnx::ops::PackingParams&, std::map<std::int32_t, std::int32_t>&, Metrics&,
                               qvnx::ProgressListener*)
{
    throwNotBuilt("UV unwrapping");
}

} // namespace qvn
