#include "uv/Segmentation.h"

#include "asset/Adjacency.h"
#include "asset/Mesh.h"
#include "asset/Normals.h"
#include "core/Log.h"
#include "core/Parallel.h"
#include "core/Progress.h"
#include "uv/ChartCutting.h"
#include "uv/ChartMesh.h"
#include "uv/RegionGrowing.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qvn {

namespace {

// Every vertex moves to the mean of its distinct edge neighbours, six times over, each round
// reading the previous round's positions; a vertex without neighbours stays.
DoubleVector smoothPositions(const UIntVector& indices, const DoubleVector& positions)
{
    const std::size_t vertexCount = positions.size() / 3;
    VertexGraph graph;
    buildVertexGraph(indices, vertexCount, graph);
    DoubleVector current = positions;
    DoubleVector next = positions;
    for (int round = 0; round < 6; ++round) {
        for (std::size_t v = 0; v < vertexCount; ++v) {
            const std::uint64_t count = graph.neighbourCount[v];
            if (count == 0)
                continue;
            double sum[3] = {0.0, 0.0, 0.0};
            for (std::uint64_t k = 0; k < count; ++k) {
                const std::uint64_t w = graph.neighbours[graph.firstNeighbour[v] + k];
                for (int axis = 0; axis < 3; ++axis)
                    sum[axis] += current[3 * w + axis];
            }
            for (int axis = 0; axis < 3; ++axis)
                next[3 * v + axis] = sum[axis] / static_cast<double>(count);
        }
        current.vector().swap(next.vector());
    }
    return current;
}

bool anglesInRange(const SegmentationParams& params)
{
    return params.cutAngleDeg >= 0.0 && params.cutAngleDeg <= 180.0 && params.chartAngleDeg >= 0.0 &&
           params.chartAngleDeg <= 360.0;
}

// The buffers the growth reads without bounds checks: whole triangles, indices below the
// vertex count, one primitive id per triangle when there are any.
Result checkSegmentationBuffers(const UIntVector& indices, const DoubleVector& positions,
                                const UIntVector& primitiveIds)
{
    if (indices.size() % 3 != 0)
        return Result(Result::kInvalidInput, "The index buffer to segment does not hold whole triangles.");
    const std::size_t vertexCount = positions.size() / 3;
    if (std::any_of(indices.begin(), indices.end(), [&](std::uint32_t v) { return v >= vertexCount; }))
        return Result(Result::kInvalidInput, "The index buffer to segment names a vertex it has no position for.");
    if (!primitiveIds.empty() && primitiveIds.size() != indices.size() / 3)
        return Result(Result::kInvalidInput, "The primitive ids do not match the triangles to segment.");
    return {};
}

void reportProgress(CommonProgressUpdate* progress, double percent)
{
    if (!progress)
        return;
    QVN_CRITICAL
    progress->update(percent);
}

} // namespace

void cleanSegmentationInput(UIntVector& indices, DoubleVector& positions, UIntVector& primitiveIds,
                            SegmentationInputRepair& repair)
{
    repair = SegmentationInputRepair();
    for (double& coordinate : positions)
        if (std::isnan(coordinate)) {
            coordinate = 0.0;
            ++repair.replacedNaNs;
        }

    const std::size_t vertexCount = positions.size() / 3;
    const std::size_t triangleCount = indices.size() / 3;
    repair.keptTriangles.reserve(triangleCount);
    for (std::size_t t = 0; t < triangleCount; ++t) {
        const std::uint32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        const bool degenerate = a == b || b == c || a == c;
        const bool outside = a >= vertexCount || b >= vertexCount || c >= vertexCount;
        if (degenerate || outside)
            ++repair.removedTriangles;
        else
            repair.keptTriangles.push_back(static_cast<std::uint32_t>(t));
    }
    if (repair.removedTriangles == 0)
        return;

    UIntVector keptIndices;
    keptIndices.reserve(3 * repair.keptTriangles.size());
    for (std::uint32_t t : repair.keptTriangles)
        for (std::size_t c = 0; c < 3; ++c)
            keptIndices.pushBack(indices[3 * t + c]);
    indices = std::move(keptIndices);
    if (primitiveIds.empty())
        return;
    UIntVector keptIds;
    keptIds.reserve(repair.keptTriangles.size());
    // A short id buffer gives up its ids past the end rather than being read beyond it.
    for (std::uint32_t t : repair.keptTriangles)
        if (t < primitiveIds.size())
            keptIds.pushBack(primitiveIds[t]);
    primitiveIds = std::move(keptIds);
}

void computeTriangleCentroids(const UIntVector& indices, const DoubleVector& positions, DoubleVector& centroids)
{
    const std::size_t triangleCount = indices.size() / 3;
    centroids.assign(3 * triangleCount, 0.0);
    for (std::size_t t = 0; t < triangleCount; ++t)
        for (std::size_t axis = 0; axis < 3; ++axis)
            centroids[3 * t + axis] = (positions[3 * indices[3 * t] + axis] + positions[3 * indices[3 * t + 1] + axis] +
                                       positions[3 * indices[3 * t + 2] + axis]) /
                                      3.0;
}

