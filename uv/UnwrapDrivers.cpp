/*
 * Turns the meshes of an atlas group into UV charts and passes them to the packer. Each mesh is
 * segmented, its charts are unwrapped, and charts whose angles are still too distorted are split
 * and unwrapped again in rounds; the results collect in the set that packing reads. A triangle
 * order travels with every chart list: unwrapping fills it with mesh triangle numbers in chart
 * order, and once the mesh is stored that way it has to become the identity. The re-unwrapping
 * relies on this, because it finds a chart's triangles in the mesh by counting the triangles of
 * the charts before it.
 */
#include "uv/UnwrapDrivers.h"

#include "asset/Asset.h"
#include "asset/Measurements.h"
#include "asset/Mesh.h"
#include "core/Log.h"
#include "core/Metrics.h"
#include "core/Progress.h"
#include "uv/AtlasPacking.h"
#include "uv/ChartCutting.h"
#include "uv/ChartOps.h"
#include "uv/Segmentation.h"
#include "uv/UnwrapTiming.h"

#include <Eigen/Core>

#include <numbers>
#include <numeric>
#include <span>
#include <vector>

namespace qvn {

namespace {

using qvnx::Mesh;
using qvnx::ops::UnwrapParams;
using qvnx::ops::UnwrapSet;

// Sets the process-wide verbosity for its lifetime and restores the former one on every
// exit, exceptions included.
class ScopedVerbosity {
public:
    // The initializer list reads the former level before the body overwrites it; the other order
    // would save the new level.
    explicit ScopedVerbosity(int verbosity) : saved_(getVerbosity()) { setVerbosity(verbosity); }
    ~ScopedVerbosity() { setVerbosity(saved_); }
    // A copy would restore the saved level a second time, when its own lifetime ends.
    ScopedVerbosity(const ScopedVerbosity&) = delete;
    ScopedVerbosity& operator=(const ScopedVerbosity&) = delete;

private:
    int saved_;
};

void setIdentity(UIntVector& order, std::size_t count)
{
    order.resize(count);
    // A count of 3 gives 0, 1, 2: triangle t of the chart order is triangle t of the mesh.
    std::iota(order.begin(), order.end(), std::uint32_t{0});
}

void addToInteger(Metrics& metrics, const std::string& name, std::uint64_t value)
{
    // Reads the stored count and writes back the sum, so the calls made per mesh add up over the
    // whole set.
    metrics.setInteger(name, metrics.getInteger(name) + value);
}

// True when UV index set 0 can describe the triangles: one index per corner, each naming a
// point, and no triangle with two equal indices. Warns and says why when it cannot.
bool inputUvIndicesUsable(const Mesh& mesh)
{
    const UIntVector& indices = *mesh.getUvIndexSet(0);
    // UVs are stored as u, v pairs: 10 values are 5 points, and 4 is the highest index that fits.
    const std::uint64_t points = mesh.getUvSet(0)->size() / 2;
    // The size has to match first, since each UV index belongs to the triangle corner at the same
    // place in positionIndices. The loop then stops at the first index out of range.
    bool fits = indices.size() == mesh.positionIndices.size();
    for (std::size_t c = 0; fits && c < indices.size(); ++c)
        fits = indices[c] < points;
    if (!fits) {
        warningStream(2) << "Input UV-Indices will not be used because they do not match the triangles." << std::endl;
        return false;
    }
    // Degenerate is judged by index alone: a triangle whose different indices name equal
    // coordinates passes.
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        if (indices[t] == indices[t + 1] || indices[t + 1] == indices[t + 2] || indices[t] == indices[t + 2]) {
            warningStream(2) << "Input UV-Indices will not be used because they contain degenerate triangles."
                             << std::endl;
            return false;
        }
    }
    return true;
}

// The charts of the mesh's own UV layout (set 0), or of its triangles' connectivity when the
// layout is empty or unusable.
void detectExistingCharts(Mesh& mesh, ChartList& charts)
{
    infoStream(3) << "Detecting existing charts from input." << std::endl;
    // Set 0 has to exist before the references below are taken.
    if (mesh.getNumUvSets() == 0)
        mesh.addUvSet();
    // Both are references into the mesh, so clearing or filling them changes the mesh's own
    // layout.
    UIntVector& indices = *mesh.getUvIndexSet(0);
    DoubleVector& uvs = *mesh.getUvSet(0);
    if (!indices.empty() && !inputUvIndicesUsable(mesh)) {
        // Emptying the layout sends an unusable one down the same path as a missing one below.
        indices.clear();
        uvs.clear();
    }
    {
        // The inner block ends the silence before the closing message, which is logged at the
        // caller's level again.
        const ScopedVerbosity quiet(0);
        if (indices.empty()) {
            // With the position indices as UV indices, triangles that share a mesh edge share a UV
            // edge too, so connectivity alone forms the charts. The coordinates are placeholders,
            // one zero pair per vertex: 12 position values are 4 vertices and give 8 zeros.
            indices = mesh.positionIndices;
            uvs.assign(mesh.positions ? 2 * (mesh.positions->size() / 3) : 0, 0.0);
        }
        mesh.segmentCharts(charts, 0);
    }
    infoStream(3) << "Done detecting existing input charts." << std::endl;
}

// One mesh: segmentation into UV set uvSet, then the unwrapping of its charts.
Result segmentAndUnwrapMesh(Mesh& mesh, std::size_t uvSet, const UnwrapParams& params, ChartList& charts,
                            UIntVector& triangleOrder, std::uint64_t& segmentedCount, Metrics& metrics,
                            bool showProgress, qvnx::ProgressListener* listener, std::uint32_t& step,
                            std::uint32_t stepTotal, const ChartMethod& method)
{
    charts.clear();
    triangleOrder.clear();
    if (Result r = computeSegmentation(mesh, uvSet, charts, params, nullptr, step, stepTotal); !r.ok())
        return r;
    ++step;
    // Counted before unwrapping, which can cut charts into more pieces; the caller takes the
    // difference as the number of splits.
    segmentedCount = charts.size();
    if (!unwrapMeshWithMethod(mesh, charts, params, triangleOrder, metrics, showProgress ? listener : nullptr, step,
                              stepTotal, method)
             .ok())
        return Result::failure("Unable to unwrap asset.");
    // Each mesh takes two steps, one for segmentation and one for unwrapping. A failure returns
    // before its step is counted.
    ++step;
    return {};
}

// Writes the charts into the UV set in the order triangleOrder gives, then makes the order
// the identity: the mesh now stores its triangles chart by chart.
void writeChartsInOrder(Mesh& mesh, ChartList& charts, UIntVector& triangleOrder, std::size_t uvSet)
{
    // The order has to be read here before the next line overwrites it.
    mesh.setUvSetFromCharts(&triangleOrder, charts, uvSet);
    setIdentity(triangleOrder, mesh.positionIndices.size() / 3);
}

} // namespace

