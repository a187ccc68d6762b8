/*
 * Flattens charts into UV space, splits those that overlap themselves and gives the results a
 * common orientation. The charts are solved in parallel, largest first; those that were solved are
 * then tested for flipped triangles and crossing boundary edges, and the failing ones are replaced
 * by repair pieces. Mirroring comes last so that it also reaches the pieces. Parallel loops write
 * to per-chart slots or under QVN_CRITICAL, and exceptions are held back until the loop has ended.
 * A separate check tests a whole UV layout, triangle against triangle, through a cell grid.
 */
#include "uv/ChartUnwrapping.h"

#include "asset/Adjacency.h"
#include "core/Log.h"
#include "core/Parallel.h"
#include "core/Progress.h"
#include "uv/CellGrid.h"
#include "uv/ChartOps.h"
#include "uv/Conformal.h"
#include "uv/FastConformal.h"
#include "uv/FixedBoundary.h"
#include "uv/ForwardBijective.h"
#include "uv/Isometric.h"
#include "uv/OverlapRepair.h"
#include "uv/UnwrapTiming.h"
#include "uv/UvPredicates.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <exception>
#include <limits>
#include <numeric>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qvn {

namespace {

using Clock = std::chrono::steady_clock;

// Runs body(i) for i in [0, count) inside an OpenMP loop of the given schedule and rethrows
// the exception of the lowest failing index once the loop has ended: an exception must not
// leave a parallel region.
class LoopFailures {
public:
    explicit LoopFailures(std::size_t count) : failures_(count) {}
    template <class Body>
    void guard(std::size_t i, Body&& body)
    {
        // Each index has its own slot, so threads store failures without a lock. The other
        // iterations still run after one has failed.
        try {
            body();
        } catch (...) {
            failures_[i] = std::current_exception();
        }
    }
    void rethrow() const
    {
        // Call this only after the loop: the scan reads the slots that the iterations write.
        for (const std::exception_ptr& failure : failures_)
            if (failure)
                std::rethrow_exception(failure);
    }

private:
    std::vector<std::exception_ptr> failures_;
};

void reportPercent(CommonProgressUpdate* progress, double percent)
{
    if (progress == nullptr)
        return;
    // Do not call this function from inside a QVN_CRITICAL block, which would enter the section
    // twice.
    QVN_CRITICAL
    progress->update(percent);
}

// The signed double area of the UV triangle t: positive when counter-clockwise.
double uvOrientation(const UIntVector& uvIndices, const DoubleVector& uvs, std::uint64_t t)
{
    const double* a = uvs.at(2 * std::size_t(uvIndices[3 * t]));
    const double* b = uvs.at(2 * std::size_t(uvIndices[3 * t + 1]));
    const double* c = uvs.at(2 * std::size_t(uvIndices[3 * t + 2]));
    return (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
}

// True when every UV index of the chart names a point of its uvs.
bool uvIndicesInRange(const Chart& chart)
{
    const std::uint64_t points = chart.uvs.size() / 2;
    return std::all_of(chart.uvIndices.begin(), chart.uvIndices.end(),
                       [points](std::uint32_t index) { return index < points; });
}

// The chart's orientation: the orientation value of its first triangle that is not degenerate
// in UV (0 when there is none), and whether a later triangle has the opposite sign.
struct ChartOrientationSummary {
    double reference = 0.0;
    bool mixed = false;
};

ChartOrientationSummary summarizeOrientation(const Chart& chart)
{
    ChartOrientationSummary summary;
    // A chart with an index out of range reports reference 0 and not mixed, so callers neither see
    // a flip nor mirror it.
    if (!uvIndicesInRange(chart))
        return summary;
    const std::uint64_t triangles = chart.uvIndices.size() / 3;
    for (std::uint64_t t = 0; t < triangles; ++t) {
        const double value = uvOrientation(chart.uvIndices, chart.uvs, t);
        if (value == 0.0 || !std::isfinite(value))
            continue;
        // The first usable value sets the sign that the rest are held against: 0, 2, 3, -1 gives
        // reference 2 and becomes mixed at -1.
        if (summary.reference == 0.0) {
            summary.reference = value;
        } else if (value * summary.reference < 0.0) {
            summary.mixed = true;
            return summary;
        }
    }
    return summary;
}

UvPoint uvPoint(const DoubleVector& uvs, std::uint32_t index)
{
    return UvPoint{uvs[2 * std::size_t(index)], uvs[2 * std::size_t(index) + 1]};
}

UvBox boxOf(UvPoint a, UvPoint b)
{
    return UvBox{std::min(a.u, b.u), std::min(a.v, b.v), std::max(a.u, b.u), std::max(a.v, b.v)};
}

bool boxesOverlap(const UvBox& a, const UvBox& b)
{
    // Boxes that only touch count as overlapping, while a NaN bound makes the test false.
    return a.minU <= b.maxU && b.minU <= a.maxU && a.minV <= b.maxV && b.minV <= a.maxV;
}

// The triangles of the charts before each chart.
std::vector<std::uint64_t> triangleOffsets(const ChartList& charts)
{
    std::vector<std::uint64_t> offsets(charts.size(), 0);
    std::uint64_t offset = 0;
    for (std::uint64_t d = 0; d < charts.size(); ++d) {
        // The offset is stored before the chart's own triangles are added: charts of 3, 0 and 2
        // triangles get 0, 3 and 3.
        offsets[d] = offset;
        offset += chartTriangleCount(*charts.at(d));
    }
    return offsets;
}

// The chart indices, most triangles first, so that the longest solves start first.
std::vector<std::uint64_t> largestChartsFirst(const ChartList& charts)
{
    std::vector<std::uint64_t> order(charts.size());
    std::iota(order.begin(), order.end(), std::uint64_t{0});
    // The stable sort leaves charts of equal size in list order, so the order depends on the input
    // alone.
    std::stable_sort(order.begin(), order.end(), [&charts](std::uint64_t a, std::uint64_t b) {
        return chartTriangleCount(*charts.at(a)) > chartTriangleCount(*charts.at(b));
    });
    return order;
}

// What the overlap cutting leaves per chart: its repair pieces (empty when it stays) and the
// mesh triangle of each of its triangles in the new order.
struct ChartRepair {
    ChartList pieces;
    std::vector<std::uint64_t> triangles;
};

// Finds the overlapping charts among the unwrapped ones and splits each with the overlap
// repair; one-triangle pieces are parameterised again (their outcome is not used).
void cutOverlappingCharts(ChartList& charts, const DoubleVector& positions, const UIntVector& primitiveIds,
                          const ChartUnwrapParams& params, const std::vector<char>& unwrapped,
                          UIntVector* triangleOrder, CommonProgressUpdate* progress, const ChartMethod& method)
{
    const Clock::time_point start = Clock::now();
    const std::size_t count = charts.size();
    std::vector<char> overlapping(count, 0);
    bool anyOverlap = false;
    const auto n = static_cast<std::ptrdiff_t>(count);
    {
        LoopFailures failures(count);
#pragma omp parallel for schedule(dynamic, 1)
        for (std::ptrdiff_t d = 0; d < n; ++d) {
            failures.guard(std::size_t(d), [&] {
                qvnx::progressHeartbeat();
                // A chart whose solve failed is not tested and passes through as it is, since its
                // UVs are no basis for a cut.
                if (!unwrapped[std::size_t(d)] || !chartHasOverlap(*charts.at(std::uint64_t(d))))
                    return;
                QVN_CRITICAL
                {
                    overlapping[std::size_t(d)] = 1;
                    anyOverlap = true;
                }
            });
        }
        failures.rethrow();
    }
    logInfo(4) << "Overlap checking done, within " << secondsSince(start) << "s. "
               << (anyOverlap ? "Fixing UV overlaps." : "No UV overlaps found.") << std::endl;

    // Taken before the list changes: triangle numbers refer to the charts in their input order,
    // one chart after the other.
    const std::vector<std::uint64_t> offsets = triangleOffsets(charts);
    std::vector<ChartRepair> repairs(count);
    {
        LoopFailures failures(count);
#pragma omp parallel for schedule(dynamic, 1)
        for (std::ptrdiff_t d = 0; d < n; ++d) {
            failures.guard(std::size_t(d), [&] {
                qvnx::progressHeartbeat();
                ChartRepair& repair = repairs[std::size_t(d)];
                const Chart& chart = *charts.at(std::uint64_t(d));
                const std::uint64_t offset = offsets[std::size_t(d)];
                if (!overlapping[std::size_t(d)]) {
                    // A chart that stays still has to list its triangles, otherwise the final
                    // order would have gaps.
                    if (triangleOrder != nullptr) {
                        repair.triangles.resize(chartTriangleCount(chart));
                        std::iota(repair.triangles.begin(), repair.triangles.end(), offset);
                    }
                    return;
                }
                std::vector<std::vector<std::uint64_t>> pieceTriangles;
                repairOverlappingChart(chart, primitiveIds, repair.pieces, pieceTriangles, offset);
                for (std::uint64_t p = 0; p < repair.pieces.size(); ++p) {
                    Chart& piece = *repair.pieces.at(p);
                    if (chartTriangleCount(piece) != 1)
                        continue;
                    // The counter and flag are local and no progress is passed, so solving a piece
                    // neither disturbs the overall percentage nor races with other threads.
                    std::uint64_t pieceDone = 0;
                    bool pieceSucceeded = true;
                    unwrapChart(piece, positions, pieceDone, 1, params, pieceSucceeded, nullptr, method);
                }
                // The lists are appended piece by piece, the same order in which the pieces enter
                // the rebuilt list.
                if (triangleOrder != nullptr)
                    for (const std::vector<std::uint64_t>& list : pieceTriangles)
                        repair.triangles.insert(repair.triangles.end(), list.begin(), list.end());
            });
        }
        failures.rethrow();
    }
    reportPercent(progress, 100.0);

    // The new list in chart order: a repaired chart is replaced by its pieces, and every run
    // of charts that stay moves as it is. The list is consumed from its front.
    ChartList rebuilt;
    std::size_t d = 0;
    while (d < count) {
        if (repairs[d].pieces.empty()) {
            // With four charts of which chart 1 became two pieces, the first run moves one chart,
            // then chart 1 is erased and its pieces are added, and the last run moves two, which
            // makes five.
            std::size_t run = d;
            while (run < count && repairs[run].pieces.empty())
                ++run;
            rebuilt.moveRangeFrom(charts, 0, run - d);
            d = run;
        } else {
            // The pieces stand in for this chart, so it is dropped from the front. Skipping this
            // would shift every later run by one.
            charts.erase(0, 1);
            rebuilt.moveAllFrom(repairs[d].pieces);
            ++d;
        }
    }
    charts = std::move(rebuilt);

    if (triangleOrder != nullptr) {
        triangleOrder->clear();
        // Entry k is the input triangle that now stands at place k. If charts of 2 and 3 triangles
        // are given and the second is cut into {2, 4} and {3}, the order is 0, 1, 2, 4, 3. The
        // entries are 32 bits wide, so the triangle total must fit.
        for (const ChartRepair& repair : repairs)
            for (std::uint64_t t : repair.triangles)
                triangleOrder->pushBack(static_cast<std::uint32_t>(t));
    }
    if (charts.size() != count)
        logInfo(4) << "Overlaps fixed in " << secondsSince(start) << "s." << std::endl;
}

} // namespace

Result parameterizeChart(Chart& chart, const DoubleVector& positions, const ChartUnwrapParams& params)
{
    // Any method value without a case of its own ends in the isometric solver.
    switch (params.method) {
    case kMethodForwardBijective: return forwardBijectiveParameterize(chart, positions);
    case kMethodFixedBoundary: return fixedBoundaryParameterize(chart, positions);
    case kMethodFastConformal: return fastConformalParameterize(chart, positions);
    case kMethodConformal: return conformalParameterize(chart, positions);
    default: return isometricParameterize(chart, positions);
    }
}

void unwrapChart(Chart& chart, const DoubleVector& positions, std::uint64_t& done, std::uint64_t total,
                 const ChartUnwrapParams& params, bool& success, CommonProgressUpdate* progress,
                 const ChartMethod& method)
{
    // An empty chart is neither solved nor added to done, and success keeps its value.
    if (chart.positionIndices.empty())
        return;
    // Chart-local UV vertices: a point per vertex the chart uses, not per mesh position.
    if (chart.uvIndices.empty())
        initChartUvIndices(chart);
    // success is only ever cleared, so the caller must set it to true first and can then pass the
    // same flag for several charts.
    if (!method(chart, positions, params).ok())
        success = false;
    // Failed charts count too, so the percentage still reaches 100. The addition is not
    // synchronised: threads must not share one done counter.
    done += chartTriangleCount(chart);
    if (progress != nullptr && total > 0)
        reportPercent(progress, static_cast<double>(done) * 100.0 / static_cast<double>(total));
}

Result unwrapCharts(ChartList& charts, const DoubleVector& positions, const UIntVector& primitiveIds,
                    const ChartUnwrapParams& params, UIntVector* triangleOrder, CommonProgressUpdate* progress,
                    const ChartMethod& method)
{
    // An empty list is a success and leaves triangleOrder untouched.
    if (charts.empty())
        return {};
    logInfo(4) << "Starting unwrapping." << std::endl;
    const Clock::time_point start = Clock::now();
    const std::size_t count = charts.size();
    std::uint64_t total = 0;
    for (std::uint64_t d = 0; d < count; ++d)
        total += chartTriangleCount(*charts.at(d));
    reportPercent(progress, 0.0);

    std::vector<char> unwrapped(count, 0);
    std::uint64_t done = 0;
    std::uint64_t successCount = 0;
    const std::vector<std::uint64_t> order = largestChartsFirst(charts);
    {
        LoopFailures failures(count);
        const auto n = static_cast<std::ptrdiff_t>(count);
        // One chart at a time: the largest come first, and blocks of them would go to one thread.
#pragma omp parallel for schedule(dynamic, 1)
        for (std::ptrdiff_t k = 0; k < n; ++k) {
            const std::uint64_t d = order[std::size_t(k)];
            // Failures are stored under the chart index d, not the loop position k, so the
            // exception that surfaces is that of the lowest failing chart and does not depend on
            // the size ordering.
            failures.guard(std::size_t(d), [&] {
                Chart& chart = *charts.at(d);
                // A chart without triangles keeps ok = true and so counts as unwrapped.
                bool ok = true;
                if (!chart.positionIndices.empty()) {
                    if (chart.uvIndices.empty())
                        initChartUvIndices(chart);
                    ok = method(chart, positions, params).ok();
                }
                // The counters, the flag and the progress call share one section, so the reported
                // percentage never goes backwards. progress->update is called directly because
                // reportPercent would enter QVN_CRITICAL again.
                QVN_CRITICAL
                {
                    done += chartTriangleCount(chart);
                    if (progress != nullptr && !chart.positionIndices.empty())
                        progress->update(static_cast<double>(done) * 100.0 / static_cast<double>(total));
                    if (ok) {
                        ++successCount;
                        unwrapped[d] = 1;
                    }
                }
            });
        }
        failures.rethrow();
    }
    // Failure is returned only when no chart at all succeeded. It comes before the cutting and
    // mirroring, so triangleOrder is not written in that case.
    if (successCount == 0)
        return Result(Result::kFailure);
    if (successCount < count)
        logWarning(4) << count - successCount << " of " << count << " charts could not be unwrapped." << std::endl;
    logInfo(4) << "Unwrapping done, within " << secondsSince(start) << "s. "
               << (params.cutOverlappingPieces ? "Checking for UV overlaps." : "") << std::endl;

    // The fixed boundary method skips the cutting even when it is requested; the charts then keep
    // their order and the triangle order is the identity.
    if (params.cutOverlappingPieces && params.method != kMethodFixedBoundary) {
        cutOverlappingCharts(charts, positions, primitiveIds, params, unwrapped, triangleOrder, progress, method);
    } else if (triangleOrder != nullptr) {
        triangleOrder->resize(total);
        std::iota(triangleOrder->begin(), triangleOrder->end(), std::uint32_t{0});
    }

    // The size is read again because cutting may have changed the number of charts.
    const auto finalCount = static_cast<std::ptrdiff_t>(charts.size());
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t d = 0; d < finalCount; ++d)
        mirrorClockwiseChart(*charts.at(std::uint64_t(d)));
    return {};
}