Result segmentIntoCharts(const UIntVector& indices, const DoubleVector& positions, const UIntVector* primitiveIds,
                         ChartList& charts, const SegmentationParams& params, UIntVector& triangleIds,
                         CommonProgressUpdate* progress)
{
    if (!anglesInRange(params))
        return Result(Result::kInvalidInput);
    static const UIntVector noIds;
    const UIntVector& ids = primitiveIds ? *primitiveIds : noIds;
    if (Result checked = checkSegmentationBuffers(indices, positions, ids); !checked.ok()) {
        // Callers that return no result (the mesh's own chart recovery) still show why.
        logError(1) << checked.messageText() << std::endl;
        return checked;
    }

    charts.clear();
    triangleIds.clear();
    const auto start = std::chrono::steady_clock::now();

    // With only the cone test to run, normals of a smoothed copy keep noise from splitting charts.
    const bool smooth = params.chartAngleDeg < 360.0 && params.cutAngleDeg >= 180.0;
    DoubleVector normals;
    DoubleVector areas;
    computeTriangleNormalsAndAreas(indices, smooth ? smoothPositions(indices, positions) : positions, normals, &areas);
    qvnx::progressHeartbeat();
    DoubleVector centroids;
    computeTriangleCentroids(indices, positions, centroids);

    reportProgress(progress, 0.0);

    TriangleSurface surface;
    surface.indices = indices.vector();
    surface.normals = normals.vector();
    surface.areas = areas.vector();
    surface.centroids = centroids.vector();
    surface.primitiveIds = ids.vector();
    GrowAndMergeRequest request;
    request.vertexCount = positions.size() / 3;
    request.params = params;
    request.progressTotal = indices.size() / 3;
    request.progress = progress;
    request.initUvIndices = true;
    growAndMergeCharts(surface, charts, &triangleIds, request);

    qvnx::progressHeartbeat();
    separateDuplicateTriangles(charts, &triangleIds);
    qvnx::progressHeartbeat();
    for (std::uint64_t i = 0; i < charts.size(); ++i) {
        Chart& chart = *charts.at(i);
        std::uint64_t copies = 0;
        // A chart whose mesh cannot be built keeps its vertices; the cutting passes it by.
        (void)splitNonManifoldVertices(chart.uvIndices, chart.uvs, 2, copies);
    }
    qvnx::progressHeartbeat();
    cutChartsWhereNeeded(charts, ids.vector(), &triangleIds);

    reportProgress(progress, 100.0);
    const double elapsed =
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) /
        1e9;
    logInfo(4) << "Obtained " << charts.size() << " charts, took " << elapsed << "s. " << std::endl;
    return {};
}

Result computeSegmentation(qvnx::Mesh& mesh, std::size_t uvSetIndex, ChartList& charts,
                           const qvnx::ops::UnwrapParams& params, qvnx::ProgressListener* listener, double progressStep,
                           double progressEnd)
{
    const std::size_t triangleCount = mesh.positionIndices.size() / 3;
    const bool hasNaN = mesh.positions && std::any_of(mesh.positions->begin(), mesh.positions->end(),
                                                      [](double value) { return std::isnan(value); });
    // The positions are made the mesh's own only when a NaN is to be replaced in them.
    DoubleVector noPositions;
    DoubleVector& positions = hasNaN ? mesh.ownPositions() : (mesh.positions ? *mesh.positions : noPositions);
    SegmentationInputRepair repair;
    cleanSegmentationInput(mesh.positionIndices, positions, mesh.polygonIds, repair);
    if (repair.removedTriangles > 0)
        mesh.keepTriangleData(repair.keptTriangles, triangleCount);
    if (repair.removedTriangles > 0)
        infoStream(3) << "Removed " << repair.removedTriangles << " degenerate triangles." << std::endl;
    if (repair.replacedNaNs > 0)
        infoStream(3) << "Replaced " << repair.replacedNaNs << " NaNs with 0." << std::endl;

    if (listener)
        listener->begin(progressStep, progressEnd, "Computing segmentation");
    SegmentationParams segmentation;
    segmentation.cutAngleDeg = params.segmentationCutAngle;
    segmentation.chartAngleDeg = params.segmentationChartAngle;
    segmentation.maxPrimitivesPerChart =
        params.maxPrimitivesPerChart > 0 ? static_cast<std::uint64_t>(params.maxPrimitivesPerChart) : 0;
    qvnx::ProgressBarUpdateFunc progress(listener);
    UIntVector triangleIds;
    Result result = segmentIntoCharts(mesh.positionIndices, positions, &mesh.polygonIds, charts, segmentation,
                                      triangleIds, &progress);
    if (listener && progressEnd == progressStep + 1.0)
        listener->finish();
    if (result.ok())
        mesh.setUvSetFromCharts(&triangleIds, charts, uvSetIndex);
    return result;
}

} // namespace qvn