std::int32_t chartMethodValue(std::int32_t method)
{
    // The range test relies on the isometric method having the lowest value and the conformal one
    // the highest. A setting of -1 becomes isometric.
    return method >= kMethodIsometric && method <= kMethodConformal ? method : kMethodIsometric;
}

std::string chartMethodName(std::int32_t method)
{
    // The value is already limited to known methods, so only the isometric one reaches the default
    // branch.
    switch (chartMethodValue(method)) {
    case kMethodForwardBijective: return "forwardBijective";
    case kMethodFixedBoundary: return "fixedBoundary";
    case kMethodFastConformal: return "fastConformal";
    case kMethodConformal: return "conformal";
    default: return "isometric";
    }
}

Result unwrapMeshWithMethod(Mesh& mesh, ChartList& charts, const UnwrapParams& params, UIntVector& triangleOrder,
                            Metrics& metrics, qvnx::ProgressListener* listener, std::uint32_t step,
                            std::uint32_t stepTotal, const ChartMethod& method)
{
    metrics.setString("unwrappingMethod", chartMethodName(params.method));
    ChartUnwrapParams chartParams;
    // Limited by the same function as the recorded name, so the statistics name the method that
    // runs.
    chartParams.method = chartMethodValue(params.method);
    chartParams.cutOverlappingPieces = params.cutOverlappingPieces;
    if (charts.empty())
        detectExistingCharts(mesh, charts);
    if (listener != nullptr)
        listener->beginStage(step, stepTotal, "Unwrapping UVs");
    qvnx::ProgressBarUpdateFunc callback(listener);
    // Stands in for the positions of a mesh without any, since the call needs a vector to refer
    // to.
    static const DoubleVector kNoPositions;
    const Result result = unwrapCharts(charts, mesh.positions ? *mesh.positions : kNoPositions, mesh.polygonIds,
                                       chartParams, &triangleOrder, listener != nullptr ? &callback : nullptr, method);
    // Steps count from 0, so with a total of 6 only step 5 closes the progress display; earlier
    // steps leave it open for the next stage.
    if (listener != nullptr && stepTotal == step + 1)
        listener->finish();
    return result;
}

