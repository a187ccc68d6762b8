#pragma once

#include "core/HandleVectors.h"
#include "core/Metrics.h"
#include "core/Result.h"
#include "pipeline/params/CompactTarget.h"
#include "pipeline/params/DecimateRecords.h"
#include "simplify/OpDecimateData.h"
#include "simplify/SimplificationParams.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace qvnx {
class Asset;
class ProgressListener;
} // namespace qvnx

namespace qvnx::ops {

struct CompactSettings;

// Forwards the decimator's current count to a progress listener.
class ProgressUpdateFunc : public qvn::SimplificationProgressUpdate {
public:
    explicit ProgressUpdateFunc(ProgressListener* listener) : listener_(listener) {}
    void update(std::uint64_t count) override;

private:
    ProgressListener* listener_;
};

// Writes the first two compaction targets into the request's two targets (vertices 1 or
// percent 3, faces 2 or percent 4, deviation 5 or percent 6, a screen size in pixels p as a
// deviation of 100 / p percent, anything else 0). A target without an entry is untouched.
void convertCompactTargets(const std::vector<CompactTarget>& targets, DecimateParameters& parameters);

// Decimates every mesh of the asset as one combined mesh: builds the decimator parameters
// from the settings and runs decimateAsSingleMesh. A failure of the decimator is returned
// unchanged; a missed target is reported in the status only.
qvn::Result decimateAsset(Asset& asset, const CompactSettings& settings, const DecimateParameters& parameters,
                          DecimateStatus& status, qvn::Metrics& metrics, ProgressListener* listener);

// Gathers, picks the target, decimates (or searches a deviation target), scatters, fills the
// status and treats the materials. `listener` may be null.
qvn::Result decimateAsSingleMesh(const CompactSettings& settings, Asset& asset, OpDecimateData& data,
                                 const DecimateParameters& parameters, qvn::SimplificationParams params,
                                 DecimateStatus& status, qvn::Metrics& metrics, ProgressListener* listener);

// The call decimateAsSingleMesh makes into the decimator, in the form of
// qvn::decimateMeshWithOffsets (the offsets are null for one combined mesh).
using DecimatorFunction = std::function<qvn::Result(
    qvn::UIntVector& indices, qvn::DoubleVector& positions, qvn::DoubleVector* uvs, qvn::DoubleVector* normals,
    qvn::UIntVector* indexOffsets, qvn::UIntVector* positionOffsets, qvn::UIntVector* uvOffsets,
    qvn::UIntVector* normalOffsets, qvn::SimplificationParams& params, qvn::DoubleVector* vertexWeights,
    qvn::UIntVector* triangleIds, qvn::SimplificationProgressUpdate* progress, qvn::Metrics& metrics)>;

// The call it makes into the deviation search, in the form of searchDeviationTarget.
using DeviationSearchFunction = std::function<qvn::Result(
    OpDecimateData& data, qvn::CollapseHistory& history, double deviation, const BoundingBox& box,
    std::int32_t targetType, std::uint64_t upperLimit, std::uint64_t& finalFaceCount, double& foundDeviation,
    std::vector<double>& meshDeviations, bool& targetReached)>;

// Replaces the decimator and the deviation search for the guard's lifetime (tests); an empty
// function keeps the one in place.
class DecimatorOverride {
public:
    explicit DecimatorOverride(DecimatorFunction decimator, DeviationSearchFunction search = {});
    ~DecimatorOverride();
    DecimatorOverride(const DecimatorOverride&) = delete;
    DecimatorOverride& operator=(const DecimatorOverride&) = delete;

private:
    DecimatorFunction previousDecimator_;
    DeviationSearchFunction previousSearch_;
};

} // namespace qvnx::ops
