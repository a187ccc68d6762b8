#pragma once

namespace qvnx {

// Warns that the exported format cannot honour a megabyte target, when the asset was
// compacted to one. The writers of formats without a file-size target call it.
void warnMegabyteTargetExport(bool compactedToMegabytes);

} // namespace qvnx
