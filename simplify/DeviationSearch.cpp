#include "asset/Measurements.h"
#include "core/Log.h"
#include "raytrace/EdgeSamples.h"
#include "simplify/OpDecimateData.h"
#include "simplify/detail/CollapseReplay.h"
#include "simplify/detail/ParallelLoop.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qvnx::ops {

namespace {

// The bisection gives up after this many replays.
constexpr int kMaxTrials = 30;

// Point sets sampled on the source surface: one for the combined mesh, or one per mesh.
qvn::Result sampleSourceSurface(const qvn::CollapseHistory& history, double spacing,
                                std::vector<qvn::DoubleVector>& sets)
{
    const qvn::UIntVector& indices = history.sourceIndices;
    const qvn::DoubleVector& positions = history.sourcePositions;
    if (history.sourceIndexOffsets.empty()) {
        sets.resize(1);
        return qvn::raytrace::sampleEdgePoints(indices, positions, spacing, sets[0].vector());
    }
    const std::size_t meshCount = history.sourceIndexOffsets.size();
    sets.resize(meshCount);
    // Each mesh is sampled on its own thread into its own set; the first failure in mesh
    // order is the one reported.
    std::vector<std::size_t> indexStarts(meshCount + 1, 0), positionStarts(meshCount + 1, 0);
    for (std::size_t i = 0; i < meshCount; ++i) {
        indexStarts[i + 1] = history.sourceIndexOffsets[i];
        positionStarts[i + 1] =
            i < history.sourcePositionOffsets.size() ? history.sourcePositionOffsets[i] : positions.size();
    }
    std::vector<qvn::Result> results(meshCount);
    qvn::forEachInParallel(meshCount, [&](std::size_t i) {
        results[i] =
            qvn::raytrace::sampleEdgePoints(indices, positions, indexStarts[i], indexStarts[i + 1], positionStarts[i],
                                            positionStarts[i + 1], spacing, sets[i].vector());
    });
    for (const qvn::Result& result : results)
        if (!result.ok())
            return result;
    return {};
}

std::vector<std::uint64_t> widen(const qvn::UIntVector& values)
{
    return std::vector<std::uint64_t>(values.begin(), values.end());
}

} // namespace

qvn::Result searchDeviationTarget(OpDecimateData& data, qvn::CollapseHistory& history, double deviation,
                                  const BoundingBox& box, StopKind targetType, std::uint64_t upperLimit,
                                  std::uint64_t& finalFaceCount, double& foundDeviation,
                                  std::vector<double>& meshDeviations, bool& targetReached)
{
    const std::uint64_t lowest = targetType == StopKind::kFaces ? history.reachedFaceCount : history.reachedVertexCount;
    std::uint64_t lo = lowest;
    std::uint64_t hi = upperLimit;
    std::uint64_t trial = upperLimit;
    std::uint64_t best = upperLimit;
    double bestDeviation = 0.0;
    // Whether some trial met the target, so that `best` names a measured mesh.
    bool anyMet = false;

    const double spacing = std::max(deviation, 0.001 * box.maxExtent());
    std::vector<qvn::DoubleVector> sampleSets;
    qvn::Result sampled = sampleSourceSurface(history, spacing, sampleSets);
    if (!sampled.ok())
        return sampled;
    if (sampleSets.size() == 1)
        meshDeviations.resize(std::size_t(data.meshCount), 0.0);

    const qvn::DecimatorArrays outputs = data.decimatorArrays();

    qvn::logInfo(3) << "Computing requested deviation...\n";
    const double radius = 2.0 * deviation;
    double measured = 0.0;
    for (int trialNumber = 0; trialNumber < kMaxTrials; ++trialNumber) {
        const std::uint64_t requested = trial;
        qvn::Result replayed = qvn::replayCollapseHistory(history, targetType, trial, outputs);
        if (!replayed.ok())
            return replayed;

        if (sampleSets.size() == 1) {
            measured = qvn::measureDeviation(data.indices, data.positions, sampleSets[0], radius);
            std::fill(meshDeviations.begin(), meshDeviations.end(), measured);
        } else {
            measured = qvn::measurePartDeviations(data.indices, data.positions, widen(data.indexOffsets),
                                                  widen(data.positionOffsets), sampleSets, radius, &meshDeviations);
        }

        const bool met = measured <= deviation;
        if (hi == lo || (met && double(hi - lo) < double(upperLimit) / 1000.0))
            break;
        if (trial <= lowest && met)
            break;
        if (!met) {
            if (requested >= upperLimit) {
                qvn::logWarning(2) << "Decimation limit too low for the requested deviation target.\n";
                break;
            }
            if (trial < hi)
                lo = trial;
        } else {
            anyMet = true;
            best = trial;
            bestDeviation = measured;
            if (trial > lo)
                hi = trial;
        }
        trial = lo + (hi - lo) / 2;
    }

    // When the search ends on a trial that missed the target, the best mesh that met it is
    // replayed again; when none did, the mesh last measured stays with its deviation.
    if (measured > deviation && trial < best && anyMet) {
        trial = best;
        qvn::Result replayed = qvn::replayCollapseHistory(history, targetType, trial, outputs);
        if (!replayed.ok())
            return replayed;
        foundDeviation = bestDeviation;
    } else {
        foundDeviation = measured;
    }

    finalFaceCount = data.indices.size() / 3;
    qvn::logInfo(3) << "Final result " << finalFaceCount << " triangles.\n";
    targetReached = trial > lowest;
    return {};
}

} // namespace qvnx::ops
