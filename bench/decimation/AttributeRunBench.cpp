// The decimators that carry attributes, through decimateMesh with the parameters the decimation
// driver sets, on the generated 1,000,000-triangle grid (2,500 in a smoke run) with texture
// coordinates and analytic normals, reduced to 10 % and to 1 % of its faces. The texture has a
// seam along x = 1: the right half's v is shifted by 0.1, so the vertices on that line are
// stored twice. Run one case per process for its peak memory:
//   qvn_decimation_bench --benchmark_filter=BM_Decimate<name>
// BM_Decimate<name>Torus200k run the same decimators on the scoreboard's seamed bumpy torus of
// 200,000 triangles (4,000 in a smoke run) to 10 % on one thread, without the distance measure, so that a
// profiler or an instruction count sees the decimation and little else.
// BM_Recost* time the edge costs alone on the same grid after the set-up, one at a time against
// in batches (compare them in one run, e.g. with --benchmark_enable_random_interleaving).
// BM_SolvePlacementSystems/<n>/<lanes> time the placement solve alone on 4,096 summed
// triangle quadrics of random points: one system at a time (lanes 1) or side by side.

#include "bench/collapse/TorusMeshes.h"
#include "bench/decimation/DecimatorRun.h"
#include "bench/decimation/SineGrid.h"
#include "bench/decimation/SurfaceDistance.h"
#include "bench/decimation/TimedDecimation.h"
#include "bench/support/Smoke.h"
#include "core/ProcessFacts.h"
#include "tests/simplify/support/CollapseCore.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using qvnbench::Carry;

// The sine grid with u = x / 2, v = y on the left of x = 1 and v = y + 0.1 on its right.
// The column at x = 1 gets a second copy of each vertex for the faces right of it.
qvnbench::DecimatorMesh makeSeamedGrid(std::size_t columns, std::size_t rows)
{
    qvnbench::DecimatorMesh grid;
    qvnbench::makeSineGrid(columns, rows, grid.positions, grid.indices);
    const std::size_t seamColumn = (columns - 1) / 2; // x = 2 c / (columns - 1) = 1
    const std::size_t gridVertices = columns * rows;

    // Copy r of the seam column's vertex in row r sits at gridVertices + r.
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t v = r * columns + seamColumn;
        grid.positions.insert(grid.positions.end(), grid.positions.begin() + 3 * std::ptrdiff_t(v),
                              grid.positions.begin() + 3 * std::ptrdiff_t(v) + 3);
    }
    // A face right of the seam has a corner beyond the seam column; its seam corners move to
    // the copies.
    for (std::size_t f = 0; f < grid.indices.size(); f += 3) {
        bool rightOfSeam = false;
        for (std::size_t k = 0; k < 3; ++k)
            rightOfSeam = rightOfSeam || grid.indices[f + k] % columns > seamColumn;
        if (!rightOfSeam)
            continue;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t v = grid.indices[f + k];
            if (v % columns == seamColumn)
                grid.indices[f + k] = std::uint32_t(gridVertices + v / columns);
        }
    }

    const std::size_t vertexCount = grid.positions.size() / 3;
    grid.uvs.reserve(2 * vertexCount);
    grid.normals.reserve(3 * vertexCount);
    for (std::size_t v = 0; v < vertexCount; ++v) {
        const double x = grid.positions[3 * v];
        const double y = grid.positions[3 * v + 1];
        const bool right = v >= gridVertices || v % columns > seamColumn;
        grid.uvs.push_back(x / 2.0);
        grid.uvs.push_back(right ? y + 0.1 : y);
        double normal[3];
        qvnbench::sineGridNormal(x, y, normal);
        grid.normals.insert(grid.normals.end(), {normal[0], normal[1], normal[2]});
    }
    return grid;
}