bool chartHasFlippedTriangle(const Chart& chart)
{
    // It takes two triangles to disagree. A chart that is mirrored as a whole does not count as
    // flipped, since its triangles share one sign.
    if (chart.uvIndices.size() < 6)
        return false;
    return summarizeOrientation(chart).mixed;
}

bool chartHasBoundaryCrossing(const Chart& chart)
{
    const std::uint64_t points = chart.uvs.size() / 2;
    // Input that is not made of whole triangles with valid indices is reported as having no
    // crossing, whereas uvLayoutHasOverlaps throws on it.
    if (chart.uvIndices.size() < 3 || chart.uvIndices.size() % 3 != 0 || !uvIndicesInRange(chart))
        return false;
    UIntVector cornerNext;
    // Adjacency is built over UV indices, so an edge along a UV seam is a boundary edge even where
    // the mesh surface continues.
    computeCornerAdjacency(chart.uvIndices, points, cornerNext);

    // Boundary edges in corner order: from a corner without an opposite corner to the next
    // corner of its triangle.
    struct Edge {
        std::uint32_t from;
        std::uint32_t to;
    };
    std::vector<Edge> edges;
    for (std::uint32_t c = 0; c < chart.uvIndices.size(); ++c)
        if (cornerNext[c] == kNoIndex)
            edges.push_back(Edge{chart.uvIndices[c], chart.uvIndices[nextCorner(c)]});
    // A crossing needs two boundary edges.
    if (edges.size() < 2)
        return false;

    CellGrid grid(32, chartUvBounds(chart));
    // Every edge goes into the cells its box touches. Crossing segments have overlapping boxes and
    // therefore meet in at least one cell, which spares testing all pairs.
    for (std::uint64_t e = 0; e < edges.size(); ++e)
        grid.insertBox(e, boxOf(uvPoint(chart.uvs, edges[e].from), uvPoint(chart.uvs, edges[e].to)));
    std::vector<const CellGrid::Ids*> cells;
    for (std::uint64_t e = 0; e < edges.size(); ++e) {
        const Edge& edge = edges[e];
        const UvPoint p0 = uvPoint(chart.uvs, edge.from);
        const UvPoint p1 = uvPoint(chart.uvs, edge.to);
        // The list is reused between edges and has to be emptied, or cells of earlier edges would
        // be searched again.
        cells.clear();
        grid.collectBox(boxOf(p0, p1), cells);
        for (const CellGrid::Ids* ids : cells)
            for (std::uint64_t other : *ids) {
                const Edge& o = edges[other];
                // Edges that share a UV vertex meet there by construction and would otherwise be
                // reported at every boundary corner. The comparison is by index, so separate
                // vertices at the same position are still tested.
                if (other == e || o.from == edge.from || o.from == edge.to || o.to == edge.from || o.to == edge.to)
                    continue;
                if (uvSegmentsCross(p0, p1, uvPoint(chart.uvs, o.from), uvPoint(chart.uvs, o.to), 0.0))
                    return true;
            }
    }
    return false;
}

