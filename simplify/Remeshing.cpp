#include "simplify/Remeshing.h"

#include "core/NotBuilt.h"

namespace qvnx::ops {

bool remeshAsset(Asset&, const CompactSettings&, std::vector<double>&, qvn::Metrics&, ProgressListener*)
{
    throw qvn::NotBuiltError("Remeshing");
}

} // namespace qvnx::ops