void decimateSeamedGrid(benchmark::State& benchState, Carry carry, double fraction)
{
    const qvnbench::SineGridSize size = qvnbench::millionTriangleGridSize();
    const qvnbench::DecimatorMesh grid = makeSeamedGrid(size.columns, size.rows);
    const auto target = std::uint64_t(fraction * double(grid.faces()));
    std::vector<double> resultPositions;
    std::vector<std::uint32_t> resultIndices;
    const double seconds =
        qvnbench::timeDecimation(benchState, grid, carry, target, [&](const qvnbench::DecimatorRun& run) {
            resultPositions = run.positions.vector();
            resultIndices = run.indices.vector();
        });
    if (seconds < 0.0)
        return;
    benchState.counters["seconds"] = seconds;
    qvnbench::reportDecimationFigures(benchState, target, grid.positions, grid.indices, resultPositions, resultIndices);
}

void BM_DecimateUvGridToTenPercent(benchmark::State& state) { decimateSeamedGrid(state, Carry::Uvs, 0.10); }
BENCHMARK(BM_DecimateUvGridToTenPercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

void BM_DecimateUvGridToOnePercent(benchmark::State& state) { decimateSeamedGrid(state, Carry::Uvs, 0.01); }
BENCHMARK(BM_DecimateUvGridToOnePercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

void BM_DecimateNormalGridToTenPercent(benchmark::State& state) { decimateSeamedGrid(state, Carry::Normals, 0.10); }
BENCHMARK(BM_DecimateNormalGridToTenPercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

void BM_DecimateNormalGridToOnePercent(benchmark::State& state) { decimateSeamedGrid(state, Carry::Normals, 0.01); }
BENCHMARK(BM_DecimateNormalGridToOnePercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

void BM_DecimateUvNormalGridToTenPercent(benchmark::State& state)
{
    decimateSeamedGrid(state, Carry::UvsAndNormals, 0.10);
}
BENCHMARK(BM_DecimateUvNormalGridToTenPercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

void BM_DecimateUvNormalGridToOnePercent(benchmark::State& state)
{
    decimateSeamedGrid(state, Carry::UvsAndNormals, 0.01);
}
BENCHMARK(BM_DecimateUvNormalGridToOnePercent)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

void decimateSeamedTorus(benchmark::State& benchState, Carry carry, std::uint64_t triangles = 200000)
{
    const qvnbench::DecimatorMesh torus =
        qvnbench::attributedTorusMesh(qvnbench::smokeSize<std::uint64_t>(triangles, 4000));
    const auto target = std::uint64_t(0.10 * double(torus.faces()));
    std::uint64_t faces = 0;
    // One thread, as in the scoreboard.
    qvn::setThreadCount(1);
    const double seconds = qvnbench::timeDecimation(benchState, torus, carry, target,
                                                    [&](const qvnbench::DecimatorRun& run) { faces = run.faces(); });
    qvn::setThreadCount(0);
    if (seconds < 0.0)
        return;
    benchState.counters["seconds"] = seconds;
    benchState.counters["faces"] = double(faces);
}

void BM_DecimateUvTorus200k(benchmark::State& state) { decimateSeamedTorus(state, Carry::Uvs); }
BENCHMARK(BM_DecimateUvTorus200k)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

void BM_DecimateUvNormalTorus200k(benchmark::State& state) { decimateSeamedTorus(state, Carry::UvsAndNormals); }
BENCHMARK(BM_DecimateUvNormalTorus200k)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

// The same at the scoreboard's larger size, in this process (for profiling the step alone).
void BM_DecimateUvTorus2M(benchmark::State& state) { decimateSeamedTorus(state, Carry::Uvs, 2000000); }
BENCHMARK(BM_DecimateUvTorus2M)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

void BM_DecimateUvNormalTorus2M(benchmark::State& state) { decimateSeamedTorus(state, Carry::UvsAndNormals, 2000000); }
BENCHMARK(BM_DecimateUvNormalTorus2M)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(1));

// The re-costing of the collapse loop alone: the set-up of the seamed grid (UVs, or UVs and
// normals), then the edges around every vertex costed the way a collapse re-costs the edges of
// its kept vertex: one edge at a time (edgeCost) or in one batch (edgeCosts). The vertices are
// visited in their order, so that the figure is that of the arithmetic rather than of memory
// (the collapse loop fetches a collapse's neighbours ahead). The two ways give the same costs;
// a difference is reported as an error.
template <class V>
struct RecostFixture {
    qvnbench::DecimatorMesh grid;
    qvn::SimplificationParams params = benchRunParameters(0);
    qvn::DecimationTargetList targets;
    qvn::DecimationState<V> state;
    qvn::CollapseRun run;
    std::vector<std::uint32_t> order;
    bool ok = false;

    RecostFixture()
    {
        const qvnbench::SineGridSize size = qvnbench::millionTriangleGridSize();
        grid = makeSeamedGrid(size.columns, size.rows);
        state.params = &params;
        state.targets = &targets;
        state.indices = &grid.indices;
        state.positions = &grid.positions;
        state.uvs = &grid.uvs;
        if constexpr (qvn::AttributeLayout<V>::kNormals)
            state.normals = &grid.normals;
        ok = qvn::setUpEdgeCollapse(state, run).ok();
        order.resize(state.vertexRecords.size());
        for (std::size_t v = 0; v < order.size(); ++v)
            order[v] = std::uint32_t(v);
    }
};

template <class V>
RecostFixture<V>& recostFixture()
{
    static RecostFixture<V> fixture;
    return fixture;
}

template <class V>
void recostEdges(benchmark::State& benchState, bool batched)
{
    RecostFixture<V>& fixture = recostFixture<V>();
    if (!fixture.ok) {
        benchState.SkipWithError("set-up failed");
        return;
    }
    const qvn::DecimationState<V>& state = fixture.state;
    constexpr std::size_t kBatch = 16;
    qvn::CollapseEdge* edges[kBatch];
    double costs[kBatch];
    double single[kBatch];
    std::uint64_t costed = 0;
    bool same = true;
    for (auto _ : benchState) {
        double total = 0.0;
        for (const std::uint32_t v : fixture.order) {
            std::size_t count = 0;
            for (qvn::CollapseEdge* edge : qvn::incidentEdgesOf(state, v)) {
                if (!edge->isDead() && count < kBatch)
                    edges[count++] = edge;
            }
            if (batched) {
                V::edgeCosts(edges, count, state, costs);
            } else {
                for (std::size_t k = 0; k < count; ++k)
                    costs[k] = V::edgeCost(*edges[k], state);
            }
            for (std::size_t k = 0; k < count; ++k)
                total += costs[k];
            costed += count;
        }
        benchmark::DoNotOptimize(total);
    }
    // The check runs outside the timed loop, on a sample of the vertices.
    for (std::size_t at = 0; at < fixture.order.size(); at += 97) {
        std::size_t count = 0;
        for (qvn::CollapseEdge* edge : qvn::incidentEdgesOf(state, fixture.order[at])) {
            if (!edge->isDead() && count < kBatch)
                edges[count++] = edge;
        }
        V::edgeCosts(edges, count, state, costs);
        for (std::size_t k = 0; k < count; ++k)
            single[k] = V::edgeCost(*edges[k], state);
        same = same && std::memcmp(costs, single, count * sizeof(double)) == 0;
    }
    if (!same)
        benchState.SkipWithError("batched costs differ from single costs");
    benchState.counters["edgesPerSecond"] = benchmark::Counter(double(costed), benchmark::Counter::kIsRate);
}

void BM_RecostUvEdgesOneByOne(benchmark::State& state) { recostEdges<qvn::UvAttributes>(state, false); }
BENCHMARK(BM_RecostUvEdgesOneByOne)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(5));

void BM_RecostUvEdgesBatched(benchmark::State& state) { recostEdges<qvn::UvAttributes>(state, true); }
BENCHMARK(BM_RecostUvEdgesBatched)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(5));

void BM_RecostUvNormalEdgesOneByOne(benchmark::State& state) { recostEdges<qvn::UvNormalAttributes>(state, false); }
BENCHMARK(BM_RecostUvNormalEdgesOneByOne)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(5));

void BM_RecostUvNormalEdgesBatched(benchmark::State& state) { recostEdges<qvn::UvNormalAttributes>(state, true); }
BENCHMARK(BM_RecostUvNormalEdgesBatched)->Unit(benchmark::kMillisecond)->Iterations(qvnbench::iterations(5));

// Summed quadrics of six triangles of random points each, as the placements solve them.
template <std::size_t N>
std::vector<qvn::AttributeQuadric<N>> placementQuadrics(std::size_t count)
{
    std::mt19937 random(N);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    auto point = [&] {
        qvn::AttributePoint<N> p{};
        for (double& x : p)
            x = value(random);
        return p;
    };
    std::vector<qvn::AttributeQuadric<N>> quadrics(count);
    for (qvn::AttributeQuadric<N>& quadric : quadrics) {
        for (int k = 0; k < 6; ++k)
            quadric += qvn::triangleQuadric(point(), point(), point());
    }
    return quadrics;
}

template <std::size_t N, std::size_t L>
void solvePlacementSystems(benchmark::State& benchState)
{
    const std::size_t count = qvnbench::smokeMode() ? 64 : 4096;
    const std::vector<qvn::AttributeQuadric<N>> quadrics = placementQuadrics<N>(count);
    std::vector<std::array<double, N>> rhs(count);
    for (std::size_t k = 0; k < count; ++k) {
        for (std::size_t r = 0; r < N; ++r)
            rhs[k][r] = -quadrics[k].b(r);
    }
    std::array<double, N> solutions[L];
    std::uint64_t solved = 0;
    std::uint64_t trustedCount = 0;
    for (auto _ : benchState) {
        for (std::size_t first = 0; first + L <= count; first += L) {
            bool trusted[L];
            if constexpr (L == 1) {
                trusted[0] =
                    qvn::solveFixedSymmetricSystem<N>(quadrics[first].q.data(), rhs[first].data(), solutions[0].data());
            } else {
                const double* a[L];
                const double* r[L];
                double* x[L];
                for (std::size_t s = 0; s < L; ++s) {
                    a[s] = quadrics[first + s].q.data();
                    r[s] = rhs[first + s].data();
                    x[s] = solutions[s].data();
                }
                qvn::solveFixedSymmetricSystemLanes<N, L>(a, r, x, trusted);
            }
            for (std::size_t s = 0; s < L; ++s)
                trustedCount += trusted[s] ? 1 : 0;
            benchmark::DoNotOptimize(solutions);
        }
        solved += count - count % L;
    }
    benchState.counters["systemsPerSecond"] = benchmark::Counter(double(solved), benchmark::Counter::kIsRate);
    benchState.counters["trusted"] = double(trustedCount) / double(solved > 0 ? solved : 1);
}

BENCHMARK(solvePlacementSystems<5, 1>)->Name("BM_SolvePlacementSystems/5/1")->Iterations(qvnbench::iterations(200));
BENCHMARK(solvePlacementSystems<5, 2>)->Name("BM_SolvePlacementSystems/5/2")->Iterations(qvnbench::iterations(200));
BENCHMARK(solvePlacementSystems<5, 4>)->Name("BM_SolvePlacementSystems/5/4")->Iterations(qvnbench::iterations(200));
BENCHMARK(solvePlacementSystems<8, 1>)->Name("BM_SolvePlacementSystems/8/1")->Iterations(qvnbench::iterations(200));
BENCHMARK(solvePlacementSystems<8, 2>)->Name("BM_SolvePlacementSystems/8/2")->Iterations(qvnbench::iterations(200));
BENCHMARK(solvePlacementSystems<8, 4>)->Name("BM_SolvePlacementSystems/8/4")->Iterations(qvnbench::iterations(200));

} // namespace