bool reunwrapDistortedCharts(Mesh& mesh, ChartList& charts, std::size_t uvSet, double limitRadians,
                             const UnwrapParams& params, ChartList& newCharts, UIntVector& newOrder,
                             const ChartMethod& method)
{
    newCharts.clear();
    newOrder.clear();
    const std::size_t count = charts.size();
    std::vector<char> marked(count, 0);
    // First mesh triangle of each chart: charts of 2, 3 and 4 triangles start at 0, 2 and 5. This
    // holds only while the mesh stores its triangles chart by chart in the order of charts, which
    // callers have to ensure.
    std::vector<std::uint64_t> offsets(count, 0);
    bool anyMarked = false;
    std::uint64_t offset = 0;
    for (std::size_t d = 0; d < count; ++d) {
        const Chart& chart = *charts.at(d);
        offsets[d] = offset;
        offset += chartTriangleCount(chart);
        if (chartTriangleCount(chart) < 2)
            continue;
        double average = 0.0;
        double largest = 0.0;
        // A chart whose distortion cannot be measured stays as it is.
        if (qvnx::computeUvAngleDistortion(mesh, chart.positionIndices, chart.uvIndices, chart.uvs, average, largest)
                .ok() &&
            largest > limitRadians) {
            marked[d] = 1;
            anyMarked = true;
        }
    }
    // Up to here nothing has been moved or written, so the caller keeps its mesh and charts as
    // they were.
    if (!anyMarked)
        return false;

    // The marked charts split again; their pieces keep the primitive ids of their mesh
    // triangles (running offset + local triangle).
    ChartList resegmented;
    // Runs parallel to resegmented: the mesh triangle behind each triangle of the pieces, in the
    // same order.
    std::vector<std::uint32_t> resegmentedTriangles;
    for (std::size_t d = 0; d < count; ++d) {
        if (!marked[d])
            continue;
        const Chart& chart = *charts.at(d);
        const std::uint64_t triangles = chartTriangleCount(chart);
        std::vector<std::uint32_t> ids;
        // The ids are the chart's own slice of the mesh's polygon ids. They stay empty when the
        // mesh has too few ids to cover the chart.
        if (mesh.polygonIds.size() >= offsets[d] + triangles)
            ids.assign(mesh.polygonIds.begin() + offsets[d], mesh.polygonIds.begin() + offsets[d] + triangles);
        ChartList pieces;
        UIntVector local;
        (void)resegmentChart(chart, std::span<const std::uint32_t>(ids), pieces, &local);
        // Local numbers count from the chart's first triangle: local triangle 2 of a chart
        // starting at 5 is mesh triangle 7.
        for (std::uint32_t t : local)
            resegmentedTriangles.push_back(static_cast<std::uint32_t>(offsets[d] + t));
        resegmented.moveAllFrom(pieces);
    }

    // Runs of unmarked charts move as they are; the marked ones stay behind in charts.
    std::uint64_t cursor = 0;
    // d and end count in the original numbering, while cursor is the place in the shrinking list,
    // equal to the number of marked charts left behind. With only chart 1 of 0 to 3 marked, chart
    // 0 moves first; charts 2 and 3 then stand at places 1 and 2, and cursor is 1.
    for (std::size_t d = 0; d < count;) {
        if (marked[d]) {
            ++cursor;
            ++d;
            continue;
        }
        std::size_t end = d;
        std::uint64_t runTriangles = 0;
        while (end < count && !marked[end])
            runTriangles += chartTriangleCount(*charts.at(cursor + (end++ - d)));
        // The charts of a run follow each other in the mesh, so one count from the first chart's
        // offset covers them all. offsets is still valid because the mesh has not been rewritten
        // yet.
        for (std::uint64_t t = 0; t < runTriangles; ++t)
            newOrder.pushBack(static_cast<std::uint32_t>(offsets[d] + t));
        newCharts.moveRangeFrom(charts, cursor, end - d);
        d = end;
    }
    // The pieces go last, and their triangles are appended to the order last as well; the two
    // lists have to agree triangle by triangle.
    newCharts.moveAllFrom(resegmented);
    for (std::uint32_t t : resegmentedTriangles)
        newOrder.pushBack(t);

    // Stores the mesh in the new chart order before unwrapping, so the order the unwrapping fills
    // refers to the triangles as they now stand. The second write applies that order and the new
    // coordinates.
    mesh.setUvSetFromCharts(&newOrder, newCharts, uvSet);
    newOrder.clear();
    // The nested call records its method name in some Metrics; this one is dropped so the caller's
    // statistics stay untouched.
    Metrics discarded = Metrics::create();
    (void)unwrapMeshWithMethod(mesh, newCharts, params, newOrder, discarded, nullptr, 0, 1, method);
    mesh.setUvSetFromCharts(&newOrder, newCharts, uvSet);
    setIdentity(newOrder, mesh.positionIndices.size() / 3);
    return true;
}

