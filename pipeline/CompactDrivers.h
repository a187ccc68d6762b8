#pragma once

#include "compact_params/CompactSettings.h"
#include "core/Result.h"
#include "pipeline/CompactWork.h"

#include <functional>
#include <optional>
#include <vector>

namespace qvn {
class Metrics;
}
namespace qvnx {
class Asset;
class ProgressListener;
} // namespace qvnx
namespace qvnx::settings {
struct S3dEdit;
struct SOptimize;
struct SSceneGraphFlattening;
struct SModifier;
struct SMeshCulling;
} // namespace qvnx::settings

namespace qvnx::ops {

// The two drivers of a compaction. buildCompactSettings is in CompactSettingsBuilder.cpp,
// compactToFixedTarget in FixedTargetDriver.cpp, the file-size driver in MegabyteDriver.cpp;
// each driver includes this header, and the file-size driver runs the fixed-target one.

struct DecimateParameters;
struct DecimateStatus;

// Fills `settings` from the optional sections of the processing configuration. The 3dEdit
// section is passed for completeness and not read. Cannot fail.
void buildCompactSettings(CompactSettings& settings, const settings::S3dEdit& edit,
                          const std::optional<settings::SOptimize>& optimize,
                          const std::optional<settings::SSceneGraphFlattening>& flattening,
                          const std::optional<settings::SModifier>& modifier,
                          const std::optional<settings::SMeshCulling>& culling);

// Compacts `source` to fixed targets (vertex or face counts, a deviation or a screen size).
// The preparation steps change `source` in place; it is then copied into `target` (which
// the caller passes empty) and `outUsesTarget` becomes true; every later step changes only
// `target`. `outUsesTarget` stays as the caller set it on an early exit or failure. Returns
// success or the first failure of a step that stops the run. `listener` may be null.
qvn::Result compactToFixedTarget(Asset& source, Asset& target, const CompactSettings& settings,
                                 std::vector<CompactTarget> targets, CompactWork& work, bool& outUsesTarget,
                                 qvn::Metrics& metrics, ProgressListener* listener);

// The decimation the fixed-target driver runs on the target asset.
using AssetDecimation =
    std::function<qvn::Result(Asset& asset, const CompactSettings& settings, const DecimateParameters& parameters,
                              DecimateStatus& status, qvn::Metrics& metrics, ProgressListener* listener)>;

// compactToFixedTarget with the decimation given: the driver's one seam, for tests that
// script the decimation's outcomes. The form above passes decimateAsset.
qvn::Result compactToFixedTarget(Asset& source, Asset& target, const CompactSettings& settings,
                                 std::vector<CompactTarget> targets, CompactWork& work, bool& outUsesTarget,
                                 qvn::Metrics& metrics, ProgressListener* listener, const AssetDecimation& decimate);

// Compacts `source` until the result fits the megabyte value of the file-size target.
qvn::Result compactToMegabyteTarget(Asset& source, Asset& target, const CompactSettings& settings,
                                    std::vector<CompactTarget> targets, bool& outUsesTarget, qvn::Metrics& metrics,
                                    ProgressListener* listener);

} // namespace qvnx::ops
