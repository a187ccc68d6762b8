#pragma once

#include <vector>

namespace qvn {
class Metrics;
}
namespace qvnx {
class Asset;
class ProgressListener;
} // namespace qvnx

namespace qvnx::ops {

struct CompactSettings;

// Replaces every mesh of the asset by a remeshed surface as the settings' remesher asks and
// appends one cell size per attempted mesh. True on success. Not built yet: throws
// qvn::NotBuiltError ("Remeshing is not built yet.") without writing it, since the run that
// asked for it must stop and its caller prints the message.
bool remeshAsset(Asset& asset, const CompactSettings& settings, std::vector<double>& cellSizes, qvn::Metrics& metrics,
                 ProgressListener* listener);

} // namespace qvnx::ops