// The flip test is a single pass over the triangles and runs first; the boundary grid is built
// only when it finds nothing.
bool chartHasOverlap(const Chart& chart) { return chartHasFlippedTriangle(chart) || chartHasBoundaryCrossing(chart); }

bool uvLayoutHasOverlaps(const UIntVector& uvIndices, const DoubleVector& uvs)
{
    // Both checks come before any coordinate is read, because the loops below use the indices
    // without further tests.
    if (uvIndices.size() % 3 != 0)
        throw std::invalid_argument("The UV overlap check needs three UV indices per triangle.");
    const std::uint64_t points = uvs.size() / 2;
    if (std::any_of(uvIndices.begin(), uvIndices.end(), [points](std::uint32_t i) { return i >= points; }))
        throw std::invalid_argument("The UV overlap check met a UV index without a UV point.");
    const std::uint64_t triangles = uvIndices.size() / 3;
    if (triangles < 2)
        return false;

    std::vector<UvBox> boxes(triangles);
    // Triangles that take part: not those with a NaN coordinate (no box test passes for them),
    // and of the triangles collapsed to one point only the first at each point (two such
    // triangles never overlap, and what they overlap depends on the point alone). Without
    // this, a layout of all-zero or NaN UVs would put every triangle into one cell.
    std::vector<char> active(triangles, 1);
    std::set<std::pair<double, double>> collapsedPoints;
    UvBox all{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
              std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()};
    for (std::uint64_t t = 0; t < triangles; ++t) {
        const UvPoint a = uvPoint(uvs, uvIndices[3 * t]);
        const UvPoint b = uvPoint(uvs, uvIndices[3 * t + 1]);
        const UvPoint c = uvPoint(uvs, uvIndices[3 * t + 2]);
        UvBox& box = boxes[t];
        box = UvBox{std::min({a.u, b.u, c.u}), std::min({a.v, b.v, c.v}), std::max({a.u, b.u, c.u}),
                    std::max({a.v, b.v, c.v})};
        // One NaN makes the whole sum NaN, so a single test covers six coordinates. The box cannot
        // show it, since min and max may pass over a NaN: 1, NaN, 1 gives the range 1 to 1.
        const bool hasNaN = std::isnan(a.u + a.v + b.u + b.v + c.u + c.v);
        const bool collapsed = box.minU == box.maxU && box.minV == box.maxV;
        // hasNaN is tested first so that such a triangle does not claim a point in
        // collapsedPoints. emplace then reports false for a point already present, which drops the
        // second and later triangles collapsed there.
        if (hasNaN || (collapsed && !collapsedPoints.emplace(box.minU, box.minV).second)) {
            active[t] = 0;
            continue;
        }
        all.minU = std::min(all.minU, box.minU);
        all.minV = std::min(all.minV, box.minV);
        all.maxU = std::max(all.maxU, box.maxU);
        all.maxV = std::max(all.maxV, box.maxV);
    }
    // The bounds start inverted and stay so when no triangle takes part, which leaves no area for
    // a grid.
    if (all.minU > all.maxU)
        return false;
    // About one triangle per cell: the answer does not depend on the grid, the cost does.
    const auto side =
        static_cast<std::int32_t>(std::clamp(std::ceil(std::sqrt(static_cast<double>(triangles))), 1.0, 1024.0));
    // For 100 triangles side is 10. For 2,000,000 the root rounds up to 1415 and is capped at
    // 1024, so a cell then holds about two triangles on average.
    CellGrid grid(side, all);
    for (std::uint64_t t = 0; t < triangles; ++t)
        if (active[t])
            grid.insertBox(t, boxes[t]);

    // stamp[v] == i + 1 marks triangle v as tested against triangle i.
    std::vector<std::uint64_t> stamp(triangles, 0);
    std::vector<const CellGrid::Ids*> cells;
    for (std::uint64_t i = 0; i < triangles; ++i) {
        qvnx::progressHeartbeatAt(i, qvnx::kShortHeartbeatStride);
        if (!active[i])
            continue;
        // Stamping i itself excludes the pair (i, i). The value is i + 1 because stamps start at
        // 0, which would otherwise read as already tested against triangle 0. Each i has its own
        // value, so the stamps need no reset.
        stamp[i] = i + 1;
        cells.clear();
        grid.collectBox(boxes[i], cells);
        for (const CellGrid::Ids* ids : cells)
            for (std::uint64_t v : *ids) {
                if (stamp[v] == i + 1)
                    continue;
                // A triangle spanning several cells turns up once per cell; the stamp limits it to
                // one test for each i.
                stamp[v] = i + 1;
                // The box comparison is cheap and rejects triangles that merely share a cell
                // before the exact test. The first hit settles the answer.
                if (boxesOverlap(boxes[i], boxes[v]) && trianglesFoldInUv(uvIndices, uvs, i, v))
                    return true;
            }
    }
    return false;
}

void mirrorClockwiseChart(Chart& chart)
{
    if (chart.uvIndices.size() < 3)
        return;
    const ChartOrientationSummary summary = summarizeOrientation(chart);
    // Mixed charts stay as they are, because mirroring would only swap which triangles are
    // flipped. The negated comparison also covers reference 0, where no triangle gave a usable
    // sign.
    if (summary.mixed || !(summary.reference < 0.0))
        return;
    // Negating u reverses the sign of every triangle: (0, 0), (0, 1), (1, 0) has the value -1, and
    // with (1, 0) moved to (-1, 0) it becomes 1.
    negateU(chart.uvs);
}

} // namespace qvn
