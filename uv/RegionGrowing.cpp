#include "uv/RegionGrowing.h"

#include "asset/Adjacency.h"
#include "core/Log.h"
#include "core/Progress.h"
#include "uv/ChartMerging.h"
#include "uv/ChartOps.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace qvn {

namespace {

constexpr std::uint32_t kSeedGeneratorSeed = 43048;

// Orders the heap by greater priority, which makes it a min-heap.
bool laterCandidate(const GrowCandidate& a, const GrowCandidate& b) { return a.priority > b.priority; }

// One growing seed of a round.
struct SeedSlot {
    std::uint32_t seed = 0;
    std::uint64_t chart = kUnassignedChart;
    NormalCone cone;
    CandidateQueue samePrimitive;
    CandidateQueue other;
};

// The size cap and angle limits of one growth round.
struct GrowthLimits {
    bool capApplies = false;
    std::uint64_t cap = 1;
    double cosCut = -1.0;
    double chartRad = 2.0 * std::numbers::pi;
    bool cutTest = false;
    bool coneTest = false;

    explicit GrowthLimits(const SegmentationParams& params)
        : capApplies(params.maxPrimitivesPerChart != 0),
          cap(std::max<std::uint64_t>(
              1, static_cast<std::uint64_t>(static_cast<double>(params.maxPrimitivesPerChart) * 0.9))),
          cosCut(std::cos(params.cutAngleDeg * std::numbers::pi / 180.0)),
          chartRad(params.chartAngleDeg * std::numbers::pi / 180.0), cutTest(params.cutAngleDeg < 180.0),
          coneTest(params.chartAngleDeg < 360.0)
    {
    }
    bool atCap(std::uint64_t count) const { return capApplies && count >= cap; }
    bool overCap(std::uint64_t count) const { return capApplies && count > cap; }
};

class RoundGrowth {
public:
    RoundGrowth(const TriangleSurface& surface, ChartGrowthState& state, const SegmentationParams& params,
                const GrowOptions& options)
        : surface_(surface), state_(state), limits_(params), options_(options)
    {
    }

    void run(std::span<const std::uint32_t> seeds)
    {
        slots_.resize(seeds.size());
        for (std::size_t i = 0; i < seeds.size(); ++i)
            startSlot(slots_[i], seeds[i]);
        bool anyTurn = true;
        // One round over a large surface takes seconds: it tests the progress run's keepalive.
        for (std::uint64_t sweep = 1; anyTurn; ++sweep) {
            qvnx::progressHeartbeatAt(sweep, 1024);
            anyTurn = false;
            for (SeedSlot& slot : slots_) {
                if (finished(slot))
                    continue;
                takeTurn(slot);
                anyTurn = true;
            }
        }
        if (!surface_.normals.empty())
            for (const SeedSlot& slot : slots_)
                if (slot.chart != kUnassignedChart)
                    state_.chartCones[slot.chart] = slot.cone;
    }

private:
    bool unassigned(std::uint64_t triangle) const { return state_.chartIds[triangle] == kUnassignedChart; }

    // Queues a candidate for the triangle across corner's edge, by whether that triangle
    // shares the primitive of the corner's triangle.
    void offer(SeedSlot& slot, std::uint32_t corner, double priority)
    {
        const std::uint64_t triangle = corner / 3;
        const std::uint32_t across = surface_.adjacency[corner];
        if (across == kNoIndex || !unassigned(across / 3))
            return;
        const GrowCandidate candidate{corner, priority + surface_.centroidDistance(triangle, across / 3)};
        if (surface_.samePrimitive(triangle, across / 3))
            slot.samePrimitive.push(candidate);
        else
            slot.other.push(candidate);
    }

    void startSlot(SeedSlot& slot, std::uint32_t seed)
    {
        slot.seed = seed;
        if (!unassigned(seed))
            return;
        for (std::uint32_t c = 3 * seed; c < 3 * seed + 3; ++c)
            offer(slot, c, 0.0);
        if (!surface_.normals.empty())
            slot.cone = coneOf(seed);
        if (options_.growInLockstep)
            createChart(slot);
    }

    NormalCone coneOf(std::uint64_t triangle) const
    {
        const double* n = surface_.normal(triangle);
        return NormalCone{{n[0], n[1], n[2]}, 0.0};
    }

    void assign(std::uint64_t triangle, std::uint64_t chart)
    {
        state_.chartIds[triangle] = chart;
        ++state_.chartTriangleCounts[chart];
        ++state_.assignedTriangles;
    }

    void createChart(SeedSlot& slot)
    {
        slot.chart = state_.chartCount();
        state_.chartTriangleCounts.push_back(0);
        state_.chartCones.emplace_back();
        assign(slot.seed, slot.chart);
    }

