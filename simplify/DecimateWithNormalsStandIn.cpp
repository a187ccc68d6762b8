#include "simplify/Decimator.h"

#include "core/NotBuilt.h"

namespace qvn {

// Stand-in until this decimator instance is built: fails with the not-built message (the
// command loop prints it), decimates nothing.
Result decimateWithNormals(DoubleVector&, UIntVector&, DoubleVector&, UIntVector*, UIntVector*, UIntVector*,
                           SimplificationParams&, DoubleVector*, UIntVector*, const DecimationTargetList&,
                           SimplificationProgressUpdate*, Metrics&)
{
    return notBuiltFailure("Decimator (decimateWithNormals)");
}

} // namespace qvn