ReunwrapOutcome reunwrapWhileDistorted(Mesh& mesh, ChartList& charts, UIntVector& triangleOrder, std::size_t uvSet,
                                       const UnwrapParams& params, const ChartMethod& method)
{
    ReunwrapOutcome outcome;
    // Degrees to radians: a limit of 90 becomes about 1.5708.
    const double limit = params.maxAngleError * std::numbers::pi / 180.0;
    // The negated comparison also ends here for NaN, which a test for zero or less would let
    // through.
    if (!(limit > 0.0))
        return outcome;
    const std::uint64_t before = charts.size();
    for (;;) {
        const std::uint64_t roundStart = charts.size();
        ChartList newCharts;
        UIntVector newOrder;
        if (!reunwrapDistortedCharts(mesh, charts, uvSet, limit, params, newCharts, newOrder, method))
            break;
        ++outcome.rounds;
        charts = std::move(newCharts);
        // newOrder is already the identity, because the round has stored the mesh in the new chart
        // order; the write below asks for no further reordering.
        triangleOrder = newOrder;
        writeChartsInOrder(mesh, charts, triangleOrder, uvSet);
        // Re-segmentation splits a marked chart into two pieces or more, so each round adds
        // charts and the loop ends at the latest when every chart is one triangle (charts of
        // one triangle are never marked). A round that returned the charts as they were would
        // give the same layout and the same marks again: it ends the loop too.
        if (charts.size() <= roundStart)
            break;
    }
    // The counts are unsigned, so a plain difference would wrap if charts became fewer. From 5
    // charts to 9 gives 4.
    outcome.addedCharts = charts.size() > before ? charts.size() - before : 0;
    return outcome;
}