    bool finished(SeedSlot& slot)
    {
        if (!options_.growInLockstep) {
            if (unassigned(slot.seed))
                createChart(slot);
            else if (state_.chartIds[slot.seed] != slot.chart)
                return true;
        }
        if (slot.samePrimitive.empty() && slot.other.empty())
            return true;
        return limits_.atCap(state_.chartTriangleCounts[slot.chart]);
    }

    // Pops candidates: everything of the same primitive first; in lockstep one candidate of
    // the other queue per turn, with growth to completion the other queue while the chart
    // is not over the cap.
    void takeTurn(SeedSlot& slot)
    {
        for (bool first = true;; first = false) {
            if (!first && slot.samePrimitive.empty()) {
                const bool continueOther = !options_.growInLockstep && !slot.other.empty() &&
                                           !limits_.overCap(state_.chartTriangleCounts[slot.chart]);
                if (!continueOther)
                    return;
            }
            CandidateQueue& queue = slot.samePrimitive.empty() ? slot.other : slot.samePrimitive;
            if (queue.empty())
                return;
            consider(slot, queue.pop());
        }
    }

    // The edge tests: K is refused when one of its edges has two chart corners across it, when
    // the joining edge does not run opposite, or when its other edges meet the chart with the
    // same direction.
    bool passesEdgeTests(std::uint64_t chart, std::uint32_t c, std::uint32_t a) const
    {
        const auto& ids = state_.chartIds;
        for (const std::uint32_t e : {a, nextCorner(a), prevCorner(a)})
            if (countChartCornersOnEdge(surface_.adjacency, ids, chart, e) > 1)
                return false;
        if (!edgesAreOpposite(surface_.indices, c, a))
            return false;
        return edgeAgreesWithChart(surface_.adjacency, ids, surface_.indices, chart, nextCorner(a)) &&
               edgeAgreesWithChart(surface_.adjacency, ids, surface_.indices, chart, prevCorner(a));
    }

    void consider(SeedSlot& slot, const GrowCandidate& candidate)
    {
        const std::uint32_t c = candidate.corner;
        const std::uint32_t a = surface_.adjacency[c];
        if (a == kNoIndex)
            return;
        const std::uint64_t k = a / 3;
        const std::uint64_t t = c / 3;
        if (!unassigned(k) && state_.chartIds[k] != slot.chart)
            return;
        const bool samePrimitive = surface_.samePrimitive(k, t);
        if (!passesEdgeTests(slot.chart, c, a)) {
            if (samePrimitive)
                logWarning(3) << "Stopped growing chart inside a primtive..." << std::endl;
            return;
        }
        const bool withNormals = !surface_.normals.empty();
        NormalCone tentative;
        if (!samePrimitive && withNormals) {
            if (limits_.cutTest && dot3(surface_.normal(k), surface_.normal(t)) < limits_.cosCut)
                return;
            tentative = coneOf(k);
            tentative.merge(slot.cone);
            if (limits_.coneTest && limits_.chartRad < 2.0 * tentative.halfAngle)
                return;
        }
        if (!unassigned(k))
            return;
        // A join through the same primitive skips the angle tests; its normal still widens
        // the cone so that the cone keeps bounding the chart's normals.
        if (withNormals) {
            if (samePrimitive)
                slot.cone.merge(coneOf(k));
            else
                slot.cone = tentative;
        }
        assign(k, slot.chart);
        for (const std::uint32_t j : {nextCorner(a), prevCorner(a)})
            offer(slot, j, candidate.priority);
    }

    const TriangleSurface& surface_;
    ChartGrowthState& state_;
    GrowthLimits limits_;
    const GrowOptions& options_;
    std::vector<SeedSlot> slots_;
};

} // namespace

void CandidateQueue::push(GrowCandidate candidate)
{
    heap_.push_back(candidate);
    std::push_heap(heap_.begin(), heap_.end(), laterCandidate);
}

GrowCandidate CandidateQueue::pop()
{
    std::pop_heap(heap_.begin(), heap_.end(), laterCandidate);
    const GrowCandidate top = heap_.back();
    heap_.pop_back();
    return top;
}

std::vector<std::uint64_t> drawUniformIndices(std::uint64_t lowest, std::uint64_t width, std::uint64_t count,
                                              std::uint32_t seed)
{
    constexpr std::uint64_t kRange = std::uint64_t{1} << 32;
    std::mt19937 generator(seed);
    std::vector<std::uint64_t> values;
    values.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (width >= kRange - 1) {
            values.push_back(lowest + generator());
            continue;
        }
        const std::uint64_t m = width + 1;
        const std::uint64_t threshold = (kRange - m) % m;
        std::uint64_t product = m * generator();
        while ((product & (kRange - 1)) < threshold)
            product = m * generator();
        values.push_back(lowest + (product >> 32));
    }
    return values;
}

