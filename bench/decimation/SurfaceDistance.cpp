#include "bench/decimation/SurfaceDistance.h"

#include "core/HandleVectors.h"
#include "raytrace/EdgeSamples.h"
#include "raytrace/EmbreeScenes.h"
#include "raytrace/PointQueries.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qvnbench {

namespace {

// Edge samples of one mesh, as the point set the queries take. Only vertices that a
// triangle uses are sampled: a decimator may leave unused vertices in its buffer.
bool sampleMesh(const std::vector<double>& positions, const std::vector<std::uint32_t>& indices, double spacing,
                qvn::DoubleVector& points)
{
    const std::size_t vertexCount = positions.size() / 3;
    std::vector<std::uint32_t> newIndex(vertexCount, std::numeric_limits<std::uint32_t>::max());
    qvn::DoubleVector meshPositions;
    qvn::UIntVector meshIndices;
    meshIndices.reserve(indices.size());
    for (const std::uint32_t v : indices) {
        if (v >= vertexCount)
            return false;
        if (newIndex[v] == std::numeric_limits<std::uint32_t>::max()) {
            newIndex[v] = std::uint32_t(meshPositions.size() / 3);
            meshPositions.vector().insert(meshPositions.vector().end(), positions.begin() + 3 * std::ptrdiff_t(v),
                                          positions.begin() + 3 * std::ptrdiff_t(v) + 3);
        }
        meshIndices.pushBack(newIndex[v]);
    }
    return qvn::raytrace::sampleEdgePoints(meshIndices, meshPositions, spacing, points.vector()).ok();
}

// Largest and mean distance from the points to the mesh, through a scene built for it.
bool distanceToMesh(const qvn::DoubleVector& points, const std::vector<double>& positions,
                    const std::vector<std::uint32_t>& indices, double radius, double& maximum, double& mean)
{
    const std::uint32_t handle = qvn::raytrace::createEmbreeScene();
    qvn::raytrace::buildEmbreeSceneFromArrays(indices, positions, handle);
    qvn::DistanceSummary summary;
    const bool ok = qvn::raytrace::queryClosestPoints(points, handle, radius, summary).ok();
    qvn::raytrace::releaseEmbreeScene(handle);
    maximum = summary.maximum;
    mean = summary.mean;
    return ok;
}

} // namespace

double SurfaceDistance::twoSidedMax() const { return std::max(originalToResultMax, resultToOriginalMax); }

double SurfaceDistance::twoSidedMean() const { return 0.5 * (originalToResultMean + resultToOriginalMean); }

bool measureSurfaceDistance(const std::vector<double>& originalPositions,
                            const std::vector<std::uint32_t>& originalIndices,
                            const std::vector<double>& resultPositions, const std::vector<std::uint32_t>& resultIndices,
                            SurfaceDistance& distance, std::string& message)
{
    if (originalPositions.size() < 3 || originalIndices.empty()) {
        message = "empty original mesh";
        return false;
    }
    double low[3], high[3];
    for (int axis = 0; axis < 3; ++axis) {
        low[axis] = std::numeric_limits<double>::max();
        high[axis] = std::numeric_limits<double>::lowest();
    }
    for (std::size_t i = 0; i + 2 < originalPositions.size(); i += 3) {
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], originalPositions[i + axis]);
            high[axis] = std::max(high[axis], originalPositions[i + axis]);
        }
    }
    double largestSide = 0.0, squaredDiagonal = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        const double side = high[axis] - low[axis];
        largestSide = std::max(largestSide, side);
        squaredDiagonal += side * side;
    }
    const double diagonal = std::sqrt(squaredDiagonal);
    if (!(diagonal > 0.0)) {
        message = "original mesh has an empty bounding box";
        return false;
    }
    const double spacing = 0.001 * largestSide;

    qvn::DoubleVector originalSamples;
    qvn::DoubleVector resultSamples;
    if (!sampleMesh(originalPositions, originalIndices, spacing, originalSamples) ||
        !sampleMesh(resultPositions, resultIndices, spacing, resultSamples)) {
        message = "edge sampling failed";
        return false;
    }
    double maximum = 0.0, mean = 0.0;
    if (!distanceToMesh(originalSamples, resultPositions, resultIndices, diagonal, maximum, mean)) {
        message = "closest-point query against the result failed";
        return false;
    }
    distance.originalToResultMax = maximum / diagonal;
    distance.originalToResultMean = mean / diagonal;
    if (!distanceToMesh(resultSamples, originalPositions, originalIndices, diagonal, maximum, mean)) {
        message = "closest-point query against the original failed";
        return false;
    }
    distance.resultToOriginalMax = maximum / diagonal;
    distance.resultToOriginalMean = mean / diagonal;
    return true;
}

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void reportDecimationFigures(benchmark::State& state, std::uint64_t targetFaces,
                             const std::vector<double>& originalPositions,
                             const std::vector<std::uint32_t>& originalIndices,
                             const std::vector<double>& resultPositions,
                             const std::vector<std::uint32_t>& resultIndices)
{
    state.counters["targetFaces"] = double(targetFaces);
    state.counters["facesReached"] = double(resultIndices.size() / 3);
    state.counters["peakMB"] = peakMegabytes();
    SurfaceDistance distance;
    std::string message;
    if (!measureSurfaceDistance(originalPositions, originalIndices, resultPositions, resultIndices, distance,
                                message)) {
        state.SkipWithError(message.c_str());
        return;
    }
    state.counters["origToResMax"] = distance.originalToResultMax;
    state.counters["origToResMean"] = distance.originalToResultMean;
    state.counters["resToOrigMax"] = distance.resultToOriginalMax;
    state.counters["resToOrigMean"] = distance.resultToOriginalMean;
}

} // namespace qvnbench