Result unwrapMeshes(qvnx::Asset& asset, UnwrapSet& set, const UnwrapParams& params, Metrics& metrics,
                    qvnx::ProgressListener* listener, const ChartMethod& method)
{
    const bool showProgress = configuredInfoLevel() >= 3;
    set.charts.clear();
    set.chartAreas.clear();
    set.chartCounts.clear();
    const std::size_t entries = set.meshIndices.size();
    if (entries == 0)
        return {};
    if (Result r = checkUnwrapSetMeshes(asset, set); !r.ok())
        return r;
    infoStream(3) << "Unwrapping " << entries << (entries == 1 ? " mesh." : " meshes.") << std::endl;
    std::uint32_t step = 0;
    // Segmentation and unwrapping are a step each: 3 meshes make 6 steps.
    const auto stepTotal = static_cast<std::uint32_t>(2 * entries);
    // Zero is also the final count of a mesh skipped below, which keeps the counts parallel to
    // meshIndices.
    set.chartCounts.assign(entries, 0);
    set.triangleOrders.resize(entries);

    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint64_t meshIndex = set.meshIndices[i];
        Mesh& mesh = *asset.meshes[meshIndex];
        if (mesh.positionIndices.size() < 3)
            continue;
        // With -1 the charts go to the set just appended, and the mesh's earlier UV sets keep
        // their content.
        const std::size_t uvSet = set.uvSetIndex == -1 ? mesh.addUvSet() : 0;
        ChartList charts;
        UIntVector& order = set.triangleOrders[i];
        std::uint64_t segmented = 0;
        if (Result r = segmentAndUnwrapMesh(mesh, uvSet, params, charts, order, segmented, metrics, showProgress,
                                            listener, step, stepTotal, method);
            !r.ok())
            return r;
        // Taken before the re-unwrapping adds charts of its own, so the two statistics stay apart:
        // 10 segmented charts and 12 now give 2.
        const std::uint64_t split = charts.size() > segmented ? charts.size() - segmented : 0;
        // Has to come before the re-unwrapping, which expects the mesh's triangles to be stored
        // chart by chart.
        writeChartsInOrder(mesh, charts, order, uvSet);
        const std::uint64_t reunwrapped =
            reunwrapWhileDistorted(mesh, charts, order, uvSet, params, method).addedCharts;
        addToInteger(metrics, "countChartsFromSplitting", split);
        addToInteger(metrics, "countChartsFromReunwrap", reunwrapped);
        set.chartCounts[i] = charts.size();

        // Charts are packed by their world-space area: the mesh's largest instance scale
        // squared (0 for a mesh no node instances).
        const double scale = asset.getMaxInstanceScale(asset.rootNode, static_cast<std::int32_t>(meshIndex),
                                                       Eigen::Matrix4d::Identity());
        DoubleVector areas;
        static const DoubleVector kNoPositions;
        computeChartAreas(charts, mesh.positions ? *mesh.positions : kNoPositions, areas);
        // Areas grow with the square of the scale: an area of 2 at scale 3 counts as 18.
        for (double& area : areas)
            set.chartAreas.pushBack(area * scale * scale);
        // Moved last, because the count and the areas above are read from charts. Areas and charts
        // are appended in the same order, so entry k of one belongs to entry k of the other.
        set.charts.moveAllFrom(charts);
    }
    addToInteger(metrics, "countCharts", set.charts.size());
    return {};
}

Result unwrapAndPackAtlasGroup(qvnx::Asset& asset, UnwrapSet& unwrapSet, const UnwrapParams& unwrapping,
                               const qvnx::ops::PackingParams& packing,
                               std::map<std::int32_t, std::int32_t>& meshUvSets, Metrics& metrics,
                               qvnx::ProgressListener* listener)
{
    // Everything that would stop the packing is refused before any mesh changes.
    if (Result r = checkUnwrapSetMeshes(asset, unwrapSet); !r.ok())
        return r;
    // An empty set skips this test, as it has no charts to pack.
    if (!unwrapSet.meshIndices.empty() && !groupPackingParamsUsable(packing, unwrapSet.scale))
        return Result(Result::kInvalidInput);
    // Runs the mesh check again, since unwrapMeshes can also be called on its own.
    if (Result r = unwrapMeshes(asset, unwrapSet, unwrapping, metrics, listener); !r.ok())
        return r;
    return packChartsIntoAtlas(asset, packing, unwrapSet, meshUvSets, metrics, listener);
}

} // namespace qvn