std::vector<std::uint32_t> pickSeeds(std::uint64_t seedCount, ChartGrowthState& state)
{
    const std::uint64_t triangleCount = state.chartIds.size();
    std::vector<std::uint32_t> taken;
    if (triangleCount == 0)
        return taken;
    const auto isFree = [&](std::uint64_t t) {
        return state.chartIds[t] == kUnassignedChart && std::find(taken.begin(), taken.end(), t) == taken.end();
    };
    for (const std::uint64_t drawn : drawUniformIndices(0, triangleCount - 1, seedCount, kSeedGeneratorSeed)) {
        if (isFree(drawn)) {
            taken.push_back(static_cast<std::uint32_t>(drawn));
            continue;
        }
        for (std::uint64_t t = state.seedCursor; t < triangleCount; ++t) {
            if (isFree(t)) {
                taken.push_back(static_cast<std::uint32_t>(t));
                state.seedCursor = t + 1;
                break;
            }
        }
    }
    std::sort(taken.begin(), taken.end());
    return taken;
}

void growCharts(const TriangleSurface& surface, std::span<const std::uint32_t> seeds, ChartGrowthState& state,
                const SegmentationParams& params, const GrowOptions& options)
{
    RoundGrowth(surface, state, params, options).run(seeds);
}

void buildChartList(std::span<const std::uint32_t> indices, ChartList& charts, UIntVector* triangleIds,
                    std::uint64_t chartCount, const std::vector<std::uint64_t>& chartIds)
{
    const std::uint64_t first = charts.size();
    for (std::uint64_t i = 0; i < chartCount; ++i)
        charts.pushBack(createChart());
    const std::uint64_t triangleCount = indices.size() / 3;
    for (std::uint64_t t = 0; t < triangleCount; ++t) {
        UIntVector& target = charts.at(first + chartIds[t])->positionIndices;
        for (std::uint64_t k = 0; k < 3; ++k)
            target.pushBack(indices[3 * t + k]);
    }
    if (!triangleIds)
        return;
    // Each chart's triangles, charts in id order: a counting sort on the chart id keeps the
    // triangles of one chart in increasing order.
    std::vector<std::uint64_t> start(chartCount + 1, 0);
    for (std::uint64_t t = 0; t < triangleCount; ++t)
        ++start[chartIds[t] + 1];
    for (std::uint64_t i = 0; i < chartCount; ++i)
        start[i + 1] += start[i];
    triangleIds->clear();
    triangleIds->resize(triangleCount);
    for (std::uint64_t t = 0; t < triangleCount; ++t)
        (*triangleIds)[start[chartIds[t]]++] = static_cast<std::uint32_t>(t);
}

void growAndMergeCharts(TriangleSurface surface, ChartList& charts, UIntVector* triangleIds,
                        const GrowAndMergeRequest& request)
{
    std::vector<std::uint32_t> adjacency;
    computeCornerAdjacency(surface.indices.data(), surface.indices.size(), request.vertexCount, adjacency);
    surface.adjacency = adjacency;

    const std::uint64_t triangleCount = surface.triangleCount();
    ChartGrowthState state(triangleCount);
    while (state.assignedTriangles < triangleCount) {
        const std::vector<std::uint32_t> seeds = pickSeeds(request.options.seedsPerRound, state);
        growCharts(surface, seeds, state, request.params, request.options);
        if (request.progress && request.progressTotal > 0)
            request.progress->update(static_cast<double>(state.assignedTriangles) * 100.0 /
                                     static_cast<double>(request.progressTotal));
    }

    std::uint64_t chartCount = state.chartCount();
    const std::uint64_t grownCount = chartCount;
    if (chartCount > 0) {
        const MergeLimits limits{request.params.cutAngleDeg, request.params.chartAngleDeg,
                                 request.options.minChartCount};
        for (std::uint64_t before = 0; before != chartCount;) {
            before = chartCount;
            qvnx::progressHeartbeat();
            mergeCharts(state.chartIds, surface, chartCount, limits);
        }
    }
    logInfo(4) << "Optimization reduced chart count to " << chartCount << " (by " << grownCount - chartCount << ")"
               << std::endl;

    const std::uint64_t first = charts.size();
    qvnx::progressHeartbeat();
    buildChartList(surface.indices, charts, triangleIds, chartCount, state.chartIds);
    if (!request.initUvIndices)
        return;
    const auto last = static_cast<std::int64_t>(charts.size());
#pragma omp parallel for schedule(static)
    for (std::int64_t i = static_cast<std::int64_t>(first); i < last; ++i)
        initChartUvIndices(*charts.at(static_cast<std::uint64_t>(i)));
}

} // namespace qvn
