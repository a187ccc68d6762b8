#include "formats/MegabyteTargetWarning.h"

#include "core/Log.h"

namespace qvnx {

void warnMegabyteTargetExport(bool compactedToMegabytes)
{
    if (!compactedToMegabytes)
        return;
    warningStream(2) << "The asset you are exporting has been compacted with a megabyte target. The file format you "
                        "are exporting to does not support that feature and the file size may differ."
                     << std::endl;
}

} // namespace qvnx
