#pragma once

#include "core/Result.h"

namespace qvn {
class Metrics;
}
namespace qvnx {
class Asset;
class ProgressListener;
} // namespace qvnx

namespace qvnx::ops {

struct CompactSettings;
struct DecimateParameters;
struct DecimateStatus;

// Decimates every mesh of the asset as one combined mesh: gathers the meshes, resolves where
// the collapse loop stops for the request's targets on the gathered asset (decimationStop,
// pipeline/TargetConversion.h), logs that stop and runs the decimation driver of simplify/.
// A failure of the gather or the decimator is returned unchanged; a missed target is
// reported in the status only. At verbosity 4 and above, each mesh left empty is reported.
qvn::Result decimateAsset(Asset& asset, const CompactSettings& settings, const DecimateParameters& parameters,
                          DecimateStatus& status, qvn::Metrics& metrics, ProgressListener* listener);

} // namespace qvnx::ops
